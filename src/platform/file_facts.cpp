/*
 * Reads a path's kind, size and time, and deals with the hidden entries that FUSE and NFS leave
 * for removed files still open. The file system's type decides whether such entries can arise, and
 * a name's shape decides whether an entry is one. Cleaning a folder needs both tests, while
 * counting goes by shape alone. The last function pushes a file's modification time forward so
 * that a comparison of times sees a change.
 */
#include "platform/file_facts.h"

#include <algorithm>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <chrono>
#else
#include <fcntl.h>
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
  // Rounds down rather than toward zero, so the nanoseconds stay non-negative before 1970: -1.5 s
  // becomes -2 s and 500,000,000 ns.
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
bool removal_lingers_at(const std::filesystem::path&) { return false; }
#else
namespace {

bool removal_lingers_on(const struct statfs& facts) {
  constexpr unsigned long kFuse = 0x65735546;
  constexpr unsigned long kNfs = 0x6969;
  const auto type = static_cast<unsigned long>(facts.f_type);
  return type == kFuse || type == kNfs;
}

}  // namespace

bool removal_lingers_while_open(int fd) {
  struct statfs facts {};
  // A failed query leaves nothing to compare and counts as false.
  return ::fstatfs(fd, &facts) == 0 && removal_lingers_on(facts);
}

bool removal_lingers_at(const std::filesystem::path& path) {
  struct statfs facts {};
  return ::statfs(path.c_str(), &facts) == 0 && removal_lingers_on(facts);
}
#endif

bool names_a_removed_open_file(std::string_view name) {
  // FUSE: ".fuse_hidden" + the node's number and a counter, 8 digits each;
  // NFS: ".nfs" + the file's number in 16 digits and a counter in 8.
  constexpr struct {
    std::string_view prefix;
    size_t digits;
  } kShapes[] = {{".fuse_hidden", 16}, {".nfs", 24}};
  const auto is_hex_digit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  for (const auto& shape : kShapes) {
    // The exact length is checked first, so the digits start right after the prefix and nothing
    // may follow them. Both shapes come to 28 characters: 12 + 16 and 4 + 24.
    if (name.size() == shape.prefix.size() + shape.digits && name.starts_with(shape.prefix) &&
        std::all_of(name.begin() + shape.prefix.size(), name.end(), is_hex_digit)) {
      return true;
    }
  }
  return false;
}

void remove_removed_open_files_once(const std::filesystem::path& dir) {
  if (!removal_lingers_at(dir)) return;
  // The names are gathered before anything is removed. Unlinking a file that is still open adds a
  // new hidden name to this same folder, which a running listing could return again, and again
  // after the next removal.
  std::vector<std::filesystem::path> named;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (names_a_removed_open_file(it->path().filename().string())) named.push_back(it->path());
  }
  for (const std::filesystem::path& path : named) {
    std::error_code ignored;
    // The status is of the entry itself, so a link is skipped, as is an entry that has vanished
    // since the listing.
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ignored))) {
      std::filesystem::remove(path, ignored);
    }
  }
}

std::optional<std::size_t> count_only_removed_open_files(const std::filesystem::path& folder) {
  std::size_t found = 0;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(folder, ec);
  for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::filesystem::file_status status = it->symlink_status(ec);
    if (ec) return std::nullopt;
    // Folders are passed over but still descended into, so a tree of empty folders gives 0, not
    // nullopt.
    if (std::filesystem::is_directory(status)) continue;
    if (!names_a_removed_open_file(it->path().filename().string())) return std::nullopt;
    ++found;
  }
  // An error in opening the folder or in stepping also ends the loop; without this check a partial
  // count would pass for a full one.
  if (ec) return std::nullopt;
  return found;
}

void move_modification_time_on(const std::filesystem::path& path) {
#ifdef _WIN32
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return;
  const fs::file_time_type before = fs::last_write_time(path, ec);
  if (!ec) fs::last_write_time(path, before + std::chrono::seconds(2), ec);
#else
  struct stat before {};
  if (::lstat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return;
  // The first entry is the access time, left alone; the second sets the modification time to the
  // system's clock.
  const struct timespec now[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  if (::utimensat(AT_FDCWD, path.c_str(), now, AT_SYMLINK_NOFOLLOW) != 0) return;
  struct stat after {};
  if (::lstat(path.c_str(), &after) != 0) return;
  // The time is read back because the file system may have rounded it to the value it had before.
  if (after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
      after.st_mtim.tv_nsec != before.st_mtim.tv_nsec) {
    return;
  }
  // Counts from the old time, not from now: 100.5 s becomes 102.5 s, a full step even where times
  // are kept in 2 s units.
  struct timespec later[2] = {{0, UTIME_OMIT}, before.st_mtim};
  later[1].tv_sec += 2;
  (void)::utimensat(AT_FDCWD, path.c_str(), later, AT_SYMLINK_NOFOLLOW);
#endif
}

}  // namespace tallowick
