#include "platform/no_replace_rename.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/env.h"
#include "platform/file_facts.h"
#include "platform/leftovers.h"
#include "platform/unique_fd.h"

namespace tallowick {
namespace fs = std::filesystem;

namespace {

Error system_error_of(int error) {
  return os_error(std::error_code(error, std::generic_category()));
}

#ifndef _WIN32
// A check, then a plain rename: a name taken between the two is replaced.
Result<bool> rename_after_check(const fs::path& from, const fs::path& to) {
  struct stat to_stat {};
  if (::lstat(to.c_str(), &to_stat) == 0) return false;
  if (errno != ENOENT) return fail(errno_error());
  if (::rename(from.c_str(), to.c_str()) != 0) {
    // Something took the name after the check (a folder that is not empty, or
    // an entry of another kind): taken, as the check would have found it.
    if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOTDIR || errno == EISDIR) return false;
    return fail(errno_error());
  }
  return true;
}

// The longest a claim's mark can be: the mark, a 64-bit process id, "\n".
constexpr std::size_t kLongestClaim = kNameClaimMark.size() + 20 + 1;

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes this process's claim `name` in `folder`, open as `claim`, while the
// name still leads to it; a file that took its place stays.
void drop_claim(int folder, const std::string& name, UniqueFd& claim) {
  struct stat opened {};
  struct stat named {};
  if (::fstat(claim.get(), &opened) != 0 ||
      ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !same_file(opened, named)) {
    return;
  }
  if (removal_lingers_while_open(claim.get())) claim.reset();
  ::unlinkat(folder, name.c_str(), 0);
}

// Moves the file `from` to the free name `to` over a claim of the name (see
// the header): false, and nothing moves, when the name is taken.
Result<bool> rename_over_claim(const fs::path& from, const fs::path& to) {
  const fs::path parent = to.has_parent_path() ? to.parent_path() : fs::path(".");
  const std::string name = to.filename().string();
  // The claim and the rename over it are made in one folder, the one opened
  // here, wherever its path leads meanwhile.
  UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return fail(errno_error());
  UniqueFd claim(::openat(folder.get(), name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (claim.get() < 0) {
    if (errno == EEXIST) return false;
    return fail(errno_error());
  }
  // Locked before it is marked: a judge that finds it without its mark passes
  // it over, and one that finds it marked finds it locked (where locks work).
  while (::flock(claim.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  record_maker(claim.get());
  const std::string mark =
      std::string(kNameClaimMark) + std::to_string(current_process_id()) + "\n";
  if (::pwrite(claim.get(), mark.data(), mark.size(), 0) != static_cast<ssize_t>(mark.size())) {
    const int error = errno != 0 ? errno : EIO;
    drop_claim(folder.get(), name, claim);
    return fail(system_error_of(error));
  }
  // Where the file system would keep the claim as a hidden entry once
  // replaced while open, it is let go of first.
  if (removal_lingers_while_open(claim.get())) claim.reset();
  if (::renameat(AT_FDCWD, from.c_str(), folder.get(), name.c_str()) != 0) {
    const int error = errno;
    if (claim.get() < 0) {
      claim.reset(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      // Only while it is still the claim marked here: read it back.
      std::string content(kLongestClaim + 1, '\0');
      const ssize_t got =
          claim.get() >= 0 ? ::pread(claim.get(), content.data(), content.size(), 0) : -1;
      if (got < 0 || std::string_view(content.data(), static_cast<std::size_t>(got)) != mark) {
        return fail(system_error_of(error));
      }
    }
    drop_claim(folder.get(), name, claim);
    return fail(system_error_of(error));
  }
  return true;
}

// For file systems that do not know RENAME_NOREPLACE.
Result<bool> rename_without_flag(const fs::path& from, const fs::path& to,
                                 const std::function<void()>& before_unlink) {
  struct stat from_stat {};
  if (::lstat(from.c_str(), &from_stat) != 0) return fail(errno_error());
  if (S_ISDIR(from_stat.st_mode)) return rename_after_check(from, to);
  // link() refuses an existing name in the same step that creates the new one.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    // A file system without hard links.
    if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) {
      return rename_over_claim(from, to);
    }
    return fail(errno_error());
  }
  if (before_unlink) before_unlink();
  if (::unlink(from.c_str()) != 0 && !(before_unlink && errno == ENOENT)) {
    const int error = errno;
    ::unlink(to.c_str());
    return fail(system_error_of(error));
  }
  return true;
}
#endif

}  // namespace

Result<bool> rename_unless_taken(const fs::path& from, const fs::path& to,
                                 const std::function<void()>& before_unlink) {
#ifdef _WIN32
  (void)before_unlink;
  // MoveFileEx without MOVEFILE_REPLACE_EXISTING never replaces; the check keeps
  // the same answer on every system.
  std::error_code ec;
  if (fs::exists(fs::symlink_status(to, ec))) return false;
  fs::rename(from, to, ec);
  if (ec) return fail(os_error(ec));
  return true;
#else
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  const int error = errno;
  if (error == EEXIST) return false;
  if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
    return rename_without_flag(from, to, before_unlink);
  }
  return fail(system_error_of(error));
#endif
}

Status rename_no_replace(const fs::path& from, const fs::path& to) {
  if (!TRY(rename_unless_taken(from, to))) return fail(system_error_of(EEXIST));
  return {};
}

Status rename_no_replace_never_linking(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
  return rename_no_replace(from, to);
#else
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int error = errno;
  if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) {
    return fail(system_error_of(error));
  }
  struct stat from_stat {};
  if (::lstat(from.c_str(), &from_stat) != 0) return fail(errno_error());
  const bool moved = S_ISDIR(from_stat.st_mode) ? TRY(rename_after_check(from, to))
                                                : TRY(rename_over_claim(from, to));
  if (!moved) return fail(system_error_of(EEXIST));
  return {};
#endif
}

std::optional<uint64_t> name_claim_maker(std::string_view content) {
  if (!content.starts_with(kNameClaimMark) || !content.ends_with('\n')) return std::nullopt;
  const std::string_view digits =
      content.substr(kNameClaimMark.size(), content.size() - kNameClaimMark.size() - 1);
  if (digits.empty() || digits.front() == '0') return std::nullopt;
  uint64_t maker = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), maker);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return maker;
}

std::size_t remove_abandoned_name_claims(const fs::path& folder) {
#ifdef _WIN32
  (void)folder;
  return 0;
#else
  const fs::path dir = folder.empty() ? fs::path(".") : folder;
  UniqueFd listed(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listed.get() < 0) return 0;
  std::vector<std::string> names;
  if (DIR* stream = ::fdopendir(::dup(listed.get()))) {
    while (const dirent* entry = ::readdir(stream)) {
      if (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) names.emplace_back(entry->d_name);
    }
    ::closedir(stream);
  }
  std::size_t removed = 0;
  for (const std::string& name : names) {
    // Only a file of a claim's size is opened: pictures are not read.
    struct stat named {};
    if (::fstatat(listed.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(named.st_mode) || named.st_size <= static_cast<off_t>(kNameClaimMark.size()) ||
        named.st_size > static_cast<off_t>(kLongestClaim)) {
      continue;
    }
    UniqueFd claim(
        ::openat(listed.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (claim.get() < 0) continue;
    std::string content(kLongestClaim + 1, '\0');
    const ssize_t got = ::pread(claim.get(), content.data(), content.size(), 0);
    if (got <= 0) continue;
    content.resize(static_cast<std::size_t>(got));
    const std::optional<uint64_t> maker = name_claim_maker(content);
    struct stat opened {};
    // The claim goes only while the name still leads to the file judged, and
    // under its lock where locks work.
    if (!maker || ::fstat(claim.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        !leftover_is_abandoned(claim.get(), dir / name, maker) ||
        ::fstatat(listed.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_file(opened, named)) {
      continue;
    }
    if (removal_lingers_while_open(claim.get())) claim.reset();
    if (::unlinkat(listed.get(), name.c_str(), 0) == 0) ++removed;
  }
  return removed;
#endif
}

}  // namespace tallowick
