/*
 * Replays terminal output into libvterm and reports the first cell where the emulated screen
 * departs from an expected buffer. feed passes bytes to the emulator, whose screen layer keeps the
 * cells and calls back when a line scrolls off the top. difference then reads those cells back and
 * turns both sides into comparable text, so a mismatch can be printed as it stands.
 */
#include "vterm_screen.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace tallowick::term::testing {
namespace {

// The default test must come first: libvterm marks defaults with extra flags on a colour that
// still has an indexed or RGB type.
std::string describe(const VTermColor& c) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return "default";
  if (VTERM_COLOR_IS_INDEXED(&c)) return fmt::format("index {}", c.indexed.idx);
  return fmt::format("rgb {},{},{}", c.rgb.red, c.rgb.green, c.rgb.blue);
}

// What the emulator should hold for one of our colours.
std::string expected_color(Color c) {
  switch (c.kind()) {
    case Color::Kind::Reset:
      return "default";
    case Color::Kind::Rgb:
      return fmt::format("rgb {},{},{}", c.r(), c.g(), c.b());
    default:
      // The palette index is one less than the enumerator's value, so value 2 is index 1.
      // Reordering the enumerators would break this mapping.
      return fmt::format("index {}", static_cast<int>(c.kind()) - 1);
  }
}

std::string cell_text(const VTermScreenCell& cell) {
  std::string out;
  // A cell holds a base character and its combining marks. The list ends at a zero, or at the
  // array's limit when it is full.
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
    append_utf8(out, cell.chars[i]);
  }
  return out.empty() ? " " : out;  // an untouched cell reads as a space
}

}  // namespace

VtermScreen::VtermScreen(int width, int height) : width_(width), height_(height) {
  // libvterm takes rows before columns.
  vt_ = vterm_new(height, width);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  callbacks_.sb_pushline = &VtermScreen::on_push_line;
  // The emulator keeps pointers to callbacks_ and to this object, so the object must stay at its
  // address, and copying it would leave them pointing at the original.
  vterm_screen_set_callbacks(screen_, &callbacks_, this);
  vterm_screen_reset(screen_, 1);
}

// Freeing the terminal also frees the screen obtained from it.
VtermScreen::~VtermScreen() { vterm_free(vt_); }

int VtermScreen::on_push_line(int, const VTermScreenCell*, void* user) {
  ++static_cast<VtermScreen*>(user)->scrolled_;
  return 1;
}

void VtermScreen::feed(std::string_view bytes) {
  vterm_input_write(vt_, bytes.data(), bytes.size());
}

std::string VtermScreen::difference(const Buffer& expected) const {
  const Rect area = expected.area();
  if (area.width != width_ || area.height != height_) return "screen size differs";
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      // The buffer's area may start anywhere, while the emulated screen starts at 0, so the origin
      // is added here.
      const Cell& want = expected.at(area.x + x, area.y + y);
      VTermScreenCell got{};
      // VTermPos is row first, then column.
      vterm_screen_get_cell(screen_, VTermPos{y, x}, &got);
      std::string where = fmt::format("cell ({}, {})", x, y);
      if (want.is_continuation()) {
        // libvterm marks the right half of a wide character with (uint32_t)-1.
        if (got.chars[0] != static_cast<uint32_t>(-1)) {
          return where + ": expected the right half of a wide character";
        }
        // The right half has no symbol of its own, and its colours are not compared.
        continue;
      }
      if (cell_text(got) != want.symbol) {
        return fmt::format("{}: symbol '{}' instead of '{}'", where, cell_text(got), want.symbol);
      }
      // The bound is tested before the neighbour is read, so the last column does not reach
      // outside the buffer.
      bool wide = x + 1 < width_ && expected.at(area.x + x + 1, area.y + y).is_continuation();
      if (got.width != (wide ? 2 : 1)) return fmt::format("{}: width {}", where, got.width);
      if (describe(got.fg) != expected_color(want.fg)) {
        return fmt::format("{}: fg {} instead of {}", where, describe(got.fg),
                           expected_color(want.fg));
      }
      if (describe(got.bg) != expected_color(want.bg)) {
        return fmt::format("{}: bg {} instead of {}", where, describe(got.bg),
                           expected_color(want.bg));
      }
      if ((got.attrs.bold != 0) != want.modifier.contains(Modifier::BOLD)) {
        return where + ": bold differs";
      }
    }
  }
  return "";
}

}  // namespace tallowick::term::testing
