#include "platform/no_replace_rename.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tallowick {
namespace fs = std::filesystem;

namespace {

Error system_error_of(int error) {
  return os_error(std::error_code(error, std::generic_category()));
}

#ifndef _WIN32
// A check, then a plain rename: a name taken between the two is replaced.
Result<bool> rename_after_check(const fs::path& from, const fs::path& to) {
  struct stat to_stat {};
  if (::lstat(to.c_str(), &to_stat) == 0) return false;
  if (errno != ENOENT) return fail(errno_error());
  if (::rename(from.c_str(), to.c_str()) != 0) {
    // Something took the name after the check (a folder that is not empty, or
    // an entry of another kind): taken, as the check would have found it.
    if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOTDIR || errno == EISDIR) return false;
    return fail(errno_error());
  }
  return true;
}

// For file systems that do not know RENAME_NOREPLACE.
Result<bool> rename_without_flag(const fs::path& from, const fs::path& to,
                                 const std::function<void()>& before_unlink) {
  struct stat from_stat {};
  if (::lstat(from.c_str(), &from_stat) != 0) return fail(errno_error());
  if (S_ISDIR(from_stat.st_mode)) return rename_after_check(from, to);
  // link() refuses an existing name in the same step that creates the new one.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    // A file system without hard links.
    if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) {
      return rename_after_check(from, to);
    }
    return fail(errno_error());
  }
  if (before_unlink) before_unlink();
  if (::unlink(from.c_str()) != 0 && !(before_unlink && errno == ENOENT)) {
    const int error = errno;
    ::unlink(to.c_str());
    return fail(system_error_of(error));
  }
  return true;
}
#endif

}  // namespace

Result<bool> rename_unless_taken(const fs::path& from, const fs::path& to,
                                 const std::function<void()>& before_unlink) {
#ifdef _WIN32
  (void)before_unlink;
  // MoveFileEx without MOVEFILE_REPLACE_EXISTING never replaces; the check keeps
  // the same answer on every system.
  std::error_code ec;
  if (fs::exists(fs::symlink_status(to, ec))) return false;
  fs::rename(from, to, ec);
  if (ec) return fail(os_error(ec));
  return true;
#else
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  const int error = errno;
  if (error == EEXIST) return false;
  if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
    return rename_without_flag(from, to, before_unlink);
  }
  return fail(system_error_of(error));
#endif
}

Status rename_no_replace(const fs::path& from, const fs::path& to) {
  if (!TRY(rename_unless_taken(from, to))) return fail(system_error_of(EEXIST));
  return {};
}

Status rename_no_replace_never_linking(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
  return rename_no_replace(from, to);
#else
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int error = errno;
  if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) {
    return fail(system_error_of(error));
  }
  if (!TRY(rename_after_check(from, to))) return fail(system_error_of(EEXIST));
  return {};
#endif
}

}  // namespace tallowick
