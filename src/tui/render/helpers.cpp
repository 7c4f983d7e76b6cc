#include "tui/render/helpers.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>

#include "base/text.h"
#include "platform/env.h"
#include "term/width.h"

namespace tallowick {

namespace {

// Byte offsets where each character (Unicode scalar value) of `text` starts,
// plus the end of the text. A byte that does not start a valid sequence counts
// as one character, so nothing is lost.
std::vector<std::size_t> char_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  std::size_t pos = 0;
  while (pos < text.size()) {
    starts.push_back(pos);
    char32_t cp = 0;
    if (!utf8_next(text, pos, cp)) ++pos;
  }
  starts.push_back(text.size());
  return starts;
}

// The value of `name` as text with ASCII letters lower-cased; unset and
// malformed values read as empty.
std::string lowered_env(const char* name) {
  std::optional<std::string> value = env_var(name);
  if (!value || !utf8_valid(*value)) return {};
  std::string out = *value;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool env_is_set(const char* name) { return env_var(name).has_value(); }

bool contains(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != std::string::npos;
}

}  // namespace

std::string source_file_name(std::string_view key) {
  // The path's last component as a path library reads it: trailing
  // separators and "." components are ignored, and ".." names no file.
  std::string_view rest = key;
  while (!rest.empty()) {
    std::size_t cut = rest.find_last_of("/\\");
    std::string_view last = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
    if (last.empty() || last == ".") {
      if (cut == std::string_view::npos) break;
      rest = rest.substr(0, cut);
      continue;
    }
    if (last == ".." || !utf8_valid(last)) break;
    return std::string(last);
  }
  return std::string(key);
}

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

std::optional<std::string> detect_terminal_name() {
  const std::string program = lowered_env("TERM_PROGRAM");
  const std::string term = lowered_env("TERM");
  if (contains(program, "ghostty") || contains(term, "ghostty")) return "Ghostty";
  if (env_is_set("GHOSTTY_RESOURCES_DIR")) return "Ghostty";
  if (contains(program, "alacritty")) return "Alacritty";
  if (env_is_set("ALACRITTY_SOCKET")) return "Alacritty";
  if (contains(program, "wezterm")) return "WezTerm";
  if (env_is_set("WEZTERM_PANE")) return "WezTerm";
  if (contains(program, "kitty") || contains(term, "kitty")) return "Kitty";
  if (env_is_set("KITTY_PID")) return "Kitty";
  return std::nullopt;
}

std::string compact_count(std::uint64_t n) {
  if (n <= 999) return std::to_string(n);
  return std::to_string(n / 1000) + "." + std::to_string((n % 1000) / 100) + "k";
}

std::string dashed_rule(std::size_t width) {
  std::string out;
  for (std::size_t i = 0; i < width; ++i) out += (i % 4 < 2) ? "─" : " ";
  return out;
}

std::string center_text(std::string_view text, std::size_t width) {
  std::vector<std::size_t> starts = char_starts(text);
  std::size_t chars = starts.size() - 1;
  std::size_t kept = std::min(chars, width);
  std::size_t pad = width - kept;
  std::string out(pad / 2, ' ');
  out.append(text.substr(0, starts[kept]));
  out.append(pad - pad / 2, ' ');
  return out;
}

std::vector<std::string> wrap_text_by_chars(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  const std::size_t step = std::max<std::size_t>(width, 1);
  std::size_t begin = 0;
  while (true) {
    std::size_t end = text.find('\n', begin);
    std::string_view piece =
        text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    if (piece.empty()) {
      lines.emplace_back();
    } else {
      std::vector<std::size_t> starts = char_starts(piece);
      std::size_t chars = starts.size() - 1;
      for (std::size_t i = 0; i < chars; i += step) {
        std::size_t j = std::min(i + step, chars);
        lines.emplace_back(piece.substr(starts[i], starts[j] - starts[i]));
      }
    }
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  return lines;
}

std::string_view task_spinner_frame(std::uint32_t phase) {
  static constexpr std::array<std::string_view, 4> kFrames = {"-", "\\", "|", "/"};
  return kFrames[phase % 4];
}

std::string_view reverse_task_spinner_frame(std::uint32_t phase) {
  static constexpr std::array<std::string_view, 4> kFrames = {"/", "|", "\\", "-"};
  return kFrames[phase % 4];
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
