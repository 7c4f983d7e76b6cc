// Waiting in tests for something to happen: a file appearing, a state the
// program reports, a line a child prints. Never for a time: the limit only
// turns a hang into a failure, and is wide enough for a busy machine.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace tallowick::testing {

inline constexpr std::chrono::seconds kEventLimit{120};

// How long a process sent SIGKILL may take to be gone (reaped, or its command
// line empty): only a process stuck in the kernel takes longer.
inline constexpr std::chrono::seconds kKilledProcessLimit{60};

// Polls `done` until it holds (true) or `limit` has passed (false).
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = kEventLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// One limit for a test of many steps (the rows of a table, each with several
// waits), so that all of them together stay well below the test runner's own
// limit: each wait takes what is left of it, at most kEventLimit.
class TestDeadline {
 public:
  explicit TestDeadline(std::chrono::seconds total)
      : end_(std::chrono::steady_clock::now() + total) {}

  // What is left, at most `most`; zero once passed.
  std::chrono::milliseconds left(std::chrono::milliseconds most = kEventLimit) const {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end_) return std::chrono::milliseconds(0);
    return std::min(most, std::chrono::ceil<std::chrono::milliseconds>(end_ - now));
  }
  bool passed() const { return std::chrono::steady_clock::now() >= end_; }

 private:
  std::chrono::steady_clock::time_point end_;
};

}  // namespace tallowick::testing
