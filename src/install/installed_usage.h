// How much of the supplementary Private Use Area is taken, for the terminal UI.
#pragma once

#include <cstdint>

#include "base/error.h"

namespace tallowick {

struct InstalledCodepointUsage {
  uint64_t total = 0;      // always 131,072: U+F0000..U+10FFFF
  uint64_t external = 0;   // code points of the external scan
  uint64_t managed = 0;    // distinct private-use code points of this system's installed fonts
  uint64_t available = 0;  // total minus the union of both, never below 0
  bool operator==(const InstalledCodepointUsage&) const = default;
};

// Under the registry lock: the external scan (which rewrites its cache) and the
// code points of the installed font files named by the install records. Creates
// the managed install directory. Failures: the home folder, "failed to create "
// + managed directory, the lock's errors, the scan's and the listing's errors.
Result<InstalledCodepointUsage> collect_installed_codepoint_usage();

}  // namespace tallowick
