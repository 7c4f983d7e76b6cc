#include "support/fuse_mount.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/process.h"
#include "platform/program_lookup.h"
#include "support/eventually.h"

namespace tallowick::testing {

namespace fs = std::filesystem;

namespace {

// Whether `folder` is the top of a mount: its device differs from its parent's.
bool mounted_at(const fs::path& folder) {
  struct stat self {
  }, parent{};
  return ::stat(folder.c_str(), &self) == 0 && ::stat(folder.parent_path().c_str(), &parent) == 0 &&
         self.st_dev != parent.st_dev;
}

// Whether the child `pid` has ended; reaps it.
bool reaped(pid_t pid) {
  int status = 0;
  const pid_t got = ::waitpid(pid, &status, WNOHANG);
  return got == pid || (got < 0 && errno == ECHILD);
}

}  // namespace

bool removed_open_files_linger(const fs::path& dir) {
  const fs::path probe = dir / ".removed-open-file-probe";
  fs::create_directories(probe);
  write_file(probe / "file", "x");
  const int fd = ::open((probe / "file").c_str(), O_RDONLY | O_CLOEXEC);
  fs::remove(probe / "file");
  const bool lingers = !fs::is_empty(probe);
  if (fd >= 0) ::close(fd);
  // The hidden entry goes once the file is closed, which the file system may
  // learn a moment after close() returns.
  eventually([&] {
    std::error_code ec;
    fs::remove_all(probe, ec);
    return !ec;
  });
  return lingers;
}

FuseTempFolder::FuseTempFolder() {
  const std::optional<fs::path> bindfs = find_program("bindfs");
  if (!bindfs) {
    skip_reason_ = "no FUSE mount can be made here: bindfs is not installed";
    return;
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    skip_reason_ = "no FUSE mount can be made here: /dev/fuse cannot be opened";
    return;
  }
  fs::create_directories(dir_ / "source");
  fs::create_directories(path());
  const std::string program = bindfs->string();
  const std::string source = (dir_ / "source").string();
  const std::string target = path().string();
  const std::string log = (dir_ / "bindfs.log").string();
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("-f"),
                          const_cast<char*>(source.c_str()), const_cast<char*>(target.c_str()),
                          nullptr};
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls until exec. The mount goes (bindfs unmounts
    // on SIGTERM) when this test process ends, however it ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid_ < 0) {
    skip_reason_ = "no FUSE mount can be made here: fork failed";
    return;
  }
  bool ended = false;
  eventually([&] {
    if (mounted_at(path())) return true;
    ended = reaped(pid_);
    return ended;
  });
  if (ended || !mounted_at(path())) {
    if (!ended) {
      ::kill(pid_, SIGKILL);
      eventually([&] { return reaped(pid_); });
    }
    pid_ = -1;
    skip_reason_ = "no FUSE mount can be made here: bindfs said: " + read_file(dir_ / "bindfs.log");
    return;
  }
  tmpdir_.emplace("TMPDIR", target);
}

FuseTempFolder::~FuseTempFolder() {
  tmpdir_.reset();
  unmount();
}

void FuseTempFolder::unmount() {
  if (pid_ <= 0) return;
  // fusermount comes from either FUSE package under one of two names.
  for (const char* program : {"fusermount", "fusermount3"}) {
    if (!find_program(program)) continue;
    Result<ProcessOutput> ran = run_process({program, "-u", path().string()});
    if (ran && ran->exit_code == 0) break;
    // Still in use (a test that failed half way left something open): the
    // mount goes once that is closed.
    (void)run_process({program, "-u", "-z", path().string()});
    break;
  }
  ::kill(pid_, SIGTERM);
  if (!eventually([&] { return reaped(pid_); })) {
    ::kill(pid_, SIGKILL);
    eventually([&] { return reaped(pid_); });
  }
  pid_ = -1;
}

}  // namespace tallowick::testing
