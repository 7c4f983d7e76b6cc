/*
 * Writes numbered log lines and PNG images into a `debug` folder while an environment variable
 * turns debugging on. start_debug_session builds a session on its own and then puts it in the
 * process's one slot; the event and artefact calls take the slot's lock, return when it is empty,
 * take the next number and write through the folders held open. An image gets its log line only
 * after its file was written. Failed writes are not reported to the caller. append_debug_log_line
 * and read_last_lines work on a plain path and need no session.
 */
#include "project/pipeline_debug.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/text.h"
#include "imaging/raster.h"
#include "imaging/resample.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/no_follow_folder.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDebugVariable = "TALLOWICK_DEBUG";
constexpr const char* kCellVariable = "TALLOWICK_DEBUG_CELL";

// The debug folder and its artefacts folder are held open: every file of the
// session is made inside them without following links, so a link planted as
// `debug`, `debug/artifacts` or `debug/pipeline.log` turns that part of the log
// off instead of sending writes (or the clearing of artefacts) elsewhere.
struct DebugSession {
  std::shared_ptr<NoFollowFolder> debug_dir;
  std::shared_ptr<NoFollowFolder> artifacts_dir;  // null when it could not be opened
  fs::path artifacts_path;
  // The last number given out, not the next one; it is raised before each use.
  uint64_t sequence = 0;
  uint32_t cell_width = 1;
  uint32_t cell_height = 2;
};

// The one session slot of the process. Every numbered write happens under its
// lock so numbers are unique and an artefact's entries stay together.
struct SessionSlot {
  std::mutex lock;
  std::optional<DebugSession> session;
};

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive at once.
SessionSlot& slot() {
  static SessionSlot instance;
  return instance;
}

std::optional<TerminalWindow> stdout_window() {
  auto window = stdout_window_size();
  if (!window) return std::nullopt;
  return *window;
}

// Guards window_query() only. It is separate from the slot's lock, and no code here holds both at
// once.
std::mutex& query_lock() {
  static std::mutex m;
  return m;
}
TerminalWindowSizeQuery& window_query() {
  static TerminalWindowSizeQuery query = stdout_window;
  return query;
}

// At the largest value the number repeats instead of wrapping to 0.
uint64_t saturating_inc(uint64_t v) {
  return v == std::numeric_limits<uint64_t>::max() ? v : v + 1;
}

// Digits with one optional leading '+', at most 4294967295.
std::optional<uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // Lets digits only reach from_chars, so "+12" gives 12 while "++12" and "-1" give nothing. A
  // value such as 4294967296 passes this loop and is refused by from_chars as out of range.
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint32_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

constexpr std::string_view kLogFileName = "pipeline.log";

// Writes one artefact file into the session's artefacts folder.
bool write_artifact(const DebugSession& session, const std::string& name,
                    std::span<const uint8_t> bytes) {
  if (!session.artifacts_dir) return false;
  return session.artifacts_dir
      ->write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))
      .has_value();
}

// The caller holds the slot's lock, or owns a session not yet in the slot. Numbers are padded to
// five digits and grow beyond that: 7 shows as #00007, 123456 in full.
void log_line(const DebugSession& session, uint64_t sequence, std::string_view event,
              std::string_view message) {
  (void)session.debug_dir->write(
      kLogFileName,
      fmt::format("[{} #{:05}] {}: {}\n", unix_millis_string(), sequence, event, message), true);
}

std::string artifact_stem(uint64_t n, std::string_view stage, std::string_view label) {
  return fmt::format("{:05}_{}_{}", n, stage, label);
}

// The grayscale artefact and its terminal preview; the slot's lock is held.
void write_gray_artifact(DebugSession& session, std::string_view kind, std::string_view stage,
                         std::string_view label, uint32_t width, uint32_t height,
                         std::span<const uint8_t> gray) {
  const std::string stage_part = slugify_debug_label(stage);
  const std::string label_part = slugify_debug_label(label);
  // The image and its preview are both numbered from this value: with 6 before, the image is 7 and
  // the preview 8. A number stays used when its encoding or write fails, so gaps in the log are
  // normal.
  const uint64_t before = session.sequence;
  session.sequence = saturating_inc(before);
  const uint64_t n = session.sequence;
  const std::string name = artifact_stem(n, stage_part, label_part) + ".png";
  const fs::path file = session.artifacts_path / name;
  auto png = encode_gray_png(width, height, gray);
  if (png && write_artifact(session, name, *png)) {
    log_line(session, n, "artifact",
             fmt::format("{} {}x{} {}", kind, width, height, file.string()));
  }

  const uint64_t cw = session.cell_width;
  const uint64_t ch = session.cell_height;
  if (cw == 0 || ch == 0 || width == 0 || height == 0) return;
  __extension__ using u128 = unsigned __int128;
  // Scales the width by twice the cell's width over its height, rounded to nearest. A 1x2 cell
  // keeps the width; a 9x20 cell turns 40 pixels into (720 + 10) / 20 = 36. Two 32-bit factors
  // doubled can pass 64 bits, hence the 128-bit type.
  const u128 preview = (u128{2} * cw * width + ch / 2) / ch;
  if (preview > std::numeric_limits<uint32_t>::max()) return;
  // A narrow image with very tall cells can round to 0, and an image needs at least one column.
  const uint32_t preview_width = std::max<uint32_t>(1, static_cast<uint32_t>(preview));
  std::vector<uint8_t> resized;
  // `pixels` is only a view, so `resized` is declared outside the block below to outlive it.
  std::span<const uint8_t> pixels = gray;
  if (preview_width != width) {
    // Giving up here leaves the full image and its log line in place and the preview's number
    // unused.
    if (!fits_image_budget(preview_width, height, 1)) return;
    resized = resample(gray, width, height, 1, preview_width, height, ResampleFilter::Triangle);
    pixels = resized;
  }
  session.sequence = saturating_inc(saturating_inc(before));
  const uint64_t p = session.sequence;
  const std::string preview_name =
      artifact_stem(p, stage_part, label_part) + "_terminal_preview.png";
  const fs::path preview_file = session.artifacts_path / preview_name;
  auto preview_png = encode_gray_png(preview_width, height, pixels);
  if (preview_png && write_artifact(session, preview_name, *preview_png)) {
    log_line(session, p, "artifact",
             fmt::format("{}-terminal {}x{} cell={}x{} {}", kind, preview_width, height, cw, ch,
                         preview_file.string()));
  }
}

void gray_artifact(std::string_view kind, std::string_view stage, std::string_view label,
                   uint32_t width, uint32_t height, std::span<const uint8_t> data, bool bitmap) {
  if (!pipeline_debug_enabled()) return;
  // The size must match exactly, in 64-bit arithmetic so that the product of two 32-bit sides
  // cannot wrap.
  if (data.size() != uint64_t{width} * height) return;
  std::vector<uint8_t> expanded;
  std::span<const uint8_t> gray = data;
  if (bitmap) {
    expanded.resize(data.size());
    // Makes set pixels white in the PNG. Values other than 1 pass unchanged, so data already in 0
    // and 255 comes out the same.
    std::transform(data.begin(), data.end(), expanded.begin(),
                   [](uint8_t v) -> uint8_t { return v == 1 ? 255 : v; });
    gray = expanded;
  }
  SessionSlot& s = slot();
  std::lock_guard guard(s.lock);
  // Debugging can be on with no session started, or with one whose folder could not be opened.
  if (!s.session) return;
  write_gray_artifact(*s.session, kind, stage, label, width, height, gray);
}

}  // namespace

bool pipeline_debug_enabled() {
  const auto value = env_var(kDebugVariable);
  if (!value) return false;
  // Any other text, such as "1" or "no", turns debugging on.
  return !(value->empty() || *value == "0" || ascii_iequals(*value, "false") ||
           ascii_iequals(*value, "off"));
}

// Changes the variable only; a session already in the slot stays there, and its calls go quiet
// while the variable is off.
void set_pipeline_debug_env(bool on) {
  if (on) {
    set_env_var(kDebugVariable, "1");
  } else {
    remove_env_var(kDebugVariable);
  }
}

DebugCellSize resolve_debug_cell_size(const std::optional<std::string>& cell_variable,
                                      const std::optional<TerminalWindow>& window) {
  // The variable comes first, then the window, then the defaults of DebugCellSize. " 9 x 18 "
  // gives 9 by 18; "0x18", "9X18" and "9x18x2" (whose height text would be "18x2") fall through to
  // the window.
  if (cell_variable && utf8_valid(*cell_variable)) {
    const std::string_view text = trim_unicode_whitespace(*cell_variable);
    const size_t x = text.find('x');
    if (!text.empty() && x != std::string_view::npos) {
      const auto w = parse_u32(trim_unicode_whitespace(text.substr(0, x)));
      const auto h = parse_u32(trim_unicode_whitespace(text.substr(x + 1)));
      if (w && h && *w > 0 && *h > 0) {
        return {*w, *h, std::string("env:") + kCellVariable};
      }
    }
  }
  // Besides ruling out division by zero, requiring at least one pixel per column and row keeps
  // both quotients at 1 or more. 805 pixels over 80 columns give 10, the rest being dropped.
  if (window && window->rows > 0 && window->columns > 0 && window->pixel_width > 0 &&
      window->pixel_height > 0 && window->columns <= window->pixel_width &&
      window->rows <= window->pixel_height) {
    return {window->pixel_width / window->columns, window->pixel_height / window->rows,
            fmt::format("terminal-window-size {}x{} px over {}x{} cells", window->pixel_width,
                        window->pixel_height, window->columns, window->rows)};
  }
  return {};
}

void set_terminal_window_size_query(TerminalWindowSizeQuery query) {
  std::lock_guard guard(query_lock());
  // An empty function restores the default query.
  window_query() = query ? std::move(query) : TerminalWindowSizeQuery(stdout_window);
}

void start_debug_session(const fs::path& root, std::string_view context,
                         const NoFollowFolder* project) {
  if (!pipeline_debug_enabled()) return;
  DebugSession session;
  // A debug folder that cannot be opened as a folder of its own (a link, a
  // file) leaves the session off: the log's failures are silent.
  Result<NoFollowFolder> debug_dir =
      project != nullptr ? project->child("debug") : NoFollowFolder::open(root / "debug");
  // Named below `root` in the log's texts, however the project folder was
  // reached.
  if (debug_dir && project != nullptr) debug_dir = debug_dir->duplicate(root / "debug");
  // Returns before the slot is touched, so an earlier session, if there is one, goes on being
  // used.
  if (!debug_dir) return;
  session.debug_dir = std::make_shared<NoFollowFolder>(std::move(*debug_dir));
  session.artifacts_path = session.debug_dir->path() / "artifacts";
  // Only a folder is cleared; a link or a file standing there stays, and the
  // artefact writes are then lost.
  if (auto artifacts = session.debug_dir->child("artifacts")) {
    // When clearing fails, artifacts_dir stays null: events are still logged, but images are not
    // written and get no log lines.
    if (artifacts->clear()) {
      session.artifacts_dir = std::make_shared<NoFollowFolder>(std::move(*artifacts));
    }
  }

  std::optional<TerminalWindow> window;
  {
    // The query runs with this lock held, so it must not call set_terminal_window_size_query,
    // which takes the same lock.
    std::lock_guard guard(query_lock());
    if (window_query()) window = window_query()();
  }
  const DebugCellSize cell = resolve_debug_cell_size(env_var(kCellVariable), window);
  session.cell_width = cell.width;
  session.cell_height = cell.height;
  (void)session.debug_dir->write(
      kLogFileName, fmt::format("[{}] debug session start: {}\n", unix_millis_string(), context));
  // Set by hand to match the session line's number, so the first event after it is 2.
  session.sequence = 1;
  log_line(session, 1, "session",
           fmt::format("context={} cell={}x{} source={}", context, cell.width, cell.height,
                       cell.source));
  SessionSlot& s = slot();
  std::lock_guard guard(s.lock);
  // The session goes in whole, replacing an earlier one, so other threads see either the old
  // session or the finished new one.
  s.session = std::move(session);
}

void debug_event(std::string_view event, std::string message) {
  if (!pipeline_debug_enabled()) return;
  SessionSlot& s = slot();
  std::lock_guard guard(s.lock);
  if (!s.session) return;
  // Numbering and writing under one lock keeps the log's lines in the order of their numbers.
  s.session->sequence = saturating_inc(s.session->sequence);
  log_line(*s.session, s.session->sequence, event, message);
}

void debug_artifact_rgba(std::string_view stage, std::string_view label, const RgbaImage& image) {
  if (!pipeline_debug_enabled()) return;
  const uint64_t bytes = uint64_t{4} * image.width * image.height;
  // Four bytes per pixel are needed; a longer buffer is accepted and its tail cut off below, since
  // the copy to encode holds exactly that many.
  if (image.pixels.size() < bytes) return;
  const std::string stage_part = slugify_debug_label(stage);
  const std::string label_part = slugify_debug_label(label);
  SessionSlot& s = slot();
  std::lock_guard guard(s.lock);
  if (!s.session) return;
  DebugSession& session = *s.session;
  session.sequence = saturating_inc(session.sequence);
  const uint64_t n = session.sequence;
  const std::string name = artifact_stem(n, stage_part, label_part) + ".png";
  const fs::path file = session.artifacts_path / name;
  RgbaImage exact{image.width, image.height, {}};
  exact.pixels.assign(image.pixels.begin(), image.pixels.begin() + static_cast<ptrdiff_t>(bytes));
  auto png = encode_image(exact, ImageFormat::Png);
  if (png && write_artifact(session, name, *png)) {
    log_line(session, n, "artifact",
             fmt::format("rgba {}x{} {}", image.width, image.height, file.string()));
  }
}

void debug_artifact_coverage(std::string_view stage, std::string_view label, uint32_t width,
                             uint32_t height, std::span<const uint8_t> data) {
  gray_artifact("coverage", stage, label, width, height, data, false);
}

void debug_artifact_bitmap(std::string_view stage, std::string_view label, uint32_t width,
                           uint32_t height, std::span<const uint8_t> data) {
  gray_artifact("bitmap", stage, label, width, height, data, true);
}

// Takes the number from the caller and no lock, so it neither reads nor moves the session's
// sequence.
void append_debug_log_line(const fs::path& log, uint64_t sequence, std::string_view event,
                           std::string_view message) {
  std::ofstream out(log, std::ios::binary | std::ios::app);
  if (!out) return;
  out << fmt::format("[{} #{:05}] {}: {}\n", unix_millis_string(), sequence, event, message);
}

// Turns text into a file name part: "Glyph  A/B!" becomes "glyph_a_b". A run of replaced
// characters gives one '_', but an underscore in the text is kept and ends the run, so "a _b"
// becomes "a__b".
std::string slugify_debug_label(std::string_view text) {
  std::string out;
  bool in_run = false;
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
        out.push_back(static_cast<char>(c));
        in_run = false;
        continue;
      }
      if (c >= 'A' && c <= 'Z') {
        out.push_back(ascii_lower(static_cast<char>(c)));
        in_run = false;
        continue;
      }
    } else {
      // One non-ASCII character: skip its whole UTF-8 sequence (or one bad byte).
      char32_t cp = 0;
      // Stepping over one byte when decoding fails keeps the loop moving on invalid text.
      if (!utf8_next(text, i, cp)) ++i;
    }
    if (!in_run) out.push_back('_');
    in_run = true;
  }
  const size_t first = out.find_first_not_of('_');
  // Empty text, or text with nothing but underscores left, still needs a usable name.
  if (first == std::string::npos) return "item";
  const size_t last = out.find_last_not_of('_');
  return out.substr(first, last - first + 1);
}

std::string unix_millis_string() { return std::to_string(unix_millis()); }

std::vector<std::string> read_last_lines(const fs::path& path, size_t count) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The whole file is checked, so one invalid byte gives an empty result even when the last lines
  // are valid.
  if (in.bad() || !utf8_valid(text)) return {};
  std::vector<std::string> lines;
  size_t start = 0;
  // A final newline ends a line and starts no empty one: "a\nb\n" gives two lines, "a\n\nb" three.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool terminated = end != std::string::npos;
    if (!terminated) end = text.size();
    std::string line = text.substr(start, end - start);
    // A '\r' is dropped only before a newline; at the end of an unfinished last line it stays.
    if (terminated && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = terminated ? end + 1 : end;
  }
  // Keeps the newest lines in file order; a count of 0 removes them all.
  if (lines.size() > count) {
    lines.erase(lines.begin(), lines.end() - static_cast<ptrdiff_t>(count));
  }
  return lines;
}

}  // namespace tallowick
