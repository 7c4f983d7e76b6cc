#include "font_build/build_lock.h"

#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/process.h"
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

std::string build_staging_prefix(const std::filesystem::path& absolute_out) {
  return fmt::format(".{}.tallowick-build-", absolute_out.filename().string());
}

std::optional<uint64_t> build_staging_owner(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = name.substr(prefix.size());
  uint64_t pid = 0;
  const char* const stop = rest.data() + rest.size();
  const auto [end, parsed] = std::from_chars(rest.data(), stop, pid);
  if (parsed != std::errc() || end == rest.data() || end == stop || *end != '-') {
    return std::nullopt;
  }
  return pid;
}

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
    if (owner && *owner != current_process_id() && process_exists(*owner)) return true;
  }
  return false;
}

}  // namespace tallowick
