// The project hold: what keeps a project folder from being removed or moved
// while a process writes into it. Every operation that writes into a project
// folder takes the kernel's advisory lock on the folder itself shared, for its
// whole run (see platform/folder_lock.h); deleting and renaming take it alone,
// without waiting, and refuse while anyone holds it. A writer makes nothing
// above the folder it holds: a folder it needs below the project is made from
// the open project folder, so a project deleted or moved meanwhile is never
// made again by its old path.
//
// Who holds what, and in which order the locks are taken (a process never
// takes a lock of this table while it holds one further down the same line):
//
//   operation                                holds, in this order
//   ---------------------------------------  ------------------------------------------
//   build (command line, terminal UI)        project hold -> its staging folder's
//                                            lock -> build lock (from the last
//                                            listing of the pictures until the
//                                            outputs are in place) ->
//                                            registry lock (while the range is
//                                            reserved)
//   install (command line, terminal UI,      project hold -> the build's, as above,
//     `create --install`)                    but its build lock kept until the font
//                                            is copied and recorded -> install lock
//                                            -> registry lock (while the project's
//                                            code points are registered again if
//                                            need be, before the copy)
//   import of every kind (`create`, the      project hold -> manifest lock (from the
//     terminal UI's drops, pastes, file        load of the manifest to its save); each
//     picker and animation imports)            picture is written unnamed or under a
//                                            locked temporary name and named whole
//   manifest edits (`configure`, `delete     project hold -> manifest lock
//     animation`, the terminal UI's edits,
//     a manifest completed on load)
//   doctor --repair, each project            project hold -> build lock (glyph lock
//                                            rewrite) -> registry lock (to judge the
//                                            entries it would drop against the
//                                            registry as it is then); then the
//                                            registry assignment: registry lock alone
//   doctor --repair, installed files         install lock alone (released before the
//                                            projects are checked)
//   uninstall (command line, terminal UI)    install lock -> registry lock
//   delete project (command line, UI)        project hold alone, not waited for ->
//                                            build lock, not waited for -> the
//                                            hold's gate, not waited for (whether
//                                            or not the folder takes the kernel
//                                            lock); the folder is
//                                            moved aside to a hidden "deleting" name
//                                            (the lock moves with it), then removed;
//                                            the lock is checked before each of both;
//                                            the name must lead to the folder locked
//                                            once it is locked and right before and
//                                            after the move, and the folder takes
//                                            into its move the record that makes it
//                                            the deletion's own
//   new project (command line, UI)           the lock of a hidden "creating" folder
//                                            beside it, made whole there and moved to
//                                            its name without replacing anything
//   rename project (terminal UI)             project hold alone, not waited for ->
//                                            build lock, not waited for -> the hold's
//                                            gate as a deletion takes it -> manifest
//                                            lock, held through the move and the
//                                            rename's own manifest edit
//
// Beside the kernel's lock, and alone where the project folder takes none (a
// file system without such locks, or one that refuses them), the hold takes
// the form of lock files in the project folder, made and judged as
// platform/lock_file.h makes and judges every lock file of the program, so a
// holder that is gone is taken over as a stale build lock is and a live one
// keeps its lock from ageing (also where it took the kernel lock on it: a
// process refused kernel locks judges it by its age):
//   - each writer holds a lock file of its own for its whole run,
//     ".tallowick-hold-" + its work ("manifest_edit" for "manifest edit") + "-"
//     + process id + "-" + a number + ".lock", so writers hold the project
//     together;
//   - the gate ".tallowick-hold.lock" serialises: a writer holds it only while
//     it makes its own lock file (waiting for it as for any lock), and a
//     deletion or a rename takes it without waiting and keeps it from its look
//     at the writers' lock files until the folder is gone or moved (the gate
//     moves with it), so no writer starts once it has looked.
// Every process takes this form, whether or not it gets the kernel's lock:
// processes that reach one project in different ways (one refused kernel
// locks, or through another mount whose locks the others do not see) keep
// each other off by it. Where the folder also takes the kernel lock, a writer
// goes on without its lock file only where none can be made in the folder (it
// writes nothing there then), and a deletion or a rename refused by the
// kernel lock reads the writers' lock files to name what runs.
// A writer's lock file that no live writer holds any more (its process gone,
// or its time stale) is taken over by the next writer or deletion under the
// gate. Both names are hidden files of the project folder that no listing of
// projects or pictures takes, and only the holder, or such a take-over of a
// stale one, removes them.
//
// The manifest lock takes the project hold itself (see lock_manifest), so an
// edit never creates the lock file in a folder that is being deleted; the
// rename, which holds the folder alone already, takes the manifest lock
// without it. A stale lock of this table is taken over only by a process that
// holds its "<lock>.takeover" companion for that moment (see
// platform/lock_file.h); the companion is never held while waiting for
// anything else. Right before each write a lock file of this table guards (the
// registry, the glyph lock, the output exchange, the manifest, the installed
// font and its record, and each removal of an uninstall), its holder checks
// that the lock is still its own (LockFileGuard::still_held, at the path the
// lock has now where its folder moved): one stopped long enough to be
// overtaken writes and removes nothing more.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/folder_lock.h"
#include "platform/lock_file.h"
#include "project/placed_record.h"

namespace tallowick {

// What a writer keeps on the project in `root` for its whole run: the project
// folder open, with its lock shared where the folder can be locked, else with
// the writer's own lock file in it (see above). A project folder that is a
// link or that cannot be opened is not held: writers go on without it.
// The gate of the hold's lock-file form, in the project folder.
inline constexpr std::string_view kProjectHoldGateName = ".tallowick-hold.lock";

class ProjectWorkHold {
 public:
  ProjectWorkHold(ProjectWorkHold&&) noexcept = default;
  ProjectWorkHold& operator=(ProjectWorkHold&&) noexcept = default;
  ProjectWorkHold(const ProjectWorkHold&) = delete;
  ProjectWorkHold& operator=(const ProjectWorkHold&) = delete;
  // Lets go of the hold. A deletion that took the hold over while this
  // process was stopped has moved the folder aside and removed everything in
  // it but what a file system (FUSE, NFS) keeps, as hidden entries, of this
  // process's own lock files while they are open, which kept it from
  // removing the folder; once this process has let go of them, the folder
  // left empty under the deletion's name is removed here (only while it is
  // empty: anything another process put there keeps it).
  ~ProjectWorkHold();

  // Fails unless `root` still names the folder held:
  //   "project folder " + root + " was deleted or moved during the " + work
  // Passes when no folder is held (one that is a link or cannot be opened).
  Status check_in_place() const;
  // Right before each write the hold guards (the manifest's save, a picture
  // placed into the images folder, the build's staging and the exchange of
  // its outputs): passes while the writer's lock file is still its own (or
  // where it has none, as the kernel's lock on the folder holds alone).
  // A writer stopped past the lock's age (Ctrl-Z, a debugger) may have lost
  // its lock file to a take-over: by another writer, which leaves the project
  // as it was, or by a deletion or a rename, which keeps the gate until the
  // folder is gone or moved. The hold is then taken again, under the gate,
  // only where the gate is free and `root` still names the folder held; else
  // the writer writes nothing more and fails:
  //   "project folder " + root + " was deleted or moved during the " + work
  Status still_held() const;
  // Whether the hold is taken (the folder's lock, or the writer's lock file
  // where the folder takes no kernel lock), so deletion and renaming are kept off.
  bool locked() const { return locked_ || holder_.holds(); }
  // The folder held, open (null when none is): what the work makes in the
  // project is made from it, so it lands in this folder even if another has
  // taken its name meanwhile.
  const NoFollowFolder* folder() const { return folder_ ? &folder_->folder() : nullptr; }

  // Makes the folder `folder` and those missing on the way to it. A folder
  // below the project (root joined with a relative path without "..") is made
  // step by step from the open project folder, never by its path, and only
  // while the project is still in place (check_in_place's failure otherwise);
  // one elsewhere is made by its path. Failures: "failed to create " + folder
  // over the system's error.
  Status make_folder(const std::filesystem::path& folder) const;

  // Where `path` (the project root itself, or root joined with a relative
  // path without "..") is reached through the folder held, wherever that
  // folder stands now: what the work reads and writes there is of the very
  // folder it checked, even once another has taken the project's name. Any
  // other path, or any path when no folder is held, is itself.
  std::filesystem::path reach(const std::filesystem::path& path) const;

  // Where the folder held stands now that another process moved it away from
  // `root` (the path the system gives it): texts name the files there, where
  // they truly are, never where the project used to be. Nullopt while `root`
  // still names it, when no folder is held, or where the system tells none.
  std::optional<std::filesystem::path> where_moved() const;

  // The file `file` (below the project, as the project's path or as reached
  // through the folder held) was just placed by this work and is not yet
  // recorded in the manifest: it joins the record beside the writer's lock
  // file (see project/placed_record.h), so that should this process be
  // killed before the record is let go, the next process to hold the project
  // takes the file back. Nothing is recorded where the writer holds no lock
  // file (it then writes nothing in the folder), or for a file elsewhere.
  Status note_placed(const std::filesystem::path& file) const;
  // The file open as `fd`, whole, is about to take the name `file` (as for
  // note_placed): the record names it there first, as it will be once named,
  // so that a kill between the name taken and note_placed leaves it known
  // too. Where the name turns out taken, the next file noted takes its line.
  Status note_placing(const std::filesystem::path& file, int fd) const;
  // The files noted are recorded in the manifest now, or were taken back:
  // the record goes. It goes too when the hold ends.
  void forget_placed() const { placed_.forget(); }

 private:
  friend Result<ProjectWorkHold> hold_project_for_work(const std::filesystem::path& root,
                                                       std::string_view work);
  ProjectWorkHold(std::filesystem::path root, std::string work, std::optional<FolderLock> folder,
                  bool locked)
      : root_(std::move(root)),
        work_(std::move(work)),
        folder_(std::move(folder)),
        locked_(locked) {}
  std::filesystem::path root_;
  std::string work_;
  std::optional<FolderLock> folder_;
  bool locked_ = false;
  // The writer's lock file, reached through the open folder: let go before
  // the folder is closed. It is the hold to every process that does not see
  // the kernel's lock (taken again by still_held once lost, hence mutable),
  // and tells a deletion refused by that lock what runs.
  mutable LockFileGuard holder_;
  // What this work placed and has not recorded yet; let go before holder_.
  mutable PlacedRecord placed_;
};

// Takes the hold for `work` ("build", "install", "import", "manifest edit",
// "repair") on the project in `root` (an empty root is the working folder). A
// deletion or a rename under way is waited for (50 ms pauses on the monotonic
// clock of the replaceable clock, 15 s at most, not at all once the program is
// asked to end); the gate is waited for in the same way and the writer's lock
// file made under it. Then `root`
// must still name the folder locked. Failures:
//   check_folder_reachable's refusal, before anything is taken
//   "project folder " + root + " was deleted or moved during the " + work
//   "timed out waiting for project folder lock " + root   (kind LockTimeout)
//   "failed to create project folder lock " + path   (over the cause)
//   shutdown_error()
Result<ProjectWorkHold> hold_project_for_work(const std::filesystem::path& root,
                                              std::string_view work);

// Refuses, before anything is changed, to hold the project folder of `root`
// opened as `folder` where the folder could be reached by its path alone once
// held (on Linux without /proc mounted): after a check, that path may lead to
// another folder, or nowhere. Every hold of a project folder, for work and for
// deletion or renaming, begins with it:
//   "cannot work in project folder " + root + ": /proc/self/fd does not show
//   this process's open files (is /proc mounted?); nothing was changed"
Status check_folder_reachable(const NoFollowFolder& folder, const std::filesystem::path& root);
// The same for the project folder of `root`, opened here only to look: passes
// where it cannot be opened (the hold then decides), for work that refuses
// before it begins rather than at its hold.
Status check_project_reachable(const std::filesystem::path& root);
// Whether `error` is check_folder_reachable's refusal.
bool refused_as_unreachable(const Error& error);

// A writer found holding the project by its lock file whose work still runs.
struct RunningWork {
  std::string work;  // as hold_project_for_work was given it ("import")
  // Its process id as this process knows it (lock_file_maker_id): 0 when its
  // lock file records none, or one of another process namespace that names
  // no process shown here.
  uint64_t pid = 0;
};

// The first writer holding the project folder `folder` by a lock file whose
// work still runs; the lock files of writers that no longer run are taken over
// on the way. Entries of a writer's name that are not files are passed over,
// neither removed nor counted.
std::optional<RunningWork> running_work(const NoFollowFolder& folder);
// The same for the project in `root`, opened without following a link: none
// where it cannot be opened.
std::optional<RunningWork> running_work(const std::filesystem::path& root);

// One attempt, without waiting, to keep writers that hold the project by lock
// files off the project folder `folder` (of `root`, opened alone for a
// deletion or a rename, its kernel lock taken or not), for as long as the
// result is kept: the gate (its stale lock taken over) held. Nullopt while
// another process holds the gate or a writer's lock file is held by work that
// still runs (running_work). The gate is made through the open folder, so it
// moves with it and is let go wherever the folder is then. Failures: "failed
// to create project folder lock " + root/.tallowick-hold.lock over the cause.
Result<std::optional<LockFileGuard>> hold_off_lock_file_writers(const FolderLock& folder,
                                                                const std::filesystem::path& root);

// One attempt at the project folder's lock alone, for removing or moving the
// project in `root`: the folder locked; nullopt with `refused` set when a
// writer holds it; nullopt alone where the folder cannot be opened or locked.
std::optional<FolderLock> lock_project_alone(const std::filesystem::path& root, bool& refused);

// One attempt at the project folder's lock alone, as lock_project_alone,
// that keeps the folder open even where it cannot be locked, so the caller
// can tell the folder it meant from another that takes its name meanwhile.
struct ProjectAlone {
  std::optional<FolderLock> folder;  // none where it cannot be opened
  bool locked = false;               // its lock taken alone
  bool refused = false;              // a writer holds its lock
};
ProjectAlone open_project_alone(const std::filesystem::path& root);

// The refusal of a deletion or rename whose project name no longer leads to
// the folder it opened and locked (another process deleted or moved that one
// meanwhile, and another may have taken its name):
//   "project folder " + root + " was deleted or replaced by another process
//   meanwhile; nothing was " + undone        (undone: "deleted", "renamed")
// With `undone` empty, for work that was done in the folder it held (the end
// of a creation), the text stops before "; nothing was".
std::string project_replaced_text(const std::filesystem::path& root,
                                  std::string_view undone = "deleted");

// The same for a rename whose move took the folder that took the project's
// name meanwhile, and could not put it back (yet another took the name): that
// folder stays at the rename's new name `moved_to`, which the text says:
//   "project folder " + root + " was deleted or replaced by another process
//   meanwhile; the folder that took its name was moved to " + moved_to +
//   " and could not be put back: " + why
std::string project_replaced_not_put_back_text(const std::filesystem::path& root,
                                               const std::filesystem::path& moved_to,
                                               std::string_view why);

}  // namespace tallowick
