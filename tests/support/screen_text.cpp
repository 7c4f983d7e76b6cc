/*
 * Turns a drawn cell buffer into rows of text, positions of texts and checks that explain their
 * failure. TextHasLook goes the whole way: find_text searches row by row through find_in_row,
 * which maps a byte of the row back to its column, and CellsHaveLook then compares the cells from
 * there on. The colour and modifier names and screen_dump supply the words of a failure.
 * Coordinates are those of the buffer's area, whose left and top need not be zero.
 */
#include "support/screen_text.h"

#include <fmt/format.h>

#include "term/width.h"

namespace tallowick::testing {

namespace {

// The row's text and, for every byte of it, the column of the cell it comes from.
struct RowText {
  std::string text;
  // As long as `text`: columns[i] belongs to the byte text[i].
  std::vector<int> columns;
};

RowText row_with_columns(const term::Buffer& buffer, int y) {
  RowText row;
  const term::Rect area = buffer.area();
  for (int x = area.left(); x < area.right(); ++x) {
    const std::string& symbol = buffer.at(x, y).symbol;
    row.text += symbol;
    // One entry for each byte, not each cell: the symbols "a", "é" (two bytes) and "b" in columns
    // 0 to 2 give {0, 1, 1, 2}, so "b", found at byte 3, is in column 2. An empty symbol adds to
    // neither list.
    row.columns.insert(row.columns.end(), symbol.size(), x);
  }
  return row;
}

std::string color_name(const term::Color& c) {
  using K = term::Color::Kind;
  switch (c.kind()) {
    case K::Reset:
      return "Reset";
    case K::Black:
      return "Black";
    case K::Red:
      return "Red";
    case K::Green:
      return "Green";
    case K::Yellow:
      return "Yellow";
    case K::Blue:
      return "Blue";
    case K::Magenta:
      return "Magenta";
    case K::Cyan:
      return "Cyan";
    case K::Gray:
      return "Gray";
    case K::DarkGray:
      return "DarkGray";
    case K::LightRed:
      return "LightRed";
    case K::LightGreen:
      return "LightGreen";
    case K::LightYellow:
      return "LightYellow";
    case K::LightBlue:
      return "LightBlue";
    case K::LightMagenta:
      return "LightMagenta";
    case K::LightCyan:
      return "LightCyan";
    case K::White:
      return "White";
    case K::Rgb:
      return fmt::format("Rgb({}, {}, {})", c.r(), c.g(), c.b());
  }
  return "?";
}

std::string modifier_name(term::Modifier m) {
  std::string out;
  if (m.contains(term::Modifier::BOLD)) out += "BOLD ";
  if (m.contains(term::Modifier::DIM)) out += "DIM ";
  // Each name brings a space after it, and the last one is cut: "BOLD DIM " becomes "BOLD DIM".
  return out.empty() ? "none" : out.substr(0, out.size() - 1);
}

}  // namespace

std::vector<std::string> screen_rows(const term::Buffer& buffer) {
  std::vector<std::string> rows;
  const term::Rect area = buffer.area();
  for (int y = area.top(); y < area.bottom(); ++y) rows.push_back(buffer.row_text(y));
  return rows;
}

std::vector<std::string> trimmed_screen_rows(const term::Buffer& buffer) {
  std::vector<std::string> rows = screen_rows(buffer);
  for (std::string& row : rows) {
    // In "ab  " the last other character is at 1, so the row is cut from 2 on; a row of spaces
    // alone has none and becomes empty.
    std::size_t end = row.find_last_not_of(' ');
    row.erase(end == std::string::npos ? 0 : end + 1);
  }
  return rows;
}

std::string screen_dump(const term::Buffer& buffer) {
  std::string out;
  // The bars show where a row ends, so that trailing spaces can be seen.
  for (const std::string& row : screen_rows(buffer)) out += "|" + row + "|\n";
  return out;
}

std::optional<int> find_in_row(const term::Buffer& buffer, int y, std::string_view text) {
  RowText row = row_with_columns(buffer, y);
  std::size_t at = row.text.find(text);
  // The second check matters for an empty `text`: it is found at 0 even in a row without bytes,
  // where columns has no entry to read.
  if (at == std::string::npos || at >= row.columns.size()) return std::nullopt;
  return row.columns[at];
}

std::optional<CellPos> find_text(const term::Buffer& buffer, std::string_view text) {
  const term::Rect area = buffer.area();
  for (int y = area.top(); y < area.bottom(); ++y) {
    // Tests whether there is a column, not its value, so a text in column 0 counts. Rows are
    // searched one at a time, so a text that runs over a row's end is not found.
    if (std::optional<int> x = find_in_row(buffer, y, text)) return CellPos{*x, y};
  }
  return std::nullopt;
}

::testing::AssertionResult CellsHaveLook(const term::Buffer& buffer, CellPos at, int width,
                                         const Look& look) {
  // Stops at the first cell that differs; a width of 0 checks nothing and succeeds.
  for (int x = at.x; x < at.x + width; ++x) {
    // Checked before the cell is read, since a run may reach past the right edge.
    if (!buffer.area().contains(x, at.y)) {
      return ::testing::AssertionFailure()
             << "cell (" << x << ", " << at.y << ") is off the buffer";
    }
    const term::Cell& cell = buffer.at(x, at.y);
    bool fg_ok = !look.fg || cell.fg == *look.fg;
    bool bg_ok = !look.bg || cell.bg == *look.bg;
    // The modifier has no "any": a bold cell fails a look that leaves the modifier at its default.
    if (!fg_ok || !bg_ok || cell.modifier != look.modifier) {
      return ::testing::AssertionFailure()
             << "cell (" << x << ", " << at.y << ") \"" << cell.symbol << "\" is fg "
             << color_name(cell.fg) << ", bg " << color_name(cell.bg) << ", "
             << modifier_name(cell.modifier) << "; expected fg "
             << (look.fg ? color_name(*look.fg) : "any") << ", bg "
             << (look.bg ? color_name(*look.bg) : "any") << ", " << modifier_name(look.modifier);
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult TextHasLook(const term::Buffer& buffer, std::string_view text,
                                       const Look& look) {
  std::optional<CellPos> at = find_text(buffer, text);
  if (!at) {
    return ::testing::AssertionFailure() << "\"" << text << "\" is not on the screen:\n"
                                         << screen_dump(buffer);
  }
  // The width is a count of cells; the byte length would reach past a text with multi-byte
  // characters.
  return CellsHaveLook(buffer, *at, term::display_width(text), look);
}

}  // namespace tallowick::testing
