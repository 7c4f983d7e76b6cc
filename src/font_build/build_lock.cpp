#include "font_build/build_lock.h"

#include <fmt/format.h>

#include <system_error>

#include "platform/advisory_lock.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/file_facts.h"
#include "platform/leftovers.h"
#include "platform/owned_folder.h"
#include "platform/process.h"
#include "platform/shutdown.h"
#include "project/error_contexts.h"

namespace tallowick {

Result<LockFileGuard> acquire_build_lock(const std::filesystem::path& root,
                                         const std::function<Status()>& still_wanted) {
  const std::filesystem::path path = root / kBuildLockFileName;
  return acquire_lock_file(path,
                           LockWaitTexts{"failed to create build lock " + path.string(),
                                         "timed out waiting for build lock " + path.string()},
                           still_wanted);
}

bool build_lock_held(const std::filesystem::path& root) {
  const std::filesystem::path path = root / kBuildLockFileName;
  // Only a lock file is a build's: anything else there is no lock (it is
  // taken over once stale, or, a folder with entries, makes taking the lock
  // fail naming it).
  std::error_code ec;
  const bool present = std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec));
  return present && !lock_file_is_stale(path);
}

Result<std::optional<LockFileGuard>> try_acquire_build_lock(const std::filesystem::path& root) {
  const std::filesystem::path path = root / kBuildLockFileName;
  // A stale lock taken over is tried once more; one stale again at once (made
  // and left by yet another taker) counts as held.
  for (int attempt = 0;; ++attempt) {
    std::optional<LockFileGuard> created =
        TRY_WRAP(try_create_lock_file(path), context_failed_to_create_build_lock, path);
    if (created || attempt == 2) return created;
    // What no take-over removes, or an entry at the path that no build
    // makes, is named, never taken for a running build. (A take-over's
    // companion is a lock file of a taker that may be at work, about to hold
    // the lock: counted as held.)
    if (!TRY_WRAP(take_over_stale_lock(path), context_failed_to_create_build_lock, path)) {
      if (std::optional<std::string> entry = entry_in_the_way(path, {})) {
        return fail(context_failed_to_create_build_lock(Error(std::move(*entry)), path));
      }
      return created;
    }
  }
}

std::string build_staging_prefix(const std::filesystem::path& absolute_out) {
  return fmt::format(".{}{}", absolute_out.filename().string(), kBuildStagingMark);
}

Result<std::optional<NoFollowFolder>> hold_staging_folder(const std::filesystem::path& path) {
  std::optional<NoFollowFolder> held = TRY(hold_owned_folder(path));
  if (held) record_maker(held->descriptor());
  return held;
}

Result<std::optional<NoFollowFolder>> hold_staging_folder_in(const NoFollowFolder& home,
                                                             std::string_view name) {
  std::optional<NoFollowFolder> held = TRY(hold_owned_folder(home.reach() / name));
  if (!held) return std::optional<NoFollowFolder>();
  // Its maker recorded: a sweep that finds its lock free (through another view
  // of the folder, or where this build is refused locks) keeps it while this
  // build runs.
  record_maker(held->descriptor());
  // Known by the path the build writes into; the copy keeps the lock, which
  // belongs to the open folder, not to the descriptor.
  return std::optional<NoFollowFolder>(TRY(held->duplicate(home.path() / name)));
}

std::optional<NoFollowFolder> claim_abandoned_staging(const std::filesystem::path& path,
                                                      uint64_t pid) {
  return claim_abandoned_folder(path, pid);
}

namespace {

// Whether the staging folder `path` stands for a build that still runs: the
// build holds the folder's kernel lock for as long as it uses it, through an
// open of its own, which refuses this one's even in this process. An ended
// build's folder (empty, holding files, or holding the hidden entries of
// files still open) is free, whether the process that made it still lives (a
// terminal UI session lives on after its build) or not, and however young it
// is. Where the file system takes no kernel lock nothing here tells: the
// build lock does, which a build holds while it puts its outputs in place.
bool staging_in_use(const std::filesystem::path& path) {
  auto folder = NoFollowFolder::open_existing(path);
  return folder && try_advisory_lock(folder->descriptor()) == LockAttempt::HeldByAnother;
}

}  // namespace

bool build_staging_in_use(const std::filesystem::path& out) {
  std::error_code ec;
  // Resolved as the build resolves its output folder, so the names match.
  std::filesystem::path absolute_out = std::filesystem::absolute(out, ec);
  if (ec) return false;
  if (std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute_out, ec); !ec) {
    absolute_out = std::move(canonical);
  }
  if (!absolute_out.has_filename()) absolute_out = absolute_out.parent_path();
  const std::string prefix = build_staging_prefix(absolute_out);
  std::filesystem::directory_iterator it(absolute_out.parent_path(), ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::optional<uint64_t> owner =
        build_staging_owner(it->path().filename().string(), prefix);
    if (!owner) continue;
    std::error_code kind_ec;
    if (!it->is_directory(kind_ec) || it->is_symlink(kind_ec)) continue;
    if (staging_in_use(it->path())) return true;
  }
  return false;
}

}  // namespace tallowick
