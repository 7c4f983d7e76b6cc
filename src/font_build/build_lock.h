// The project's build lock `.tallowick-build.lock`: held by a build from its
// last listing of its pictures until its outputs are in place, so two
// processes never assign code points for one project at once, and the
// outputs come whole from one build, made of the pictures it listed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/leftovers.h"
#include "platform/lock_file.h"
#include "platform/no_follow_folder.h"

namespace tallowick {

inline constexpr std::string_view kBuildLockFileName = ".tallowick-build.lock";
// The build lock's name in messages ("the build lock ...").
inline constexpr std::string_view kBuildLockLabel = "build";

// Takes root/.tallowick-build.lock as acquire_lock_file takes a lock: a stale
// lock (see lock_file.h) is taken over at once; a live one is waited on (50 ms
// pauses, measured with the monotonic clock) until 15 s have passed, or until
// the program is asked to end. Failures:
//   "failed to create build lock " + path   (over the system's error, or over
//       kNotALockFile when a folder with entries stands at the path)
//   "timed out waiting for build lock " + path   (kind LockTimeout)
//   shutdown_error()   (asked to end while the lock was held by another)
// A build that holds its project folder passes `still_wanted` (the folder
// still at the project's name): once it fails, the wait ends with its failure
// (see acquire_lock_file).
Result<LockFileGuard> acquire_build_lock(const std::filesystem::path& root,
                                         const std::function<Status()>& still_wanted = {});

// Whether a build holds root/.tallowick-build.lock now: the lock file is there
// and not stale (see lock_file_is_stale).
bool build_lock_held(const std::filesystem::path& root);

// One attempt at the build lock for an operation that must not overlap a build
// of the project and must not wait for one either (deleting or renaming the
// project): a stale lock is taken over, a held one gives nullopt. Failures as
// acquire_build_lock's "failed to create build lock " + path, also over
// path + kNotALockFileYet while an entry that no build makes (a link, a FIFO,
// an empty folder) stands at the path, not yet stale: no build holds that.
Result<std::optional<LockFileGuard>> try_acquire_build_lock(const std::filesystem::path& root);

// A build writes its outputs into a staging folder beside the output folder
// `out`, named "." + out's name + ".tallowick-build-" + process id + "-" + ...,
// and swaps it in at the end (its names: build_staging_owner, in
// platform/leftovers.h). The prefix for an absolute output folder:
std::string build_staging_prefix(const std::filesystem::path& absolute_out);

// A build holds the kernel's advisory lock on its staging folder for as long as
// it uses it; the kernel drops it however the build ends. That tells any other
// process, in any process namespace, whether the folder's build still runs.
//
// Opens the staging folder just made at `path` (never through a link) and takes
// its lock: nullopt when another process holds it already (it is judging the
// folder and may remove it: make another). Where the file system has no such
// locks the folder is opened all the same. Errors carry the system's text.
Result<std::optional<NoFollowFolder>> hold_staging_folder(const std::filesystem::path& path);

// The same for the staging folder `name` just made in the open folder `home`,
// reached through that folder wherever it is now (moved with the project
// meanwhile), never through its path: the folder held is the one made. Known
// by home's path joined with `name`.
Result<std::optional<NoFollowFolder>> hold_staging_folder_in(const NoFollowFolder& home,
                                                             std::string_view name);

// The staging folder `path`, whose name carries process id `pid`, opened with
// its lock taken (so no build claims it meanwhile) when it is abandoned, as
// claim_abandoned_folder judges (see platform/leftovers.h): where locks work,
// by its lock (a build holds it while it runs), else by the id and its age.
// Nullopt when its build may still run, or when the entry is a link or not a
// folder.
std::optional<NoFollowFolder> claim_abandoned_staging(const std::filesystem::path& path,
                                                      uint64_t pid);

// Whether another build that still runs has a staging folder beside the output
// folder `out`: one whose kernel lock its build holds (a build of the project
// that may still wait for the build lock, or writes its outputs). What an ended
// build left there never counts, however young, and whether or not the
// process that made it still runs; where the file system takes no kernel lock
// none counts, and the build lock alone tells a build at work.
bool build_staging_in_use(const std::filesystem::path& out);

}  // namespace tallowick
