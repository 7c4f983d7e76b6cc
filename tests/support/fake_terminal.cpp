/*
 * Gives code under test a terminal that lives in memory. Each backend holds only a reference to
 * its FakeTerminal, so everything it does lands in that shared state. Terminal calls first ask
 * whether a failure is planned, then pass a line to the record, and change the state only when
 * they succeed. Tests script input, sizes and failures on the FakeTerminal and read the outcome
 * there.
 */
#include "support/fake_terminal.h"

#include <utility>

#include <fmt/format.h>

namespace tallowick::testing {

class FakeBackend final : public term::Backend {
 public:
  explicit FakeBackend(FakeTerminal& t) : t_(t) {}

  Status write(std::string_view bytes) override {
    const std::string line = "write " + FakeTerminal::show(bytes);
    if (auto failure = t_.take_failure(FakeTerminal::Op::Write, bytes)) {
      t_.record(line + " (failed)");
      return tallowick::fail(*failure);
    }
    t_.record(line);
    t_.written_.append(bytes);
    return {};
  }
  Status flush() override {
    if (auto failure = t_.take_failure(FakeTerminal::Op::Flush)) {
      t_.record("flush (failed)");
      return tallowick::fail(*failure);
    }
    t_.record("flush");
    // Copies only what was written since the last flush: after "ab", flush, "c", flush, the second
    // copy starts at 2 and adds "c".
    t_.flushed_.append(t_.written_, t_.flushed_upto_);
    t_.flushed_upto_ = t_.written_.size();
    return {};
  }
  Status enable_raw_mode() override {
    if (auto failure = t_.take_failure(FakeTerminal::Op::EnableRawMode)) {
      t_.record("raw on (failed)");
      return tallowick::fail(*failure);
    }
    t_.record("raw on");
    t_.raw_mode_ = true;
    return {};
  }
  Status disable_raw_mode() override {
    if (auto failure = t_.take_failure(FakeTerminal::Op::DisableRawMode)) {
      t_.record("raw off (failed)");
      return tallowick::fail(*failure);
    }
    t_.record("raw off");
    t_.raw_mode_ = false;
    return {};
  }
  Result<term::TerminalSize> size() override {
    if (auto failure = t_.take_failure(FakeTerminal::Op::Size)) {
      t_.record("size (failed)", true);
      return tallowick::fail(*failure);
    }
    t_.record("size", true);
    return t_.size_;
  }
  Result<term::Readiness> wait(std::chrono::milliseconds timeout) override {
    const std::string line = fmt::format("wait {}ms", timeout.count());
    if (auto failure = t_.take_failure(FakeTerminal::Op::Wait)) {
      t_.record(line + " (failed)", true);
      return tallowick::fail(*failure);
    }
    t_.record(line, true);
    term::Readiness ready;
    // Closed input counts as ready, so a caller goes on to read and meets the end-of-input
    // failure.
    ready.input = !t_.input_.empty() || t_.input_closed_;
    ready.resized = t_.resized_;
    t_.resized_ = false;
    ready.resumed = std::exchange(t_.resumed_, false);
    // The hook runs after the result is filled in, so input or a resize it adds shows up in the
    // next wait.
    if (!ready.input && !ready.resized && !ready.resumed && t_.idle_wait_) {
      t_.idle_wait_(timeout);
    }
    return ready;
  }
  Result<std::string> read() override {
    if (auto failure = t_.take_failure(FakeTerminal::Op::Read)) {
      t_.record("read (failed)", true);
      return tallowick::fail(*failure);
    }
    t_.record("read", true);
    if (!t_.input_.empty()) {
      std::string chunk = std::move(t_.input_.front());
      t_.input_.pop_front();
      return chunk;
    }
    if (t_.input_closed_) return tallowick::fail("terminal input closed");
    return std::string();
  }
  void set_signal_restore(std::string_view bytes) override {
    t_.signal_restore_ = std::string(bytes);
  }
  bool claim_restore() override {
    // Refused claims count too, so the count can pass one although a single claim wins.
    ++t_.claims_;
    if (t_.claimed_) return false;
    t_.claimed_ = true;
    return true;
  }

 private:
  FakeTerminal& t_;
};

std::unique_ptr<term::Backend> FakeTerminal::backend() {
  claimed_ = false;
  return std::make_unique<FakeBackend>(*this);
}

void FakeTerminal::fail(Op op, int occurrence, std::string message) {
  failures_.push_back(Failure{op, occurrence, std::nullopt, std::move(message)});
}

void FakeTerminal::fail_write_of(std::string bytes, std::string message) {
  failures_.push_back(Failure{Op::Write, 1, std::move(bytes), std::move(message)});
}

void FakeTerminal::resize(term::TerminalSize size) {
  size_ = size;
  resized_ = true;
}

// Plans for the same op count down side by side. With fail(Op::Flush, 2) the first flush lowers
// remaining to 1 and passes; the second reaches 0, fails and removes the plan. A plan with bytes
// counts only writes of exactly those bytes. The first plan to reach 0 ends the search, so plans
// after it do not count that call.
std::optional<std::string> FakeTerminal::take_failure(Op op, std::string_view bytes) {
  for (auto it = failures_.begin(); it != failures_.end(); ++it) {
    if (it->op != op) continue;
    if (it->bytes && *it->bytes != bytes) continue;
    if (--it->remaining > 0) continue;
    std::string message = std::move(it->message);
    failures_.erase(it);
    return message;
  }
  return std::nullopt;
}

void FakeTerminal::record(std::string line, bool query) {
  if (query && !record_queries_) return;
  calls_.push_back(std::move(line));
}

std::string FakeTerminal::show(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    // Where char is signed, UTF-8 bytes from 0x80 up would compare below 0x20 and be escaped; the
    // cast lets them through unchanged.
    const auto b = static_cast<unsigned char>(c);
    if (b == 0x1B) {
      out += "\\e";
    } else if (b < 0x20 || b == 0x7F) {
      out += fmt::format("\\x{:02X}", b);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace tallowick::testing
