// The system side of the full-screen terminal: standard input and output of a
// terminal, its raw mode, its window size, waiting for input or a resize, and
// putting the terminal back when a terminating signal arrives.
//
// One session at a time: the saved terminal attributes, the resize pipe and the
// signal handlers are process-wide.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tallowick {

struct TerminalWindow {
  uint16_t columns = 0;
  uint16_t rows = 0;
  uint32_t pixel_width = 0;  // 0 when the terminal does not fill it in
  uint32_t pixel_height = 0;
  bool operator==(const TerminalWindow&) const = default;
};

enum class StandardStream { Input, Output, Error };

// True when the stream is connected to a terminal (colours and the terminal UI
// depend on it).
bool is_terminal(StandardStream stream);

// The size of the terminal on standard output, as the terminal reports it;
// fails when standard output is no terminal.
Result<TerminalWindow> stdout_window_size();

struct TerminalReadiness {
  bool input = false;    // standard input can be read (or has closed: the read tells)
  bool resized = false;  // the window changed size since the last wait
  // The session took the terminal back since the last wait (continued after
  // a stop, or brought back to the foreground): the terminal's modes are back
  // and its screen is to be drawn whole.
  bool resumed = false;
  bool operator==(const TerminalReadiness&) const = default;
};

// What the session does with the terminal when the process is continued
// (SIGCONT), whatever stopped it, and when a wait finds it in the foreground
// again after running in the background (a shell brings a running job to the
// foreground without a SIGCONT).
enum class ContinueStep {
  // No session holds the terminal (it was put back for good): nothing.
  None,
  // Continued in the background: the terminal stays the shell's; nothing is
  // written, its modes are left alone and no key is read until a continue in
  // the foreground.
  LeaveToShell,
  // In the foreground, the terminal given back at the stop: raw mode and the
  // session's screen modes come back and the frame is drawn whole.
  TakeBack,
  // In the foreground after a stop that left the session's modes on (SIGSTOP,
  // a stop for reading or writing in the background): the shell has put its
  // own line modes in force and written over the screen. The session's modes
  // are undone, then switched on again (so the terminal's mode stacks stay
  // even), raw mode comes back and the frame is drawn whole.
  RenewModes,
};

// The step for a continue: `session_live` while a session has not put the
// terminal back for good, `in_foreground` when the process's group is the
// terminal's foreground one, `given_back` when a stop put the terminal back.
ContinueStep continue_step(bool session_live, bool in_foreground, bool given_back);

class TerminalIo {
 public:
  // Prepares the resize pipe and the signal handlers: SIGWINCH into the pipe;
  // every signal whose default action ends the process (SIGTERM, SIGHUP,
  // SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, the faults SIGSEGV, SIGBUS,
  // SIGFPE, SIGILL, SIGABRT, the real-time ones, ...) puts the terminal back
  // with async-signal-safe writes, then ends the process as that signal would.
  // The child processes the program runs are killed first
  // (kill_running_children). A fault signal that another handler owned (a
  // sanitizer's) reaches that handler after the restore; ignored signals stay
  // ignored. While DeferredEndingSignals is in force, the first SIGTERM,
  // SIGHUP or SIGINT only asks the program to end (shutdown_requested) and
  // wakes `wait`. SIGTSTP puts the terminal back the same way (when the
  // process is in the terminal's foreground), then stops the process without
  // holding back the ending signals. From then on, and after any stop while
  // the process is continued in the background, the terminal is the shell's:
  // nothing is written to it, its modes are left alone, no key is read and a
  // terminating signal restores nothing. SIGCONT in the foreground, whatever
  // stopped the process, or the next wait once the process is in the
  // foreground again, takes the terminal back (see ContinueStep) and `wait`
  // reports `resumed`. The handlers stay while a TerminalIo or a
  // TerminalSignalHandling lives.
  static Result<std::unique_ptr<TerminalIo>> open();
  ~TerminalIo();
  TerminalIo(const TerminalIo&) = delete;
  TerminalIo& operator=(const TerminalIo&) = delete;

  // Writes every byte to standard output; writes nothing while the terminal
  // is the shell's (the frame is drawn whole once it is taken back).
  Status write_all(std::string_view bytes);
  // Raw mode on standard input's terminal; the attributes in force before are
  // kept and put back exactly by disable_raw_mode (and by the signal path),
  // which leaves a terminal that is the shell's as it is.
  Status enable_raw_mode();
  Status disable_raw_mode();
  Result<TerminalWindow> window_size();
  // Waits up to `timeout` for input or a resize. A wait cut short by a signal
  // reports neither; while the terminal is the shell's, no input is reported
  // (and read_available reads none).
  Result<TerminalReadiness> wait(std::chrono::milliseconds timeout);
  // The bytes waiting on standard input (empty when none); end of input fails
  // with "terminal input closed".
  Result<std::string> read_available();

  // The bytes that put the terminal back (after leaving raw mode): written by a
  // terminating signal before the process ends, by a stop, and before the
  // session's modes are switched on again after a stop that left them on;
  // empty writes nothing.
  void set_signal_restore(std::string_view bytes);
  // The bytes written when the session takes the terminal back after a stop
  // (after raw mode is back), which put the terminal into the session's modes
  // again; empty writes nothing.
  void set_signal_resume(std::string_view bytes);
  // Takes the one restore of this session: true for the first caller, false
  // once the signal path (or an earlier call) has taken it.
  bool claim_restore();

 private:
  TerminalIo() = default;
};

// Keeps the signal handling of TerminalIo::open in place while it lives, also
// once the TerminalIo is gone: a session that has put the terminal back and
// still waits for its work to stop is ended by a signal as during the session,
// its children killed first. Without handlers (they could not be installed)
// it does nothing.
class TerminalSignalHandling {
 public:
  TerminalSignalHandling();
  ~TerminalSignalHandling();
  TerminalSignalHandling(const TerminalSignalHandling&) = delete;
  TerminalSignalHandling& operator=(const TerminalSignalHandling&) = delete;

 private:
  bool installed_ = false;
};

}  // namespace tallowick
