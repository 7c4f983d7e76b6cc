// The project's build lock `.tallowick-build.lock`: held while a build assigns
// code points, so two processes never assign them for one project at once.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "platform/lock_file.h"

namespace tallowick {

inline constexpr std::string_view kBuildLockFileName = ".tallowick-build.lock";

// Takes root/.tallowick-build.lock: a lock more than 120 s old is deleted and
// taken over at once; a live one is waited on (50 ms pauses, measured with the
// monotonic clock) until 15 s have passed. Failures:
//   "failed to create build lock " + path   (over the system's error)
//   "timed out waiting for build lock " + path   (kind LockTimeout)
Result<LockFileGuard> acquire_build_lock(const std::filesystem::path& root);

}  // namespace tallowick
