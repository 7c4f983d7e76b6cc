#include "tui/render/knob_rows.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "term/width.h"
#include "tui/render/screen_texts.h"  // char_starts

namespace tallowick {

std::string_view bleed_level_label(BleedLevel level) {
  switch (level) {
    case BleedLevel::Off:
      return "OFF";
    case BleedLevel::Weak:
      return "WEAK";
    case BleedLevel::Strong:
      break;
  }
  return "STRONG";
}

term::Color bleed_level_color(BleedLevel level) {
  switch (level) {
    case BleedLevel::Off:
      return term::Color::LightRed;
    case BleedLevel::Weak:
      return term::Color::Green;
    case BleedLevel::Strong:
      break;
  }
  return term::Color::Yellow;
}

term::Style knob_style(bool focused, term::Color accent) {
  return focused ? term::fg(term::Color::Black).with_bg(accent).bold()
                 : term::fg(term::Color::White).with_bg(term::Color::DarkGray).bold();
}

namespace {

// Shorter forms of a knob's name, longest first: the name cut at the end of
// a word ("Left/right bleed" gives "Left/right", then "Left"), then its first
// word cut character by character ("Lef", "Le", "L").
std::vector<std::string> shortened_names(std::string_view name) {
  const std::vector<std::size_t> starts = char_starts(name);
  const std::size_t first_word_end = std::min(name.find_first_of(" /"), name.size());
  std::vector<std::string> names;
  for (std::size_t i = starts.size() - 1; i-- > 1;) {
    const std::size_t cut = starts[i];
    if (cut <= first_word_end || name[cut] == ' ' || name[cut] == '/') {
      names.emplace_back(name.substr(0, cut));
    }
  }
  return names;
}

// One way to write a knob: the text before its value, the value, the text
// after it, and the cell width it needs.
struct KnobForm {
  std::string before;
  std::string value;
  std::string after;
  int room = 0;
};

// The ways to write a knob, from its whole text down to its value alone, each
// needing less room than the one before. Knobs sit side by side: a text
// without its blanks keeps one column free so that it does not run into its
// neighbour, until the value alone fills its cell.
std::vector<KnobForm> knob_forms(const KnobText& knob) {
  const int value_width = term::display_width(knob.value);
  const std::string joiner = knob.value.empty() ? "" : knob.separator;
  std::vector<KnobForm> forms;
  auto add = [&](std::string before, std::string after, int blank) {
    const int room = term::display_width(before) + value_width + term::display_width(after) + blank;
    if (!forms.empty() && room >= forms.back().room) return;
    forms.push_back(KnobForm{std::move(before), knob.value, std::move(after), room});
  };
  add(" " + knob.name + joiner, " ", 0);
  add(knob.name + joiner, "", 1);
  for (const std::string& name : shortened_names(knob.name)) add(name + joiner, "", 1);
  if (knob.value.empty()) {
    add("", "", 0);
  } else {
    add(" ", " ", 0);
    add("", "", 1);
    add("", "", 0);
  }
  return forms;
}

}  // namespace

term::Line knob_line(const KnobText& knob, int width, term::Style style) {
  const term::Style value_style = knob.value_color ? style.with_fg(*knob.value_color) : style;
  auto line = [&](std::string before, std::string value, std::string after) {
    return term::Line({term::Span(std::move(before), style),
                       term::Span(std::move(value), value_style),
                       term::Span(std::move(after), style)});
  };
  for (KnobForm& form : knob_forms(knob)) {
    if (form.room <= width) {
      return line(std::move(form.before), std::move(form.value), std::move(form.after));
    }
  }
  return line("", width > 0 ? "…" : "", "");
}

KnobCell knob_cell(const KnobText& knob, int wanted) {
  KnobCell cell{wanted, {}};
  for (const KnobForm& form : knob_forms(knob)) cell.forms.push_back(form.room);
  return cell;
}

KnobCell knob_gap(int wanted) { return KnobCell{wanted, {wanted, 0}}; }

std::vector<int> knob_cell_widths(int total, const std::vector<KnobCell>& cells) {
  total = std::max(total, 0);
  // Each cell at its widest form (at least what it asks for).
  std::vector<int> wanted;
  std::vector<std::size_t> form(cells.size(), 0);
  std::vector<int> widths;
  for (const KnobCell& cell : cells) {
    const int widest = cell.forms.empty() ? 0 : cell.forms.front();
    wanted.push_back(std::max(cell.wanted, widest));
    widths.push_back(widest);
  }
  const auto sum = [](const std::vector<int>& values) {
    return std::accumulate(values.begin(), values.end(), int64_t{0});
  };
  if (sum(wanted) <= total) return wanted;
  // The text with the most left to give up (blanks and name around its
  // value) gives up its next part, until the row fits.
  const auto slack = [&](std::size_t i) { return widths[i] - cells[i].forms.back(); };
  int64_t used = sum(widths);
  while (used > total) {
    std::optional<std::size_t> loosest;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (form[i] + 1 >= cells[i].forms.size()) continue;
      if (!loosest || slack(i) > slack(*loosest)) loosest = i;
    }
    if (!loosest) break;
    const int narrower = cells[*loosest].forms[++form[*loosest]];
    used -= widths[*loosest] - narrower;
    widths[*loosest] = narrower;
  }
  if (used > total) {
    // Not even the values fit: served in order.
    int64_t left = total;
    for (int& width : widths) {
      width = static_cast<int>(std::min<int64_t>(width, left));
      left -= width;
    }
    return widths;
  }
  // What is left goes to the cells in proportion to what they lack of their
  // layout's width (scaled edges rounded down: the row keeps its width).
  const int64_t spare = total - used;
  const int64_t lacking = sum(wanted) - used;
  int64_t prefix = 0;
  int64_t edge = 0;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    prefix += wanted[i] - widths[i];
    const int64_t next = lacking > 0 ? prefix * std::min(spare, lacking) / lacking : 0;
    widths[i] += static_cast<int>(next - edge);
    edge = next;
  }
  return widths;
}

std::vector<term::Rect> knob_row_cells(term::Rect row, const std::vector<KnobCell>& cells) {
  std::vector<term::Rect> placed;
  int x = row.x;
  for (int width : knob_cell_widths(row.width, cells)) {
    placed.push_back(term::Rect{x, row.y, width, row.height});
    x += width;
  }
  return placed;
}

}  // namespace tallowick
