#include "support/fake_programs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/eventually.h"

namespace tallowick::testing {

FifoGate::FifoGate(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (::mkfifo(path.c_str(), 0600) == 0) fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
}

FifoGate::~FifoGate() {
  if (fd_ >= 0) ::close(fd_);
}

bool FifoGate::open() const { return fd_ >= 0 && ::write(fd_, "\n", 1) == 1; }
namespace fs = std::filesystem;

namespace {

std::string current_path_value() {
  const char* value = std::getenv("PATH");
  return value ? value : "";
}

// Each call is appended as NUL-terminated fields: the argument count, then
// every argument. NUL cannot occur inside an argument, so this is exact.
std::string log_file_name(const std::string& program) { return program + ".calls"; }

// Kills every process that still runs one of the scripts in `bin` (the kernel
// runs a "#!/bin/sh" script as /bin/sh with the script's path as argv[1]; a
// subshell the script forked keeps that command line). Each process is held
// by a pidfd while its command line is read, so a reused id is never hit.
// The ids and command lines of those found still running.
std::vector<std::string> kill_running_scripts(const fs::path& bin) {
  const std::string prefix = bin.string() + "/";
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::end(it); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); })) {
      continue;
    }
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, std::stoi(name), 0));
    if (pidfd < 0) continue;
    // Empty once the process has ended.
    const std::string cmdline = read_file_that_may_go(it->path() / "cmdline").value_or("");
    const size_t end_of_argv0 = cmdline.find('\0');
    if (end_of_argv0 != std::string::npos &&
        cmdline.compare(end_of_argv0 + 1, prefix.size(), prefix) == 0) {
      std::string shown = cmdline;
      std::replace(shown.begin(), shown.end(), '\0', ' ');
      found.push_back(name + ": " + shown);
      ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    }
    ::close(pidfd);
  }
  return found;
}

}  // namespace

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

FakePrograms::FakePrograms(PathMode mode)
    : bin_(dir_.path() / "bin"),
      log_dir_(dir_.path() / "calls"),
      path_("PATH", mode == PathMode::Replace
                        ? (dir_.path() / "bin").string()
                        : (dir_.path() / "bin").string() + ":" + current_path_value()) {
  fs::create_directories(bin_);
  fs::create_directories(log_dir_);
  fs::create_directories(scratch());
}

FakePrograms::~FakePrograms() {
  // No fake outlives its test, whatever the test left running (a failing
  // test's, or a background loop of one): with the scripts gone none can
  // start again, and those still running are ended.
  std::error_code ec;
  fs::remove_all(bin_, ec);
  // A killed process shows its command line until it has ended; a zombie's
  // is empty.
  std::vector<std::string> running;
  if (!eventually([&] { return (running = kill_running_scripts(bin_)).empty(); },
                  kKilledProcessLimit)) {
    std::string list;
    for (const std::string& one : running) list += "\n  " + one;
    ADD_FAILURE() << "fake programs still running " << kKilledProcessLimit.count()
                  << " s after SIGKILL:" << list;
  }
}

fs::path FakePrograms::add(const std::string& name, const std::string& script) {
  fs::path file = bin_ / name;
  std::string text = "#!/bin/sh\n";
  text += "printf '%s\\000' \"$#\" \"$@\" >> " +
          shell_quote((log_dir_ / log_file_name(name)).string()) + "\n";
  text += script;
  text += "\n";
  fs::remove(file);
  write_file(file, text);
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return file;
}

fs::path FakePrograms::add_non_executable(const std::string& name) {
  fs::path file = bin_ / name;
  write_file(file, "#!/bin/sh\nexit 0\n");
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  return file;
}

std::vector<std::vector<std::string>> FakePrograms::calls(const std::string& name) const {
  fs::path log = log_dir_ / log_file_name(name);
  std::vector<std::vector<std::string>> out;
  if (!fs::exists(log)) return out;
  std::string bytes = read_file(log);
  std::vector<std::string> fields;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) throw std::runtime_error("truncated call log " + log.string());
    fields.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  for (size_t i = 0; i < fields.size();) {
    size_t count = std::stoul(fields[i++]);
    if (i + count > fields.size()) throw std::runtime_error("truncated call log " + log.string());
    out.emplace_back(fields.begin() + static_cast<long>(i),
                     fields.begin() + static_cast<long>(i + count));
    i += count;
  }
  return out;
}

}  // namespace tallowick::testing
