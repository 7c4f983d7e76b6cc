#include "platform/leftovers.h"

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#ifdef _WIN32
#include "platform/file_facts.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <linux/nsfs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include "base/text.h"
#include "platform/advisory_lock.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/file_facts.h"
#include "platform/process.h"

namespace tallowick {
namespace fs = std::filesystem;

namespace {

// The modification time of the open entry itself.
std::optional<std::chrono::system_clock::time_point> modified_time(int fd, const fs::path& path) {
#ifdef _WIN32
  (void)fd;
  auto facts = file_facts(path);
  if (!facts) return std::nullopt;
  const int64_t seconds = facts->modified_seconds;
  const int64_t nanos = facts->modified_nanos;
#else
  (void)path;
  struct stat facts {};
  if (::fstat(fd, &facts) != 0) return std::nullopt;
  const int64_t seconds = facts.st_mtim.tv_sec;
  const int64_t nanos = facts.st_mtim.tv_nsec;
#endif
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos)));
}

// Whether this process has the file or folder open at `fd` open through
// another descriptor as well: one of its users at work there. Where the
// system cannot tell, it is taken to be.
bool open_elsewhere_in_this_process(int fd) {
#ifdef _WIN32
  (void)fd;
  return true;
#else
  struct stat judged {};
  if (::fstat(fd, &judged) != 0) return true;
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return true;
  std::vector<int> open_descriptors;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    open_descriptors.push_back(std::stoi(name));
  }
  const int listing_fd = ::dirfd(listing);
  bool found = false;
  for (const int other : open_descriptors) {
    struct stat facts {};
    if (other == fd || other == listing_fd || ::fstat(other, &facts) != 0) continue;
    if (facts.st_dev == judged.st_dev && facts.st_ino == judged.st_ino) {
      found = true;
      break;
    }
  }
  ::closedir(listing);
  return found;
#endif
}

// The process namespace the system starts with: every process shows in it.
constexpr std::string_view kFirstProcessNamespace = "pid:[4026531836]";

const std::string& own_process_namespace() {
  static const std::string name = process_namespace();
  return name;
}

using RecordedMaker = MakerRecord;

std::optional<std::string> recorded_attribute(int fd, const char* attribute) {
#ifdef _WIN32
  (void)fd;
  (void)attribute;
  return std::nullopt;
#else
  char recorded[2048];
  const ssize_t size = ::fgetxattr(fd, attribute, recorded, sizeof(recorded));
  if (size < 0) return std::nullopt;
  return std::string(recorded, static_cast<size_t>(size));
#endif
}

// Whether `maker` runs, judged in the namespace `record` names: nothing where
// no namespace is recorded or this process cannot tell.
std::optional<bool> recorded_maker_runs(uint64_t maker, const RecordedMaker& record) {
  const std::string& own = own_process_namespace();
  if (!record.name_space || own.empty()) return std::nullopt;
  if (*record.name_space == own) return process_exists(maker);
  const bool every_process_shows =
      own == kFirstProcessNamespace ||
      (record.above && ("\n" + *record.above).find("\n" + own + "\n") != std::string::npos);
  return process_runs_in_namespace(*record.name_space, maker, every_process_shows);
}

// Whether the maker of the leftover open at `fd` is seen at work, where no
// lock tells.
bool maker_seen_at_work(int fd, std::optional<uint64_t> maker) {
  if (maker && *maker != current_process_id()) return process_exists(*maker);
  return open_elsewhere_in_this_process(fd);
}

}  // namespace

MakerRecord recorded_maker(int fd) {
  MakerRecord record;
  if (const std::optional<std::string> id = recorded_attribute(fd, kMakerIdAttribute)) {
    record.id = number_before_dash(*id + "-");
  }
  record.name_space = recorded_attribute(fd, kMakerNamespaceAttribute);
  if (record.name_space) record.above = recorded_attribute(fd, kMakerNamespacesAboveAttribute);
  if (const std::optional<std::string> device = recorded_attribute(fd, kMakerKernelLockAttribute)) {
    record.kernel_lock_device = number_before_dash(*device + "-");
  }
  return record;
}

namespace {

// Records on the file or folder open at `fd` the device of the folder or file
// open at `locked`, whose kernel lock this process takes (or holds) through
// that open file; the device, or none where the lock cannot be had so.
std::optional<uint64_t> record_lock_of(int fd, int locked) {
#ifdef _WIN32
  (void)fd;
  (void)locked;
  return std::nullopt;
#else
  struct stat facts {};
  if (try_advisory_lock(locked) != LockAttempt::Taken || ::fstat(locked, &facts) != 0) {
    return std::nullopt;
  }
  const std::string device = std::to_string(static_cast<uint64_t>(facts.st_dev));
  if (::fsetxattr(fd, kMakerKernelLockAttribute, device.data(), device.size(), 0) != 0) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(facts.st_dev);
#endif
}

}  // namespace

std::optional<uint64_t> record_kernel_lock(int fd) { return record_lock_of(fd, fd); }

void record_folder_kernel_lock(int fd, int locked_folder) {
  (void)record_lock_of(fd, locked_folder);
}

bool past_leftover_age(int fd, const fs::path& path) {
  const auto modified = modified_time(fd, path);
  return modified && clock().now_wall() - *modified > kLeftoverAbandonedAfter;
}

std::optional<uint64_t> frame_extract_dir_owner(std::string_view name) {
  if (!name.starts_with(kFrameExtractPrefix)) return std::nullopt;
  std::string_view rest = name.substr(kFrameExtractPrefix.size());
  for (std::string_view kind : {"video-", "gif-", "avif-"}) {
    if (!rest.starts_with(kind)) continue;
    return number_before_dash(rest.substr(kind.size()));
  }
  return std::nullopt;
}

std::optional<uint64_t> build_staging_owner(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  return number_before_dash(name.substr(prefix.size()));
}

bool names_a_build_staging_folder(std::string_view name) {
  // The output folder's name may hold the mark itself: each place it stands,
  // after a leading dot and at least one character, begins a candidate.
  for (std::size_t at = name.find(kBuildStagingMark, 2); at != std::string_view::npos;
       at = name.find(kBuildStagingMark, at + 1)) {
    if (name.starts_with('.') &&
        build_staging_owner(name, name.substr(0, at + kBuildStagingMark.size()))) {
      return true;
    }
  }
  return false;
}

void record_maker(int fd) {
#ifdef _WIN32
  (void)fd;
#else
  const std::string id = std::to_string(current_process_id());
  if (::fsetxattr(fd, kMakerIdAttribute, id.data(), id.size(), 0) != 0) return;
  const std::string& name = own_process_namespace();
  if (name.empty()) return;
  (void)::fsetxattr(fd, kMakerNamespaceAttribute, name.data(), name.size(), 0);
  static const std::string above = [] {
    std::string joined;
    for (const std::string& one : process_namespaces_above()) joined += one + "\n";
    return joined;
  }();
  if (!above.empty()) {
    (void)::fsetxattr(fd, kMakerNamespacesAboveAttribute, above.data(), above.size(), 0);
  }
#endif
}

void forget_maker(int fd) {
#ifdef _WIN32
  (void)fd;
#else
  for (const char* attribute : {kMakerKernelLockAttribute, kMakerNamespacesAboveAttribute,
                                kMakerNamespaceAttribute, kMakerIdAttribute}) {
    (void)::fremovexattr(fd, attribute);
  }
#endif
}

bool leftover_is_abandoned(int fd, const fs::path& path, std::optional<uint64_t> named) {
  return leftover_is_abandoned(fd, path, named, recorded_maker(fd));
}

bool leftover_is_abandoned(int fd, const fs::path& path, std::optional<uint64_t> named,
                           MakerRecord record) {
  const LockAttempt lock = try_advisory_lock(fd);
  if (lock == LockAttempt::HeldByAnother) return false;
  // A record of a maker other than the one the name carries (a folder that
  // took the name by an exchange) tells nothing of that one.
  if (named && record.id != named) record = {};
  // The very lock its maker held, seen through the same view, is free.
  if (lock == LockAttempt::Taken && record.kernel_lock_device) {
#ifndef _WIN32
    struct stat facts {};
    if (::fstat(fd, &facts) == 0 &&
        static_cast<uint64_t>(facts.st_dev) == *record.kernel_lock_device) {
      return true;
    }
#endif
  }
  const std::optional<uint64_t> maker = named ? named : record.id;
  const bool made_here = !record.name_space || *record.name_space == own_process_namespace();
  if (maker && *maker == current_process_id() && made_here) {
    if (lock == LockAttempt::Taken) return true;
    return !open_elsewhere_in_this_process(fd) && past_leftover_age(fd, path);
  }
  // A free lock proves no maker gone: one that runs may hold its lock through
  // another view of the folder, or be refused the kernel's locks.
  if (maker) {
    if (const std::optional<bool> runs = recorded_maker_runs(*maker, record)) return !*runs;
  }
  // A maker of another namespace none of whose processes shows here: its id
  // names no process here, or another one.
  if (!made_here) return past_leftover_age(fd, path);
  if (lock == LockAttempt::Taken) {
    return (maker && !process_exists(*maker)) || past_leftover_age(fd, path);
  }
  return !maker_seen_at_work(fd, maker) && past_leftover_age(fd, path);
}

std::string process_namespace() {
#ifdef _WIN32
  return {};
#else
  std::error_code ec;
  const fs::path name = fs::read_symlink("/proc/self/ns/pid", ec);
  return ec ? std::string() : name.string();
#endif
}

std::vector<std::string> process_namespaces_above() {
  std::vector<std::string> above;
#ifndef _WIN32
  int at = ::open("/proc/self/ns/pid", O_RDONLY | O_CLOEXEC);
  // Bounded: the system nests process namespaces at most 32 deep.
  for (int depth = 0; at >= 0 && depth < 32; ++depth) {
    const int parent = ::ioctl(at, NS_GET_PARENT);
    ::close(at);
    at = parent;
    if (at < 0) break;
    std::error_code ec;
    const fs::path name = fs::read_symlink("/proc/self/fd/" + std::to_string(at), ec);
    if (ec) break;
    above.push_back(name.string());
  }
  if (at >= 0) ::close(at);
#endif
  return above;
}

Status restart_leftover_age(const fs::path& path) {
#ifdef _WIN32
  std::error_code ec;
  fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
  if (ec) return fail(os_error(ec));
  return {};
#else
  const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(errno_error());
  }
  return {};
#endif
}

std::size_t remove_abandoned_files(const fs::path& folder, const LeftoverNames& names) {
#ifdef _WIN32
  (void)folder;
  (void)names;
  return 0;
#else
  const fs::path dir = folder.empty() ? fs::path(".") : folder;
  std::vector<std::pair<std::string, LeftoverName> > found;
  if (DIR* stream = ::opendir(dir.c_str())) {
    while (const dirent* entry = ::readdir(stream)) {
      if (std::optional<LeftoverName> name = names(entry->d_name)) {
        found.emplace_back(entry->d_name, *name);
      }
    }
    ::closedir(stream);
  }
  std::size_t removed = 0;
  for (const auto& [name, leftover] : found) {
    const fs::path path = dir / name;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    struct stat named {};
    // The entry goes only while the name still leads to the file judged, and
    // under its lock where locks work: a writer that made the name meanwhile
    // sees it gone and draws another.
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
        leftover_is_abandoned(fd, path, leftover.maker) && ::lstat(path.c_str(), &named) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
      // Where a removed file still open would stay as a hidden entry of the
      // folder, it is closed first.
      if (removal_lingers_while_open(fd)) ::close(std::exchange(fd, -1));
      if (::unlink(path.c_str()) == 0) ++removed;
    }
    if (fd >= 0) ::close(fd);
  }
  return removed;
#endif
}

}  // namespace tallowick
