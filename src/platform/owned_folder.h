// A folder one process makes for its own use in a place others share (the
// temporary folder, the folder beside a build's output), named with its
// process id, and the judgement of whether its owner is gone. The owner holds
// the kernel's advisory lock on the folder for as long as it uses it; the
// kernel drops it however the owner ends. That tells any other process, in
// any process namespace, whether the owner still runs, which a process id
// alone cannot: the same id names another process, or none, in another
// namespace.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/error.h"
#include "platform/no_follow_folder.h"

namespace tallowick {

// Opens the folder just made at `path` (never through a link) and takes its
// lock: nullopt when another process holds it already or has removed it
// meanwhile (it judged the folder abandoned: make another). Where the file
// system has no such locks the folder is opened all the same. Errors carry
// the system's text.
Result<std::optional<NoFollowFolder>> hold_owned_folder(const std::filesystem::path& path);

// The folder `path`, whose name carries process id `pid`, opened with its lock
// taken (so no owner holds it meanwhile) when its owner is known to be gone:
// nobody holds the lock and no process with that id runs here. When that
// cannot be known (the lock cannot be tried, or a process with that id runs
// here: an older version of the program takes no lock, an id may be reused),
// the folder's own entry must be more than 120 s old by the replaceable
// clock's wall time. Nullopt when its owner may still run, or when the entry
// is a link or not a folder.
std::optional<NoFollowFolder> claim_abandoned_folder(const std::filesystem::path& path,
                                                     uint64_t pid);

// The folder `path`, whose name carries this process's own id, opened with its
// lock taken when nobody holds it: the id tells nothing here (a process in
// another process namespace may have the same), and this process's own users
// of such a folder hold its lock through opens of their own, which refuse
// this one. Nullopt while the lock is held, where it cannot be tried (the
// folder is then taken for one of this process's), or when the entry is a
// link or not a folder.
std::optional<NoFollowFolder> claim_abandoned_own_folder(const std::filesystem::path& path);

// Removes the folder `folder` was opened at: everything in it, never through a
// link (a link is removed itself), then its own entry. The folder stays open
// (and locked) until the removal is done.
Status remove_owned_folder(NoFollowFolder folder);

}  // namespace tallowick
