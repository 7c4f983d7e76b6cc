#include "platform/terminal_io.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <vector>

#include "platform/process.h"
#include "platform/shutdown.h"

namespace tallowick {

ContinueStep continue_step(bool session_live, bool in_foreground, bool given_back) {
  if (!session_live) return ContinueStep::None;
  if (!in_foreground) return ContinueStep::LeaveToShell;
  return given_back ? ContinueStep::TakeBack : ContinueStep::RenewModes;
}

namespace {

// Every signal whose default action ends the process: the terminal is put
// back before it does. The real-time signals are added at run time.
constexpr std::array<int, 22> kFixedTerminatingSignals{
    SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
    SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
constexpr size_t kMaxTerminatingSignals = 64;
// Signals the system raises for a fault of the program itself. Another handler
// may already own them (a sanitizer's report): it still runs, after the
// terminal is back.
constexpr std::array<int, 6> kFaultSignals{SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV};
constexpr size_t kAlternateStackSize = 64 * 1024;
constexpr size_t kRestoreCapacity = 128;

// Everything a signal handler reads lives here, in plain storage with atomic
// flags, so the handlers use only async-signal-safe calls.
struct SessionState {
  int resize_read = -1;
  std::atomic<int> resize_write{-1};

  struct termios saved_attributes {};
  struct termios raw_attributes {};
  std::atomic<bool> raw_mode{false};

  // Two buffers of restore bytes: the one not in use is filled, then published.
  std::array<std::array<char, kRestoreCapacity>, 2> restore_bytes{};
  std::array<std::atomic<size_t>, 2> restore_length{};
  std::atomic<int> restore_slot{0};
  std::atomic<bool> restore_claimed{false};
  // The same for the bytes that take the terminal back after a stop.
  std::array<std::array<char, kRestoreCapacity>, 2> resume_bytes{};
  std::array<std::atomic<size_t>, 2> resume_length{};
  std::atomic<int> resume_slot{0};
  // Set when the process came back from a stop; the next wait reports it.
  std::atomic<bool> resumed{false};
  // Whether the session may write to the terminal, set its modes and read its
  // keys: false from a stop, and while the process runs in the background,
  // until the session takes the terminal back in the foreground.
  std::atomic<bool> terminal_held{true};
  // Set when a stop put the terminal back (raw mode left, the restore bytes
  // written), so nothing is to be undone before the session takes it back.
  std::atomic<bool> given_back{false};

  // The signals given a handler, and what each had before.
  std::array<int, kMaxTerminatingSignals> handled_signals{};
  std::array<struct sigaction, kMaxTerminatingSignals> previous_terminate{};
  std::atomic<size_t> handled_count{0};
  struct sigaction previous_resize {};
  struct sigaction previous_stop {};
  bool stop_handled = false;
  struct sigaction previous_continue {};
  bool continue_handled = false;
  // The ending signals with a handler, unblocked while the process is stopped.
  sigset_t ending_signals{};
  bool handlers_installed = false;
  // The TerminalIo objects and TerminalSignalHandling guards that keep the
  // handlers in place (the thread that opens sessions counts them).
  int handler_users = 0;
};

// A stack for the handlers of the thread that opens the terminal, so a stack
// overflow still reaches the restore.
alignas(16) char alternate_stack[kAlternateStackSize];

SessionState& state() {
  static SessionState instance;
  return instance;
}

Error errno_value(int err) { return os_error(std::error_code(err, std::generic_category())); }

void write_fully(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Whether this process's group is the foreground one of the terminal on `fd`,
// so it may set the terminal's modes and read it without being stopped. A
// descriptor that is no controlling terminal has no job control and counts as
// the foreground. Async-signal-safe.
bool in_terminal_foreground(int fd) {
  const pid_t group = ::tcgetpgrp(fd);
  return group < 0 || group == ::getpgrp();
}

// Whether the session may use the terminal on `fd` now: it holds it and is in
// the foreground.
bool may_use_terminal(int fd) { return state().terminal_held.load() && in_terminal_foreground(fd); }

// Wakes the wait through the resize pipe: 'w' for a resize, which the wait
// reports; any other byte only wakes it. Async-signal-safe.
void wake_wait(char byte) {
  const int fd = state().resize_write.load();
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
}

extern "C" void on_resize_signal(int) {
  const int saved_errno = errno;
  wake_wait('w');
  errno = saved_errno;
}

bool is_fault_signal(int signal_number) {
  return std::find(kFaultSignals.begin(), kFaultSignals.end(), signal_number) !=
         kFaultSignals.end();
}

bool is_handler(const struct sigaction& action) {
  if ((action.sa_flags & SA_SIGINFO) != 0) return action.sa_sigaction != nullptr;
  return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

// Puts the terminal back (once per session), then lets the signal end the
// process with its own status: through the handler that owned a fault signal
// before (which ends the process its own way), else by the default action.
// The first SIGINT, SIGTERM or SIGHUP of a program that defers them only asks
// the program to end; the program then puts the terminal back itself.
extern "C" TALLOWICK_SIGNAL_HANDLER_PATH void on_terminating_signal(int signal_number,
                                                                    siginfo_t* info,
                                                                    void* context) {
  if (defer_ending_signal(signal_number)) return;
  kill_running_children();
  SessionState& s = state();
  // A terminal given back at a stop, or the shell's while the process is in
  // the background, is left as it is.
  if (!s.restore_claimed.exchange(true) && !s.given_back.load() &&
      in_terminal_foreground(STDIN_FILENO)) {
    if (s.raw_mode.load()) ::tcsetattr(STDIN_FILENO, TCSANOW, &s.saved_attributes);
    const int slot = s.restore_slot.load();
    write_fully(STDOUT_FILENO, s.restore_bytes[slot].data(), s.restore_length[slot].load());
  }
  for (size_t i = 0; i < s.handled_count; ++i) {
    if (s.handled_signals[i] != signal_number) continue;
    const struct sigaction& previous = s.previous_terminate[i];
    if (!is_handler(previous)) break;
    ::sigaction(signal_number, &previous, nullptr);
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
      previous.sa_sigaction(signal_number, info, context);
    } else {
      previous.sa_handler(signal_number);
    }
    break;
  }
  end_process_by_signal(signal_number);
}

void write_published(const std::array<std::array<char, kRestoreCapacity>, 2>& bytes,
                     const std::array<std::atomic<size_t>, 2>& length,
                     const std::atomic<int>& slot) {
  const int current = slot.load();
  write_fully(STDOUT_FILENO, bytes[current].data(), length[current].load());
}

// SIGTSTP: the terminal is put back as at the end of the session (in the
// foreground only: in the background it is the shell's already), then the
// process stops as the signal would have it. The ending signals are unblocked
// across the stop, so a job killed while stopped ends once continued. The
// terminal stays the shell's until a continue in the foreground takes it back
// (on_continue_signal). A session already restored only stops.
extern "C" void on_stop_signal(int signal_number) {
  const int saved_errno = errno;
  SessionState& s = state();
  if (!s.restore_claimed.load()) {
    s.terminal_held.store(false);
    if (!s.given_back.load() && in_terminal_foreground(STDIN_FILENO)) {
      if (s.raw_mode.load()) ::tcsetattr(STDIN_FILENO, TCSANOW, &s.saved_attributes);
      write_published(s.restore_bytes, s.restore_length, s.restore_slot);
      s.given_back.store(true);
    }
  }
  struct sigaction stop_by_default {};
  stop_by_default.sa_handler = SIG_DFL;
  sigemptyset(&stop_by_default.sa_mask);
  struct sigaction ours {};
  ::sigaction(signal_number, &stop_by_default, &ours);
  sigset_t unblocked = s.ending_signals;
  sigaddset(&unblocked, signal_number);
  sigset_t previous_mask;
  // Pending while the handler blocks it; delivered by the unblock, where the
  // process stops until SIGCONT.
  ::raise(signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &unblocked, &previous_mask);
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  ::sigaction(signal_number, &ours, nullptr);
  errno = saved_errno;
}

// Takes the terminal back for the session, in the foreground again: what the
// shell changed is undone first unless a stop gave the terminal back (then
// the restore bytes are written already), raw mode and the session's modes
// come back, and the next wait reports the resume so the frame is drawn
// whole. Async-signal-safe.
void take_back_terminal() {
  SessionState& s = state();
  s.terminal_held.store(true);
  if (!s.given_back.exchange(false)) {
    write_published(s.restore_bytes, s.restore_length, s.restore_slot);
  }
  if (s.raw_mode.load()) ::tcsetattr(STDIN_FILENO, TCSANOW, &s.raw_attributes);
  write_published(s.resume_bytes, s.resume_length, s.resume_slot);
  s.resumed.store(true);
  wake_wait('c');
}

// Leaves the terminal to the shell or takes it back, as continue_step says.
void continue_session() {
  SessionState& s = state();
  switch (continue_step(!s.restore_claimed.load(), in_terminal_foreground(STDIN_FILENO),
                        s.given_back.load())) {
    case ContinueStep::None:
      break;
    case ContinueStep::LeaveToShell:
      s.terminal_held.store(false);
      wake_wait('c');
      break;
    case ContinueStep::TakeBack:
    case ContinueStep::RenewModes:
      take_back_terminal();
      break;
  }
}

// SIGCONT, after any stop (the session's own, SIGSTOP, a read or write in the
// background). A job continued in the background and later brought to the
// foreground while it runs gets no SIGCONT: the wait takes the terminal back
// then.
extern "C" void on_continue_signal(int) {
  const int saved_errno = errno;
  continue_session();
  errno = saved_errno;
}

// The signals to hand to on_terminating_signal: each one whose disposition is
// the default, and the fault signals that another handler owns. Ignored ones
// stay ignored (they end nothing); other handled ones are their owner's.
std::vector<int> signals_to_handle() {
  std::vector<int> wanted(kFixedTerminatingSignals.begin(), kFixedTerminatingSignals.end());
  for (int rt = SIGRTMIN; rt <= SIGRTMAX; ++rt) wanted.push_back(rt);
  std::vector<int> out;
  for (int signal_number : wanted) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0) continue;
    const bool is_default = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
    if (is_default || (is_handler(current) && is_fault_signal(signal_number))) {
      out.push_back(signal_number);
    }
    if (out.size() == kMaxTerminatingSignals) break;
  }
  return out;
}

// Gives this thread an alternate signal stack when it has none.
void ensure_alternate_stack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  ::sigaltstack(&stack, nullptr);
}

Status install_handlers() {
  SessionState& s = state();
  if (s.resize_read < 0) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return fail(errno_error());
    s.resize_read = fds[0];
    s.resize_write.store(fds[1]);
  }
  ++s.handler_users;
  if (s.handlers_installed) return {};
  struct sigaction resize {};
  resize.sa_handler = on_resize_signal;
  sigemptyset(&resize.sa_mask);
  if (::sigaction(SIGWINCH, &resize, &s.previous_resize) != 0) {
    --s.handler_users;
    return fail(errno_error());
  }
  ensure_alternate_stack();
  const std::vector<int> handled = signals_to_handle();
  struct sigaction terminate {};
  terminate.sa_sigaction = on_terminating_signal;
  terminate.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&terminate.sa_mask);
  for (int other : handled) sigaddset(&terminate.sa_mask, other);
  s.ending_signals = terminate.sa_mask;
  s.handled_count = 0;
  for (int signal_number : handled) {
    const size_t i = s.handled_count.load();
    if (::sigaction(signal_number, nullptr, &s.previous_terminate[i]) != 0) continue;
    s.handled_signals[i] = signal_number;
    // Published before the handler can run, which reads it.
    s.handled_count = i + 1;
    if (::sigaction(signal_number, &terminate, nullptr) != 0) s.handled_count = i;
  }
  // A stop the user asks for (kill -TSTP, or a job-control shell) leaves the
  // terminal as the user's shell needs it; an ignored SIGTSTP stays ignored.
  s.stop_handled = false;
  if (::sigaction(SIGTSTP, nullptr, &s.previous_stop) == 0 &&
      (s.previous_stop.sa_flags & SA_SIGINFO) == 0 && s.previous_stop.sa_handler == SIG_DFL) {
    struct sigaction stop {};
    stop.sa_handler = on_stop_signal;
    sigemptyset(&stop.sa_mask);
    for (int other : handled) sigaddset(&stop.sa_mask, other);
    s.stop_handled = ::sigaction(SIGTSTP, &stop, nullptr) == 0;
  }
  // Every continue is seen, whatever stopped the process; a SIGCONT another
  // handler owns stays its owner's. Restarting what it interrupts keeps the
  // other threads' work unaware of it (the wait is woken through the pipe).
  s.continue_handled = false;
  if (::sigaction(SIGCONT, nullptr, &s.previous_continue) == 0 &&
      !is_handler(s.previous_continue)) {
    struct sigaction resume {};
    resume.sa_handler = on_continue_signal;
    resume.sa_flags = SA_RESTART;
    resume.sa_mask = s.ending_signals;
    sigaddset(&resume.sa_mask, SIGTSTP);
    s.continue_handled = ::sigaction(SIGCONT, &resume, nullptr) == 0;
  }
  s.handlers_installed = true;
  return {};
}

// Puts the previous handlers back once the last user goes.
void remove_handlers() {
  SessionState& s = state();
  if (s.handler_users > 0) --s.handler_users;
  if (s.handler_users > 0 || !s.handlers_installed) return;
  ::sigaction(SIGWINCH, &s.previous_resize, nullptr);
  if (s.stop_handled) ::sigaction(SIGTSTP, &s.previous_stop, nullptr);
  s.stop_handled = false;
  if (s.continue_handled) ::sigaction(SIGCONT, &s.previous_continue, nullptr);
  s.continue_handled = false;
  for (size_t i = 0; i < s.handled_count; ++i) {
    ::sigaction(s.handled_signals[i], &s.previous_terminate[i], nullptr);
  }
  s.handled_count = 0;
  s.handlers_installed = false;
}

}  // namespace

Result<std::unique_ptr<TerminalIo>> TerminalIo::open() {
  SessionState& s = state();
  s.restore_claimed.store(false);
  s.restore_length[0].store(0);
  s.restore_length[1].store(0);
  s.resume_length[0].store(0);
  s.resume_length[1].store(0);
  s.resumed.store(false);
  s.given_back.store(false);
  s.terminal_held.store(true);
  TRY(install_handlers());
  return std::unique_ptr<TerminalIo>(new TerminalIo());
}

TerminalIo::~TerminalIo() { remove_handlers(); }

TerminalSignalHandling::TerminalSignalHandling() : installed_(install_handlers().has_value()) {}

TerminalSignalHandling::~TerminalSignalHandling() {
  if (installed_) remove_handlers();
}

Status TerminalIo::write_all(std::string_view bytes) {
  if (!may_use_terminal(STDOUT_FILENO)) return {};
  const char* data = bytes.data();
  size_t size = bytes.size();
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        struct pollfd out {
          STDOUT_FILENO, POLLOUT, 0
        };
        ::poll(&out, 1, 100);
        continue;
      }
      return fail(errno_error());
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

Status TerminalIo::enable_raw_mode() {
  SessionState& s = state();
  struct termios current {};
  if (::tcgetattr(STDIN_FILENO, &current) != 0) return fail(errno_error());
  struct termios raw = current;
  ::cfmakeraw(&raw);
  if (!s.raw_mode.load()) s.saved_attributes = current;
  s.raw_attributes = raw;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return fail(errno_error());
  s.raw_mode.store(true);
  return {};
}

Status TerminalIo::disable_raw_mode() {
  SessionState& s = state();
  if (!s.raw_mode.load()) return {};
  // A terminal given back at a stop has its attributes already, and the
  // shell's (the process in the background) is not the session's to set.
  if (may_use_terminal(STDIN_FILENO) &&
      ::tcsetattr(STDIN_FILENO, TCSANOW, &s.saved_attributes) != 0) {
    return fail(errno_error());
  }
  s.raw_mode.store(false);
  return {};
}

bool is_terminal(StandardStream stream) {
  switch (stream) {
    case StandardStream::Input:
      return ::isatty(STDIN_FILENO) == 1;
    case StandardStream::Output:
      return ::isatty(STDOUT_FILENO) == 1;
    case StandardStream::Error:
      return ::isatty(STDERR_FILENO) == 1;
  }
  return false;
}

Result<TerminalWindow> stdout_window_size() {
  struct winsize ws {};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return fail(errno_error());
  return TerminalWindow{ws.ws_col, ws.ws_row, ws.ws_xpixel, ws.ws_ypixel};
}

Result<TerminalWindow> TerminalIo::window_size() { return stdout_window_size(); }

Result<TerminalReadiness> TerminalIo::wait(std::chrono::milliseconds timeout) {
  SessionState& s = state();
  // Brought to the foreground while it ran in the background: the session
  // takes the terminal back.
  if (!s.terminal_held.load() && in_terminal_foreground(STDIN_FILENO)) continue_session();
  // The program asked to end (a deferred signal) is woken too; the wait then
  // reports neither input nor a resize. Keys are not read while the terminal
  // is the shell's (a read would stop the process); a continue in the
  // foreground wakes the wait through the pipe.
  const int input = may_use_terminal(STDIN_FILENO) ? STDIN_FILENO : -1;
  std::array<struct pollfd, 3> fds{
      {{input, POLLIN, 0}, {s.resize_read, POLLIN, 0}, {shutdown_wake_fd(), POLLIN, 0}}};
  const int ms = static_cast<int>(std::max<int64_t>(0, timeout.count()));
  const int rc = ::poll(fds.data(), fds.size(), ms);
  TerminalReadiness ready;
  if (rc < 0) {
    if (errno == EINTR) return ready;
    return fail(errno_error());
  }
  if (fds[0].revents & POLLNVAL) return fail("terminal input closed");
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) ready.input = true;
  if (fds[2].revents & POLLIN) (void)shutdown_wake_seen();
  if (fds[1].revents & POLLIN) {
    std::array<char, 64> drain;
    ssize_t n = 0;
    while ((n = ::read(s.resize_read, drain.data(), drain.size())) > 0) {
      // 'w' stands for a resize; a continue writes 'c' to wake the wait.
      if (std::find(drain.begin(), drain.begin() + n, 'w') != drain.begin() + n) {
        ready.resized = true;
      }
    }
  }
  ready.resumed = s.resumed.exchange(false);
  return ready;
}

Result<std::string> TerminalIo::read_available() {
  if (!may_use_terminal(STDIN_FILENO)) return std::string();
  std::string bytes(64 * 1024, '\0');
  const ssize_t n = ::read(STDIN_FILENO, bytes.data(), bytes.size());
  if (n > 0) {
    bytes.resize(static_cast<size_t>(n));
    return bytes;
  }
  if (n == 0) return fail("terminal input closed");
  const int err = errno;
  if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK) return std::string();
  // A terminal that hung up reports EIO.
  if (err == EIO) return fail(errno_value(err).context("terminal input closed"));
  return fail(errno_value(err));
}

void TerminalIo::set_signal_restore(std::string_view bytes) {
  SessionState& s = state();
  const int next = 1 - s.restore_slot.load();
  const size_t n = std::min(bytes.size(), kRestoreCapacity);
  std::copy_n(bytes.data(), n, s.restore_bytes[next].data());
  s.restore_length[next].store(n);
  s.restore_slot.store(next);
}

void TerminalIo::set_signal_resume(std::string_view bytes) {
  SessionState& s = state();
  const int next = 1 - s.resume_slot.load();
  const size_t n = std::min(bytes.size(), kRestoreCapacity);
  std::copy_n(bytes.data(), n, s.resume_bytes[next].data());
  s.resume_length[next].store(n);
  s.resume_slot.store(next);
}

bool TerminalIo::claim_restore() { return !state().restore_claimed.exchange(true); }

}  // namespace tallowick
