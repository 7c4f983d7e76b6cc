// The terminal UI's own diagnostic trace, apart from the per-project pipeline
// log: terminal set-up steps, input events, key routing. Off unless
// TALLOWICK_TUI_DEBUG switches it on; every failure of it is silent. Also the
// two once-read switches of the terminal UI and the small text helpers of the
// trace.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tui/app/app.h"

namespace tallowick {

// ---- Switches (each read from the environment once per process) ---------------

// TALLOWICK_TUI_DEBUG: off when unset or not UTF-8, or when the value, trimmed of
// Unicode white space and ASCII lower-cased, is "", "0", "no", "off" or "false".
bool tui_debug_enabled();
// TALLOWICK_TUI_HTY_FULL_REPAINT: off when unset, empty, or exactly "0", "off"
// or "false" in any ASCII letter case; nothing is trimmed and "no" is on.
bool hty_full_repaint_enabled();

// The two rules above for a given value (nullopt: the variable is unset).
bool tui_debug_switch_value(const std::optional<std::string>& value);
bool hty_full_repaint_switch_value(const std::optional<std::string>& value);

// tool + " missing from PATH", without a cause.
Error tool_missing_from_path_error(std::string_view tool);

// ---- The trace ---------------------------------------------------------------------

// TALLOWICK_TUI_DEBUG_LOG trimmed, when it is set, UTF-8 and not blank; else
// "tallowick-tui-debug.log" in the system temporary folder. Read for every line.
std::filesystem::path tui_debug_log_path();

// Seconds since 1970, ".", and the milliseconds as three digits ("0.000" for a
// time before 1970).
std::string tui_debug_timestamp(std::chrono::system_clock::time_point now);

// One line "[<timestamp>] <event>: <detail>\n", appended while the switch is on.
// The detail is written unchanged (line breaks included).
void tui_debug_event(std::string_view event);
void tui_debug_event_with_detail(std::string_view event, std::string detail);

// `event` with the state snapshot (debug_state_snapshot) as its detail; the
// snapshot is built only while the switch is on.
void trace_state(std::string_view event, const TuiApp& app);

// At the start of a session with the switch on: the whole file becomes
// "[<timestamp>] tallowick TUI debug log reset\n".
void reset_tui_debug_log();

// The writers behind the three above, without the switch test. The file is
// opened and closed for every line and never through a link at its last
// component; a new file gets mode 0600. The default file in the shared
// temporary folder is written only when it is a regular file owned by the user
// (or absent), so another user cannot plant it.
void append_tui_debug_line(std::string_view event, std::string_view detail);
void write_tui_debug_reset_line();

// ---- Texts of the trace ----------------------------------------------------------

// The one-line picture of the main fields of the state, seventeen
// "name=value" pairs joined by spaces, e.g. "view=Welcome
// welcome_focus=CreateInput ... status=None quit=false".
std::string debug_state_snapshot(const TuiApp& app);

// The text between double quotes: '"' and '\' escaped with '\'; tab, CR, LF
// and NUL as \t \r \n \0; any other character that is not printable (control,
// format, surrogate, private use, unassigned, separators other than the space)
// and every combining mark as \u{hex}, hex in lower case.
std::string debug_quote(std::string_view text);

// A field `width` (at least 1) characters wide between two spaces: the text's
// first `width` characters padded with spaces, the character at
// min(cursor, width - 1) replaced by "_".
std::string render_input_with_cursor(std::string_view text, std::size_t cursor, std::size_t width);

}  // namespace tallowick
