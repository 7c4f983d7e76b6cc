// A replaceable clock: wall time for stamps, monotonic time for waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace tallowick {

struct Clock {
  std::function<std::chrono::system_clock::time_point()> now_wall;
  std::function<std::chrono::steady_clock::time_point()> now_monotonic;
  std::function<void(std::chrono::nanoseconds)> sleep_for;
};

// The clock in force (the real one unless a test replaced it).
Clock& clock();
// Replaces the clock for the scope's life (tests); calls left empty stay the real ones.
class ScopedClock {
 public:
  explicit ScopedClock(Clock replacement);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock saved_;
};

uint64_t unix_millis();
uint64_t unix_nanos();

}  // namespace tallowick
