/*
 * Opens, writes and closes one file per call, through C streams on Windows and through descriptors
 * elsewhere. The descriptor version judges the file it has already opened, so its checks, the
 * emptying and the write all act on that same file even if the path is renamed meanwhile. Nothing
 * is kept between calls.
 */
#include "platform/private_file.h"

#include <cstdlib>
#include <system_error>

#ifdef _WIN32
#include <cstdio>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tallowick {

#ifdef _WIN32

bool write_private_file(const std::filesystem::path& path, std::string_view bytes,
                        PrivateFileWrite mode, bool own_regular_file_only) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    return false;
  }
  (void)own_regular_file_only;  // the per-user temporary folder is not shared
  std::FILE* file = ::_wfopen(path.c_str(), mode == PrivateFileWrite::Append ? L"ab" : L"wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Closing comes first so that it also happens after a short write; it flushes buffered bytes, so
  // its failure counts too.
  return std::fclose(file) == 0 && written;
}

std::filesystem::path system_temp_dir() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  // A failed lookup gives the current folder instead of throwing.
  return ec ? std::filesystem::path(".") : dir;
}

#else

namespace {

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() { ::close(fd_); }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part: if 4 of 10 bytes went out, the next round sends the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool write_private_file(const std::filesystem::path& path, std::string_view bytes,
                        PrivateFileWrite mode, bool own_regular_file_only) {
  // Not O_TRUNC: a file that fails the ownership check below must keep its
  // content. O_NONBLOCK: opening a FIFO without a reader fails at once.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return false;
  FdCloser closer(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (own_regular_file_only && (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) return false;
  // Emptying waits until the checks have passed. Other file types skip it, since ftruncate would
  // fail on a FIFO, for example.
  if (mode == PrivateFileWrite::Replace && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
    return false;
  }
  return write_all(fd, bytes);
}

std::filesystem::path system_temp_dir() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && *dir != '\0') return dir;
  return "/tmp";
}

#endif

}  // namespace tallowick
