// A folder one process makes for its own use in a place others share (the
// temporary folder, the folder beside a build's output, the folder that holds
// projects), named with its process id, and the sweep of such folders that
// their makers left behind. The maker holds the kernel's advisory lock on the
// folder for as long as it uses it; the kernel drops it however the maker
// ends. Whether a folder is abandoned is judged as platform/leftovers.h says.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "base/error.h"
#include "platform/leftovers.h"
#include "platform/no_follow_folder.h"

namespace tallowick {

// Opens the folder just made at `path` (never through a link) and takes its
// lock: nullopt when another process holds it already or has removed it
// meanwhile (it judged the folder abandoned: make another). Where the file
// system has no such locks the folder is opened all the same. Errors carry
// the system's text.
Result<std::optional<NoFollowFolder>> hold_owned_folder(const std::filesystem::path& path);

// The folder `path`, whose name carries its maker's process id `maker` (none
// for a kind whose names carry none), opened when it is abandoned as
// leftover_is_abandoned judges it, with its lock then held, so that no other
// judge claims it meanwhile. Nullopt while its maker may be at work there, or
// when the entry is a link or not a folder.
std::optional<NoFollowFolder> claim_abandoned_folder(const std::filesystem::path& path,
                                                     std::optional<uint64_t> maker);

// Removes the folder `folder` was opened at: everything in it, each entry once
// (NoFollowFolder::clear), never through a link (a link is removed itself),
// then its own entry. The folder stays open (and locked) until the removal is
// done. One left holding only what a file system keeps of removed files still
// open elsewhere stays, and the removal gives TreeRemoval::OpenFilesLinger: a
// later sweep removes it once they are closed. Its owner, a guard removing it
// on the way out of work that was stopped, goes on to the end by default; a
// sweep passes OnStop::Fail.
Result<TreeRemoval> remove_owned_folder(NoFollowFolder folder, OnStop on_stop = OnStop::Finish);

// One kind of leftover folder, for remove_abandoned_folders.
struct LeftoverFolders {
  // The names of that kind, and the maker each carries.
  LeftoverNames names;
  // Removes a claimed folder, which stays held meanwhile (remove_owned_folder,
  // ending when the program is asked to stop, when empty), or keeps what in it
  // the program did not write. Failures are its own to ignore.
  std::function<void(NoFollowFolder)> remove;
  // Where set, the maker a folder of that kind is judged by, read from the
  // folder itself once it is opened (a record its maker wrote there) in place
  // of the id its name carries (`named`): none where that id tells nothing
  // here, its maker having run in another process namespace.
  std::function<std::optional<uint64_t>(const NoFollowFolder& folder,
                                        std::optional<uint64_t> named)>
      maker;
  // Where set and it gives one, the record of its maker a folder of that kind
  // is judged by, read from the folder once it is opened (a record its maker
  // wrote in it), in place of `maker` and of what the folder itself records.
  std::function<std::optional<MakerRecord>(const NoFollowFolder& folder,
                                           std::optional<uint64_t> named)>
      record;
  // Whether anything else under such a name (a link, a file), which no maker
  // leaves there, is removed itself, never followed, once no process with
  // the id in its name runs here; else it is left alone.
  bool remove_other_entries = false;
};

// Removes from `parent` the folders of the kind `kind` that are abandoned
// (claim_abandoned_folder), in name order, each held while it goes. Failures,
// a stop asked for, and what a file system keeps of removed files still open
// (TreeRemoval::OpenFilesLinger) leave them for a later sweep.
void remove_abandoned_folders(const std::filesystem::path& parent, const LeftoverFolders& kind);

}  // namespace tallowick
