#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <limits>
#include <map>

#include "base/text.h"
#include "platform/file_contexts.h"
#include "platform/file_io.h"
#include "platform/program_lookup.h"
#include "platform/shutdown.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace tallowick {
namespace {

Error errno_value_error(int err) { return os_error(std::error_code(err, std::generic_category())); }

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Status make_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errno_error());
  *p.read.out() = fds[0];
  *p.write.out() = fds[1];
  return {};
}

// The children this process runs now, so that a signal ending the process
// ends them first (kill_running_children). A slot holds a child from its start
// until just before it is reaped, so a recorded id never names another process.
constexpr size_t kChildSlots = 64;
std::array<std::atomic<pid_t>, kChildSlots> running_children{};

void record_child(pid_t pid) {
  for (std::atomic<pid_t>& slot : running_children) {
    pid_t free = 0;
    // A full table leaves the child to its parent-death signal alone.
    if (slot.compare_exchange_strong(free, pid)) return;
  }
}

void forget_child(pid_t pid) {
  for (std::atomic<pid_t>& slot : running_children) {
    pid_t recorded = pid;
    if (slot.compare_exchange_strong(recorded, 0)) return;
  }
}

// The child's environment: this process's, with `extra` set on top.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::map<std::string, std::string> overrides(extra.begin(), extra.end());
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    if (!overrides.contains(name)) out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : overrides) out.push_back(name + "=" + value);
  return out;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

using SteadyTime = std::chrono::steady_clock::time_point;

// Milliseconds left until `deadline` for poll(): -1 (no limit) without one,
// 0 once it has passed.
int poll_timeout(const std::optional<SteadyTime>& deadline) {
  if (!deadline) return -1;
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<int64_t>(left.count(), 60'000));
}

bool deadline_passed(const std::optional<SteadyTime>& deadline) {
  return deadline && std::chrono::steady_clock::now() >= *deadline;
}

// Reads both output pipes and feeds standard input until every stream is done
// or the deadline passes (output.timed_out is then set). Polling all of them
// keeps a child that fills one pipe from blocking on it while we wait on the
// other. A failed write to standard input is kept in output.stdin_error.
// With `heed_stop`, a request to stop (the program is ending) cuts the
// pumping short and sets `stopped`.
Status pump(UniqueFd& out_read, UniqueFd& err_read, UniqueFd& in_write, const std::string& input,
            const std::optional<SteadyTime>& deadline, bool heed_stop, ProcessOutput& output,
            bool& stopped) {
  size_t written = 0;
  if (in_write.get() >= 0 && input.empty()) in_write.reset();
  if (in_write.get() >= 0) ::fcntl(in_write.get(), F_SETFL, O_NONBLOCK);
  // Not watched when the stop is not heeded: it stays readable once asked.
  const int wake = heed_stop ? shutdown_wake_fd() : -1;
  char buffer[65536];
  while (out_read.get() >= 0 || err_read.get() >= 0 || in_write.get() >= 0) {
    if (heed_stop && shutdown_requested()) {
      stopped = true;
      return {};
    }
    pollfd fds[4];
    nfds_t count = 0;
    int out_index = -1, err_index = -1, in_index = -1;
    const nfds_t wake_index = count;
    if (wake >= 0) fds[count++] = pollfd{wake, POLLIN, 0};
    if (out_read.get() >= 0) {
      out_index = static_cast<int>(count);
      fds[count++] = pollfd{out_read.get(), POLLIN, 0};
    }
    if (err_read.get() >= 0) {
      err_index = static_cast<int>(count);
      fds[count++] = pollfd{err_read.get(), POLLIN, 0};
    }
    if (in_write.get() >= 0) {
      in_index = static_cast<int>(count);
      fds[count++] = pollfd{in_write.get(), POLLOUT, 0};
    }
    int ready = ::poll(fds, count, poll_timeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error());
    }
    if (ready == 0 && deadline_passed(deadline)) {
      output.timed_out = true;
      return {};
    }
    if (wake >= 0 && fds[wake_index].revents != 0) (void)shutdown_wake_seen();
    auto drain = [&](int index, UniqueFd& fd, std::string& sink) -> Status {
      if (index < 0 || fds[index].revents == 0) return {};
      ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n > 0) {
        sink.append(buffer, static_cast<size_t>(n));
      } else if (n == 0) {
        fd.reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        return fail(errno_error());
      }
      return {};
    };
    TRY(drain(out_index, out_read, output.stdout_text));
    TRY(drain(err_index, err_read, output.stderr_text));
    if (in_index >= 0 && fds[in_index].revents != 0) {
      // MSG_NOSIGNAL: a child that stops reading must not kill us with SIGPIPE.
      ssize_t n =
          ::send(in_write.get(), input.data() + written, input.size() - written, MSG_NOSIGNAL);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 && errno != EINTR && errno != EAGAIN) {
        output.stdin_error = errno_error();
        written = input.size();
      }
      if (written >= input.size()) in_write.reset();
    }
  }
  return {};
}

// Waits for the child to be reaped, whatever signals interrupt the wait.
Status reap(pid_t pid, int& status) {
  forget_child(pid);
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(errno_error());
  }
  return {};
}

// Whether the child has ended (or cannot be waited for), without reaping it.
bool child_ended(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return true;
  }
  return info.si_pid == pid;
}

// Ends a child of work that is told to stop: SIGTERM, so it can tidy up (ffmpeg
// closes its output), then SIGKILL when it is still there after two seconds.
void end_child(pid_t pid) {
  ::kill(pid, SIGTERM);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int status = 0;
  while (std::chrono::steady_clock::now() < limit && !child_ended(pid)) ::usleep(10'000);
  ::kill(pid, SIGKILL);
  (void)reap(pid, status);
}

// The streams are done; the child may still run (e.g. a clipboard program that
// closed its output early). Waits until it ends (its status reaped into
// `status`), the deadline passes (`timed_out` set, the child not reaped) or,
// with `heed_stop`, stopping is asked (true returned, the child not reaped).
// The wait sleeps on the child's pidfd beside the stop descriptor; without a
// pidfd it polls.
Result<bool> wait_for_child(pid_t pid, const std::optional<SteadyTime>& deadline, bool heed_stop,
                            int& status, bool& timed_out) {
  UniqueFd child(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  const int wake = heed_stop ? shutdown_wake_fd() : -1;
  for (;;) {
    if (child_ended(pid)) {
      TRY(reap(pid, status));
      return false;
    }
    if (deadline_passed(deadline)) {
      timed_out = true;
      return false;
    }
    if (heed_stop && shutdown_requested()) return true;
    pollfd fds[2];
    nfds_t count = 0;
    if (wake >= 0) fds[count++] = pollfd{wake, POLLIN, 0};
    if (child.get() >= 0) fds[count++] = pollfd{child.get(), POLLIN, 0};
    int timeout = poll_timeout(deadline);
    if (child.get() < 0) timeout = timeout < 0 ? 5 : std::min(timeout, 5);
    if (::poll(fds, count, timeout) > 0 && wake >= 0 && fds[0].revents != 0) {
      (void)shutdown_wake_seen();
    }
  }
}

Result<ProcessOutput> finish(int status, ProcessOutput output) {
  if (WIFEXITED(status)) {
    output.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    output.signal = WTERMSIG(status);
  }
  return output;
}

// What the child does between fork and exec, prepared beforehand: the
// child only makes async-signal-safe calls.
constexpr int kNullDevice = -1;
constexpr int kKeepStream = -2;
struct ChildSetup {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* working_dir = nullptr;
  // Standard input, output and error: a descriptor, kNullDevice or kKeepStream.
  std::array<int, 3> streams{kKeepStream, kKeepStream, kKeepStream};
  // The child leads a process group of its own.
  bool own_group = false;
  pid_t parent = 0;
  int report_fd = -1;  // receives errno when the child cannot exec
};

[[noreturn]] void child_failed(int report_fd) noexcept {
  const int err = errno;
  [[maybe_unused]] const ssize_t n = ::write(report_fd, &err, sizeof err);
  ::_exit(127);
}

// The child's side: it dies with this process (the parent-death signal, and a
// parent that ended before it was set is seen by the id check); its process
// group, streams, folder, descriptors and signals set up; then the program.
[[noreturn]] void exec_child(const ChildSetup& setup) noexcept {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != setup.parent) ::_exit(127);
  if (setup.own_group) {
    if (::setpgid(0, 0) != 0) child_failed(setup.report_fd);
    // An ending signal sent to the old group before the move waits, blocked,
    // in the child: ignoring it discards it, so only this process sees it.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int ending : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(ending, &ignore, nullptr);
  }
  for (int target = 0; target < 3; ++target) {
    int source = setup.streams[static_cast<size_t>(target)];
    if (source == kKeepStream) continue;
    if (source == kNullDevice) {
      source = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
      if (source < 0) child_failed(setup.report_fd);
    }
    if (source == target) {
      // dup2 onto itself would keep close-on-exec set.
      if (::fcntl(source, F_SETFD, 0) != 0) child_failed(setup.report_fd);
    } else if (::dup2(source, target) < 0) {
      child_failed(setup.report_fd);
    }
  }
  if (setup.working_dir != nullptr && ::chdir(setup.working_dir) != 0) {
    child_failed(setup.report_fd);
  }
  // Nothing but the three standard streams reaches the program, even
  // descriptors some library opened without close-on-exec.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  // The program starts with default signal dispositions and nothing blocked,
  // whatever this process changed for itself.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    ::sigaction(signal_number, &default_action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(setup.program, setup.argv, setup.envp);
  child_failed(setup.report_fd);
}

// Forks and execs the child, recorded among the running children; fails with
// the system's error when it cannot be started (the exec's error included).
// The fork happens with every signal blocked on this thread, so no handler of
// this process runs in the child before it resets them. The parent-death
// signal is sent when the thread that forked ends: the runner waits for its
// child on this same thread.
Result<pid_t> start_child(ChildSetup& setup) {
  Pipe report;
  TRY(make_pipe(report));
  setup.parent = ::getpid();
  setup.report_fd = report.write.get();
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) exec_child(setup);
  const int fork_error = errno;
  if (pid > 0) record_child(pid);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return fail(errno_value_error(fork_error));
  report.write.reset();
  int child_error = 0;
  ssize_t n = 0;
  do {
    n = ::read(report.read.get(), &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    int status = 0;
    (void)reap(pid, status);
    return fail(errno_value_error(child_error));
  }
  return pid;
}

}  // namespace

std::string ProcessOutput::status_text() const {
  if (exit_code) return "exit code " + std::to_string(*exit_code);
  if (signal) {
    std::string text = "killed by signal " + std::to_string(*signal);
    if (const char* name = ::sigabbrev_np(*signal)) text += std::string(" (SIG") + name + ")";
    return text;
  }
  return "unknown exit status";
}

Result<ProcessOutput> run_process(const std::vector<std::string>& argv,
                                  const ProcessOptions& options) {
  if (argv.empty() || argv.front().empty()) return fail(errno_value_error(ENOENT));
  std::string program = argv.front();
  if (program.find('/') == std::string::npos) {
    // A lookup of our own words a missing program consistently and never runs
    // a non-executable file through the shell.
    std::optional<std::filesystem::path> found = find_program(program);
    if (!found) return fail(errno_value_error(ENOENT));
    program = found->string();
  }

  bool capture = options.stdio == ProcessStdio::Capture;
  bool feed = options.stdin_text.has_value();
  Pipe out, err;
  UniqueFd in_read, in_write;
  if (capture) {
    TRY(make_pipe(out));
    TRY(make_pipe(err));
  }
  if (feed) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return fail(errno_error());
    *in_read.out() = fds[0];
    *in_write.out() = fds[1];
    ::shutdown(fds[0], SHUT_WR);
  }

  ChildSetup setup;
  setup.program = program.c_str();
  switch (options.stdio) {
    case ProcessStdio::Capture:
      setup.streams = {feed ? in_read.get() : kNullDevice, out.write.get(), err.write.get()};
      break;
    case ProcessStdio::Null:
      setup.streams = {feed ? in_read.get() : kNullDevice, kNullDevice, kNullDevice};
      break;
    case ProcessStdio::Inherit:
      setup.streams = {feed ? in_read.get() : kKeepStream, kKeepStream, kKeepStream};
      break;
  }
  if (!options.working_dir.empty()) setup.working_dir = options.working_dir.c_str();
  setup.own_group = options.own_process_group;

  std::vector<std::string> args = argv;
  std::vector<char*> c_args = c_strings(args);
  std::vector<std::string> env = child_environment(options.env);
  std::vector<char*> c_env = c_strings(env);
  setup.argv = c_args.data();
  setup.envp = c_env.data();

  const pid_t pid = TRY(start_child(setup));
  std::optional<SteadyTime> deadline;
  if (options.time_limit) deadline = std::chrono::steady_clock::now() + *options.time_limit;

  out.write.reset();
  err.write.reset();
  in_read.reset();

  ProcessOutput output;
  static const std::string no_input;
  const bool heed_stop = !options.finish_when_stopping;
  bool stopped = false;
  Status pumped = pump(out.read, err.read, in_write, feed ? *options.stdin_text : no_input,
                       deadline, heed_stop, output, stopped);
  out.read.reset();
  err.read.reset();
  in_write.reset();

  int status = 0;
  if (!pumped) {
    ::kill(pid, SIGKILL);
    TRY(reap(pid, status));
    return fail(std::move(pumped).error());
  }
  if (!stopped && !output.timed_out) {
    stopped = TRY(wait_for_child(pid, deadline, heed_stop, status, output.timed_out));
    if (!stopped && !output.timed_out) return finish(status, std::move(output));
  }
  if (stopped) {
    end_child(pid);
    return fail(shutdown_error());
  }
  ::kill(pid, SIGKILL);
  TRY(reap(pid, status));
  return finish(status, std::move(output));
}

void kill_running_children() noexcept {
  for (std::atomic<pid_t>& slot : running_children) {
    if (const pid_t pid = slot.load(); pid > 0) ::kill(pid, SIGKILL);
  }
}

bool process_exists(uint64_t pid) {
  if (pid == 0 || pid > static_cast<uint64_t>(std::numeric_limits<pid_t>::max())) return true;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

namespace {

// The ids the process whose folder in /proc is `entry` has, one per process
// namespace it is in, from the one of /proc down to its own; empty when they
// cannot be read (a process that ended meanwhile).
std::vector<uint64_t> namespace_ids(const std::string& entry) {
  std::vector<uint64_t> ids;
  const auto status = read_file_bytes("/proc/" + entry + "/status", 1 << 16);
  if (!status) return ids;
  const size_t at = status->find("\nNSpid:");
  if (at == std::string::npos) return ids;
  const size_t end = std::min(status->find('\n', at + 1), status->size());
  const char* next = status->data() + at + 7;
  const char* last = status->data() + end;
  while (next < last) {
    while (next < last && (*next == ' ' || *next == '\t')) ++next;
    if (next == last) break;
    uint64_t id = 0;
    const auto [after, ec] = std::from_chars(next, last, id);
    if (ec != std::errc()) return {};
    ids.push_back(id);
    next = after;
  }
  return ids;
}

// Calls `visit(entry, link, error)` for each process folder `entry` of /proc,
// with the target of its ns/pid link (empty, with the readlink's errno in
// `error`, when it cannot be read), until `visit` returns true. False where
// /proc cannot be read.
template <typename Visit>
bool for_each_process(Visit visit) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    char link[128];
    const std::string ns_link = "/proc/" + name + "/ns/pid";
    const ssize_t size = ::readlink(ns_link.c_str(), link, sizeof(link));
    const int error = size < 0 ? errno : 0;
    const std::string_view target =
        size < 0 ? std::string_view() : std::string_view(link, static_cast<size_t>(size));
    if (visit(name, target, error)) break;
  }
  ::closedir(proc);
  return true;
}

}  // namespace

std::optional<bool> process_runs_in_namespace(std::string_view ns, uint64_t pid,
                                              bool every_process_shows) {
  bool seen = false;   // a process of that namespace
  bool maybe = false;  // a process that may be the one, whose namespace is not told
  bool runs = false;
  const bool read = for_each_process([&](const std::string& name, std::string_view link,
                                         int error) {
    if (link.empty()) {
      // A process that may not be looked at (another user's) could still be
      // the one asked about when it runs in a namespace below /proc's, with
      // that id there; one that ended meanwhile tells nothing.
      const std::vector<uint64_t> ids =
          error == ENOENT ? std::vector<uint64_t>{} : namespace_ids(name);
      if (ids.size() > 1 && ids.back() == pid) maybe = true;
      return false;
    }
    if (link != ns) return false;
    seen = true;
    const std::vector<uint64_t> ids = namespace_ids(name);
    runs = !ids.empty() && ids.back() == pid;
    return runs;
  });
  if (!read) return std::nullopt;
  if (runs) return true;
  if (maybe) return std::nullopt;
  // A namespace with no process seen is gone only where its processes would
  // all show.
  if (seen || every_process_shows) return false;
  return std::nullopt;
}

std::optional<uint64_t> process_id_here(std::string_view ns, uint64_t pid) {
  // The folders of /proc are named by the ids of its own namespace: this
  // process's ids only where it runs there, its own ids then one alone.
  if (namespace_ids("self").size() != 1) return std::nullopt;
  std::optional<uint64_t> found;
  if (!for_each_process([&](const std::string& name, std::string_view link, int) {
        if (link != ns) return false;
        const std::vector<uint64_t> ids = namespace_ids(name);
        if (ids.empty() || ids.back() != pid) return false;
        found = ids.front();
        return true;
      })) {
    return std::nullopt;
  }
  return found;
}

std::string external_status_text(const ProcessOutput& output) {
  if (!output.exit_code) return output.status_text();
  int code = *output.exit_code;
  if (code < 0) return fmt::format("exit code: 0x{:x}", static_cast<uint32_t>(code));
  return fmt::format("exit code: {}", code);
}

Status run_external_command(std::vector<std::string> argv, std::string_view label,
                            const ProcessOptions& options) {
  auto output = TRY_WRAP(run_process(argv, options), context_failed_to_run_program, label);
  if (output.success()) return {};
  std::string out = lossy_utf8(output.stdout_text);
  std::string err = lossy_utf8(output.stderr_text);
  return fail(fmt::format("{} failed with status {}\nstdout:\n{}\nstderr:\n{}", label,
                          external_status_text(output), trim_unicode_whitespace(out),
                          trim_unicode_whitespace(err)));
}

}  // namespace tallowick
