/*
 * Small text, style and environment helpers for drawing the pages. Centring and wrapping share
 * char_starts, so they count and cut by Unicode characters and never split a valid UTF-8 sequence.
 * Terminal detection reads the environment on each call, and the other helpers depend on their
 * arguments alone.
 */
#include "tui/tui_render_helpers.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "platform/env.h"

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
    // The manual step past a bad byte keeps the loop moving.
    if (!utf8_next(text, pos, cp)) ++pos;
  }
  // The end offset makes starts.size() - 1 the character count and lets callers slice up to
  // starts[count]. For "aé" the offsets are 0, 1 and 3.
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
  // Each round drops one ignorable component: "art/star.svg/./" shrinks to "art/star.svg/." and
  // then "art/star.svg", which gives "star.svg".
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
  // Keys without a usable file name, such as "/", ".." or an empty one, come back whole.
  return std::string(key);
}

std::string_view bleed_level_label(BleedLevel level) {
  switch (level) {
    case BleedLevel::Off:
      return "OFF";
    case BleedLevel::Weak:
      return "WEAK";
    case BleedLevel::Strong:
      // Strong leaves the switch and shares the final return, so the function returns a label for
      // any value.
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

std::optional<std::string> detect_terminal_name() {
  const std::string program = lowered_env("TERM_PROGRAM");
  const std::string term = lowered_env("TERM");
  // The first match wins, so a Ghostty hint outranks the others when variables of several
  // terminals are set.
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
  // The decimal is cut, not rounded: 1999 gives "1.9k". There is no larger unit, so 1234567 gives
  // "1234.5k".
  return std::to_string(n / 1000) + "." + std::to_string((n % 1000) / 100) + "k";
}

std::string dashed_rule(std::size_t width) {
  std::string out;
  // Two dashes, then two blanks, repeated. `width` counts characters; a dash takes three bytes in
  // UTF-8, so the string's size is larger.
  for (std::size_t i = 0; i < width; ++i) out += (i % 4 < 2) ? "─" : " ";
  return out;
}

std::string center_text(std::string_view text, std::size_t width) {
  std::vector<std::size_t> starts = char_starts(text);
  std::size_t chars = starts.size() - 1;
  std::size_t kept = std::min(chars, width);
  // Cannot underflow, because `kept` is at most `width`. An odd remainder goes to the right: "ab"
  // in width 5 gets one space before and two after.
  std::size_t pad = width - kept;
  std::string out(pad / 2, ' ');
  out.append(text.substr(0, starts[kept]));
  out.append(pad - pad / 2, ' ');
  return out;
}

std::vector<std::string> wrap_text_by_chars(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  // A width of 0 is treated as 1; a step of 0 would never advance the loop below.
  const std::size_t step = std::max<std::size_t>(width, 1);
  std::size_t begin = 0;
  while (true) {
    std::size_t end = text.find('\n', begin);
    std::string_view piece =
        text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    if (piece.empty()) {
      // Blank lines are kept, so "a\n" gives "a" and an empty line. Only an empty text gives no
      // lines.
      lines.emplace_back();
    } else {
      std::vector<std::size_t> starts = char_starts(piece);
      std::size_t chars = starts.size() - 1;
      // With a step of 2, "abcde" becomes "ab", "cd" and "e".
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
  // Any phase is valid, and a counter that wraps at 2^32 continues without a jump because 4
  // divides it.
  return kFrames[phase % 4];
}

std::string_view reverse_task_spinner_frame(std::uint32_t phase) {
  // The same frames in opposite order, so the spinner turns the other way for a rising phase.
  static constexpr std::array<std::string_view, 4> kFrames = {"/", "|", "\\", "-"};
  return kFrames[phase % 4];
}

}  // namespace tallowick
