// What the terminal layer needs of a terminal: bytes out, raw mode, the size,
// and bytes in. The real one sits on standard input and output
// (term/system_backend.h); tests use a scripted one.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tallowick::term {

struct TerminalSize {
  uint16_t columns = 0;
  uint16_t rows = 0;
  uint32_t pixel_width = 0;  // 0 when unknown
  uint32_t pixel_height = 0;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

struct Readiness {
  bool input = false;    // read() has bytes (or reports the end of input)
  bool resized = false;  // the terminal changed size since the last wait
  // The process was stopped and continued: the screen is to be drawn whole.
  bool resumed = false;
  friend bool operator==(const Readiness&, const Readiness&) = default;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Queues bytes for the terminal; flush() sends everything queued.
  virtual Status write(std::string_view bytes) = 0;
  virtual Status flush() = 0;

  virtual Status enable_raw_mode() = 0;
  // Puts back exactly the attributes that were in force before raw mode.
  virtual Status disable_raw_mode() = 0;

  virtual Result<TerminalSize> size() = 0;

  // Waits up to `timeout` for input or a resize; an interrupted wait reports
  // neither.
  virtual Result<Readiness> wait(std::chrono::milliseconds timeout) = 0;
  // The bytes waiting (possibly none); fails with "terminal input closed" at
  // the end of input.
  virtual Result<std::string> read() = 0;

  // The bytes that put the terminal back if a terminating signal ends the
  // process while the session is live (raw mode is left as well).
  virtual void set_signal_restore(std::string_view bytes) = 0;
  // The bytes that put the terminal back into the session's modes when the
  // process is continued after a stop (raw mode is entered again as well).
  virtual void set_signal_resume(std::string_view bytes) { (void)bytes; }
  // Takes the one restore of the session: true for the first caller, false
  // when a signal is already restoring the terminal.
  virtual bool claim_restore() = 0;
};

}  // namespace tallowick::term
