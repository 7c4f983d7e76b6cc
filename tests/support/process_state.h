// What /proc says of a process's run state, for tests that stop a program at
// a point it reaches and wait for it to be stopped or gone.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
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

}  // namespace tallowick::testing
