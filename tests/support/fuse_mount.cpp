#include "support/fuse_mount.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>
#include <variant>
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

namespace {

// A file system image of 64 MiB at `image`, made by `mkfs` (its arguments
// before the image's path); the tool's own words when it failed.
std::optional<std::string> make_image(const fs::path& image, const std::vector<std::string>& mkfs) {
  write_file(image, "");
  fs::resize_file(image, 64u << 20);
  std::vector<std::string> argv = mkfs;
  argv.push_back(image.string());
  Result<ProcessOutput> made = run_process(argv);
  if (!made) return made.error().full_text();
  if (made->exit_code != 0) return made->stdout_text + made->stderr_text;
  return std::nullopt;
}

// Puts `image` on a free loop device that lets go of it once nothing has it
// open: the descriptor of the device, or why there is none.
std::variant<int, std::string> attach_loop_device(const fs::path& image) {
  const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) return std::string("/dev/loop-control: ") + std::strerror(errno);
  const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
  const int error = errno;
  ::close(control);
  if (number < 0) return std::string("no free loop device: ") + std::strerror(error);
  const std::string device = "/dev/loop" + std::to_string(number);
  const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return device + ": " + std::strerror(errno);
  const int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
  loop_info64 info{};
  info.lo_flags = LO_FLAGS_AUTOCLEAR;
  if (backing < 0 || ::ioctl(fd, LOOP_SET_FD, backing) != 0) {
    const std::string why = device + ": " + std::strerror(errno);
    if (backing >= 0) ::close(backing);
    ::close(fd);
    return why;
  }
  ::close(backing);
  if (::ioctl(fd, LOOP_SET_STATUS64, &info) != 0) {
    const std::string why = device + ": " + std::strerror(errno);
    ::ioctl(fd, LOOP_CLR_FD, 0);
    ::close(fd);
    return why;
  }
  return fd;
}

}  // namespace

FuseTempFolder::FuseTempFolder(FuseKind kind) {
  struct Tools {
    const char* program;
    std::vector<std::string> mkfs;
  };
  const Tools tools =
      kind == FuseKind::Bindfs ? Tools{"bindfs", {}} : Tools{"mount.exfat-fuse", {"mkfs.exfat"}};
  std::optional<fs::path> program_path = find_program(tools.program);
  if (!program_path && fs::exists(fs::path("/usr/sbin") / tools.program)) {
    program_path = fs::path("/usr/sbin") / tools.program;
  }
  if (!program_path) {
    skip_reason_ =
        std::string("no FUSE mount can be made here: ") + tools.program + " is not installed";
    return;
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    skip_reason_ = "no FUSE mount can be made here: /dev/fuse cannot be opened";
    return;
  }
  fs::create_directories(dir_ / "source");
  fs::create_directories(path());
  const fs::path image = dir_ / "image";
  std::vector<std::string> args{program_path->string()};
  if (kind == FuseKind::Bindfs) {
    args.insert(args.end(), {"-f", (dir_ / "source").string()});
  } else {
    std::vector<std::string> mkfs = tools.mkfs;
    if (!find_program(mkfs.front()) && fs::exists(fs::path("/usr/sbin") / mkfs.front())) {
      mkfs.front() = (fs::path("/usr/sbin") / mkfs.front()).string();
    }
    if (std::optional<std::string> failed = make_image(image, mkfs)) {
      skip_reason_ = "no FUSE mount can be made here: " + mkfs.front() + " said: " + *failed;
      return;
    }
    // Run as root, exfat-fuse mounts block devices only; run as another user,
    // it mounts the image itself.
    std::string device = image.string();
    if (::geteuid() == 0) {
      std::variant<int, std::string> loop = attach_loop_device(image);
      if (const std::string* why = std::get_if<std::string>(&loop)) {
        skip_reason_ = "no exFAT mount can be made here: " + *why;
        return;
      }
      loop_fd_ = std::get<int>(loop);
      device = fs::read_symlink("/proc/self/fd/" + std::to_string(loop_fd_)).string();
    }
    // "-d": in the foreground (its log of every call goes to the log file).
    args.insert(args.end(), {"-d", device});
  }
  args.push_back(path().string());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string log = (dir_ / "mount.log").string();
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls until exec. The mount goes (the FUSE
    // program unmounts on SIGTERM) when this test process ends, however it ends.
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
  // The mount has the device open now (or never will): the device lets go of
  // the image once the mount ends.
  if (loop_fd_ >= 0) ::close(std::exchange(loop_fd_, -1));
  if (ended || !mounted_at(path())) {
    if (!ended) {
      ::kill(pid_, SIGKILL);
      eventually([&] { return reaped(pid_); });
    }
    pid_ = -1;
    skip_reason_ = std::string("no FUSE mount can be made here: ") + tools.program +
                   " said: " + read_file(dir_ / "mount.log");
    return;
  }
  tmpdir_.emplace("TMPDIR", path().string());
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

bool SkippedMounts::skip(const FuseTempFolder& fuse, std::string_view what) {
  if (!fuse.skip_reason()) return false;
  reasons_.push_back(std::string(what) + ": " + *fuse.skip_reason());
  return true;
}

void SkippedMounts::report(std::size_t tried) const {
  std::string all;
  for (const std::string& reason : reasons_) all += (all.empty() ? "" : "; ") + reason;
  if (reasons_.size() == tried) GTEST_SKIP() << all;
  for (const std::string& reason : reasons_) std::cout << "[ not run ] " << reason << "\n";
}

}  // namespace tallowick::testing
