/*
 * Reads, creates, rewrites and removes single files by name inside an already open folder. On
 * POSIX systems names are resolved from the folder's descriptor, and a device and inode pair ties
 * a name to a file: make_new_file hands out the pair with its descriptor, rewrite_open_file works
 * on the descriptor alone, and remove_file_if_still compares the pair again before unlinking. The
 * Windows branch keeps the same functions, partly as stubs.
 */
#include "platform/folder_files.h"

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tallowick {
namespace fs = std::filesystem;

#ifdef _WIN32

// Windows has no descriptors for a folder's files: a file is known by its path
// alone, the program's own files there are neither made nor removed here, and
// a file is read by its path.

std::optional<FileId> open_file_id(int) { return std::nullopt; }

std::optional<FileId> entry_id(const NoFollowFolder& folder, std::string_view name) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder.path() / name, ec))) return std::nullopt;
  // A present entry gets the zero id, so ids here compare equal whichever entry they came from.
  return FileId{};
}

std::optional<ReadFile> read_lone_file(const NoFollowFolder& folder, std::string_view name,
                                       std::size_t) {
  std::ifstream in(folder.path() / name, std::ios::binary);
  if (!in) return std::nullopt;
  ReadFile found;
  std::getline(in, found.text, '\0');
  return std::optional<ReadFile>(std::move(found));
}

Result<std::optional<NewFile>> make_new_file(const NoFollowFolder&, std::string_view, unsigned) {
  return std::optional<NewFile>(NewFile{});
}

Status rewrite_open_file(int, std::string_view) { return {}; }

bool remove_file_if_still(const NoFollowFolder&, std::string_view, const FileId&) { return false; }

#else

namespace {

FileId id_of(const struct stat& facts) {
  return FileId{static_cast<uint64_t>(facts.st_dev), static_cast<uint64_t>(facts.st_ino)};
}

}  // namespace

std::optional<FileId> open_file_id(int fd) {
  struct stat facts {};
  if (::fstat(fd, &facts) != 0) return std::nullopt;
  return id_of(facts);
}

std::optional<FileId> entry_id(const NoFollowFolder& folder, std::string_view name) {
  struct stat facts {};
  if (::fstatat(folder.descriptor(), std::string(name).c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  return id_of(facts);
}

std::optional<ReadFile> read_lone_file(const NoFollowFolder& folder, std::string_view name,
                                       std::size_t limit) {
  ReadFile found;
  found.fd.reset(::openat(folder.descriptor(), std::string(name).c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (found.fd.get() < 0) return std::nullopt;
  struct stat facts {};
  // Judged on the descriptor, not the name, so the file checked is the one read below even if the
  // name changes hands meanwhile.
  if (::fstat(found.fd.get(), &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_nlink != 1) {
    return std::nullopt;
  }
  char buffer[1024];
  ssize_t got = 0;
  // The size is tested after each read and before the append, so the text can pass `limit` by up
  // to 1024 bytes: with a limit of 2048 and full reads it grows to 3072, and the fourth read is
  // dropped.
  while ((got = ::read(found.fd.get(), buffer, sizeof buffer)) > 0 && found.text.size() <= limit) {
    found.text.append(buffer, static_cast<std::size_t>(got));
  }
  if (got < 0) return std::nullopt;
  return std::optional<ReadFile>(std::move(found));
}

Result<std::optional<NewFile>> make_new_file(const NoFollowFolder& folder, std::string_view name,
                                             unsigned mode) {
  const std::string entry(name);
  // O_EXCL neither follows a link at the name nor opens anything already there.
  UniqueFd fd(::openat(folder.descriptor(), entry.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       static_cast<mode_t>(mode)));
  if (fd.get() < 0) {
    if (errno == EEXIST) return std::optional<NewFile>();
    return fail(errno_error());
  }
  const std::optional<FileId> id = open_file_id(fd.get());
  if (!id) {
    // Kept before unlinkat, which may overwrite errno.
    const Error error = errno_error();
    (void)::unlinkat(folder.descriptor(), entry.c_str(), 0);
    return fail(error);
  }
  return std::optional<NewFile>(NewFile{std::move(fd), *id});
}

// Each pwrite names its offset, so the descriptor's own position does not matter: if 4 of 10 bytes
// go first, the next call writes 6 at offset 4. A failure midway leaves the file emptied or partly
// written.
Status rewrite_open_file(int fd, std::string_view bytes) {
  if (::ftruncate(fd, 0) != 0) return fail(errno_error());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(errno_error());
    done += static_cast<std::size_t>(n);
  }
  return {};
}

bool remove_file_if_still(const NoFollowFolder& folder, std::string_view name, const FileId& id) {
  // An absent entry yields nullopt, which differs from every id, so it ends here too.
  if (entry_id(folder, name) != id) return false;
  return ::unlinkat(folder.descriptor(), std::string(name).c_str(), 0) == 0;
}

#endif

}  // namespace tallowick
