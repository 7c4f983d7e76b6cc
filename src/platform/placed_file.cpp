#include "platform/placed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "base/siphash.h"

namespace tallowick {

namespace fs = std::filesystem;

namespace {

FileIdentity identity_of(const struct stat& facts) {
  return FileIdentity{static_cast<uint64_t>(facts.st_dev), static_cast<uint64_t>(facts.st_ino),
                      static_cast<uint64_t>(facts.st_size),
                      static_cast<int64_t>(facts.st_mtim.tv_sec),
                      static_cast<uint32_t>(facts.st_mtim.tv_nsec)};
}

bool same_folder(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode;
}

// What lasts of a file where inode numbers do not: all but its inode number.
bool same_but_inode(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.size_bytes == b.size_bytes &&
         a.modified_seconds == b.modified_seconds && a.modified_nanos == b.modified_nanos;
}

// Whether the file system of the folder open as `fd` gives a file the same
// inode number for as long as the file lasts. FUSE file systems number what
// the kernel loads from a counter unless they pass the numbers through
// (exfat-fuse does not; the type does not tell which), and the kernel's FAT
// and exFAT drivers make the numbers up as they load a file; so a file the
// kernel has forgotten comes back with another number there.
bool keeps_inode_numbers(int fd) {
  constexpr unsigned long kFuse = 0x65735546;
  constexpr unsigned long kFat = 0x4d44;
  constexpr unsigned long kExfat = 0x2011bab0;
  struct statfs facts {};
  if (::fstatfs(fd, &facts) != 0) return true;
  const auto type = static_cast<unsigned long>(facts.f_type);
  return type != kFuse && type != kFat && type != kExfat;
}

// The plain names of the relative path `relative`, outermost first; empty when
// it is not one (an empty name, ".", "..", a NUL or a leading '/').
std::vector<std::string> plain_relative_names(const std::string& relative) {
  if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string::npos) {
    return {};
  }
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= relative.size()) {
    const std::size_t end = std::min(relative.find('/', start), relative.size());
    std::string name = relative.substr(start, end - start);
    if (name.empty() || name == "." || name == "..") return {};
    names.push_back(std::move(name));
    start = end + 1;
  }
  return names;
}

// Opens the folder `folder` into `fd`: false (nothing opened) when no folder
// is there.
Result<bool> open_folder(const fs::path& folder, UniqueFd& fd) {
  fd.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail(errno_error());
  }
  return true;
}

Result<FileIdentity> identity_of_fd(int fd) {
  struct stat facts {};
  if (::fstat(fd, &facts) != 0) return fail(errno_error());
  return identity_of(facts);
}

// The folder holding a file's last name: the top folder itself, or a folder
// below it opened without following a link.
struct Parent {
  int top = -1;
  UniqueFd below;
  int fd() const { return below.get() >= 0 ? below.get() : top; }
};

// Walks from the folder open as `top` to the folder holding the last of
// `names`: false when a step is not a folder reached without a link.
Result<bool> open_parent(int top, const std::vector<std::string>& names, Parent& parent) {
  parent.top = top;
  parent.below.reset();
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    const int next =
        ::openat(parent.fd(), names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return false;
      return fail(errno_error());
    }
    parent.below.reset(next);
  }
  return true;
}

// What tells a regular file where inode numbers do not last: its identity
// and a hash of its content.
struct Content {
  FileIdentity identity;
  uint64_t hash = 0;
};

// The identity of the regular file open as `fd` and a hash of its content,
// read from its start; nothing when it is not a regular file, or changed
// while it was read.
Result<std::optional<Content>> content_of_fd(int fd) {
  struct stat before {};
  if (::fstat(fd, &before) != 0) return fail(errno_error());
  if (!S_ISREG(before.st_mode)) return std::optional<Content>();
  SipHasher13 hasher;
  std::array<char, 1 << 16> buffer{};
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error());
    }
    if (got == 0) break;
    hasher.update(buffer.data(), static_cast<std::size_t>(got));
    offset += got;
  }
  struct stat after {};
  if (::fstat(fd, &after) != 0) return fail(errno_error());
  if (!(identity_of(after) == identity_of(before))) return std::optional<Content>();
  return std::optional<Content>(Content{identity_of(before), hasher.finish()});
}

// The regular file `name` of the folder open as `parent`, read whole without
// following a link.
Result<std::optional<Content>> read_content(int parent, const std::string& name) {
  UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return std::optional<Content>();
    return fail(errno_error());
  }
  return content_of_fd(fd.get());
}

// The folder files are being placed in, open once, and held where its file
// system does not keep inode numbers.
struct PlacementFolder {
  UniqueFd fd;
  FileIdentity identity;
  std::shared_ptr<const UniqueFd> held;
};

Result<bool> open_placement_folder(const fs::path& folder, PlacementFolder& placement) {
  if (!TRY(open_folder(folder, placement.fd))) return false;
  placement.identity = TRY(identity_of_fd(placement.fd.get()));
  if (!keeps_inode_numbers(placement.fd.get())) {
    const int held = ::fcntl(placement.fd.get(), F_DUPFD_CLOEXEC, 0);
    if (held < 0) return fail(errno_error());
    placement.held = std::make_shared<const UniqueFd>(held);
  }
  return true;
}

Result<PlacedFile> identify_in(const fs::path& folder, const PlacementFolder& placement,
                               const std::string& relative) {
  const std::vector<std::string> names = plain_relative_names(relative);
  if (names.empty()) return fail("not a plain relative name: " + relative);
  Parent parent;
  if (!TRY(open_parent(placement.fd.get(), names, parent))) {
    return fail("no folder leads to " + (folder / relative).string());
  }
  PlacedFile placed{folder, placement.identity, relative, {}, std::nullopt, placement.held};
  if (placement.held) {
    const std::optional<Content> content = TRY(read_content(parent.fd(), names.back()));
    if (!content) return fail("not a regular file: " + (folder / relative).string());
    placed.identity = content->identity;
    placed.content_hash = content->hash;
    return placed;
  }
  struct stat facts {};
  if (::fstatat(parent.fd(), names.back().c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(errno_error());
  }
  if (!S_ISREG(facts.st_mode)) return fail("not a regular file: " + (folder / relative).string());
  placed.identity = identity_of(facts);
  return placed;
}

}  // namespace

Result<PlacedFile> identify_placed_file(const fs::path& folder, const std::string& relative) {
  if (plain_relative_names(relative).empty()) return fail("not a plain relative name: " + relative);
  PlacementFolder placement;
  if (!TRY(open_placement_folder(folder, placement))) {
    return fail("no folder leads to " + (folder / relative).string());
  }
  return identify_in(folder, placement, relative);
}

Result<PlacedFile> identify_file_to_place(const fs::path& folder, const std::string& relative,
                                          int fd) {
  if (plain_relative_names(relative).empty()) return fail("not a plain relative name: " + relative);
  PlacementFolder placement;
  if (!TRY(open_placement_folder(folder, placement))) {
    return fail("no folder leads to " + (folder / relative).string());
  }
  PlacedFile placed{folder, placement.identity, relative, {}, std::nullopt, placement.held};
  if (placement.held) {
    const std::optional<Content> content = TRY(content_of_fd(fd));
    if (!content) return fail("not a regular file: " + (folder / relative).string());
    placed.identity = content->identity;
    placed.content_hash = content->hash;
    return placed;
  }
  struct stat facts {};
  if (::fstat(fd, &facts) != 0) return fail(errno_error());
  if (!S_ISREG(facts.st_mode)) return fail("not a regular file: " + (folder / relative).string());
  placed.identity = identity_of(facts);
  return placed;
}

std::vector<PlacedFile> identify_placed_files(const fs::path& folder,
                                              const std::vector<std::string>& relatives) {
  std::vector<PlacedFile> placed;
  PlacementFolder placement;
  Result<bool> opened = open_placement_folder(folder, placement);
  if (!opened || !*opened) return placed;
  for (const std::string& relative : relatives) {
    if (Result<PlacedFile> file = identify_in(folder, placement, relative)) {
      placed.push_back(std::move(*file));
    }
  }
  return placed;
}

namespace {

// Opens in `parent` the folder holding the placed file, from the folder
// opened at its path as `top`: true when the folder and the file are still
// the ones placed.
Result<bool> open_unchanged(const PlacedFile& placed, const std::vector<std::string>& names,
                            const UniqueFd& top, Parent& parent) {
  if (names.empty()) return false;
  const FileIdentity folder = TRY(identity_of_fd(top.get()));
  // Where inode numbers are made up, the folder held since it was placed in
  // keeps its number: the path must still lead to it. A held folder removed
  // since may no longer tell its number (FUSE asks by its old path): it is
  // then not the folder at the path either.
  FileIdentity placed_in = placed.folder_identity;
  if (placed.held_folder) {
    Result<FileIdentity> held = identity_of_fd(placed.held_folder->get());
    if (!held) return false;
    placed_in = *held;
  }
  if (!same_folder(folder, placed_in)) return false;
  if (!TRY(open_parent(top.get(), names, parent))) return false;
  if (placed.content_hash) {
    const std::optional<Content> content = TRY(read_content(parent.fd(), names.back()));
    return content && same_but_inode(content->identity, placed.identity) &&
           content->hash == *placed.content_hash;
  }
  struct stat facts {};
  if (::fstatat(parent.fd(), names.back().c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail(errno_error());
  }
  return S_ISREG(facts.st_mode) && identity_of(facts) == placed.identity;
}

}  // namespace

Result<bool> remove_placed_file(const PlacedFile& placed) {
  const std::vector<std::string> names = plain_relative_names(placed.relative);
  UniqueFd top;
  if (names.empty() || !TRY(open_folder(placed.folder, top))) return false;
  Parent parent;
  if (!TRY(open_unchanged(placed, names, top, parent))) return false;
  if (::unlinkat(parent.fd(), names.back().c_str(), 0) != 0) {
    if (errno == ENOENT) return false;
    return fail(errno_error());
  }
  return true;
}

Result<bool> set_placed_file_time(const PlacedFile& placed, const FileIdentity& time) {
  const std::vector<std::string> names = plain_relative_names(placed.relative);
  UniqueFd top;
  if (names.empty() || !TRY(open_folder(placed.folder, top))) return false;
  Parent parent;
  if (!TRY(open_unchanged(placed, names, top, parent))) return false;
  const struct timespec times[2] = {{0, UTIME_OMIT},
                                    {static_cast<time_t>(time.modified_seconds),
                                     static_cast<long>(time.modified_nanos)}};
  if (::utimensat(parent.fd(), names.back().c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return fail(errno_error());
  }
  return true;
}

}  // namespace tallowick
