#include "platform/terminal_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/shutdown.h"

namespace tallowick {
namespace {

using namespace std::chrono_literals;

bool same_attributes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// A pseudo-terminal whose terminal side becomes a child's standard input and
// output; the test keeps both sides open to read the bytes and the attributes.
class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(::grantpt(master_), 0);
    EXPECT_EQ(::unlockpt(master_), 0);
    name_ = ::ptsname(master_);
    slave_ = ::open(name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(slave_, 0);
  }
  ~Pty() {
    ::close(master_);
    ::close(slave_);
  }
  int master() const { return master_; }
  int slave() const { return slave_; }

  // Runs `body` in a child whose standard input and output are the terminal;
  // the child ends with body's return value unless a signal ends it first.
  pid_t spawn(int (*body)()) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(master_);
      ::close(slave_);
      ::setsid();
      const int fd = ::open(name_.c_str(), O_RDWR);
      if (fd < 0) ::_exit(90);
      ::dup2(fd, STDIN_FILENO);
      ::dup2(fd, STDOUT_FILENO);
      ::_exit(body());
    }
    return pid;
  }

  // What the child writes, read until `marker` shows up (or `limit` passes).
  std::string read_until(const std::string& marker,
                         std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    std::string seen;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (seen.find(marker) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
    }
    return seen;
  }

  // Everything the child wrote that is still unread, once it has ended: the
  // test's own terminal side is closed, so the read ends where the child's
  // output does.
  std::string read_rest() {
    ::close(slave_);
    slave_ = -1;
    return read_until(std::string(1, '\0'));
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string name_;
};

int wait_status(pid_t pid) {
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    ::usleep(2'000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  ADD_FAILURE() << "child did not end";
  return status;
}

int signal_to_raise = SIGTERM;

int raw_then_signal() {
  auto io = TerminalIo::open();
  if (!io) return 91;
  if (!(*io)->enable_raw_mode()) return 92;
  (*io)->set_signal_restore("first");
  (*io)->set_signal_restore("\x1b[?1049l\x1b[?25h<restored>");
  if (!(*io)->write_all("<ready>")) return 93;
  ::raise(signal_to_raise);
  return 94;  // the signal should have ended the process
}

TEST(TerminalIo, TerminatingSignalRestoresThenEndsWithTheSignal) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(sig);
    Pty pty;
    termios before{};
    ASSERT_EQ(::tcgetattr(pty.slave(), &before), 0);
    signal_to_raise = sig;
    const pid_t pid = pty.spawn(raw_then_signal);
    const std::string seen = pty.read_until("<restored>");
    const int status = wait_status(pid);
    EXPECT_NE(seen.find("<ready>\x1b[?1049l\x1b[?25h<restored>"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("first"), std::string::npos);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    termios after{};
    ASSERT_EQ(::tcgetattr(pty.slave(), &after), 0);
    EXPECT_TRUE(same_attributes(before, after));
  }
}

// As raw_then_signal, for a signal whose disposition is first the default
// (a sanitizer may own the fault signals in this build).
int raw_then_default_signal() {
  ::signal(signal_to_raise, SIG_DFL);
  return raw_then_signal();
}

TEST(TerminalIo, EverySignalThatEndsTheProcessRestoresFirst) {
  for (int sig : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGXCPU, SIGVTALRM, SIGRTMIN,
                  SIGRTMAX, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
    SCOPED_TRACE(::sigabbrev_np(sig) ? ::sigabbrev_np(sig) : std::to_string(sig).c_str());
    Pty pty;
    termios before{};
    ASSERT_EQ(::tcgetattr(pty.slave(), &before), 0);
    signal_to_raise = sig;
    const pid_t pid = pty.spawn(raw_then_default_signal);
    const std::string seen = pty.read_until("<restored>");
    const int status = wait_status(pid);
    EXPECT_NE(seen.find("<ready>\x1b[?1049l\x1b[?25h<restored>"), std::string::npos) << seen;
    ASSERT_TRUE(WIFSIGNALED(status)) << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    EXPECT_EQ(WTERMSIG(status), sig);
    termios after{};
    ASSERT_EQ(::tcgetattr(pty.slave(), &after), 0);
    EXPECT_TRUE(same_attributes(before, after));
  }
}

extern "C" void previous_fault_handler(int) {
  constexpr char kText[] = "<previous>";
  [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, kText, sizeof kText - 1);
  ::_exit(77);
}

int fault_owned_by_another_handler() {
  ::signal(SIGSEGV, previous_fault_handler);
  signal_to_raise = SIGSEGV;
  return raw_then_signal();
}

int ignored_signal_stays_ignored() {
  ::signal(SIGUSR1, SIG_IGN);
  auto io = TerminalIo::open();
  if (!io) return 91;
  (*io)->set_signal_restore("<restored>");
  ::raise(SIGUSR1);
  (void)(*io)->write_all("<alive>");
  return 0;
}

TEST(TerminalIo, AnotherHandlersFaultSignalReachesItAfterTheRestoreAndIgnoredOnesStayIgnored) {
  {
    SCOPED_TRACE("SIGSEGV owned by another handler");
    Pty pty;
    const pid_t pid = pty.spawn(fault_owned_by_another_handler);
    const std::string seen = pty.read_until("<previous>");
    const int status = wait_status(pid);
    EXPECT_NE(seen.find("<restored><previous>"), std::string::npos) << seen;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 77);
  }
  {
    SCOPED_TRACE("SIGUSR1 ignored");
    Pty pty;
    const pid_t pid = pty.spawn(ignored_signal_stays_ignored);
    const std::string seen = pty.read_until("<alive>");
    const int status = wait_status(pid);
    EXPECT_EQ(seen, "<alive>");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// With the ending signals deferred, the first SIGTERM wakes the wait and asks
// the program to end; the terminal is the program's to restore. A second one
// restores it and ends the process at once.
int deferred_then_second_signal() {
  DeferredEndingSignals deferral(false);
  auto io = TerminalIo::open();
  if (!io) return 91;
  if (!(*io)->enable_raw_mode()) return 92;
  (*io)->set_signal_restore("<restored>");
  ::raise(SIGTERM);
  if (!shutdown_requested() || shutdown_signal() != SIGTERM) return 93;
  auto ready = (*io)->wait(std::chrono::seconds(30));
  if (!ready || ready->input || ready->resized) return 94;
  if (!(*io)->write_all("<asked>")) return 95;
  ::raise(SIGTERM);
  return 96;
}

TEST(TerminalIo, DeferredEndingSignalAsksFirstAndEndsOnTheSecond) {
  Pty pty;
  const pid_t pid = pty.spawn(deferred_then_second_signal);
  const std::string seen = pty.read_until("<restored>");
  const int status = wait_status(pid);
  EXPECT_EQ(seen, "<asked><restored>");
  ASSERT_TRUE(WIFSIGNALED(status)) << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

int claim_then_signal() {
  auto io = TerminalIo::open();
  if (!io) return 91;
  (*io)->set_signal_restore("<restored>");
  if (!(*io)->claim_restore()) return 92;
  if ((*io)->claim_restore()) return 93;  // only one claim per session
  if (!(*io)->write_all("<ready>")) return 94;
  ::raise(SIGTERM);
  return 95;
}

TEST(TerminalIo, RestoreTakenByTheSessionIsNotRepeatedBySignal) {
  Pty pty;
  const pid_t pid = pty.spawn(claim_then_signal);
  const std::string seen = pty.read_until("<ready>");
  const int status = wait_status(pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(seen + pty.read_rest(), "<ready>");
}

int raw_round_trip() {
  termios before{};
  if (::tcgetattr(STDIN_FILENO, &before) != 0) return 91;
  auto io = TerminalIo::open();
  if (!io) return 92;
  if (!(*io)->enable_raw_mode()) return 93;
  termios raw{};
  ::tcgetattr(STDIN_FILENO, &raw);
  if (raw.c_lflag & (ICANON | ECHO | ISIG)) return 94;
  if (!(*io)->enable_raw_mode()) return 95;  // a second switch keeps the first saved state
  if (!(*io)->disable_raw_mode()) return 96;
  termios after{};
  ::tcgetattr(STDIN_FILENO, &after);
  if (!same_attributes(before, after)) return 97;
  auto size = (*io)->window_size();
  if (!size || size->columns != 100 || size->rows != 30 || size->pixel_width != 800) return 98;
  return 0;
}

TEST(TerminalIo, RawModeIsUndoneExactlyAndSizeIsRead) {
  Pty pty;
  winsize ws{30, 100, 800, 600};
  ASSERT_EQ(::ioctl(pty.slave(), TIOCSWINSZ, &ws), 0);
  const int status = wait_status(pty.spawn(raw_round_trip));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

int read_then_hang_up() {
  // Ignored, the hang-up's signal leaves the hang-up to the read to report.
  ::signal(SIGHUP, SIG_IGN);
  auto io = TerminalIo::open();
  if (!io) return 91;
  if (!(*io)->enable_raw_mode()) return 92;
  if (!(*io)->write_all("<ready>")) return 93;
  // The limit only turns a hang into a failure.
  const auto give_up = std::chrono::steady_clock::now() + 120s;
  std::string got;
  while (got.size() < 3 && std::chrono::steady_clock::now() < give_up) {
    auto ready = (*io)->wait(1s);
    if (!ready) return 94;
    if (!ready->input) continue;
    auto bytes = (*io)->read_available();
    if (!bytes) return 95;
    got += *bytes;
  }
  if (got != "abc") return 96;
  if (!(*io)->write_all("<read>")) return 93;
  // The other side goes away: the wait reports input and the read the end.
  while (std::chrono::steady_clock::now() < give_up) {
    auto ready = (*io)->wait(1s);
    if (!ready) return 97;
    if (!ready->input) continue;
    auto bytes = (*io)->read_available();
    if (bytes) continue;
    return bytes.error().message() == "terminal input closed" ? 0 : 98;
  }
  return 99;
}

TEST(TerminalIo, ReadsInputAndReportsHangUpAsClosedInput) {
  auto pty = std::make_unique<Pty>();
  const pid_t pid = pty->spawn(read_then_hang_up);
  pty->read_until("<ready>");
  ASSERT_EQ(::write(pty->master(), "abc", 3), 3);
  ASSERT_NE(pty->read_until("<read>").find("<read>"), std::string::npos);
  pty.reset();  // closes the controlling side: the child's terminal hangs up
  const int status = wait_status(pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TerminalIo, ResizeSignalWakesTheWait) {
  auto io = TerminalIo::open();
  ASSERT_TRUE(io);
  ::raise(SIGWINCH);
  auto ready = (*io)->wait(1000ms);
  ASSERT_TRUE(ready);
  EXPECT_TRUE(ready->resized);
  // The pipe was drained: the next wait reports no resize.
  ready = (*io)->wait(0ms);
  ASSERT_TRUE(ready);
  EXPECT_FALSE(ready->resized);
}

TEST(TerminalIo, EndOfStandardInputIsClosedInput) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDIN_FILENO);
  ::dup2(fds[0], STDIN_FILENO);
  ::close(fds[0]);
  ::close(fds[1]);
  auto io = TerminalIo::open();
  ASSERT_TRUE(io);
  auto ready = (*io)->wait(1000ms);
  auto bytes = (*io)->read_available();
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ASSERT_TRUE(ready);
  EXPECT_TRUE(ready->input);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().full_text(), "terminal input closed");
}

}  // namespace
}  // namespace tallowick
