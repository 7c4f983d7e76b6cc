#include "support/stoppable_run.h"

#include <fcntl.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <optional>
#include <string_view>

#include "support/eventually.h"
#include "support/seccomp_listener.h"
#include "support/system_call_traps.h"

namespace tallowick::testing {

namespace fs = std::filesystem;

namespace {

// The calls that change nothing another process sees (memory, time, waits
// on a thread's own futexes, its own ids), and the one that hands over the
// listener: they run at once. A change of the signals a thread takes is
// waited for: a signal sent to the stopped program meets it as it was. Every other call waits for
// the run's server.
std::vector<long> passed_calls() {
  return {
      SYS_mmap,         SYS_munmap,       SYS_mprotect,        SYS_madvise,       SYS_brk,
      SYS_mremap,       SYS_futex,        SYS_sched_yield,     SYS_clock_gettime, SYS_clock_getres,
      SYS_gettimeofday, SYS_nanosleep,    SYS_clock_nanosleep, SYS_getpid,        SYS_gettid,
      SYS_getppid,      SYS_rt_sigreturn, SYS_set_robust_list, SYS_rseq,          SYS_getrandom,
      SYS_sendmsg};
}

// Which file a system call names.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> id_of(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileId{status.st_dev, status.st_ino};
}

// Which entry `path` names (a link itself, not what it leads to).
std::optional<FileId> entry_id(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return FileId{status.st_dev, status.st_ino};
}

bool is_there(const fs::path& path) { return entry_id(path).has_value(); }

// A call of one thread of the program, looked at from here: the paths it
// names are reached through that thread's own open folders and working
// folder, so they name what the call would.
class CallSeen {
 public:
  CallSeen(pid_t thread, const seccomp_data& data)
      : proc_("/proc/" + std::to_string(thread)), thread_(thread), data_(data) {}

  pid_t thread() const { return thread_; }
  long number() const { return data_.nr; }
  uint64_t arg(int n) const { return data_.args[n]; }

  // The descriptor `fd` of the thread, as a path that reaches what it names.
  fs::path descriptor(uint64_t fd) const {
    return proc_ / "fd" / std::to_string(static_cast<int>(fd));
  }

  // The path the call names by the folder descriptor in argument `at` (or the
  // working folder) and the text in argument `name`.
  fs::path named(std::optional<int> at, int name) const {
    const std::string text = text_of(thread_, arg(name));
    // Its own entries of /proc are this thread's here.
    for (const std::string_view own : {"/proc/self", "/proc/thread-self"}) {
      if (text == own || text.starts_with(std::string(own) + "/")) {
        return proc_ / fs::path(text.substr(own.size())).relative_path();
      }
    }
    if (!text.empty() && text.front() == '/') return fs::path(text);
    const fs::path from =
        !at || static_cast<int>(arg(*at)) == AT_FDCWD ? proc_ / "cwd" : descriptor(arg(*at));
    return text.empty() ? from : from / text;
  }

  // The folder holding the entry `path` names.
  static fs::path folder_of(const fs::path& path) {
    fs::path entry = path;
    while (!entry.empty() && entry.filename().empty()) entry = entry.parent_path();  // "a/b/"
    return entry.parent_path();
  }

  // The folder holding the file open as `fd`, as the system names the file.
  std::optional<fs::path> folder_of_open(uint64_t fd) const {
    std::error_code ec;
    const fs::path file = fs::read_symlink(descriptor(fd), ec);
    if (ec || !file.is_absolute()) return std::nullopt;  // a pipe, a socket
    return file.parent_path();
  }

 private:
  fs::path proc_;
  pid_t thread_;
  const seccomp_data& data_;
};

// Whether the entry `path` names would be made by the call (it is not there
// yet) in the folder `watched`.
bool makes_in(const fs::path& path, const FileId& watched) {
  return id_of(CallSeen::folder_of(path)) == watched && !is_there(path);
}

// Whether the entry `path` names, there now, lies in the folder `watched`.
bool is_in(const fs::path& path, const FileId& watched) {
  return id_of(CallSeen::folder_of(path)) == watched && is_there(path);
}

// Whether the file open as `fd` is the folder `watched` or one of its entries.
bool open_in(const CallSeen& call, uint64_t fd, const FileId& watched) {
  if (id_of(call.descriptor(fd)) == watched) return true;
  const std::optional<fs::path> folder = call.folder_of_open(fd);
  return folder && id_of(*folder) == watched;
}

// Whether the file `path` names is the folder `watched` or one of its entries.
bool file_in(const fs::path& path, const FileId& watched) {
  return id_of(path) == watched || is_in(path, watched);
}

// What a setting of times changes, as a notification tells it: only the
// modification time is a modification, only the access time an access.
long times_change(pid_t thread, uint64_t times) {
  if (times == 0) return 0;  // both set to now: their attributes
  struct timespec both[2] = {};
  const std::string memory = "/proc/" + std::to_string(thread) + "/mem";
  const int fd = ::open(memory.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const bool read = ::pread(fd, both, sizeof both, static_cast<off_t>(times)) == sizeof both;
  ::close(fd);
  if (!read) return 0;
  const bool access = both[0].tv_nsec != UTIME_OMIT;
  const bool modification = both[1].tv_nsec != UTIME_OMIT;
  if (access == modification) return 0;
  return modification ? DN_MODIFY : DN_ACCESS;
}

// Whether a call, once it has returned, made the change it was about to.
using Made = std::function<bool()>;

// The entry `path` names is there.
Made made_entry(const fs::path& path) {
  return [path] { return is_there(path); };
}
// The entry `path` names, `entry` before the call, is no longer there.
Made removed_entry(const fs::path& path, const FileId& entry) {
  return [path, entry] { return entry_id(path) != entry; };
}
// The entry `entry` is there as `to`.
Made moved_entry(const fs::path& to, const FileId& entry) {
  return [to, entry] { return entry_id(to) == entry; };
}
// A write, a read, a setting of times: made once it returns.
Made made_at_once() {
  return [] { return true; };
}

// When the call would make a change of the kinds `events` among the entries
// of the folder `watched`, whether it made it once it has returned.
std::optional<Made> change_by(const CallSeen& call, const FileId& watched, long events) {
  const bool create = (events & DN_CREATE) != 0;
  const bool remove = (events & DN_DELETE) != 0;
  const bool move = (events & DN_RENAME) != 0;
  const bool modify = (events & DN_MODIFY) != 0;
  const bool access = (events & DN_ACCESS) != 0;
  // An unnamed file (O_TMPFILE) is no entry until it is linked.
  const auto creates = [](uint64_t flags) {
    return (flags & O_CREAT) != 0 && (flags & __O_TMPFILE) != __O_TMPFILE;
  };
  const auto makes = [&](bool asked, const fs::path& path) -> std::optional<Made> {
    if (!asked || !makes_in(path, watched)) return std::nullopt;
    return made_entry(path);
  };
  const auto removes = [&](const fs::path& path) -> std::optional<Made> {
    const std::optional<FileId> entry = entry_id(path);
    if (!remove || !entry || id_of(CallSeen::folder_of(path)) != watched) return std::nullopt;
    return removed_entry(path, *entry);
  };
  // A move is a removal from the folder it leaves and a making in the one it
  // enters, as the notification tells it, besides a move.
  const auto moves = [&](const fs::path& from, const fs::path& to) -> std::optional<Made> {
    const std::optional<FileId> entry = entry_id(from);
    if (!entry) return std::nullopt;
    const bool out = id_of(CallSeen::folder_of(from)) == watched;
    const bool in = id_of(CallSeen::folder_of(to)) == watched;
    if (!((move && (out || in)) || (remove && out) || (create && in))) return std::nullopt;
    return moved_entry(to, *entry);
  };
  const auto at_once = [](bool changed) -> std::optional<Made> {
    if (!changed) return std::nullopt;
    return made_at_once();
  };
  switch (call.number()) {
    case SYS_openat:
      return makes(create && creates(call.arg(2)), call.named(0, 1));
    case SYS_mkdirat:
    case SYS_mknodat:
      return makes(create, call.named(0, 1));
    case SYS_linkat:
      return makes(create, call.named(2, 3));
    case SYS_symlinkat:
      return makes(create, call.named(1, 2));
    case SYS_unlinkat:
      return removes(call.named(0, 1));
    case SYS_renameat2:
      return moves(call.named(0, 1), call.named(2, 3));
    case SYS_write:
    case SYS_pwrite64:
      return at_once(modify && call.arg(2) != 0 && open_in(call, call.arg(0), watched));
    case SYS_writev:
    case SYS_pwritev:
    case SYS_pwritev2:
    case SYS_ftruncate:
    case SYS_fallocate:
      return at_once(modify && open_in(call, call.arg(0), watched));
    case SYS_truncate:
      return at_once(modify && file_in(call.named(std::nullopt, 0), watched));
    case SYS_copy_file_range:
      return at_once((modify && open_in(call, call.arg(2), watched)) ||
                     (access && open_in(call, call.arg(0), watched)));
    case SYS_sendfile:
      return at_once((modify && open_in(call, call.arg(0), watched)) ||
                     (access && open_in(call, call.arg(1), watched)));
    case SYS_utimensat: {
      if ((times_change(call.thread(), call.arg(2)) & events) == 0) return std::nullopt;
      // Without a path (futimens), the times of the open file itself.
      return at_once(call.arg(1) == 0 ? open_in(call, call.arg(0), watched)
                                      : file_in(call.named(0, 1), watched));
    }
    case SYS_read:
    case SYS_pread64:
      return at_once(access && call.arg(2) != 0 && open_in(call, call.arg(0), watched));
    case SYS_readv:
    case SYS_preadv:
    case SYS_preadv2:
    case SYS_getdents64:
      return at_once(access && open_in(call, call.arg(0), watched));
#ifdef SYS_open
    case SYS_open:
      return makes(create && creates(call.arg(1)), call.named(std::nullopt, 0));
    case SYS_creat:
    case SYS_mkdir:
    case SYS_mknod:
      return makes(create, call.named(std::nullopt, 0));
    case SYS_link:
    case SYS_symlink:
      return makes(create, call.named(std::nullopt, 1));
    case SYS_unlink:
    case SYS_rmdir:
      return removes(call.named(std::nullopt, 0));
    case SYS_rename:
      return moves(call.named(std::nullopt, 0), call.named(std::nullopt, 1));
    case SYS_renameat:
      return moves(call.named(0, 1), call.named(2, 3));
#endif
  }
  return std::nullopt;
}

// The process of the thread `thread`.
pid_t process_of(pid_t thread) {
  std::ifstream status("/proc/" + std::to_string(thread) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Tgid:")) return static_cast<pid_t>(std::stol(line.substr(5)));
  }
  return thread;
}

// Sends the call `id` back to be made again once its thread goes on, whatever
// signal it meets first (the kernel's ERESTARTNOINTR, which a thread with a
// signal to meet never returns): the thread, a stop sent to it, stops before
// the call has begun.
void make_again(int listener, uint64_t id) {
  constexpr int kMadeAgain = 513;  // ERESTARTNOINTR
  seccomp_notif_resp answer{};
  answer.id = id;
  answer.error = -kMadeAgain;
  (void)::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
}

// Lets the call `id` run as it asked.
void let_run(int listener, uint64_t id) {
  seccomp_notif_resp answer{};
  answer.id = id;
  answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  (void)::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
}

// Whether the thread `thread`, seen in the call `number`, has left it: it
// waits in another call now, or is gone. One running is not known to have.
bool left_call(pid_t thread, long number) {
  std::ifstream in("/proc/" + std::to_string(thread) + "/syscall");
  std::string first;
  if (!(in >> first)) return true;  // gone
  if (first == "running") return false;
  return first != std::to_string(number);
}

}  // namespace

StoppableRun::StoppableRun(const std::vector<std::string>& args, KernelLocks locks) {
  std::vector<std::string> argv{TALLOWICK_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  start([&] { ::execv(pointers[0], pointers.data()); }, locks);
}

StoppableRun::StoppableRun(const std::function<int()>& body, KernelLocks locks) {
  start(
      [&] {
        const int status = body();
        std::fflush(nullptr);
        ::_exit(status);
      },
      locks);
}

void StoppableRun::start(const std::function<void()>& run, KernelLocks locks) {
  int sockets[2] = {-1, -1};
  if (::pipe2(out_, O_CLOEXEC) != 0 || ::pipe2(err_, O_CLOEXEC) != 0 ||
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
    return;
  }
  std::fflush(nullptr);  // nothing of this process's output is written twice
  pid_ = ::fork();
  if (pid_ == 0) {
    if (::dup2(out_[1], 1) < 0 || ::dup2(err_[1], 2) < 0) ::_exit(90);
    if (locks == KernelLocks::Refused && !refuse_system_calls({SYS_flock}, ENOLCK)) ::_exit(92);
    const int listener = install_listening_filter_for_all_but(passed_calls());
    if (listener < 0) ::_exit(93);
    send_descriptor(sockets[1], listener);
    ::close(listener);
    ::close(sockets[1]);
    ::raise(SIGSTOP);
    run();
    ::_exit(91);
  }
  ::close(out_[1]);
  ::close(err_[1]);
  ::close(sockets[1]);
  const int listener = pid_ > 0 ? receive_descriptor(sockets[0]) : -1;
  ::close(sockets[0]);
  if (listener >= 0) server_ = std::thread([this, listener] { serve(listener); });
  started_ = pid_ > 0 && wait_for_stop() && listener >= 0;
}

StoppableRun::~StoppableRun() {
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    if (stopped_other_ > 0) ::kill(stopped_other_, SIGKILL);
    go_on();
    (void)finish();
  }
  ::close(out_[0]);
  ::close(err_[0]);
  serving_ = false;
  if (server_.joinable()) server_.join();
}

// Answers every call of the program. The one that makes the change watched
// for runs to its end, and the program is stopped right after it, at the next
// call of that thread: the stop is sent while that call waits here, not yet
// begun, and the call is sent back to be made again once the program goes on,
// as is any call of another thread of the program that waits here meanwhile. A call
// that turns out not to have made the change (it failed) stops nothing, and
// the watch goes on. Nothing more is taken until the test has seen the program
// stopped.
void StoppableRun::serve(int listener) {
  struct Stopping {
    pid_t thread;
    pid_t process;
    long number;
    Made made;
    Watch watch;
  };
  std::optional<Stopping> stopping;
  std::deque<seccomp_notif> waiting;  // taken, to be judged
  std::vector<seccomp_notif> held;    // taken while the changing call runs
  while (serving_) {
    {
      std::lock_guard lock(mutex_);
      if (!taking_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a pass, not a wait
        continue;
      }
    }
    seccomp_notif call{};
    if (stopping || waiting.empty()) {
      pollfd ready{listener, POLLIN, 0};
      // A pass of the server, not a wait of the test: it also notices the end
      // and looks at the thread of a changing call.
      const int polled = ::poll(&ready, 1, stopping ? 2 : 20);
      if (polled > 0 && (ready.revents & POLLIN) == 0) break;  // every process ended
      const bool taken = polled > 0 && ::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) == 0;
      if (!stopping) {
        if (taken) waiting.push_back(call);
        continue;
      }
      bool returned = false;
      if (taken) {
        const auto thread = static_cast<pid_t>(call.pid);
        if (process_of(thread) != stopping->process) {
          let_run(listener, call.id);  // another process's: not stopped
          continue;
        }
        held.push_back(call);
        returned = thread == stopping->thread;
      }
      if (!returned && !left_call(stopping->thread, stopping->number)) continue;
      if (stopping->made()) {
        ::kill(stopping->process, SIGSTOP);
        // Each call of the program taken here is made again once it goes on.
        for (const seccomp_notif& other : waiting) {
          if (process_of(static_cast<pid_t>(other.pid)) != stopping->process) {
            let_run(listener, other.id);
          } else {
            make_again(listener, other.id);
          }
        }
        for (const seccomp_notif& other : held) make_again(listener, other.id);
        waiting.clear();
        held.clear();
        std::lock_guard lock(mutex_);
        stopped_at_ = stopping->process;
        taking_ = false;
      } else {
        std::lock_guard lock(mutex_);
        if (!watch_) watch_ = stopping->watch;
        waiting.insert(waiting.end(), held.begin(), held.end());
        held.clear();
      }
      stopping.reset();
      continue;
    }
    call = waiting.front();
    waiting.pop_front();
    {
      std::lock_guard lock(mutex_);
      const auto thread = static_cast<pid_t>(call.pid);
      if (watch_) {
        std::optional<Made> made = change_by(CallSeen(thread, call.data),
                                             FileId{watch_->device, watch_->inode}, watch_->events);
        if (made) {
          stopping = Stopping{thread, process_of(thread), call.data.nr, std::move(*made), *watch_};
          watch_.reset();
        }
      }
    }
    let_run(listener, call.id);
  }
  ::close(listener);
}

::testing::AssertionResult StoppableRun::stop_at(const fs::path& watched, long events,
                                                 const std::function<void()>& meanwhile) {
  // Held open while watched: a file system that numbers its files only while
  // they are in use (FUSE) keeps the folder's number.
  const int folder = ::open(watched.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat folder_status {};
  if (folder < 0 || ::fstat(folder, &folder_status) != 0) {
    const int error = errno;
    if (folder >= 0) ::close(folder);
    return ::testing::AssertionFailure() << watched << ": " << std::strerror(error);
  }
  struct Closed {
    int fd;
    ~Closed() { ::close(fd); }
  } const closed{folder};
  {
    std::lock_guard lock(mutex_);
    watch_ = Watch{folder_status.st_dev, folder_status.st_ino, events};
    stopped_at_ = -1;
  }
  go_on();
  stopped_other_ = -1;
  if (meanwhile) meanwhile();
  pid_t process = -1;
  eventually([&] {
    {
      std::lock_guard lock(mutex_);
      process = stopped_at_;
    }
    if (process > 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    ended_ = WIFEXITED(status) || WIFSIGNALED(status);
    status_ = status;
    return ended_;
  });
  {
    std::lock_guard lock(mutex_);
    watch_.reset();
  }
  if (process <= 0) {
    return ::testing::AssertionFailure()
           << (ended_ ? "it ended before it was stopped" : "no such change within the event limit");
  }
  if (process != pid_) stopped_other_ = process;
  const bool stopped = process == pid_ ? wait_for_stop() : wait_for_stop_of(process);
  {
    std::lock_guard lock(mutex_);
    taking_ = true;
  }
  if (!stopped) return ::testing::AssertionFailure() << "it ended before it was stopped";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult StoppableRun::go_on_until(const std::function<bool()>& reached) {
  go_on();
  stopped_other_ = -1;
  const bool held = eventually([&] {
    if (reached()) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    ended_ = WIFEXITED(status) || WIFSIGNALED(status);
    status_ = status;
    return ended_;
  });
  if (ended_) return ::testing::AssertionFailure() << "it ended first";
  if (!held) return ::testing::AssertionFailure() << "not reached within the event limit";
  return ::testing::AssertionSuccess();
}

void StoppableRun::send(int signal_number) const {
  if (pid_ > 0 && !ended_) ::kill(pid_, signal_number);
}

void StoppableRun::kill() {
  ::kill(pid_, SIGKILL);
  if (stopped_other_ > 0) {
    ::kill(stopped_other_, SIGKILL);
    stopped_other_ = -1;
  }
  (void)finish();
}

Ran StoppableRun::resume() {
  go_on();
  stopped_other_ = -1;
  const bool ended = eventually([&] {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    if (!WIFEXITED(status) && !WIFSIGNALED(status)) return false;
    ended_ = true;
    status_ = status;
    return true;
  });
  if (!ended) {
    ::kill(pid_, SIGKILL);
    (void)finish();
    return {-1, "", "it did not end within the event limit; killed"};
  }
  return {WIFEXITED(status_) ? WEXITSTATUS(status_) : -1, drain(out_[0]), drain(err_[0])};
}

void StoppableRun::go_on() const {
  ::kill(pid_, SIGCONT);
  if (stopped_other_ > 0) ::kill(stopped_other_, SIGCONT);
}

int StoppableRun::ended_by() const {
  return ended_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
}

// Waits until the program stops (true) or ends (false).
bool StoppableRun::wait_for_stop() {
  bool stopped = false;
  eventually([&] {
    int status = 0;
    const pid_t seen = ::waitpid(pid_, &status, WNOHANG | WUNTRACED);
    if (seen != pid_) return false;
    if (WIFSTOPPED(status)) {
      stopped = true;
      return true;
    }
    ended_ = WIFEXITED(status) || WIFSIGNALED(status);
    status_ = status;
    return ended_;
  });
  return stopped;
}

bool StoppableRun::wait_for_stop_of(pid_t process) const {
  const fs::path stat = "/proc/" + std::to_string(process) + "/stat";
  bool stopped = false;
  eventually([&] {
    std::ifstream in(stat);
    std::string text;
    if (!std::getline(in, text)) return true;  // gone
    const std::size_t paren = text.rfind(')');
    if (paren == std::string::npos || paren + 2 >= text.size()) return true;
    const char state = text[paren + 2];
    stopped = state == 'T';
    return stopped || state == 'Z' || state == 'X';
  });
  return stopped;
}

// What the ended program wrote into the pipe `fd`.
std::string StoppableRun::drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

int StoppableRun::finish() {
  while (!ended_) {
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) {
      if (WIFEXITED(status) || WIFSIGNALED(status)) {
        ended_ = true;
        status_ = status;
      }
    } else if (errno != EINTR) {
      ended_ = true;
    }
  }
  return status_;
}

}  // namespace tallowick::testing
