/*
 * Stops a program at a chosen step, a file or signal call that a Step predicate accepts, so that a
 * test can act right there or stop the program just past it. The program comes in through launch
 * or enter and hands its seccomp listener to the server thread over a named socket. That thread
 * describes each call as a Call while a step is set, and holds the first one accepted. Both
 * threads share step_, held_, released_, held_call_ and pid_ under mutex_. A step is set with hold
 * before reached or stop_past_held waits for it.
 */
#include "support/step_stops.h"

#include <fcntl.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/eventually.h"
#include "support/process_state.h"
#include "support/seccomp_listener.h"

namespace tallowick::testing {

namespace fs = std::filesystem;

namespace {

// The calls that take a step.
std::vector<long> step_calls() {
  // Every number here has its case in described; one added without a case would arrive as an empty
  // Call, with no acts to match.
  std::vector<long> calls{SYS_openat,   SYS_read,       SYS_pread64,     SYS_readv,
                          SYS_write,    SYS_pwrite64,   SYS_writev,      SYS_ftruncate,
                          SYS_mkdirat,  SYS_linkat,     SYS_renameat2,   SYS_utimensat,
                          SYS_unlinkat, SYS_getdents64, SYS_rt_sigaction};
#ifdef SYS_open
  calls.insert(calls.end(), {SYS_open, SYS_mkdir, SYS_link, SYS_rename, SYS_renameat, SYS_unlink,
                             SYS_rmdir, SYS_getdents});
#endif
  return calls;
}

fs::path link_target(const std::string& link) {
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  // An empty path stands for a link that cannot be read, and same_path and OpenFolder take it for
  // no match.
  return ec ? fs::path() : target;
}

fs::path open_file(pid_t pid, uint64_t fd) {
  // A descriptor is an int, while the argument is a 64-bit register, so just its low half counts.
  return link_target("/proc/" + std::to_string(pid) + "/fd/" +
                     std::to_string(static_cast<int>(fd)));
}

// The path `address` names in process `pid`, from the folder open as `folder`
// (or the process's own folder).
fs::path resolved(pid_t pid, uint64_t folder, uint64_t address) {
  // utimensat may get a null path and then acts on the descriptor itself; the empty text makes the
  // result the open file's own path.
  std::string text = address == 0 ? std::string() : text_of(pid, address);
  // The process's own entries of /proc are its, not this process's.
  for (const std::string_view own : {"/proc/self/", "/proc/thread-self/"}) {
    // In process 812 "/proc/self/fd/3" becomes "/proc/812/fd/3"; left as it is, it would name an
    // entry of the test's own process.
    if (text.starts_with(own)) text.replace(0, own.size(), "/proc/" + std::to_string(pid) + "/");
  }
  if (text.starts_with('/')) return fs::path(text).lexically_normal();
  // AT_FDCWD is negative, so it is compared as an int, whatever the upper half of the register
  // holds.
  const fs::path base = static_cast<int>(folder) == AT_FDCWD
                            ? link_target("/proc/" + std::to_string(pid) + "/cwd")
                            : open_file(pid, folder);
  return text.empty() ? base : (base / text).lexically_normal();
}

// An open with `flags` of `path` that gives it a name (not an unnamed file).
bool makes(const fs::path& path, uint64_t flags) {
  std::error_code ec;
  // Asked while the call still waits: a path that is absent now is one the open is about to make,
  // and O_CREAT on a file already there makes nothing.
  return (flags & O_CREAT) != 0 && (flags & __O_TMPFILE) != __O_TMPFILE &&
         !fs::exists(fs::symlink_status(path, ec));
}

bool there(const fs::path& path) {
  std::error_code ec;
  // Looks at the entry without following it, so a link whose target is missing is there, just as
  // rename and unlink see it.
  return fs::exists(fs::symlink_status(path, ec));
}

// With whether it fails on the entries there now.
StepStops::Call checked(StepStops::Call call, unsigned flags = 0) {
  using S = StepStops;
  if ((call.acts & S::kMove) != 0) {
    call.move_flags = flags;
    struct stat moved {};
    // The entry's identity is taken before the move, so that took_effect can recognise it at its
    // new name.
    if (::lstat(call.path.c_str(), &moved) == 0) {
      call.moved_device = moved.st_dev;
      call.moved_inode = moved.st_ino;
    }
    // A move fails without its old name, an exchange without either name, and one that may not
    // replace fails when the new name is taken: "a" to "b" with RENAME_NOREPLACE fails while "b"
    // is there.
    call.fails = !there(call.path) || ((flags & RENAME_EXCHANGE) != 0 && !there(call.to)) ||
                 ((flags & RENAME_NOREPLACE) != 0 && there(call.to));
  } else if ((call.acts & S::kRemove) != 0) {
    call.fails = !there(call.path);
  } else if (call.acts == S::kMake) {
    call.fails = there(call.path);
  }
  return call;
}

// The handler of the action at `address` in process `pid` (the kernel's
// sigaction starts with it); 1 (no handler's address) when it cannot be read.
uint64_t handler_at(pid_t pid, uint64_t address) {
  const std::string memory = "/proc/" + std::to_string(pid) + "/mem";
  const int fd = ::open(memory.c_str(), O_RDONLY | O_CLOEXEC);
  uint64_t handler = 1;
  if (fd < 0) return handler;
  if (::pread(fd, &handler, sizeof handler, static_cast<off_t>(address)) != sizeof handler) {
    // A short read may have filled part of the value, which could then pass for SIG_DFL, so it is
    // set back.
    handler = 1;
  }
  ::close(fd);
  return handler;
}

StepStops::Call described(pid_t pid, const seccomp_data& call) {
  using S = StepStops;
  const auto& a = call.args;
  switch (call.nr) {
    case SYS_rt_sigaction: {
      // A null action only asks for the present one and changes nothing, so it gets no acts.
      S::Call action{a[1] != 0 ? S::kSignalAction : 0U, {}, {}};
      action.signal = static_cast<int>(a[0]);
      action.to_default = a[1] != 0 && handler_at(pid, a[1]) == reinterpret_cast<uint64_t>(SIG_DFL);
      return action;
    }
    case SYS_openat: {
      fs::path path = resolved(pid, a[0], a[1]);
      // An open that makes its file is both an opening and a making, so a step set on either one
      // catches it.
      const unsigned acts = S::kOpen | (makes(path, a[2]) ? S::kMake : 0U);
      return {acts, std::move(path), {}};
    }
    case SYS_read:
    case SYS_pread64:
    case SYS_readv:
      return {S::kRead, open_file(pid, a[0]), {}};
    case SYS_write:
    case SYS_pwrite64:
    case SYS_writev:
    case SYS_ftruncate:
      return {S::kWrite, open_file(pid, a[0]), {}};
    case SYS_mkdirat:
      return checked({S::kMake, resolved(pid, a[0], a[1]), {}});
    case SYS_linkat:
      // The third and fourth arguments are the new name, the entry that is made; the existing
      // file's name is left out.
      return checked({S::kMake, resolved(pid, a[2], a[3]), {}});
    case SYS_renameat2:
      return checked({S::kMove, resolved(pid, a[0], a[1]), resolved(pid, a[2], a[3])},
                     static_cast<unsigned>(a[4]));
    case SYS_utimensat:
      return {S::kTouch, resolved(pid, a[0], a[1]), {}};
    case SYS_unlinkat:
      return checked({S::kRemove, resolved(pid, a[0], a[1]), {}});
    case SYS_getdents64:
      return {S::kList, open_file(pid, a[0]), {}};
#ifdef SYS_open
    case SYS_open: {
      // The older calls have no folder argument and start from the process's own folder, which
      // AT_FDCWD stands for in resolved.
      fs::path path = resolved(pid, static_cast<uint64_t>(AT_FDCWD), a[0]);
      const unsigned acts = S::kOpen | (makes(path, a[1]) ? S::kMake : 0U);
      return {acts, std::move(path), {}};
    }
    case SYS_mkdir:
      return checked({S::kMake, resolved(pid, static_cast<uint64_t>(AT_FDCWD), a[0]), {}});
    case SYS_link:
      return checked({S::kMake, resolved(pid, static_cast<uint64_t>(AT_FDCWD), a[1]), {}});
    case SYS_rename:
      return checked({S::kMove, resolved(pid, static_cast<uint64_t>(AT_FDCWD), a[0]),
                      resolved(pid, static_cast<uint64_t>(AT_FDCWD), a[1])});
    case SYS_renameat:
      // renameat takes no flags, so checked keeps its default of 0 and the new name may be there
      // or not.
      return checked({S::kMove, resolved(pid, a[0], a[1]), resolved(pid, a[2], a[3])});
    case SYS_unlink:
    case SYS_rmdir:
      return checked({S::kRemove, resolved(pid, static_cast<uint64_t>(AT_FDCWD), a[0]), {}});
    case SYS_getdents:
      return {S::kList, open_file(pid, a[0]), {}};
#endif
    default:
      return {};
  }
}

// Whether `path` is `canonical` (as weakly_canonical gives it).
bool same_path(const fs::path& path, const fs::path& canonical) {
  // Most calls have no second path, and an empty one must not match a folder.
  if (path.empty()) return false;
  if (path == canonical) return true;
  std::error_code ec;
  // Resolves links, so two spellings meet: with /tmp/l a link to /data, /tmp/l/x is the same as
  // /data/x. The plain comparison above spares this work when the text already agrees.
  const fs::path spelt = fs::weakly_canonical(path, ec);
  return !ec && spelt == canonical;
}

// A folder held open, known by its identity (device and inode) wherever it is
// moved; by its path when it cannot be opened.
class OpenFolder {
 public:
  // Keeps the folder open for as long as the object lives, so that its inode number cannot pass to
  // another folder even if this one is removed.
  explicit OpenFolder(const fs::path& folder)
      : canonical_(fs::weakly_canonical(folder)),
        fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0 && ::fstat(fd_, &identity_) != 0) {
      ::close(fd_);
      // Without an identity the folder is known by its path, as when the open failed.
      fd_ = -1;
    }
  }
  ~OpenFolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  // Whether `path` names this folder.
  bool holds(const fs::path& path) const {
    if (path.empty()) return false;
    if (fd_ < 0) return same_path(path, canonical_);
    struct stat seen {};
    // stat follows links, so a path that reaches the folder through one matches too.
    return ::stat(path.c_str(), &seen) == 0 && seen.st_dev == identity_.st_dev &&
           seen.st_ino == identity_.st_ino;
  }

 private:
  fs::path canonical_;
  int fd_ = -1;
  struct stat identity_ {};
};

// Whether `call`, run, changed what it names: a made entry is there, a
// removed one is gone, a moved one is at its new name.
bool took_effect(const StepStops::Call& call) {
  using S = StepStops;
  if ((call.acts & S::kMove) != 0) {
    struct stat seen {};
    if (call.moved_inode == 0) return !there(call.path);
    // Compares identities, because another entry may have been at the new name already and its
    // mere presence would prove nothing.
    return ::lstat(call.to.c_str(), &seen) == 0 && seen.st_dev == call.moved_device &&
           seen.st_ino == call.moved_inode;
  }
  if ((call.acts & S::kRemove) != 0) return !there(call.path);
  if ((call.acts & S::kMake) != 0) return there(call.path);
  // Reads, writes and the other acts leave no entry to look for, so they count as done.
  return true;
}

// Whether every thread of process `pid` is stopped by a signal.
bool all_stopped(pid_t pid) {
  std::error_code ec;
  bool any = false;
  for (const fs::directory_entry& task :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const std::optional<char> state = process_state(std::stoull(task.path().filename()));
    // A thread without a state has ended since the listing and does not count against the stop.
    if (state && *state != 'T') return false;
    any = true;
  }
  // With no thread listed the process is gone, and that is not a stop.
  return any && !ec;
}

}  // namespace

StepStops::Step StepStops::in_folder(unsigned acts, const fs::path& folder) {
  // The folder is resolved once, when the step is made. Just its direct entries match, by either
  // name, so a move into or out of it counts, while d/sub/x is no entry of d.
  return [acts, canonical = fs::weakly_canonical(folder)](const Call& call) {
    return (call.acts & acts) != 0 && (same_path(call.path.parent_path(), canonical) ||
                                       same_path(call.to.parent_path(), canonical));
  };
}

StepStops::Step StepStops::on(unsigned acts, const fs::path& path) {
  return [acts, canonical = fs::weakly_canonical(path)](const Call& call) {
    // Either name of a move matches, so a step on a path catches the move that brings it there as
    // well as the one that takes it away.
    return (call.acts & acts) != 0 &&
           (same_path(call.path, canonical) || same_path(call.to, canonical));
  };
}

StepStops::Step StepStops::changing(const fs::path& folder, long events) {
  // The folder itself, wherever it is moved meanwhile (as a notification
  // follows it), held open so its identity stays its own.
  const auto held = std::make_shared<OpenFolder>(folder);
  return [events, held](const Call& call) {
    // A call that is going to fail changes nothing in the folder, so no event would follow from
    // it.
    if (call.fails) return false;
    const bool from = held->holds(call.path.parent_path());
    const bool to = held->holds(call.to.parent_path());
    const bool moved = (call.acts & kMove) != 0;
    const auto was = [&](long event, bool happened) { return (events & event) != 0 && happened; };
    // With d watched, a move of d/a to e/b has `from` but not `to`: it matches DN_DELETE and
    // DN_RENAME, not DN_CREATE. A move within d matches all three.
    return was(DN_CREATE, (call.acts & kMake) != 0 ? from : moved && to) ||
           was(DN_DELETE, ((call.acts & kRemove) != 0 || moved) && from) ||
           was(DN_RENAME, moved && (from || to)) ||
           was(DN_MODIFY, (call.acts & (kWrite | kTouch)) != 0 && from) ||
           was(DN_ACCESS, ((call.acts & (kRead | kList)) != 0 && from) ||
                              ((call.acts & kList) != 0 && held->holds(call.path)));
  };
}

StepStops::StepStops() {
  static std::atomic<int> made = 0;
  // The process id and the counter keep the names of several objects, and of test processes
  // running side by side, apart.
  name_ = "tallowick-step-stops-" + std::to_string(::getpid()) + "-" + std::to_string(made++);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The first byte stays zero, which puts the name in Linux's abstract namespace, so no socket
  // file is left to remove. There the length is part of the name, so the address ends exactly at
  // the name's last byte.
  std::memcpy(address.sun_path + 1, name_.data(), name_.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_.size());
  const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listening < 0 ||
      ::bind(listening, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::listen(listening, 1) != 0) {
    ADD_FAILURE() << "the step launcher's socket: " << std::strerror(errno);
    if (listening >= 0) ::close(listening);
    return;
  }
  server_ = std::thread([this, listening] { serve(listening); });
  // Returns only when the server thread is running.
  serving_.wait(false);
}

StepStops::~StepStops() {
  let_go();
  if (const pid_t program = pid(); program > 0 && !gone()) {
    // Never left stopped: ended from its terminal, it goes on to its end.
    ::kill(program, SIGCONT);
    // The program first gets time to end by itself; SIGKILL comes only after the limit.
    if (!eventually([&] { return gone(); }, kKilledProcessLimit)) {
      ::kill(program, SIGKILL);
      (void)eventually([&] { return gone(); }, kKilledProcessLimit);
    }
  }
  // Set only now: until the program is gone its filtered calls need answers, or it could not get
  // to its end.
  stopping_ = true;
  changed_.notify_all();
  if (server_.joinable()) server_.join();
}

std::vector<std::string> StepStops::launch(const std::vector<std::string>& argv) const {
  std::string calls;
  for (long call : step_calls()) {
    if (!calls.empty()) calls += ',';
    calls += std::to_string(call);
  }
  // The launcher gets the socket's name, the call numbers as one text ("257,0,17,..." on x86-64)
  // and then the command, unchanged.
  std::vector<std::string> launched{TALLOWICK_STEP_LAUNCHER, name_, calls};
  launched.insert(launched.end(), argv.begin(), argv.end());
  return launched;
}

bool StepStops::enter() const { return hand_listener_over(name_, step_calls()); }

// Takes the listener from the launcher, then answers the program's calls.
void StepStops::serve(int listening) {
  serving_ = true;
  serving_.notify_all();
  int connection = -1;
  while (!stopping_ && connection < 0) {
    pollfd ready{listening, POLLIN, 0};
    // A pass of the server, not a wait of the test: it also notices the end.
    if (::poll(&ready, 1, 50) > 0)
      connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
  }
  ::close(listening);
  if (connection < 0) return;
  ucred peer{};
  socklen_t size = sizeof(peer);
  // The kernel tells who connected, and pid() gives that process from here on.
  const bool known = ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
  const int listener = receive_descriptor(connection);
  ::close(connection);
  {
    std::lock_guard lock(mutex_);
    if (known) pid_ = peer.pid;
    listener_ = listener;
    // Without a listener no step can ever be held; ended_ makes gone true, so reached need not
    // wait for its limit.
    ended_ = listener < 0;
  }
  if (listener < 0) return;
  while (!stopping_ && answer(listener)) {
  }
  std::lock_guard lock(mutex_);
  ended_ = true;
  listener_ = -1;
  ::close(listener);
}

// Answers the next call, once it is let go if it is the step held; false once
// every process of the filter has ended.
bool StepStops::answer(int listener) {
  pollfd ready{listener, POLLIN, 0};
  // A pass without a call still gives true, so that serve looks at stopping_ again.
  if (::poll(&ready, 1, 50) <= 0) return true;
  if ((ready.revents & POLLIN) == 0) return false;
  seccomp_notif call{};
  if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) return true;
  Step step;
  {
    std::lock_guard lock(mutex_);
    // A copy, so that the predicate, which looks at the file system, runs without the lock and the
    // test can call hold meanwhile.
    step = step_;
  }
  Call described_call;
  if (step) {
    described_call = described(static_cast<pid_t>(call.pid), call.data);
    described_call.thread = static_cast<pid_t>(call.pid);
  }
  if (step && step(described_call)) {
    std::unique_lock lock(mutex_);
    // A step holds once; later calls go on at once until hold sets another.
    step_ = nullptr;
    held_ = true;
    // Reset for each held call, so a let_go made earlier does not release this one.
    released_ = false;
    held_id_ = call.id;
    held_call_ = described_call;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ || stopping_; });
    // held_call_ is left in place, since stop_past_change reads it after the call was let go.
    held_ = false;
  }
  seccomp_notif_resp reply{};
  reply.id = call.id;
  reply.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  (void)::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &reply);
  return true;
}

void StepStops::hold(Step step) {
  std::lock_guard lock(mutex_);
  step_ = std::move(step);
}

::testing::AssertionResult StepStops::reached(const std::string& what) {
  bool ended = false;
  const bool held = eventually([&] {
    {
      std::lock_guard lock(mutex_);
      if (held_) return true;
    }
    // gone takes mutex_ itself, so the lock above must have been given up by here.
    ended = gone();
    return ended;
  });
  // The wait succeeds for either outcome, so `ended` tells an early end from a step reached.
  if (held && !ended) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << (ended ? "it ended before " : "it never reached ") << what;
}

::testing::AssertionResult StepStops::stop_after(Step step, const std::string& what) {
  // stop_past_held sets no step of its own, so this must come first.
  hold(std::move(step));
  return stop_past_held(what);
}

::testing::AssertionResult StepStops::stop_past_held(const std::string& what) {
  ::testing::AssertionResult there = reached(what);
  if (!there) return there;
  // The stop is sent while the call is still held; let go first, the program could run on past the
  // step before the signal came.
  const pid_t program = pid();
  ::kill(program, SIGSTOP);
  let_go();
  if (eventually([&] { return all_stopped(program); })) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "it did not stop after " << what;
}

::testing::AssertionResult StepStops::stop_past_change(const Step& step, const std::string& what) {
  // The stop can take hold before the held call has changed anything, so the entries are looked
  // at, and the round is repeated until the change is there. The first round relies on a step set
  // by the caller.
  for (;;) {
    ::testing::AssertionResult stopped = stop_past_held(what);
    if (!stopped) return stopped;
    Call ran;
    {
      std::lock_guard lock(mutex_);
      ran = held_call_;
    }
    if (took_effect(ran)) return stopped;
    // Set before SIGCONT, or the repeated call could pass unheld.
    hold(step);
    ::kill(pid(), SIGCONT);
  }
}

void StepStops::let_go() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

void StepStops::kill_held() {
  pid_t program = -1;
  uint64_t id = 0;
  int listener = -1;
  {
    std::lock_guard lock(mutex_);
    // Nothing is held, or the call may already be running, so a kill could no longer come before
    // it.
    if (!held_ || released_) return;
    program = pid_;
    id = held_id_;
    listener = listener_;
  }
  ::kill(program, SIGKILL);
  // The call stays valid until the kernel has ended the process in it.
  (void)eventually([&] { return ::ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) != 0; });
  // Only after the kernel has dropped the call: earlier, the server would answer it and it could
  // still run. Now it just ends the server's wait.
  let_go();
}

pid_t StepStops::pid() {
  std::lock_guard lock(mutex_);
  return pid_;
}

bool StepStops::gone() {
  pid_t program = -1;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return true;
    program = pid_;
  }
  // No program has connected yet, which is not an end.
  if (program <= 0) return false;
  const std::optional<char> state = process_state(static_cast<uint64_t>(program));
  // A zombie counts as gone: it runs no more, even if its parent has not reaped it.
  return !state || *state == 'Z' || *state == 'X';
}

}  // namespace tallowick::testing
