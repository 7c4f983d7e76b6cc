#include "platform/folder_swap.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#endif

namespace tallowick {
namespace fs = std::filesystem;

namespace {

Error system_error_of(int error) {
  return os_error(std::error_code(error, std::generic_category()));
}

#ifdef _WIN32

// The fallback: old folder aside, new folder in. Not atomic for readers.
Result<fs::path> swap_by_two_renames(const fs::path& staged, const fs::path& target) {
  fs::path aside = staged;
  aside += ".old";
  std::error_code ec;
  fs::rename(target, aside, ec);
  if (ec) return fail(os_error(ec));
  fs::rename(staged, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::rename(aside, target, ignored);
    return fail(os_error(ec));
  }
  return aside;
}

Result<fs::path> swap_paths(const fs::path& staged, const fs::path& target) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(target, ec))) {
    fs::rename(staged, target, ec);
    if (!ec) return fs::path();
  }
  return swap_by_two_renames(staged, target);
}

#else

// The fallback: old folder aside, new folder in. Not atomic for readers.
// Paths are relative to the open folder `dir` (AT_FDCWD: the working folder).
Result<fs::path> swap_by_two_renames(int dir, const fs::path& staged, const fs::path& target) {
  fs::path aside = staged;
  aside += ".old";
  if (::renameat(dir, target.c_str(), dir, aside.c_str()) != 0) return fail(errno_error());
  if (::renameat(dir, staged.c_str(), dir, target.c_str()) != 0) {
    const int error = errno;
    (void)::renameat(dir, aside.c_str(), dir, target.c_str());
    return fail(system_error_of(error));
  }
  return aside;
}

// Whether an error from renaming onto an existing target means "it exists".
bool means_target_exists(int error) {
  return error == EEXIST || error == ENOTEMPTY || error == EISDIR || error == ENOTDIR;
}

Result<fs::path> swap_at(int dir, const fs::path& staged, const fs::path& target) {
  // Exchange first: the usual case is a target that exists.
  if (::renameat2(dir, staged.c_str(), dir, target.c_str(), RENAME_EXCHANGE) == 0) {
    return staged;
  }
  const int exchange_error = errno;
  if (exchange_error == ENOENT) {
    // No target (or no staged folder, which the rename below reports): a
    // rename that refuses to replace anything that appeared meanwhile.
    if (::renameat2(dir, staged.c_str(), dir, target.c_str(), RENAME_NOREPLACE) == 0) {
      return fs::path();
    }
    const int rename_error = errno;
    if (rename_error == EEXIST) return swap_at(dir, staged, target);
    if (rename_error != EINVAL && rename_error != ENOSYS) {
      return fail(system_error_of(rename_error));
    }
    if (::renameat(dir, staged.c_str(), dir, target.c_str()) == 0) return fs::path();
    const int plain_error = errno;
    if (!means_target_exists(plain_error)) return fail(system_error_of(plain_error));
    return swap_by_two_renames(dir, staged, target);
  }
  if (exchange_error == EINVAL || exchange_error == ENOSYS) {
    return swap_by_two_renames(dir, staged, target);
  }
  return fail(system_error_of(exchange_error));
}

#endif

}  // namespace

Result<fs::path> swap_in_folder(const fs::path& staged, const fs::path& target) {
#ifdef _WIN32
  return swap_paths(staged, target);
#else
  return swap_at(AT_FDCWD, staged, target);
#endif
}

Result<fs::path> swap_in_folder_at(const NoFollowFolder& dir, const fs::path& staged,
                                   const fs::path& target) {
#ifdef _WIN32
  const fs::path old = TRY(swap_paths(dir.path() / staged, dir.path() / target));
  return old;
#else
  const fs::path old = TRY(swap_at(dir.descriptor(), staged, target));
  return old.empty() ? old : dir.path() / old;
#endif
}

Status rename_within(const NoFollowFolder& dir, const fs::path& from, const fs::path& to) {
#ifdef _WIN32
  std::error_code ec;
  fs::rename(dir.path() / from, dir.path() / to, ec);
  if (ec) return fail(os_error(ec));
  return {};
#else
  if (::renameat(dir.descriptor(), from.c_str(), dir.descriptor(), to.c_str()) != 0) {
    return fail(errno_error());
  }
  return {};
#endif
}

}  // namespace tallowick
