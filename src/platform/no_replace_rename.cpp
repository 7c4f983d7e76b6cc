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
// For file systems that do not know RENAME_NOREPLACE.
Status rename_without_flag(const fs::path& from, const fs::path& to) {
  struct stat from_stat {};
  if (::lstat(from.c_str(), &from_stat) != 0) return fail(errno_error());
  if (!S_ISDIR(from_stat.st_mode)) {
    // link() refuses an existing name in the same step that creates the new one.
    if (::link(from.c_str(), to.c_str()) != 0) return fail(errno_error());
    if (::unlink(from.c_str()) != 0) {
      const int error = errno;
      ::unlink(to.c_str());
      return fail(system_error_of(error));
    }
    return {};
  }
  struct stat to_stat {};
  if (::lstat(to.c_str(), &to_stat) == 0) return fail(system_error_of(EEXIST));
  if (errno != ENOENT) return fail(errno_error());
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(errno_error());
  return {};
}
#endif

}  // namespace

Status rename_no_replace(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
  // MoveFileEx without MOVEFILE_REPLACE_EXISTING never replaces; the check keeps
  // the same error text on every system.
  std::error_code ec;
  if (fs::exists(fs::symlink_status(to, ec))) return fail(system_error_of(EEXIST));
  fs::rename(from, to, ec);
  if (ec) return fail(os_error(ec));
  return {};
#else
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int error = errno;
  if (error == EINVAL || error == ENOSYS) return rename_without_flag(from, to);
  return fail(system_error_of(error));
#endif
}

}  // namespace tallowick
