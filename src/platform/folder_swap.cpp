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

// Whether an error from renaming onto an existing target means "it exists".
bool means_target_exists(int error) {
  return error == EEXIST || error == ENOTEMPTY || error == EISDIR || error == ENOTDIR;
}

}  // namespace

Result<fs::path> swap_in_folder(const fs::path& staged, const fs::path& target) {
#ifdef _WIN32
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(target, ec))) {
    fs::rename(staged, target, ec);
    if (!ec) return fs::path();
  }
  return swap_by_two_renames(staged, target);
#else
  // Exchange first: the usual case is a target that exists.
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    return staged;
  }
  const int exchange_error = errno;
  if (exchange_error == ENOENT) {
    // No target (or no staged folder, which the rename below reports): a
    // rename that refuses to replace anything that appeared meanwhile.
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return fs::path();
    }
    const int rename_error = errno;
    if (rename_error == EEXIST) return swap_in_folder(staged, target);
    if (rename_error != EINVAL && rename_error != ENOSYS) {
      return fail(os_error(std::error_code(rename_error, std::generic_category())));
    }
    std::error_code ec;
    fs::rename(staged, target, ec);
    if (!ec) return fs::path();
    if (!means_target_exists(ec.value())) return fail(os_error(ec));
    return swap_by_two_renames(staged, target);
  }
  if (exchange_error == EINVAL || exchange_error == ENOSYS) {
    return swap_by_two_renames(staged, target);
  }
  return fail(os_error(std::error_code(exchange_error, std::generic_category())));
#endif
}

}  // namespace tallowick
