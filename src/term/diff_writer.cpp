#include "term/diff_writer.h"

#include <fmt/format.h>

#include <iterator>

namespace tallowick::term {
namespace {

// The look currently selected on the terminal.
struct Pen {
  Color fg;
  Color bg;
  Modifier modifier;

  friend bool operator==(const Pen&, const Pen&) = default;
};

void append_param(std::string& params, unsigned value) {
  if (!params.empty()) params += ';';
  fmt::format_to(std::back_inserter(params), "{}", value);
}

void append_color(std::string& params, Color c, bool background) {
  unsigned base = background ? 10 : 0;
  switch (c.kind()) {
    case Color::Kind::Reset:
      append_param(params, 39 + base);
      return;
    case Color::Kind::Rgb:
      append_param(params, 38 + base);
      append_param(params, 2);
      append_param(params, c.r());
      append_param(params, c.g());
      append_param(params, c.b());
      return;
    default:
      break;
  }
  auto index = static_cast<unsigned>(c.kind()) - static_cast<unsigned>(Color::Kind::Black);
  // Black..Gray are the eight normal colours, DarkGray..White the bright ones.
  unsigned code = index < 8 ? 30 + index : 90 + (index - 8);
  append_param(params, code + base);
}

void append_modifiers_on(std::string& params, Modifier added) {
  if (added.contains(Modifier::BOLD)) append_param(params, 1);
  if (added.contains(Modifier::DIM)) append_param(params, 2);
}

// SGR parameters that turn `from` into `to`, changing only what differs.
std::string delta_params(const Pen& from, const Pen& to) {
  std::string params;
  Modifier keep = from.modifier;
  if (!from.modifier.without(to.modifier).empty()) {
    append_param(params, 22);  // clears bold and dim together
    keep = Modifier::NONE;
  }
  append_modifiers_on(params, to.modifier.without(keep));
  if (from.fg != to.fg) append_color(params, to.fg, false);
  if (from.bg != to.bg) append_color(params, to.bg, true);
  return params;
}

// SGR parameters that reset everything and then select `to`.
std::string reset_params(const Pen& to) {
  std::string params = "0";
  append_modifiers_on(params, to.modifier);
  if (to.fg != Color::Reset) append_color(params, to.fg, false);
  if (to.bg != Color::Reset) append_color(params, to.bg, true);
  return params;
}

void select_pen(std::string& out, Pen& current, const Pen& wanted) {
  if (current == wanted) return;
  std::string delta = delta_params(current, wanted);
  std::string reset = reset_params(wanted);
  out += "\x1b[";
  out += reset.size() < delta.size() ? reset : delta;
  out += 'm';
  current = wanted;
}

// True when the cluster is a single code point, whose width every terminal
// agrees on; after other clusters the cursor position is set anew.
bool single_code_point(const std::string& s) {
  if (s.empty()) return true;
  auto lead = static_cast<unsigned char>(s[0]);
  std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return s.size() <= n;
}

// True when `s` holds a C0 control, DEL or a C1 control (U+0080..U+009F,
// encoded C2 80..C2 9F). The drawing calls never put one into a cell; a
// symbol set by hand that holds one is sent as a space, so no file name or
// message can drive the terminal.
bool holds_control(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) return true;
  }
  return false;
}

void write_cells(std::string& out, const Buffer* previous, const Buffer& next) {
  const Rect area = next.area();
  Pen pen;
  int cur_x = -1, cur_y = -1;  // unknown until the first move
  for (int y = area.top(); y < area.bottom(); ++y) {
    for (int x = area.left(); x < area.right(); ++x) {
      const Cell& cell = next.at(x, y);
      if (cell.is_continuation()) continue;
      bool wide = x + 1 < area.right() && next.at(x + 1, y).is_continuation();
      if (previous != nullptr) {
        bool same =
            cell == previous->at(x, y) && (!wide || next.at(x + 1, y) == previous->at(x + 1, y));
        if (same) continue;
      } else if (cell == Cell{}) {
        continue;  // a cleared screen already shows the empty cell
      }
      if (cur_y == y && cur_x == x) {
      } else if (cur_y == y && cur_x >= 0 && cur_x < x) {
        int gap = x - cur_x;
        out += gap == 1 ? std::string("\x1b[C") : fmt::format("\x1b[{}C", gap);
      } else {
        out += fmt::format("\x1b[{};{}H", y - area.top() + 1, x - area.left() + 1);
      }
      select_pen(out, pen, Pen{cell.fg, cell.bg, cell.modifier});
      int width = wide ? 2 : 1;
      bool last_cell = x + width == area.right() && y + 1 == area.bottom();
      if (last_cell) out += "\x1b[?7l";
      out += holds_control(cell.symbol) ? std::string(" ") : cell.symbol;
      if (last_cell) out += "\x1b[?7h";
      cur_x = x + width;
      cur_y = y;
      // At the right margin the cursor waits on the last column; elsewhere a
      // cluster of several code points may be measured differently by the
      // terminal. Either way the next cell gets an absolute move.
      if (cur_x >= area.right() || !single_code_point(cell.symbol)) cur_x = cur_y = -1;
    }
  }
  if (pen != Pen{}) out += "\x1b[0m";
}

}  // namespace

std::string render_diff(const Buffer& previous, const Buffer& next) {
  if (previous.area() != next.area()) return render_full(next);
  std::string out;
  write_cells(out, &previous, next);
  return out;
}

std::string render_full(const Buffer& next) {
  std::string out = "\x1b[0m\x1b[H\x1b[2J";
  write_cells(out, nullptr, next);
  return out;
}

}  // namespace tallowick::term
