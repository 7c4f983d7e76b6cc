// Waiting in tests for something to happen: a file appearing, a state the
// program reports, a line a child prints. Never for a time: the limit only
// turns a hang into a failure, and is wide enough for a busy machine.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tallowick::testing {

inline constexpr std::chrono::seconds kEventLimit{120};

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

}  // namespace tallowick::testing
