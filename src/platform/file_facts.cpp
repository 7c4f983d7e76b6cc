#include "platform/file_facts.h"

#include <system_error>

#ifdef _WIN32
#include <chrono>
#else
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>
#endif

namespace tallowick {

#ifdef _WIN32

Result<FileFacts> file_facts(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec) return fail(os_error(ec));
  FileFacts facts;
  if (fs::is_regular_file(status)) {
    facts.kind = FileKind::Regular;
    facts.size_bytes = fs::file_size(path, ec);
    if (ec) return fail(os_error(ec));
  } else if (fs::is_directory(status)) {
    facts.kind = FileKind::Directory;
  }
  const fs::file_time_type written = fs::last_write_time(path, ec);
  if (ec) return fail(os_error(ec));
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::clock_cast<std::chrono::system_clock>(written).time_since_epoch());
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  facts.modified_seconds = seconds.count();
  facts.modified_nanos = static_cast<uint32_t>((since_epoch - seconds).count());
  return facts;
}

#else

Result<FileFacts> file_facts(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(errno_error());
  FileFacts facts;
  if (S_ISREG(st.st_mode)) {
    facts.kind = FileKind::Regular;
    facts.size_bytes = static_cast<uint64_t>(st.st_size);
  } else if (S_ISDIR(st.st_mode)) {
    facts.kind = FileKind::Directory;
  }
  facts.modified_seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  facts.modified_nanos = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  return facts;
}

#endif

#ifdef _WIN32
bool removal_lingers_while_open(int) { return false; }
#else
bool removal_lingers_while_open(int fd) {
  constexpr unsigned long kFuse = 0x65735546;
  constexpr unsigned long kNfs = 0x6969;
  struct statfs facts {};
  if (::fstatfs(fd, &facts) != 0) return false;
  const auto type = static_cast<unsigned long>(facts.f_type);
  return type == kFuse || type == kNfs;
}
#endif

}  // namespace tallowick
