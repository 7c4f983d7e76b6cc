// Reading an off-screen cell buffer the way a user reads the screen: rows of
// text, where a text sits, and the look of the cells under it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/buffer.h"
#include "term/style.h"

namespace tallowick::testing {

// Every row of the buffer as it reads on screen (the right halves of wide
// characters left out), top to bottom.
std::vector<std::string> screen_rows(const term::Buffer& buffer);

// The same rows without their trailing spaces.
std::vector<std::string> trimmed_screen_rows(const term::Buffer& buffer);

// The screen as one text, rows joined by line feeds: printed on a failure it
// shows what was drawn.
std::string screen_dump(const term::Buffer& buffer);

// A cell position of the buffer.
struct CellPos {
  int x = 0;
  int y = 0;
  friend bool operator==(const CellPos&, const CellPos&) = default;
};

// The column where `text` first starts in row y, or nullopt.
std::optional<int> find_in_row(const term::Buffer& buffer, int y, std::string_view text);
// The first place, row by row, where `text` starts.
std::optional<CellPos> find_text(const term::Buffer& buffer, std::string_view text);

// The look a run of cells must have: unset colours are not checked;
// the modifier is compared whole.
struct Look {
  std::optional<term::Color> fg;
  std::optional<term::Color> bg;
  term::Modifier modifier;
};

// Checks that the `width` cells from (x, y) all have `look`.
::testing::AssertionResult CellsHaveLook(const term::Buffer& buffer, CellPos at, int width,
                                         const Look& look);

// Finds `text` (its first occurrence) and checks the look of every cell it takes.
::testing::AssertionResult TextHasLook(const term::Buffer& buffer, std::string_view text,
                                       const Look& look);

}  // namespace tallowick::testing
