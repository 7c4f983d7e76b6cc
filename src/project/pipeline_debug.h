// The pipeline debug log: an optional trail of the image pipeline and the font
// build, written to the project's debug folder while TALLOWICK_DEBUG is on.
//
// debug/pipeline.log holds one line per entry; debug/artifacts holds PNG images
// named by the same sequence numbers. Nothing here ever fails an operation:
// every write failure is swallowed. With the switch off every call returns at
// once and touches no file. One session per process, behind one lock; a new
// session replaces the previous one (of any project).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/rgba_image.h"
#include "platform/no_follow_folder.h"
#include "platform/terminal_io.h"

namespace tallowick {

// True when TALLOWICK_DEBUG is set to anything but "", "0", "false" or "off"
// (ASCII case ignored, no trimming). Read afresh on every call.
bool pipeline_debug_enabled();
// Sets TALLOWICK_DEBUG to "1" (on) or removes it (off).
void set_pipeline_debug_env(bool on);

// Truncates <root>/debug/pipeline.log with the start line, empties
// <root>/debug/artifacts, logs the "session" event numbered 1 and installs the
// session. `context` is "build" or "tui.reload_glyphs". With `project` (the
// project folder of `root`, held open by the work that logs), the debug folder
// is opened and made in that folder, wherever it stands now: the log never
// lands in another project put at the name meanwhile. Texts name the files
// below `root`.
void start_debug_session(const std::filesystem::path& root, std::string_view context,
                         const NoFollowFolder* project = nullptr);

// Appends one numbered event line to the current session; lost without one.
void debug_event(std::string_view event, std::string message);

// Writes one RGBA PNG artefact (from the first 4 * width * height bytes).
void debug_artifact_rgba(std::string_view stage, std::string_view label, const RgbaImage& image);
// Writes one grayscale PNG artefact and its terminal preview. Data whose size
// is not width * height writes nothing and takes no number.
void debug_artifact_coverage(std::string_view stage, std::string_view label, uint32_t width,
                             uint32_t height, std::span<const uint8_t> data);
// As coverage, for 0/1 bitmaps (1 drawn as 255).
void debug_artifact_bitmap(std::string_view stage, std::string_view label, uint32_t width,
                           uint32_t height, std::span<const uint8_t> data);

// Appends "[<millis> #<sequence, 5+ digits>] <event>: <message>\n" to `log`.
void append_debug_log_line(const std::filesystem::path& log, uint64_t sequence,
                           std::string_view event, std::string_view message);
// The file-name part made of a stage or label: ASCII letters lower-cased, digits,
// '-' and '_' kept, any other run of characters one '_', outer '_' trimmed,
// "item" when nothing is left.
std::string slugify_debug_label(std::string_view text);
// Whole milliseconds since 1970 in decimal; "0" before 1970.
std::string unix_millis_string();
// The last `count` lines of a UTF-8 text file, oldest first; none when the file
// is missing, unreadable or not valid UTF-8.
std::vector<std::string> read_last_lines(const std::filesystem::path& path, size_t count);

// Size of one terminal character cell in pixels, and where it came from.
struct DebugCellSize {
  uint32_t width = 1;
  uint32_t height = 2;
  std::string source = "fallback:1x2";
  bool operator==(const DebugCellSize&) const = default;
};

// Chooses the cell size: TALLOWICK_DEBUG_CELL's value ("8x16"), else the window
// size, else 1 x 2. Pure.
DebugCellSize resolve_debug_cell_size(const std::optional<std::string>& cell_variable,
                                      const std::optional<TerminalWindow>& window);

// The terminal size query used when a session starts (the standard output's
// terminal by default); tests and the terminal UI may replace it, and an empty
// function puts the default back.
using TerminalWindowSizeQuery = std::function<std::optional<TerminalWindow>()>;
void set_terminal_window_size_query(TerminalWindowSizeQuery query);

}  // namespace tallowick
