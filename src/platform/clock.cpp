/*
 * Holds one process-wide set of time calls, real until a ScopedClock swaps it, and reads the wall
 * time stamps through it, so a replacement shows in them at once.
 */
#include "platform/clock.h"

#include <thread>

namespace tallowick {
namespace {

Clock real_clock() {
  return Clock{
      .now_wall = [] { return std::chrono::system_clock::now(); },
      .now_monotonic = [] { return std::chrono::steady_clock::now(); },
      .sleep_for = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); },
  };
}

}  // namespace

Clock& clock() {
  static Clock current = real_clock();
  return current;
}

ScopedClock::ScopedClock(Clock replacement) : saved_(clock()) {
  // A replacement may leave some calls empty: those stay the real ones.
  Clock real = real_clock();
  if (!replacement.now_wall) replacement.now_wall = real.now_wall;
  if (!replacement.now_monotonic) replacement.now_monotonic = real.now_monotonic;
  if (!replacement.sleep_for) replacement.sleep_for = real.sleep_for;
  // The swap takes no lock, so no other thread may be using the clock meanwhile; nested scopes
  // must end in reverse order.
  clock() = std::move(replacement);
}

ScopedClock::~ScopedClock() { clock() = std::move(saved_); }

uint64_t unix_millis() {
  auto since = clock().now_wall().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A time before 1970 gives 0; cast unchecked, -1 would become 18446744073709551615.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

uint64_t unix_nanos() {
  auto since = clock().now_wall().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns < 0 ? 0 : static_cast<uint64_t>(ns);
}

}  // namespace tallowick
