/*
 * Creates a file without a name through O_TMPFILE and links it to a path through its /proc entry.
 * Lack of support comes back as a value from both steps, so a caller can tell it from a real
 * error.
 */
#include "platform/unnamed_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace tallowick {
namespace fs = std::filesystem;

namespace {

std::error_code last_os_error() { return std::error_code(errno, std::generic_category()); }

}  // namespace

Result<std::optional<int>> open_unnamed_file(const fs::path& folder, mode_t mode) {
  const fs::path where = folder.empty() ? fs::path(".") : folder;
  for (;;) {
    // O_EXCL is left out on purpose: with it, the file could never be linked to a name.
    const int fd = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0) return std::optional<int>(fd);
    if (errno == EINTR) continue;
    // Kernels and file systems without unnamed files answer with one of these.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::optional<int>();
    return fail(os_error(last_os_error()));
  }
}

Result<NameGiven> link_unnamed_file(int fd, const fs::path& path) {
  const std::string self = fmt::format("/proc/self/fd/{}", fd);
  // AT_SYMLINK_FOLLOW links the file behind the /proc entry, not the symbolic link itself.
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return NameGiven::Linked;
  }
  if (errno == EEXIST) return NameGiven::Taken;
  // No /proc, or a file system without links.
  if (errno == ENOENT || errno == EPERM || errno == EXDEV) return NameGiven::Unsupported;
  return fail(os_error(last_os_error()));
}

}  // namespace tallowick
