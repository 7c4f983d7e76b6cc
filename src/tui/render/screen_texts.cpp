/*
 * Builds the short texts of the terminal UI: status lines cut to a room, centred, wrapped and
 * ruled text, compact counts, spinner frames and the terminal's name. Two units of length are in
 * use. fit_status_text splits text into grapheme clusters and adds up their display cells, while
 * center_text and wrap_text_by_chars count Unicode scalar values through char_starts, so a wide
 * character takes one place there. Nothing is kept between calls; detect_terminal_name reads the
 * environment anew each time.
 */
#include "tui/render/screen_texts.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "platform/env.h"
#include "term/width.h"

namespace tallowick {

namespace {

// The value of `name` as text with ASCII letters lower-cased; unset and
// malformed values read as empty.
std::string lowered_env(const char* name) {
  std::optional<std::string> value = env_var(name);
  if (!value || !utf8_valid(*value)) return {};
  std::string out = *value;
  for (char& c : out) {
    // Only ASCII capitals change, so the bytes of multi-byte UTF-8 characters stay intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool env_is_set(const char* name) { return env_var(name).has_value(); }

bool contains(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != std::string::npos;
}

using Clusters = std::vector<term::Grapheme>;

// Cells taken by the clusters [from, to); an empty range gives 0, which fit_status_text relies on
// while it has found no path.
int width_of(const Clusters& clusters, std::size_t from, std::size_t to) {
  int width = 0;
  for (std::size_t i = from; i < to; ++i) width += clusters[i].width;
  return width;
}

std::string text_of(const Clusters& clusters, std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to; ++i) text += clusters[i].text;
  return text;
}

// The clusters [from, to) in at most `room` cells (1 or more): their middle
// replaced by "…", the end keeping at most `tail_room` cells and the start
// what is left.
std::string cut_middle(const Clusters& clusters, std::size_t from, std::size_t to, int room,
                       int tail_room) {
  std::size_t tail = to;
  int tail_width = 0;
  // The tail is taken first and stops before a cluster that would overflow it: with a tail_room of
  // 3 and two-cell clusters it keeps one, and the spare cell goes to the head.
  while (tail > from && tail_width + clusters[tail - 1].width <= tail_room) {
    tail_width += clusters[--tail].width;
  }
  std::size_t head = from;
  int head_width = 0;
  // The 1 is the cell of "…"; stopping at `tail` keeps a cluster from appearing twice.
  while (head < tail && head_width + clusters[head].width <= room - 1 - tail_width) {
    head_width += clusters[head++].width;
  }
  return text_of(clusters, from, head) + "…" + text_of(clusters, tail, to);
}

// The narrowest a path is cut to before the rest of the text gives way.
constexpr int kShortestPath = 12;

}  // namespace

// Shortens in two stages: first the middle of the widest path, then, if that is not enough, the
// middle of the whole text.
std::string fit_status_text(std::string_view text, int room) {
  if (room <= 0) return {};
  Clusters clusters = term::graphemes(text);
  int width = width_of(clusters, 0, clusters.size());
  if (width <= room) return std::string(text);

  // The longest path: a run without a space that holds a '/'.
  std::size_t path_from = 0;
  std::size_t path_to = 0;
  for (std::size_t i = 0; i < clusters.size();) {
    std::size_t end = i;
    bool slash = false;
    while (end < clusters.size() && clusters[end].text != " ") slash |= clusters[end++].text == "/";
    // Strictly wider, so the first of equally wide paths is chosen.
    if (slash && width_of(clusters, i, end) > width_of(clusters, path_from, path_to)) {
      path_from = i;
      path_to = end;
    }
    i = end + 1;
  }
  const int path_width = width_of(clusters, path_from, path_to);
  if (path_width > kShortestPath) {
    // The path gives up just the excess, but keeps 12 cells: a text of 50 cells in a room of 40
    // cuts a path of 30 to 20, with 9 cells at the start, "…" and 10 at the end.
    const int path_room = std::max(path_width - (width - room), kShortestPath);
    const std::string path =
        cut_middle(clusters, path_from, path_to, path_room, path_room - 1 - (path_room - 1) / 2);
    const std::string shortened =
        text_of(clusters, 0, path_from) + path + text_of(clusters, path_to, clusters.size());
    // The indexes and width of the old clusters no longer match, and the final cut below must work
    // on the shortened text.
    clusters = term::graphemes(shortened);
    width = width_of(clusters, 0, clusters.size());
    if (width <= room) return shortened;
  }

  // The last clause, from its last "; ".
  int clause_width = 0;
  for (std::size_t i = clusters.size(); i-- > 1;) {
    if (clusters[i - 1].text == ";" && clusters[i].text == " ") {
      clause_width = width_of(clusters, i - 1, clusters.size());
      break;
    }
  }
  // The tail gets the larger half or the whole last clause, whichever is wider, with one cell left
  // for "…". In a room of 20, a clause of 14 cells leaves 5 for the start; one of 30 is capped at
  // 19 and loses its own beginning.
  const int tail_room = std::min(room - 1, std::max(clause_width, (room - 1) - (room - 1) / 2));
  return cut_middle(clusters, 0, clusters.size(), room, tail_room);
}

// The closing entry is the text's size, so there is one entry more than characters and starts[i]
// to starts[j] cuts whole characters, even at the end. An empty text gives {0}.
std::vector<std::size_t> char_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  std::size_t pos = 0;
  while (pos < text.size()) {
    starts.push_back(pos);
    char32_t cp = 0;
    // An invalid byte counts as one character, which also keeps the loop moving.
    if (!utf8_next(text, pos, cp)) ++pos;
  }
  starts.push_back(text.size());
  return starts;
}

// The first match wins, so order matters: with GHOSTTY_RESOURCES_DIR set, the answer is "Ghostty"
// even if TERM_PROGRAM names kitty.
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
  // Integer division cuts instead of rounding, and thousands are the largest unit: 1999 gives
  // "1.9k", 1234567 gives "1234.5k".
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
  // The left side gets the smaller half: "abc" in 6 has one space before it and two after.
  std::string out(pad / 2, ' ');
  out.append(text.substr(0, starts[kept]));
  out.append(pad - pad / 2, ' ');
  return out;
}

std::vector<std::string> wrap_text_by_chars(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  // A step of 0 would never advance the chunk loop below.
  const std::size_t step = std::max<std::size_t>(width, 1);
  std::size_t begin = 0;
  while (true) {
    std::size_t end = text.find('\n', begin);
    std::string_view piece =
        text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    if (piece.empty()) {
      // Blank lines survive, including the one after a final line feed: "ab\n" gives "ab" and "".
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
  // The frames run on smoothly when the counter wraps, as 2^32 is a multiple of 4.
  return kFrames[phase % 4];
}

std::string_view reverse_task_spinner_frame(std::uint32_t phase) {
  static constexpr std::array<std::string_view, 4> kFrames = {"/", "|", "\\", "-"};
  return kFrames[phase % 4];
}

}  // namespace tallowick
