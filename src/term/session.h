// The terminal session: putting a terminal into the state the full-screen UI
// needs, and putting it back exactly once on every way out.
//
// Start, in this order, each step followed by its flush: raw mode; the
// alternate screen; the keypad's numeric mode; the keyboard enhancement that
// disambiguates escape codes; bracketed paste; then the terminal object. Raw
// mode, the alternate screen and the terminal object are required; the other
// three only show in the debug events and in the session's flags, and the
// restore undoes only what was switched on. A start that fails after raw mode
// undoes the steps already taken, in reverse, before returning its error, so
// the user's shell is never left raw or on the alternate screen.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "term/backend.h"
#include "term/terminal.h"

namespace tallowick::term {

// Receives the start's debug events: the event name, and its detail (empty
// when the event has none).
using DebugSink = std::function<void(std::string_view event, std::string_view detail)>;

// The bytes of the terminal modes, as sent.
namespace mode_bytes {
inline constexpr std::string_view kEnterAlternateScreen = "\x1b[?1049h";
inline constexpr std::string_view kLeaveAlternateScreen = "\x1b[?1049l";
inline constexpr std::string_view kKeypadNumeric = "\x1b>";
inline constexpr std::string_view kPushKeyboardFlags = "\x1b[>1u";
inline constexpr std::string_view kPopKeyboardFlags = "\x1b[<1u";
inline constexpr std::string_view kEnableBracketedPaste = "\x1b[?2004h";
inline constexpr std::string_view kDisableBracketedPaste = "\x1b[?2004l";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";
}  // namespace mode_bytes

// A live session: the terminal object and what the start switched on. The
// session is live while `terminal` is set; destroying a live session (an
// early return, an exception unwinding) restores the terminal, so the
// restore happens exactly once whichever way the session ends.
struct TerminalSession {
  std::unique_ptr<Terminal> terminal;
  bool keyboard_enhancements_enabled = false;
  bool bracketed_paste_enabled = false;

  TerminalSession() = default;
  TerminalSession(TerminalSession&&) = default;
  // Restores the terminal of a live session being replaced.
  TerminalSession& operator=(TerminalSession&& other);
  ~TerminalSession();
};

// Runs the start sequence on `backend`, writing the "terminal.start.*" events
// to `debug`. Errors: "failed to enable raw mode", "failed to enter alternate
// screen", "failed to initialize terminal UI", each over its cause.
Result<TerminalSession> start_terminal_session(std::unique_ptr<Backend> backend,
                                               const DebugSink& debug);

// Puts the terminal back: pops the keyboard flags and switches bracketed
// paste off when the start switched them on, leaves raw mode, leaves the
// alternate screen, shows the cursor, and drops the terminal object. Every
// step runs whatever the one before did; nothing fails. Does nothing when a
// terminating signal is already restoring the terminal.
void restore_terminal(TerminalSession session);

}  // namespace tallowick::term
