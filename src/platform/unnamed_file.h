// Files that get a name only once their content is complete: the data goes into
// an unnamed file in the target's folder, which is then linked under a name. A
// process killed before the link leaves nothing behind in the folder.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "base/error.h"

namespace tallowick {

// Opens a new unnamed file for writing in `folder` (the current folder when it
// is empty), with `mode` (less the umask) for when it gets a name. Nullopt
// where the system or the folder's file system cannot make one; the operating
// system's error for any other failure (a missing folder among them).
Result<std::optional<int>> open_unnamed_file(const std::filesystem::path& folder, mode_t mode);

// What linking an unnamed file under a name gave.
enum class NameGiven {
  Linked,       // the file is now at the path
  Taken,        // something already exists at the path; nothing changed
  Unsupported,  // the system cannot link an unnamed file here (no /proc, no links)
};

// Gives the unnamed file open as `fd` the name `path`, never replacing what is
// there. Other failures carry the operating system's error.
Result<NameGiven> link_unnamed_file(int fd, const std::filesystem::path& path);

}  // namespace tallowick
