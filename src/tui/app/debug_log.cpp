/*
 * Writes the terminal UI's debug trace as timestamped text lines to one log file. The event
 * functions, trace_state and reset_tui_debug_log check the debug switch first and do nothing when
 * it is off, while append_tui_debug_line and write_tui_debug_reset_line write without checking.
 * Both of those end in write_to_log, which works out the target anew for each write.
 */
#include "tui/app/debug.h"

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <string_view>

#include "base/text.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/private_file.h"

namespace tallowick {
namespace {

constexpr std::string_view kDefaultLogName = "tallowick-tui-debug.log";

struct LogTarget {
  std::filesystem::path path;
  // The default file in the shared temporary folder, which another user could
  // have created first.
  bool shared_default = false;
};

// The variable counts only when it is valid UTF-8 and not blank: " trace.log " gives trace.log,
// while a value of spaces falls back to the default file.
LogTarget log_target() {
  if (const auto value = env_var("TALLOWICK_TUI_DEBUG_LOG"); value && utf8_valid(*value)) {
    const std::string_view trimmed = trim_unicode_whitespace(*value);
    if (!trimmed.empty()) return {std::filesystem::path(std::string(trimmed)), false};
  }
  return {system_temp_dir() / kDefaultLogName, true};
}

void write_to_log(std::string_view bytes, PrivateFileWrite mode) {
  const LogTarget target = log_target();
  // A failure loses the line; the trace never reports anything.
  (void)write_private_file(target.path, bytes, mode, target.shared_default);
}

std::string now_stamp() { return tui_debug_timestamp(clock().now_wall()); }

}  // namespace

std::filesystem::path tui_debug_log_path() { return log_target().path; }

// Whole seconds, a dot and the milliseconds padded to three digits: 1234567 ms gives "1234.567"
// and 5 ms gives "0.005". A time before the epoch gives "0.000", as a negative remainder would put
// a second minus sign after the dot.
std::string tui_debug_timestamp(std::chrono::system_clock::time_point now) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  if (since_epoch.count() < 0) return "0.000";
  return fmt::format("{}.{:03}", since_epoch.count() / 1000, since_epoch.count() % 1000);
}

void append_tui_debug_line(std::string_view event, std::string_view detail) {
  // One write per line, so lines of two sessions sharing the file never mix.
  write_to_log(fmt::format("[{}] {}: {}\n", now_stamp(), event, detail), PrivateFileWrite::Append);
}

void write_tui_debug_reset_line() {
  write_to_log(fmt::format("[{}] tallowick TUI debug log reset\n", now_stamp()),
               PrivateFileWrite::Replace);
}

void tui_debug_event(std::string_view event) {
  if (tui_debug_enabled()) append_tui_debug_line(event, "");
}

void tui_debug_event_with_detail(std::string_view event, std::string detail) {
  if (tui_debug_enabled()) append_tui_debug_line(event, detail);
}

void trace_state(std::string_view event, const TuiApp& app) {
  // The callee checks the switch too; checking here first avoids building the snapshot when
  // tracing is off.
  if (tui_debug_enabled()) tui_debug_event_with_detail(event, debug_state_snapshot(app));
}

void reset_tui_debug_log() {
  if (tui_debug_enabled()) write_tui_debug_reset_line();
}

}  // namespace tallowick
