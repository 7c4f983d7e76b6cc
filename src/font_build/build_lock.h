// The project's build lock `.tallowick-build.lock`: held while a build assigns
// code points, so two processes never assign them for one project at once.
#pragma once

#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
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

// Whether a build holds root/.tallowick-build.lock now: the lock is there and
// not stale (its recorded owner is alive, or it is younger than 120 s).
bool build_lock_held(const std::filesystem::path& root);

// One attempt at the build lock for an operation that must not overlap a build
// of the project and must not wait for one either (deleting or renaming the
// project): a stale lock is taken over, a held one gives nullopt. Failures as
// acquire_build_lock's "failed to create build lock " + path.
Result<std::optional<LockFileGuard>> try_acquire_build_lock(const std::filesystem::path& root);

// A build writes its outputs into a staging folder beside the output folder
// `out`, named "." + out's name + ".tallowick-build-" + process id + "-" + ...,
// and swaps it in at the end. The prefix for an absolute output folder:
std::string build_staging_prefix(const std::filesystem::path& absolute_out);

// The process id a staging folder's name carries after `prefix`, or none when
// the name is not one of that output folder's staging folders.
std::optional<uint64_t> build_staging_owner(std::string_view name, std::string_view prefix);

// Whether another process that still runs has a staging folder beside the
// output folder `out`: a build of the project that is past its code points
// (the build lock is let go then) and still writing its outputs.
bool build_staging_in_use(const std::filesystem::path& out);

}  // namespace tallowick
