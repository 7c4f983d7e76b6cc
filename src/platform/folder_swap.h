// Putting a completely written folder in place of another, so that a reader
// sees either the old folder or the new one, whole, and never a mix or nothing.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "platform/no_follow_folder.h"

namespace tallowick {

// Moves the folder `staged` to `target`. When `target` does not exist this is a
// rename. When it exists, the two are exchanged in one step (on Linux,
// renameat2 with RENAME_EXCHANGE); where the system or its file system cannot
// exchange, `target` is first renamed aside to `staged` + ".old" and `staged`
// then takes its place (a reader may then briefly find no `target`). Returns
// the path that now holds the old folder (for the caller to remove), or an
// empty path when there was none. Errors carry the system's text.
Result<std::filesystem::path> swap_in_folder(const std::filesystem::path& staged,
                                             const std::filesystem::path& target);

// The same inside the open folder `dir`: `staged` and `target` are relative
// paths reached from the open folder itself, so a link on the way to `dir`
// that is pointed elsewhere meanwhile cannot send the swap into another
// folder. The path returned is `dir`'s path joined with the relative one that
// now holds the old folder.
Result<std::filesystem::path> swap_in_folder_at(const NoFollowFolder& dir,
                                                const std::filesystem::path& staged,
                                                const std::filesystem::path& target);

// Renames `from` to `to` (relative paths reached from the open folder `dir`),
// replacing a file at `to` as a rename does. Errors carry the system's text.
Status rename_within(const NoFollowFolder& dir, const std::filesystem::path& from,
                     const std::filesystem::path& to);

}  // namespace tallowick
