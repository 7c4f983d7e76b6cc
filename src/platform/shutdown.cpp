#include "platform/shutdown.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>

#include "platform/process.h"

namespace tallowick {
namespace {

constexpr std::array<int, 3> kDeferredSignals{SIGINT, SIGTERM, SIGHUP};

// Everything a signal handler touches: atomics and descriptors only.
struct ShutdownState {
  std::atomic<bool> requested{false};
  std::atomic<int> signal_number{0};
  std::atomic<int> deferrals{0};
  std::atomic<bool> work_done{false};
  std::atomic<int> wake_read{-1};
  std::atomic<int> wake_write{-1};
  std::once_flag wake_made;
  std::array<struct sigaction, kDeferredSignals.size()> previous{};
  std::array<bool, kDeferredSignals.size()> replaced{};
};

ShutdownState& state() {
  static ShutdownState instance;
  return instance;
}

void make_wake_pipe() {
  ShutdownState& s = state();
  std::call_once(s.wake_made, [&s] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    s.wake_read.store(fds[0]);
    s.wake_write.store(fds[1]);
  });
}

bool is_deferred_signal(int signal_number) {
  for (int deferred : kDeferredSignals) {
    if (deferred == signal_number) return true;
  }
  return false;
}

extern "C" void on_deferred_signal(int signal_number) {
  const int saved_errno = errno;
  if (!defer_ending_signal(signal_number)) end_process_by_signal(signal_number);
  errno = saved_errno;
}

}  // namespace

void request_shutdown(int signal_number) noexcept {
  ShutdownState& s = state();
  if (signal_number != 0) {
    int none = 0;
    s.signal_number.compare_exchange_strong(none, signal_number);
  }
  // The flag before the byte: a waiter woken by the byte finds the flag set.
  if (s.requested.exchange(true)) return;
  const int fd = s.wake_write.load();
  if (fd >= 0) {
    const char byte = 's';
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
}

bool shutdown_requested() noexcept { return state().requested.load(); }

int shutdown_signal() noexcept { return state().signal_number.load(); }

int shutdown_wake_fd() {
  make_wake_pipe();
  return state().wake_read.load();
}

namespace {

void drain_wake_pipe() noexcept {
  const int fd = state().wake_read.load();
  if (fd < 0) return;
  char drain[16];
  while (::read(fd, drain, sizeof drain) > 0) {
  }
}

}  // namespace

bool shutdown_wake_seen() noexcept {
  if (shutdown_requested()) return true;
  drain_wake_pipe();
  return shutdown_requested();
}

void clear_shutdown_request() noexcept {
  state().requested.store(false);
  drain_wake_pipe();
}

Error shutdown_error() { return Error("stopped because tallowick is ending"); }

TALLOWICK_SIGNAL_HANDLER_PATH void end_process_by_signal(int signal_number) noexcept {
  // No child process outlives the program.
  kill_running_children();
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal_number, &default_action, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signal_number);
  // Still here: the kernel dropped the signal, as it drops every signal whose
  // disposition is the default for the first process of a process namespace.
  ::_exit(128 + signal_number);
}

bool defer_ending_signal(int signal_number) noexcept {
  ShutdownState& s = state();
  if (s.deferrals.load() == 0 || !is_deferred_signal(signal_number)) return false;
  if (s.requested.load() && s.signal_number.load() != 0) return false;  // the second one
  request_shutdown(signal_number);
  return true;
}

DeferredEndingSignals::DeferredEndingSignals(bool install_handlers) {
  ShutdownState& s = state();
  make_wake_pipe();
  s.deferrals.fetch_add(1);
  if (!install_handlers) return;
  installed_ = true;
  for (size_t i = 0; i < kDeferredSignals.size(); ++i) {
    struct sigaction current {};
    s.replaced[i] = false;
    if (::sigaction(kDeferredSignals[i], nullptr, &current) != 0) continue;
    if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO) != 0) continue;
    struct sigaction deferred {};
    deferred.sa_handler = on_deferred_signal;
    sigemptyset(&deferred.sa_mask);
    for (int other : kDeferredSignals) sigaddset(&deferred.sa_mask, other);
    s.replaced[i] = ::sigaction(kDeferredSignals[i], &deferred, &s.previous[i]) == 0;
  }
}

namespace {

// Puts back the handlers that the deferral replaced. The signals wait, blocked,
// meanwhile: one that arrives is then either deferred by a handler of ours or
// left pending, and the signal it gives (0: none) is to end the process. It
// ends by it here rather than where the handler put back would take it, as
// the first process of a process namespace does not end by a signal whose
// handler is the default.
int put_handlers_back(ShutdownState& s, bool outermost) {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int signal_number : kDeferredSignals) sigaddset(&blocked, signal_number);
  sigset_t previous_mask;
  const bool masked = ::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask) == 0;
  std::array<bool, kDeferredSignals.size()> put_back{};
  for (size_t i = 0; i < kDeferredSignals.size(); ++i) {
    if (s.replaced[i]) put_back[i] = ::sigaction(kDeferredSignals[i], &s.previous[i], nullptr) == 0;
    s.replaced[i] = false;
  }
  int arrived = outermost ? s.signal_number.load() : 0;
  // A signal pending now whose default action is back: one that an ignoring
  // disposition, kept as it was, would drop is not.
  sigset_t pending;
  sigemptyset(&pending);
  if (arrived == 0 && masked && ::sigpending(&pending) == 0) {
    for (size_t i = 0; i < kDeferredSignals.size(); ++i) {
      if (arrived == 0 && put_back[i] && sigismember(&pending, kDeferredSignals[i]) == 1 &&
          sigismember(&previous_mask, kDeferredSignals[i]) == 0) {
        arrived = kDeferredSignals[i];
      }
    }
  }
  if (arrived == 0 && masked) ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  return arrived;
}

}  // namespace

DeferredEndingSignals::~DeferredEndingSignals() {
  ShutdownState& s = state();
  if (installed_) {
    if (const int arrived = put_handlers_back(s, s.deferrals.load() == 1); arrived != 0) {
      end_process_by_signal(arrived);
    }
  }
  if (s.deferrals.fetch_sub(1) != 1) return;
  clear_shutdown_request();
  s.signal_number.store(0);
  s.work_done.store(false);
}

void note_work_done() noexcept { state().work_done.store(true); }

bool work_done_noted() noexcept { return state().work_done.load(); }

namespace {

void end_process_if_signal_arrived() {
  if (state().deferrals.load() == 0) return;
  if (const int signal_number = shutdown_signal(); signal_number != 0) {
    end_process_by_signal(signal_number);
  }
}

}  // namespace

void end_process_if_signal_deferred() {
  if (work_done_noted()) return;
  end_process_if_signal_arrived();
}

void DeferredEndingSignals::end_process_if_signalled() const { end_process_if_signal_deferred(); }

void DeferredEndingSignals::end_process_after_report() const { end_process_if_signal_arrived(); }

}  // namespace tallowick
