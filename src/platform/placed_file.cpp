#include "platform/placed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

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

// The folder holding the file's last name, opened without following a link
// below `folder`, and the folder's own identity. Nothing when a step is not
// a folder reached that way.
struct Parent {
  UniqueFd fd{-1};
  FileIdentity top;
};

Result<bool> open_parent(const fs::path& folder, const std::vector<std::string>& names,
                         Parent& parent) {
  parent.fd.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail(errno_error());
  }
  struct stat facts {};
  if (::fstat(parent.fd.get(), &facts) != 0) return fail(errno_error());
  parent.top = identity_of(facts);
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    const int next = ::openat(parent.fd.get(), names[i].c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return false;
      return fail(errno_error());
    }
    parent.fd.reset(next);
  }
  return true;
}

}  // namespace

Result<PlacedFile> identify_placed_file(const fs::path& folder, const std::string& relative) {
  const std::vector<std::string> names = plain_relative_names(relative);
  if (names.empty()) return fail("not a plain relative name: " + relative);
  Parent parent;
  if (!TRY(open_parent(folder, names, parent))) {
    return fail("no folder leads to " + (folder / relative).string());
  }
  struct stat facts {};
  if (::fstatat(parent.fd.get(), names.back().c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(errno_error());
  }
  if (!S_ISREG(facts.st_mode)) return fail("not a regular file: " + (folder / relative).string());
  return PlacedFile{folder, parent.top, relative, identity_of(facts)};
}

namespace {

// Opens in `parent` the folder holding the placed file: true when the folder
// and the file are still the ones placed.
Result<bool> open_unchanged(const PlacedFile& placed, const std::vector<std::string>& names,
                            Parent& parent) {
  if (names.empty()) return false;
  if (!TRY(open_parent(placed.folder, names, parent))) return false;
  if (!same_folder(parent.top, placed.folder_identity)) return false;
  struct stat facts {};
  if (::fstatat(parent.fd.get(), names.back().c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail(errno_error());
  }
  return S_ISREG(facts.st_mode) && identity_of(facts) == placed.identity;
}

}  // namespace

Result<bool> remove_placed_file(const PlacedFile& placed) {
  const std::vector<std::string> names = plain_relative_names(placed.relative);
  Parent parent;
  if (!TRY(open_unchanged(placed, names, parent))) return false;
  if (::unlinkat(parent.fd.get(), names.back().c_str(), 0) != 0) {
    if (errno == ENOENT) return false;
    return fail(errno_error());
  }
  return true;
}

}  // namespace tallowick
