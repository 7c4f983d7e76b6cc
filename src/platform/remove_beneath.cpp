/*
 * Deletes one regular file below a folder without following links in the relative part.
 * plain_relative_names vets the path as text, then remove_regular_file_beneath opens one folder
 * after another, each relative to the descriptor before it. False means nothing was removed
 * because the path led to no regular file; other system failures come back as errors.
 */
#include "platform/remove_beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace tallowick {

std::vector<std::string> plain_relative_names(const std::filesystem::path& relative) {
  const std::string& text = relative.native();
  // A NUL would cut the name short at c_str(), so the name opened would differ from the one
  // checked.
  if (text.empty() || text.front() == '/' || text.find('\0') != std::string::npos) return {};
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    std::string name = text.substr(start, end - start);
    // Doubled and trailing slashes produce an empty name, so "a//b" and "a/" are refused whole.
    if (name.empty() || name == "." || name == "..") return {};
    names.push_back(std::move(name));
    start = end + 1;
  }
  return names;
}

Result<bool> remove_regular_file_beneath(const std::filesystem::path& dir,
                                         const std::filesystem::path& relative) {
  const std::vector<std::string> names = plain_relative_names(relative);
  if (names.empty()) return false;
  UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return errno == ENOENT ? Result<bool>(false) : fail(errno_error());
  // Stops before the last name, which is the file itself; for a single name the loop does not run.
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    const int next =
        ::openat(folder.get(), names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      // A link (ELOOP), a file (ENOTDIR) or nothing: the key does not lead to our file.
      if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return false;
      return fail(errno_error());
    }
    folder.reset(next);
  }
  struct stat facts {};
  if (::fstatat(folder.get(), names.back().c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail(errno_error());
  }
  // The link itself was examined, not its target, so a link is refused here like a folder.
  if (!S_ISREG(facts.st_mode)) return false;
  if (::unlinkat(folder.get(), names.back().c_str(), 0) != 0) {
    if (errno == ENOENT) return false;
    return fail(errno_error());
  }
  return true;
}

}  // namespace tallowick
