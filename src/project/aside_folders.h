// A project folder is whole at its name or not there at all. A new project is
// made under a hidden name beside the name it is to take and moved there once
// its manifest is written; a project being deleted is first moved aside to a
// hidden name, then removed. Those names say what the folder is and who made
// it, in the folder that holds the project:
//   "." + name + ".tallowick-creating-" + process id + "-" + unique
//   "." + name + ".tallowick-deleting-" + process id + "-" + unique
// (a creating name longer than 64 bytes shows only its start; a deleting name
// shows names up to 200 bytes whole, and a longer one's first 64 bytes before
// ".tallowick-deleting-cut-" instead). No search takes such a
// folder for a project. Its maker holds the kernel's advisory lock on it while
// it works there (see platform/owned_folder.h), so a folder left behind by a
// maker that was killed is told from one still in use, and removed by a later
// command that looks in that folder; where the file system takes no such
// locks, the maker's id and the folder's age tell (see platform/leftovers.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/folder_files.h"
#include "platform/no_follow_folder.h"
#include "platform/unique_fd.h"

namespace tallowick {

// The process id an aside folder's name carries, or none when `name` is not
// that of a folder made aside for a project's creation or deletion.
std::optional<uint64_t> aside_folder_owner(std::string_view name);

// Whether `name` is that of a folder moved aside for a deletion.
bool names_a_deleting_folder(std::string_view name);

// Removes from `parent` the aside folders that are abandoned, as
// claim_abandoned_folder judges them, holding each one's lock while it goes.
// Links and anything but folders are left alone; failures leave the folders
// for a later command.
void remove_abandoned_aside_folders(const std::filesystem::path& parent);

// What a deletion left under a deleting name, as a sweep judges it now.
enum class RemainsState {
  Abandoned,  // its deletion ended: the next sweep removes them
  FilesOpen,  // its deletion ended; files in them that other programs hold open
              // keep them until those are closed
  MayRun,     // nothing shows yet that their deletion ended: it runs, or only
              // their age will tell
};
struct DeletionRemains {
  std::filesystem::path path;
  RemainsState state = RemainsState::MayRun;
};
// The folders under deleting names in `parent`, in name order, each judged
// as remove_abandoned_aside_folders judges it; nothing is removed.
std::vector<DeletionRemains> deletion_remains_in(const std::filesystem::path& parent);

// A project folder being made under its creating name beside `entry`, the name
// it is to take, and held with its lock until it is moved there. Removed with
// everything in it unless it was.
class FolderInTheMaking {
 public:
  // Makes the folder, after removing the abandoned aside folders beside it.
  // `entry`'s parent must exist. Errors carry the system's text.
  static Result<FolderInTheMaking> make(const std::filesystem::path& entry);
  FolderInTheMaking(FolderInTheMaking&& other) noexcept;
  FolderInTheMaking(const FolderInTheMaking&) = delete;
  FolderInTheMaking& operator=(const FolderInTheMaking&) = delete;
  FolderInTheMaking& operator=(FolderInTheMaking&&) = delete;
  ~FolderInTheMaking();

  // The folder as made, open, to write into.
  const NoFollowFolder& folder() const { return *folder_; }

  // Moves the folder to its name, never replacing anything there (a folder of
  // that name made meanwhile keeps it): then it fails with the system's "file
  // exists" error and the folder goes when this is dropped.
  Status move_into_place();

 private:
  FolderInTheMaking(std::filesystem::path entry, NoFollowFolder folder)
      : entry_(std::move(entry)), folder_(std::move(folder)) {}
  std::filesystem::path entry_;
  std::optional<NoFollowFolder> folder_;
};

// Moves the folder (or the link) `entry` aside to a deleting name beside it and
// gives that path; nothing is there under `entry` afterwards. Its age as a
// leftover starts at the move (its own modification time is set to now). The
// caller, which holds the folder's lock alone, removes it from there. Errors
// carry the system's text.
Result<std::filesystem::path> move_aside_for_deletion(const std::filesystem::path& entry);

// The record a deletion makes in the project folder it holds, right before it
// moves the folder aside. It says, each in a form any bytes survive (see
// DeletionRecord::text), the project's whole name, the deleting name the
// folder is to take, and the deletion's process namespace (see
// process_namespace). A folder under a deleting name is that deletion's own
// only while the record in it names it, so a sweep removes only such a folder
// (judging its maker by its lock, then its age; by the id in its name only
// when the record says the deletion ran in this namespace). A folder that took
// the name in its place (another project of the name, moved there by a
// deletion stopped long enough for the project it meant to be deleted and
// made again) is put back (put_back_from_deletion), never removed; one holding
// nothing but what a file system keeps of removed files still open is
// nobody's, and goes.
//
// The record is always a new file the deletion makes itself: where the
// project holds anything of that name (a file, a link, a folder, a FIFO), the
// deletion is refused and the entry left as it is. A record left in a project
// at its name by a deletion that no longer runs (killed between the record and
// the move) is removed by the next sweep (a listing's, a creation's or a
// deletion's beside it, or the sweep of an import, a manifest edit or a
// build in the project itself): the deletion holds its record's
// kernel lock until the move, so a free lock tells it ended; where the file
// system has no kernel locks, or the record is empty or unreadable (its maker
// killed before it wrote it), once it is older than the stale age.
inline constexpr std::string_view kDeletionRecordName = ".tallowick-deletion";

// What stands in a project folder under the record's name.
enum class RecordEntry {
  None,     // nothing (a record left by a deletion that ended was removed)
  Running,  // the record of a deletion that may still run
  Users,    // anything else: a link, a folder, a FIFO, a hard link, a file that
            // holds no record (unless its maker is judged ended: then removed)
};

// Judges what stands under the record's name in the project folder `folder`
// (never following a link): a record whose deletion no longer runs is removed
// there and then, while the name still leads to it.
RecordEntry settle_deletion_record(const std::filesystem::path& folder);
// settle_deletion_record for the project folder open as `held`, wherever it
// stands now: the sweep of work that holds its project (an import, a manifest
// edit, a build), which a deletion at work keeps off its project, so only a
// record whose deletion ended is found there.
RecordEntry settle_deletion_record(const NoFollowFolder& held);

// A deletion's record, made and held by this process (see kDeletionRecordName).
class DeletionRecord {
 public:
  // Makes the record, empty, in the folder open as `held`, as a new file that
  // replaces nothing, and takes its kernel lock where the file system has
  // them. Nullopt when an entry of that name is there already (it is left as
  // it is); other errors carry the system's text.
  static Result<std::optional<DeletionRecord>> make(const NoFollowFolder& held);
  DeletionRecord(DeletionRecord&& other) noexcept = default;
  DeletionRecord& operator=(DeletionRecord&& other) noexcept = default;
  DeletionRecord(const DeletionRecord&) = delete;
  DeletionRecord& operator=(const DeletionRecord&) = delete;
  ~DeletionRecord() = default;

  // Writes, through the record's own descriptor, the text naming the project
  // `name` and the deleting name `aside`, in place of what it held.
  Status write(std::string_view name, std::string_view aside) const;
  // Removes the record from the folder open as `held` while the entry of its
  // name there is still this record; anything else is left. Closes it.
  void drop(const NoFollowFolder& held);
  // Closes the record (and so its lock) once its folder has moved: a file
  // still open when it is removed would stay as a hidden entry on some file
  // systems (FUSE, NFS) and keep its folder from being removed.
  void close();

  // The record's text: "tallowick-deletion 1", then "name ", "aside " and
  // "namespace " each followed by its bytes in hexadecimal, one line each.
  static std::string text(std::string_view name, std::string_view aside,
                          std::string_view process_namespace);

 private:
  DeletionRecord(UniqueFd fd, FileId id) : fd_(std::move(fd)), id_(id) {}
  UniqueFd fd_;
  // The record as made; none once dropped.
  std::optional<FileId> id_;
};

// move_aside_for_deletion for the folder the caller holds open, found at
// `entry`, with the record the caller made in it: the record is
// written to name the deleting name, then `before_move` is called (its
// failure ends the call, nothing moved), then the folder's age restarts and
// it is moved. The caller checks there that `entry` still leads to `held`, and
// drops the record when it does not go on with the deletion.
Result<std::filesystem::path> move_aside_for_deletion(const std::filesystem::path& entry,
                                                      const DeletionRecord& record,
                                                      const std::function<Status()>& before_move);

// Removes the folder held open as `held`, which move_aside_for_deletion moved
// to `aside`, with everything in it: each entry once, never through a link
// (as NoFollowFolder::clear), the record last, so that a removal cut short
// leaves a folder still known as the deletion's own; then the folder itself
// (as remove_owned_folder, OpenFilesLinger included). Asked to stop, it ends
// at its next entry with shutdown_error().
Result<TreeRemoval> remove_folder_moved_for_deletion(const NoFollowFolder& held,
                                                     const std::filesystem::path& aside);

// Puts the folder `aside`, which move_aside_for_deletion moved from `entry`,
// back where it was, never replacing anything: at `entry`, or, where that name
// was taken meanwhile, at the first free name "restored-" + entry's name (its
// first 64 bytes) + "-" + n beside it (n from 1 to 10,000; then + "-" +
// process id + "-" + a clock reading), which a listing shows and no sweep
// takes. Gives the folder's path then. Errors carry the system's text; the
// folder then stays at `aside`. A deleting name shows the project's whole name
// up to 200 bytes; a longer one only its first 64 bytes, under a mark of its
// own, and a sweep puts such a folder back at a restored name only, never at
// a name the user never gave.
// With `restored_only`, `entry` itself is not tried.
Result<std::filesystem::path> put_back_from_deletion(const std::filesystem::path& aside,
                                                     const std::filesystem::path& entry,
                                                     bool restored_only = false);

}  // namespace tallowick
