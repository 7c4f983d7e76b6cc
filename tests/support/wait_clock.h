// A clock under which waiting costs no time: the monotonic time starts at zero
// and moves only when something sleeps, by exactly the time slept, so a wait of
// many seconds for a held lock passes at once. The wall clock stays the real one.
#pragma once

#include <chrono>

#include "platform/clock.h"

namespace tallowick::testing {

struct InstantWaitClock {
  std::chrono::steady_clock::time_point now{};
  int sleeps = 0;

  // The clock to install with ScopedClock; it refers to this object, which must
  // outlive it.
  Clock make() {
    return Clock{[] { return std::chrono::system_clock::now(); }, [this] { return now; },
                 [this](std::chrono::nanoseconds d) {
                   now += d;
                   ++sleeps;
                 }};
  }
};

}  // namespace tallowick::testing
