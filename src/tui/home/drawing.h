// The Home page: the project-switch banner, the scan-scope note, the verbose
// toggle, the project list with the create-project line, the open project's
// panel and the installed fonts.
#pragma once

#include <cstddef>
#include <optional>

#include "term/frame.h"
#include "term/style.h"
#include "tui/app/app.h"

namespace tallowick {

// Draws the Home page into `area` (the page band of the frame).
void draw_welcome_screen(term::Frame& frame, const TuiApp& app, term::Rect area,
                         term::Color accent);

// The right column of the Home page's middle band: the open project's name,
// glyph count, outputs and install state, the install and delete buttons and
// the creation buttons. Tests whether the two output files exist on every draw.
void draw_current_project_panel(term::Frame& frame, const TuiApp& app, term::Rect area,
                                term::Color accent);

// The installed-fonts panel across the bottom of the Home page: the count of
// installed fonts, the private-use usage and the restart advice, then each font
// with its Uninstall Font button, its sample rows and its animations, whose
// frame follows the time since `started_at`. A row copied less than 1.5 s ago
// shows "copied to clipboard" while highlighted. Reads the clock once per draw.
void draw_installed_fonts_panel(term::Frame& frame, const TuiApp& app, term::Rect area,
                                term::Color accent);

// Which built lines of a list show in an area `height` rows high, and the
// scrollbar beside them when they do not all fit.
struct ListWindow {
  std::size_t start = 0;  // first line shown
  std::size_t end = 0;    // one past the last line shown
  // Present when the list scrolls: the thumb's first row and its length.
  struct Thumb {
    std::size_t start = 0;
    std::size_t length = 0;
    friend bool operator==(const Thumb&, const Thumb&) = default;
  };
  std::optional<Thumb> thumb;
  friend bool operator==(const ListWindow&, const ListWindow&) = default;
};

// The window of `count` lines in `height` rows that keeps line `anchor` in
// the middle while the list can scroll, never running past either end; the
// thumb's length follows the visible share and its place the scroll offset.
ListWindow list_window(std::size_t count, std::size_t height, std::size_t anchor);

// Draws lines start..end of `lines` into `area` (a paragraph that wraps
// without trimming) with the scrollbar column of `window` at its right edge.
void draw_list_window(term::Frame& frame, const std::vector<term::Line>& lines,
                      const ListWindow& window, term::Rect area, term::Color accent);

}  // namespace tallowick
