// A scripted terminal for tests of the terminal layer and everything above it.
//
// FakeTerminal records every call its backends receive, in order, as readable
// lines ("raw on", "write \e[?1049h", "flush", ...), keeps every byte written,
// can make any single call fail, and is fed scripted input and sizes. It
// outlives the backends it hands out, so a test reads the record after the
// session that owned the backend is gone.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/backend.h"

namespace tallowick::testing {

class FakeTerminal {
 public:
  enum class Op { Write, Flush, EnableRawMode, DisableRawMode, Size, Wait, Read };

  // A backend over this terminal; the terminal must outlive it.
  std::unique_ptr<term::Backend> backend();

  // Every call so far: "write <bytes shown with \e and \xNN>", "flush", "raw on",
  // "raw off", "size", "wait <ms>ms", "read"; a call that failed on purpose
  // ends in " (failed)". Size, wait and read calls are left out unless
  // record_queries(true).
  const std::vector<std::string>& calls() const { return calls_; }
  // Forgets the calls and bytes recorded so far.
  void clear_record() {
    calls_.clear();
    written_.clear();
    flushed_.clear();
    flushed_upto_ = 0;
  }
  void record_queries(bool on) { record_queries_ = on; }
  // The bytes of every successful write, in order.
  const std::string& written() const { return written_; }
  // The bytes flushed so far (written bytes become visible on flush).
  const std::string& flushed() const { return flushed_; }

  // Makes the `occurrence`-th coming call of `op` fail with `message`.
  void fail(Op op, int occurrence = 1, std::string message = "injected failure");
  // Makes the next write of exactly `bytes` fail.
  void fail_write_of(std::string bytes, std::string message = "injected failure");

  void set_size(term::TerminalSize size) { size_ = size; }
  // A new size, reported as a resize by the next wait.
  void resize(term::TerminalSize size);
  const term::TerminalSize& size() const { return size_; }

  // The next wait reports the process continued after a stop, the terminal
  // taken back.
  void resume() { resumed_ = true; }

  // Input for the coming reads, one chunk per read.
  void push_input(std::string bytes) { input_.push_back(std::move(bytes)); }
  // After the queued chunks, reads report the end of input.
  void close_input() { input_closed_ = true; }
  size_t pending_input() const { return input_.size(); }
  // Called by a wait that finds nothing, with its time-out (a test moves its
  // clock here).
  void on_idle_wait(std::function<void(std::chrono::milliseconds)> hook) {
    idle_wait_ = std::move(hook);
  }

  bool raw_mode() const { return raw_mode_; }
  const std::string& signal_restore() const { return signal_restore_; }
  int restore_claims() const { return claims_; }
  // Pretends a terminating signal already took the restore.
  void take_restore_by_signal() { claimed_ = true; }

  // Shows bytes the way calls() does.
  static std::string show(std::string_view bytes);

 private:
  friend class FakeBackend;
  struct Failure {
    Op op;
    int remaining;
    std::optional<std::string> bytes;
    std::string message;
  };
  // The failure planned for this call, if any.
  std::optional<std::string> take_failure(Op op, std::string_view bytes = {});
  void record(std::string line, bool query = false);

  std::vector<std::string> calls_;
  bool record_queries_ = false;
  std::string written_;
  std::string flushed_;
  size_t flushed_upto_ = 0;
  std::vector<Failure> failures_;
  term::TerminalSize size_{80, 24, 0, 0};
  bool resized_ = false;
  bool resumed_ = false;
  std::deque<std::string> input_;
  bool input_closed_ = false;
  std::function<void(std::chrono::milliseconds)> idle_wait_;
  bool raw_mode_ = false;
  std::string signal_restore_;
  bool claimed_ = false;
  int claims_ = 0;
};

}  // namespace tallowick::testing
