/*
 * Forks a child under a seccomp filter and keeps one matching system call of it waiting in the
 * kernel until the test lets it run or kills the process in it. A constructor chooses the calls
 * and the way named_by reads a path from them; start forks, gets the listener back over a socket
 * pair and starts a thread that answers in serve. That thread and the test meet in held_,
 * released_ and the held call's numbers, guarded by mutex_. A test makes the object, waits in
 * reached, acts, then calls let_go or kill_held and at last finish; the destructor does what was
 * left out.
 */
#include "support/removal_pause.h"

#include <fcntl.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/eventually.h"
#include "support/seccomp_listener.h"

namespace tallowick::testing {

namespace fs = std::filesystem;

namespace {

// The calls that remove an entry.
std::vector<long> removal_calls() {
  std::vector<long> calls{SYS_unlinkat};
#ifdef SYS_unlink
  // Some architectures (arm64, for one) have only the *at forms, so the older number is added just
  // where the headers define it.
  calls.push_back(SYS_unlink);
#endif
  return calls;
}

}  // namespace

std::function<bool(const fs::path&)> RemovalPause::named_as(const fs::path& target) {
  // Compares the last component alone, so the child may spell the folder in its own way: a target
  // "a/b.txt" also accepts "../a/b.txt" or plain "b.txt", and an entry of that name in another
  // folder too.
  return [name = target.filename()](const fs::path& removed) { return removed.filename() == name; };
}

RemovalPause::RemovalPause(std::function<bool(const fs::path&)> caught, std::function<int()> body)
    : caught_(std::move(caught)) {
  start(removal_calls(), body);
}

RemovalPause::RemovalPause(AtLook, std::function<bool(const fs::path&)> caught,
                           std::function<int()> body)
    : caught_(std::move(caught)), kind_(Call::Look) {
  start({SYS_newfstatat}, body);
}

RemovalPause::RemovalPause(AtMaking, std::function<bool(const fs::path&)> caught,
                           std::function<int()> body)
    : caught_(std::move(caught)), kind_(Call::Making) {
  start({SYS_openat}, body);
}

RemovalPause::RemovalPause(AtMove, std::function<bool(const fs::path&)> caught,
                           std::function<int()> body)
    : caught_(std::move(caught)), kind_(Call::Move) {
  std::vector<long> calls{SYS_renameat2};
#ifdef SYS_rename
  calls.push_back(SYS_rename);
#endif
#ifdef SYS_renameat
  calls.push_back(SYS_renameat);
#endif
  start(calls, body);
}

RemovalPause::RemovalPause(AtOpen, std::function<bool(const fs::path&)> caught,
                           std::function<int()> body)
    : caught_(std::move(caught)), kind_(Call::Open) {
  start({SYS_openat}, body);
}

RemovalPause::RemovalPause(AtTruncate, std::function<bool(const fs::path&)> caught,
                           std::function<int()> body)
    : caught_(std::move(caught)), kind_(Call::Truncate) {
  start({SYS_ftruncate}, body);
}

// Gives nullopt for a call that is not of the kind held; serve then lets it go on without asking
// caught_.
std::optional<fs::path> RemovalPause::named_by(pid_t pid, const void* data) const {
  const auto& call = *static_cast<const seccomp_data*>(data);
  switch (kind_) {
    case Call::Removal:
      // unlink names its entry first; unlinkat second, after the folder.
      return text_of(pid, call.args[call.nr == SYS_unlinkat ? 1 : 0]);
    case Call::Look:
      // A look that does not follow links is not a look through them.
      if ((call.args[3] & AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
      return text_of(pid, call.args[1]);
    case Call::Making: {
      // openat names the file second, after the folder it starts from; an
      // unnamed file is made in the folder it names.
      const uint64_t flags = call.args[2];
      const fs::path named = fs::path(text_of(pid, call.args[1])).lexically_normal();
      // Tested before O_CREAT because an unnamed file is opened without that flag and would be
      // dropped by the next check. For a named file the folder is the parent: "d/./f" becomes
      // "d/f" and gives "d".
      if ((flags & __O_TMPFILE) == __O_TMPFILE) return named;
      if ((flags & O_CREAT) == 0) return std::nullopt;
      return named.parent_path();
    }
    case Call::Move:
#ifdef SYS_rename
      // rename takes the old name first; the two newer calls take a folder descriptor before it,
      // so there it is second.
      if (call.nr == SYS_rename) return text_of(pid, call.args[0]);
#endif
      return text_of(pid, call.args[1]);
    case Call::Truncate: {
      // ftruncate gets a descriptor and no path, so the path comes from the child's link in /proc:
      // descriptor 5 of process 812 is read from /proc/812/fd/5.
      std::error_code ec;
      fs::path open_file = fs::read_symlink(
          "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(call.args[0]), ec);
      if (ec) return std::nullopt;
      return open_file;
    }
    case Call::Open:
      return text_of(pid, call.args[1]);
  }
  return std::nullopt;
}

// Forks the child, which hands every call of `calls` to the listener served
// here, then runs `body`.
void RemovalPause::start(const std::vector<long>& calls, const std::function<int()>& body) {
  int sockets[2];
  // On failure pid_ stays -1, which makes reached give false and finish give -1.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(sockets[0]);
    // Installed before `body` runs, so a program that `body` executes is under the filter from its
    // first call.
    const int listener = install_listening_filter(calls);
    if (listener < 0) ::_exit(125);
    send_descriptor(sockets[1], listener);
    ::close(listener);
    ::close(sockets[1]);
    ::_exit(body());
  }
  ::close(sockets[1]);
  // The parent's copy of the sending end is closed by now, so a child that exits with 125 ends the
  // receive with -1; with the copy open the receive would wait for ever.
  const int listener = pid_ > 0 ? receive_descriptor(sockets[0]) : -1;
  ::close(sockets[0]);
  if (listener >= 0) server_ = std::thread([this, listener] { serve(listener); });
}

RemovalPause::~RemovalPause() {
  // Must come before the join: the server thread may be waiting for released_ and would never end.
  let_go();
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    (void)finish();
  }
  // A process started by `body` can outlive the child and keep the filter in use; the flag ends
  // the server thread even then, at its next pass.
  stopping_ = true;
  if (server_.joinable()) server_.join();
}

void RemovalPause::serve(int listener) {
  bool caught = false;
  while (!stopping_) {
    pollfd ready{listener, POLLIN, 0};
    // A pass of the server, not a wait of the test: it also notices the end.
    if (::poll(&ready, 1, 50) <= 0) continue;
    if ((ready.revents & POLLIN) == 0) break;  // every process of the filter ended
    // The kernel refuses a structure that is not zeroed, so each pass starts with a fresh one.
    seccomp_notif call{};
    // Fails when the caller was killed between the poll and this call; the loop then goes on with
    // the next one.
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) continue;
    const std::optional<fs::path> named = named_by(static_cast<pid_t>(call.pid), &call.data);
    if (!caught && named && caught_(*named)) {
      caught = true;
      std::unique_lock lock(mutex_);
      held_ = true;
      held_pid_ = static_cast<pid_t>(call.pid);
      held_id_ = call.id;
      listener_ = listener;
      changed_.notify_all();
      // The wait gives mutex_ up, so the test can get in. Other filtered calls stay unanswered
      // meanwhile. released_ is not reset, so a let_go made beforehand lets the caught call
      // through at once.
      changed_.wait(lock, [&] { return released_; });
    }
    seccomp_notif_resp answer{};
    answer.id = call.id;
    // Tells the kernel to run the call itself; the answer's error and value must be zero with it,
    // as they are here.
    answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    (void)::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
  }
  ::close(listener);
}

bool RemovalPause::reached() {
  if (pid_ <= 0 || !server_.joinable()) return false;
  bool ended = false;
  eventually([&] {
    {
      std::lock_guard lock(mutex_);
      if (held_) return true;
    }
    int status = 0;
    // A child can be reaped only once, so the status is kept for finish and the destructor.
    if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    ended = status_.has_value();
    return ended;
  });
  std::lock_guard lock(mutex_);
  // held_ is not cleared by let_go, so a later call still gives true.
  return held_;
}

pid_t RemovalPause::held_process() {
  std::lock_guard lock(mutex_);
  return held_ ? held_pid_ : -1;
}

void RemovalPause::let_go() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

void RemovalPause::kill_held() {
  pid_t held = -1;
  uint64_t id = 0;
  int listener = -1;
  {
    std::lock_guard lock(mutex_);
    // Once let go, the call may already have run, so there is nothing left to end.
    if (!held_ || released_) return;
    // Copied so that the lock is free during the wait below. The server thread stays in its own
    // wait until let_go, which finish and the destructor call.
    held = held_pid_;
    id = held_id_;
    listener = listener_;
  }
  ::kill(held, SIGKILL);
  // The call stays valid until the kernel has ended the process in it.
  eventually([&] { return ::ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) != 0; });
}

int RemovalPause::finish() {
  // A child still held would never end, and waitpid would block on it.
  let_go();
  if (pid_ <= 0) return -1;
  while (!status_) {
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) {
      status_ = status;
    } else if (errno != EINTR) {
      // No status can be had any more; -1 ends the loop and is sorted out before the macros below
      // read it as a wait status.
      status_ = -1;
    }
  }
  return *status_ != -1 && WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
}

}  // namespace tallowick::testing
