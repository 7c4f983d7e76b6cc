// What /proc says of a process's run state, for tests that stop a program at
// a point it reaches and wait for it to be stopped or gone.
#pragma once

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

}  // namespace tallowick::testing
