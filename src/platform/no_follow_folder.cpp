#include "platform/no_follow_folder.h"

#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_facts.h"
#include "platform/shutdown.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tallowick {
namespace fs = std::filesystem;

namespace {

Error system_error(int error) { return os_error(std::error_code(error, std::generic_category())); }

#ifndef _WIN32

// Opens the folder `name` inside `parent` (a descriptor, or AT_FDCWD with a
// path), creating it when absent, never through a link.
Result<int> open_folder_at(int parent, const std::string& name) {
  if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
    return fail(system_error(errno));
  }
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(system_error(errno));
  return fd;
}

// How many times a removal lists one folder after its first listing, for
// entries that arrived while it removed the ones listed before.
constexpr int kRelistings = 2;

// The names in the open folder `fd`, "." and ".." left out, read through an
// open of its own (the folder's descriptor keeps its own place).
Result<std::vector<std::string>> list_names(int fd) {
  const int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return fail(system_error(errno));
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    const int error = errno;
    ::close(listing);
    return fail(system_error(error));
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) return fail(system_error(error));
  return names;
}

Result<TreeRemoval> remove_folder_at(int parent, const std::string& name, OnStop on_stop,
                                     int unlink_error = 0);

// Removes every entry of the open folder `fd`, each once, from the listing as
// it stands; the folder is listed again for entries that arrived meanwhile,
// at most kRelistings times. Where the file system keeps removed files that
// are still open, the entries of that shape are removed from the first
// listing only and passed over from then on: removing one again only gives
// the file another such name, for ever while it is open. Passed over too,
// once found so, the sub-folders left holding only such entries.
Result<TreeRemoval> clear_at(int fd, OnStop on_stop) {
  const bool lingers = removal_lingers_while_open(fd);
  std::set<std::string> lingering;
  for (int listing = 0;; ++listing) {
    std::vector<std::string> names = TRY(list_names(fd));
    std::erase_if(names, [&](const std::string& name) {
      if (lingering.contains(name)) return true;
      // Tried once, from the first listing: one nobody has open any more (its
      // FUSE session ended while it was, or a file saved under such a name)
      // goes; one still open only takes another such name, passed over here.
      if (listing == 0 || !lingers || !names_a_removed_open_file(name)) return false;
      lingering.insert(name);
      return true;
    });
    if (names.empty()) return lingering.empty() ? TreeRemoval::Whole : TreeRemoval::OpenFilesLinger;
    if (listing > kRelistings) return fail(system_error(ENOTEMPTY));
    for (const std::string& name : names) {
      if (on_stop == OnStop::Fail && shutdown_requested()) return fail(shutdown_error());
      if (::unlinkat(fd, name.c_str(), 0) == 0 || errno == ENOENT) continue;
      // NFS refuses to remove its own name of a removed file still open.
      if (errno == EBUSY && lingers && names_a_removed_open_file(name)) {
        lingering.insert(name);
        continue;
      }
      // A folder (EISDIR on Linux, EPERM elsewhere); anything else fails.
      if (errno != EISDIR && errno != EPERM) return fail(system_error(errno));
      if (TRY(remove_folder_at(fd, name, on_stop, errno)) == TreeRemoval::OpenFilesLinger) {
        lingering.insert(name);
      }
    }
  }
}

// Removes the folder `name` inside the open folder `parent` with everything in
// it (clear_at), never through a link: a link there fails (with
// `unlink_error` when its unlink failed already, else as the open does).
// Nothing there counts as removed. A folder left holding only what clear_at
// passed over stays: OpenFilesLinger.
Result<TreeRemoval> remove_folder_at(int parent, const std::string& name, OnStop on_stop,
                                     int unlink_error) {
  const int sub = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub < 0) {
    if (errno == ENOENT) return TreeRemoval::Whole;
    return fail(system_error(errno == ENOTDIR && unlink_error != 0 ? unlink_error : errno));
  }
  Result<TreeRemoval> cleared = clear_at(sub, on_stop);
  ::close(sub);
  const TreeRemoval left = TRY(std::move(cleared));
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) {
    return TreeRemoval::Whole;
  }
  if ((errno == ENOTEMPTY || errno == EEXIST) && left == TreeRemoval::OpenFilesLinger) return left;
  return fail(system_error(errno));
}

// Removes the entry `name` inside the open folder `parent`: a folder with
// everything in it (remove_folder_at), anything else itself.
Result<TreeRemoval> remove_entry_at(int parent, const std::string& name, OnStop on_stop) {
  if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return TreeRemoval::Whole;
  if (errno != EISDIR && errno != EPERM) return fail(system_error(errno));
  return remove_folder_at(parent, name, on_stop, errno);
}

#endif

}  // namespace

Result<NoFollowFolder> NoFollowFolder::open(const fs::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(os_error(ec));
  }
#ifdef _WIN32
  const auto status = fs::symlink_status(path, ec);
  if (fs::is_symlink(status)) return fail(system_error(ELOOP));
  if (!fs::exists(status)) fs::create_directory(path, ec);
  if (ec) return fail(os_error(ec));
  if (!fs::is_directory(fs::symlink_status(path, ec))) return fail(system_error(ENOTDIR));
  return NoFollowFolder(0, path);
#else
  const int fd = TRY(open_folder_at(AT_FDCWD, path.string()));
  return NoFollowFolder(fd, path);
#endif
}

Result<NoFollowFolder> NoFollowFolder::open_existing(const fs::path& path) {
#ifdef _WIN32
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec) return fail(os_error(ec));
  if (fs::is_symlink(status)) return fail(system_error(ELOOP));
  if (!fs::is_directory(status)) return fail(system_error(ENOTDIR));
  return NoFollowFolder(0, path);
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(system_error(errno));
  return NoFollowFolder(fd, path);
#endif
}

NoFollowFolder::NoFollowFolder(NoFollowFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

NoFollowFolder& NoFollowFolder::operator=(NoFollowFolder&& other) noexcept {
  if (this != &other) {
    std::swap(fd_, other.fd_);
    std::swap(path_, other.path_);
  }
  return *this;
}

NoFollowFolder::~NoFollowFolder() {
#ifndef _WIN32
  if (fd_ >= 0) ::close(fd_);
#endif
}

Result<NoFollowFolder> NoFollowFolder::child(std::string_view name) const {
#ifdef _WIN32
  return open(path_ / name);
#else
  const int fd = TRY(open_folder_at(fd_, std::string(name)));
  return NoFollowFolder(fd, path_ / name);
#endif
}

Result<NoFollowFolder> NoFollowFolder::duplicate(fs::path path) const {
#ifdef _WIN32
  return NoFollowFolder(0, std::move(path));
#else
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail(system_error(errno));
  return NoFollowFolder(fd, std::move(path));
#endif
}

fs::path NoFollowFolder::reach() const {
#ifdef _WIN32
  return path_;
#else
  // Never the folder's path in its place: once the folder is moved, that
  // path is another folder's, or nothing.
  return "/proc/self/fd/" + std::to_string(fd_);
#endif
}

bool NoFollowFolder::reachable() const {
#ifdef _WIN32
  return true;
#else
  // Asks only whether /proc shows this descriptor: a folder removed or moved
  // meanwhile still shows there (a removed one as its last path followed by
  // " (deleted)"), and the checks of where the folder stands say what became
  // of it; a FUSE file system may not even stat one removed.
  std::error_code ec;
  return !fs::read_symlink(reach(), ec).empty() && !ec;
#endif
}

Result<std::vector<std::string>> NoFollowFolder::names() const {
#ifdef _WIN32
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(path_, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    found.push_back(it->path().filename().string());
  }
  if (ec) return fail(os_error(ec));
  return found;
#else
  return list_names(fd_);
#endif
}

std::optional<fs::path> NoFollowFolder::where_now() const {
#ifdef _WIN32
  return std::nullopt;
#else
  std::error_code ec;
  const fs::path now = fs::read_symlink("/proc/self/fd/" + std::to_string(fd_), ec);
  // A removed folder's link reads as its last path followed by " (deleted)".
  if (ec || !now.is_absolute() || !is_entry_at(now)) return std::nullopt;
  return now;
#endif
}

Result<bool> NoFollowFolder::make_folder(std::string_view name) const {
#ifdef _WIN32
  std::error_code ec;
  if (fs::create_directory(path_ / name, ec)) return true;
  if (ec) return fail(os_error(ec));
  return false;
#else
  if (::mkdirat(fd_, std::string(name).c_str(), 0777) == 0) return true;
  if (errno == EEXIST) return false;
  return fail(system_error(errno));
#endif
}

Status NoFollowFolder::make_folders_below(const fs::path& relative) const {
#ifdef _WIN32
  std::error_code ec;
  fs::create_directories(path_ / relative, ec);
  if (ec) return fail(os_error(ec));
  return {};
#else
  int at = fd_;
  int opened = -1;
  Status made;
  for (const fs::path& part : relative) {
    if (part == "." || part.empty()) continue;
    if (::mkdirat(at, part.c_str(), 0777) != 0 && errno != EEXIST) {
      made = fail(system_error(errno));
      break;
    }
    const int next = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) {
      made = fail(system_error(errno));
      break;
    }
    if (opened >= 0) ::close(opened);
    opened = at = next;
  }
  if (opened >= 0) ::close(opened);
  return made;
#endif
}

bool NoFollowFolder::is_at(const fs::path& path) const {
#ifdef _WIN32
  std::error_code ec;
  return fs::equivalent(path_, path, ec) && !ec;
#else
  struct stat mine {};
  struct stat there {};
  return ::fstat(fd_, &mine) == 0 && ::stat(path.c_str(), &there) == 0 &&
         mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
#endif
}

bool NoFollowFolder::is_same_folder(const NoFollowFolder& other) const {
#ifdef _WIN32
  std::error_code ec;
  return fs::equivalent(path_, other.path_, ec) && !ec;
#else
  struct stat mine {};
  struct stat theirs {};
  return ::fstat(fd_, &mine) == 0 && ::fstat(other.fd_, &theirs) == 0 &&
         mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
#endif
}

bool NoFollowFolder::is_entry_at(const fs::path& path) const {
#ifdef _WIN32
  std::error_code ec;
  return !fs::is_symlink(fs::symlink_status(path, ec)) && !ec && is_at(path);
#else
  struct stat mine {};
  struct stat there {};
  return ::fstat(fd_, &mine) == 0 && ::lstat(path.c_str(), &there) == 0 &&
         mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
#endif
}

Result<TreeRemoval> NoFollowFolder::clear(OnStop on_stop) const {
#ifdef _WIN32
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(path_, ec)) {
    if (on_stop == OnStop::Fail && shutdown_requested()) return fail(shutdown_error());
    // remove_all removes a link itself, not what it points to.
    fs::remove_all(entry.path(), ec);
    if (ec) return fail(os_error(ec));
  }
  if (ec) return fail(os_error(ec));
  return TreeRemoval::Whole;
#else
  return clear_at(fd_, on_stop);
#endif
}

Result<TreeRemoval> NoFollowFolder::remove_folder(std::string_view name, OnStop on_stop) const {
#ifdef _WIN32
  const fs::path folder = path_ / name;
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(folder, ec))) return fail(system_error(ELOOP));
  if (on_stop == OnStop::Fail && shutdown_requested()) return fail(shutdown_error());
  fs::remove_all(folder, ec);
  if (ec) return fail(os_error(ec));
  return TreeRemoval::Whole;
#else
  return remove_folder_at(fd_, std::string(name), on_stop);
#endif
}

Result<TreeRemoval> NoFollowFolder::remove_entry(std::string_view name, OnStop on_stop) const {
#ifdef _WIN32
  if (on_stop == OnStop::Fail && shutdown_requested()) return fail(shutdown_error());
  std::error_code ec;
  fs::remove_all(path_ / name, ec);
  if (ec) return fail(os_error(ec));
  return TreeRemoval::Whole;
#else
  return remove_entry_at(fd_, std::string(name), on_stop);
#endif
}

Result<TreeRemoval> remove_tree(const fs::path& path, OnStop on_stop) {
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
#ifdef _WIN32
  (void)parent;
  if (on_stop == OnStop::Fail && shutdown_requested()) return fail(shutdown_error());
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return fail(os_error(ec));
  return TreeRemoval::Whole;
#else
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return fail(system_error(EINVAL));
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(system_error(errno));
  Result<TreeRemoval> removed = remove_entry_at(fd, name, on_stop);
  ::close(fd);
  return removed;
#endif
}

Status NoFollowFolder::write(std::string_view name, std::string_view bytes, bool append) const {
#ifdef _WIN32
  const fs::path file = path_ / name;
  std::error_code ec;
  const auto status = fs::symlink_status(file, ec);
  if (fs::exists(status) && !fs::is_regular_file(status)) return fail(system_error(ELOOP));
  std::FILE* out = ::_wfopen(file.c_str(), append ? L"ab" : L"wb");
  if (!out) return fail(system_error(errno));
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  const bool closed = std::fclose(out) == 0;
  if (!ok || !closed) return fail(system_error(errno));
  return {};
#else
  const int flags =
      O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : O_TRUNC);
  const int fd = ::openat(fd_, std::string(name).c_str(), flags, 0666);
  if (fd < 0) return fail(system_error(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return fail("not a regular file");
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      return fail(system_error(error));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return fail(system_error(errno));
  return {};
#endif
}

}  // namespace tallowick
