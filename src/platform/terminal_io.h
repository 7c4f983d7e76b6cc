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
  // The process was stopped and continued since the last wait: the terminal's
  // modes are back and its screen is to be drawn whole.
  bool resumed = false;
  bool operator==(const TerminalReadiness&) const = default;
};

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
  // wakes `wait`. SIGTSTP puts the terminal back the same way, then stops the
  // process; once it is continued, raw mode and the bytes of
  // set_signal_resume come back and `wait` reports `resumed`. The handlers
  // stay while a TerminalIo or a TerminalSignalHandling lives.
  static Result<std::unique_ptr<TerminalIo>> open();
  ~TerminalIo();
  TerminalIo(const TerminalIo&) = delete;
  TerminalIo& operator=(const TerminalIo&) = delete;

  // Writes every byte to standard output.
  Status write_all(std::string_view bytes);
  // Raw mode on standard input's terminal; the attributes in force before are
  // kept and put back exactly by disable_raw_mode (and by the signal path).
  Status enable_raw_mode();
  Status disable_raw_mode();
  Result<TerminalWindow> window_size();
  // Waits up to `timeout` for input or a resize. A wait cut short by a signal
  // reports neither.
  Result<TerminalReadiness> wait(std::chrono::milliseconds timeout);
  // The bytes waiting on standard input (empty when none); end of input fails
  // with "terminal input closed".
  Result<std::string> read_available();

  // The bytes a terminating signal writes (after leaving raw mode) before the
  // process ends; empty writes nothing.
  void set_signal_restore(std::string_view bytes);
  // The bytes written after leaving a stop (after raw mode is back), which put
  // the terminal into the session's modes again; empty writes nothing.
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
