// Files of the program's own inside a folder held open (NoFollowFolder), each
// reached relative to the open folder and never through a link: read only
// when it is a plain file with a single link, made only as a new file, and
// removed only while its name still leads to the very file judged. What
// another process may have moved or replaced meanwhile is never written or
// removed by a path resolved again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/no_follow_folder.h"
#include "platform/unique_fd.h"

namespace tallowick {

// The device and inode number that tell one file from any other.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// The file open as `fd`; none where it cannot be read (or the system has no
// such numbers).
std::optional<FileId> open_file_id(int fd);

// The entry `name` of `folder` itself, a link not followed; none when nothing
// is there (or it cannot be read).
std::optional<FileId> entry_id(const NoFollowFolder& folder, std::string_view name);

// A file opened to read, and what was read of it.
struct ReadFile {
  UniqueFd fd;
  std::string text;
};

// Opens the entry `name` of `folder` to read, without following a link and
// without blocking on a FIFO, and reads it until its end, or until more than
// `limit` bytes are read (the reading stops a little past the limit). None
// unless it is a regular file with a single link (a hard link to a file
// elsewhere is someone else's file) and reads without an error.
std::optional<ReadFile> read_lone_file(const NoFollowFolder& folder, std::string_view name,
                                       std::size_t limit);

// A file made new, open to write.
struct NewFile {
  UniqueFd fd;
  FileId id;
};

// Makes the entry `name` of `folder` a new, empty file with the permission
// bits `mode`, open to write: it neither follows a link at the name nor opens
// anything already there. Nullopt when an entry of that name is there (it is
// left as it is). Errors carry the system's text; a file made whose identity
// cannot be read is removed again.
Result<std::optional<NewFile>> make_new_file(const NoFollowFolder& folder, std::string_view name,
                                             unsigned mode);

// Replaces what the file open as `fd` holds by `bytes`, through that
// descriptor. Errors carry the system's text.
Status rewrite_open_file(int fd, std::string_view bytes);

// Removes the entry `name` of `folder` while it is still the file `id` (a link
// there is never followed): true when it went; false, with nothing touched,
// when something else or nothing is there, or the removal failed.
bool remove_file_if_still(const NoFollowFolder& folder, std::string_view name, const FileId& id);

}  // namespace tallowick
