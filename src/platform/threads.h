// Starting worker threads.
//
// Every worker of the program starts through spawn_detached: the thread is
// detached at once (nothing ever joins a worker), and its body runs inside a
// catch-all, so an exception ends only that thread; a worker that reports
// through a channel then simply drops its sender, which its receiver sees as a
// disconnection. A thread the system refuses to start is an error value, never
// an exception or an abort.
#pragma once

#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/error.h"

namespace tallowick {

namespace detail {
// Starts `body` on a detached thread; throws std::system_error when the
// system refuses (or when a test refuses through ScopedThreadRefusal).
void start_detached_thread(std::move_only_function<void()> body);
}  // namespace detail

// Runs `body` on a new detached thread. Fails with "failed to spawn thread"
// over the system's reason (kind ThreadStart) when the thread cannot be
// started; `body` is then dropped without running.
template <class Body>
Status spawn_detached(Body body) {
  std::move_only_function<void()> guarded = [body = std::move(body)]() mutable noexcept {
    try {
      body();
    } catch (...) {
      // Nothing escapes a worker: it ends, dropping what it holds.
    }
  };
  try {
    detail::start_detached_thread(std::move(guarded));
  } catch (const std::system_error& e) {
    return fail(Error("failed to spawn thread", ErrorKind::ThreadStart).with_cause(os_error_text(e.code())));
  }
  return {};
}

// Makes every thread start in its scope fail as the system would, with
// `code` (tests of the refusal path).
class ScopedThreadRefusal {
 public:
  explicit ScopedThreadRefusal(std::errc code = std::errc::resource_unavailable_try_again);
  ~ScopedThreadRefusal();
  ScopedThreadRefusal(const ScopedThreadRefusal&) = delete;
  ScopedThreadRefusal& operator=(const ScopedThreadRefusal&) = delete;
};

}  // namespace tallowick
