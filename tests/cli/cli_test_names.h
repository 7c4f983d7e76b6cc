// The names most tests of the command line use unqualified: the file system's
// namespace as `fs`, the clock's literals, and from the test support
// entry_names, KernelLocks and Ran.
#pragma once

#include <chrono>
#include <filesystem>

#include "support/run_tallowick.h"
#include "support/temp_home.h"
#include "support/without_kernel_locks.h"

namespace tallowick {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::entry_names;
using testing::KernelLocks;
using testing::Ran;

}  // namespace tallowick
