/*
 * A forked child opens the file and talks with the test over two pipes. One byte on the first
 * tells the constructor how the open went; the closing of the second tells the child to exit. The
 * parent must therefore close its end before it waits for the child. The listing functions walk a
 * tree to show what a removal left in it.
 */
#include "support/held_open_file.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/file_facts.h"

namespace tallowick::testing {

namespace fs = std::filesystem;

namespace {

// Closes every descriptor from 3 up but those of `keep` (in a forked child:
// nothing is allocated).
void close_all_but(std::array<int, 3> keep) {
  // Sorted, the kept numbers split the range into gaps: keeping 5, 7 and 9 closes 3 to 4, 6, 8,
  // then 10 and up. The -1 of a failed open is skipped.
  std::sort(keep.begin(), keep.end());
  int from = 3;
  for (const int fd : keep) {
    if (fd < from) continue;
    if (fd > from) ::close_range(static_cast<unsigned>(from), static_cast<unsigned>(fd - 1), 0);
    from = fd + 1;
  }
  ::close_range(static_cast<unsigned>(from), ~0U, 0);
}

}  // namespace

HeldOpenFile::HeldOpenFile(const fs::path& path) {
  int ready[2];
  int release[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  if (::pipe2(release, O_CLOEXEC) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // This also closes the child's own copy of release[1]; with that open, its read below would
    // never see the pipe end.
    close_all_but({file, ready[1], release[0]});
    const char answer = file >= 0 ? 'o' : 'x';
    (void)!::write(ready[1], &answer, 1);
    char ignored;
    // Until the test closes its end.
    while (::read(release[0], &ignored, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  release_ = release[1];
  // Stays 0 when the fork fails or the child dies before answering, so opened_ is then false.
  char answer = 0;
  if (pid_ > 0) {
    while (::read(ready[0], &answer, 1) < 0 && errno == EINTR) {
    }
  }
  ::close(ready[0]);
  opened_ = answer == 'o';
}

HeldOpenFile::~HeldOpenFile() { close(); }

void HeldOpenFile::close() {
  if (release_ >= 0) ::close(release_);
  // Resetting both members lets the destructor call this again after a test did.
  release_ = -1;
  if (pid_ > 0) {
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

HeldDescriptor::HeldDescriptor(const fs::path& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

void HeldDescriptor::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::vector<std::string> entries_below(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // An error ends the walk without throwing; the entries found so far are kept.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(it->path().lexically_relative(dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> removed_open_file_entries(const fs::path& dir) {
  std::vector<std::string> found = entries_below(dir);
  std::erase_if(found, [](const std::string& entry) {
    return !names_a_removed_open_file(fs::path(entry).filename().string());
  });
  return found;
}

}  // namespace tallowick::testing
