// What /proc says of a process's run state, for tests that stop a program at
// a point it reaches and wait for it to be stopped or gone.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_home.h"

namespace tallowick::testing {

// The state letter of /proc/<pid>/stat ('R', 'S', 'T', 'Z', ...); none once
// the process is gone.
inline std::optional<char> process_state(uint64_t pid) {
  const std::string text =
      read_file_that_may_go("/proc/" + std::to_string(pid) + "/stat").value_or("");
  const size_t paren = text.rfind(')');
  if (paren == std::string::npos || paren + 2 >= text.size()) return std::nullopt;
  return text[paren + 2];
}

// The id of a process of this test that has ended and been reaped: until the
// system hands it out again, no process has it.
inline uint64_t gone_process_id() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return static_cast<uint64_t>(child);
}

// The process namespace of `pid` as /proc names it ("pid:[4026532...]");
// empty once the process is gone.
inline std::string process_namespace_of(uint64_t pid) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/pid", ec).string();
}

// Whether any process this test can see runs in the namespace `name`: once
// the first process of a namespace ends, the system ends the others, and the
// namespace is empty only when the last of them is gone.
inline bool namespace_has_processes(const std::string& name) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (process_namespace_of(std::stoull(pid)) == name) return true;
  }
  return false;
}

// The process namespace of a process, kept from being freed for as long as
// this lives: the system hands a freed namespace's number to the next one
// made, and a test that judges what an ended namespace left must not see
// another test's new namespace under the same name.
class PinnedNamespace {
 public:
  explicit PinnedNamespace(uint64_t pid)
      : name_(process_namespace_of(pid)),
        fd_(::open(("/proc/" + std::to_string(pid) + "/ns/pid").c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~PinnedNamespace() {
    if (fd_ >= 0) ::close(fd_);
  }
  PinnedNamespace(const PinnedNamespace&) = delete;
  PinnedNamespace& operator=(const PinnedNamespace&) = delete;
  bool pinned() const { return fd_ >= 0 && !name_.empty(); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  int fd_;
};

}  // namespace tallowick::testing
