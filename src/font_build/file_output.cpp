/*
 * Writes a buffer straight into the target file with POSIX calls, so a failure midway leaves the
 * file truncated or partly written.
 */
#include "font_build/file_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tallowick {

Status write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno_error());
  size_t done = 0;
  // write may take fewer bytes than asked, so the rest is offered again from `done`.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Taken before close, which may change errno.
      Error error = errno_error();
      ::close(fd);
      return fail(std::move(error));
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0) return fail(errno_error());
  return {};
}

Status write_whole_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  return write_whole_file(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace tallowick
