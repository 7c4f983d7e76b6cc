#include "font_build/build_lock.h"

#include <system_error>

#include "platform/clock.h"
#include "project/error_contexts.h"

namespace tallowick {

Result<LockFileGuard> acquire_build_lock(const std::filesystem::path& root) {
  const std::filesystem::path path = root / kBuildLockFileName;
  const auto started = clock().now_monotonic();
  for (;;) {
    std::optional<LockFileGuard> created =
        TRY_WRAP(try_create_lock_file(path), context_failed_to_create_build_lock, path);
    if (created) return std::move(*created);
    if (remove_stale_lock_file(path)) continue;
    if (clock().now_monotonic() - started >= kLockWaitLimit) {
      return fail("timed out waiting for build lock " + path.string(), ErrorKind::LockTimeout);
    }
    clock().sleep_for(kLockRetryPause);
  }
}

bool build_lock_held(const std::filesystem::path& root) {
  const std::filesystem::path path = root / kBuildLockFileName;
  std::error_code ec;
  const bool present = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
  return present && !lock_file_is_stale(path);
}

Result<std::optional<LockFileGuard>> try_acquire_build_lock(const std::filesystem::path& root) {
  const std::filesystem::path path = root / kBuildLockFileName;
  for (;;) {
    std::optional<LockFileGuard> created =
        TRY_WRAP(try_create_lock_file(path), context_failed_to_create_build_lock, path);
    if (created || !remove_stale_lock_file(path)) return created;
  }
}

}  // namespace tallowick
