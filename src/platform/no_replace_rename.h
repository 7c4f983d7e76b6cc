// Moving a file or folder to a new name without ever replacing what is there.
#pragma once

#include <filesystem>
#include <functional>

#include "base/error.h"

namespace tallowick {

// Renames `from` to `to` unless something (a file, a folder, a link, even a
// dangling one) already exists at `to`: false then, and nothing moves. The test
// and the move are one step where the file system allows it (on Linux
// renameat2 with RENAME_NOREPLACE), so a name taken between a caller's check
// and the rename is never replaced. On a file system without that flag a file
// moves by a hard link and an unlink (also one step for the test; the file is
// under both names for a moment, never under neither), and a folder, or a file
// where hard links cannot be made, by a check followed by a plain rename.
// Links at `from` are moved, not followed. Errors carry the system's text.
// `before_unlink`, when given, runs in the link-and-unlink way between the two
// (a caller closes there a file of its own that `from` names, where the file
// system would keep it as a hidden entry if removed while open); a name
// `from` that is gone by the unlink (removed meanwhile) is moved all the same.
Result<bool> rename_unless_taken(const std::filesystem::path& from, const std::filesystem::path& to,
                                 const std::function<void()>& before_unlink = {});

// rename_unless_taken, failing with the system's "file exists" error when the
// name is taken.
Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// rename_no_replace that never moves a file by a hard link and an unlink: on
// a file system without the no-replace rename, the name is checked and the
// file then renamed (a name taken between the two is replaced). For a file
// another program may hold open where the file system keeps a removed file
// that is still open as a hidden entry of its folder (FUSE, NFS): the unlink
// would leave one behind, another name of the file that moved.
Status rename_no_replace_never_linking(const std::filesystem::path& from,
                                       const std::filesystem::path& to);

}  // namespace tallowick
