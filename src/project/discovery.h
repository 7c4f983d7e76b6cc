// Finding, creating and deleting project folders. A project is a folder that
// holds a manifest named "tallowick.toml"; these functions deal in manifest
// paths, never folder paths.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/folder_lock.h"
#include "platform/lock_file.h"

namespace tallowick {

inline constexpr std::string_view kManifestFileName = "tallowick.toml";

// Appends the manifests at and below `folder` (depth 0 to 2, `depth` being the
// folder's own) in listing order. Folder links are not followed, nor folders set
// aside while a project is made or deleted (see project/aside_folders.h).
// Folders below the top that deny permission or vanish during the search are
// passed over; other failures
// stop the search with "failed while searching for tallowick.toml in <folder>".
Status search_project_manifests(const std::filesystem::path& folder, std::size_t depth,
                                std::vector<std::filesystem::path>& found);

// The manifests at and up to two levels below `root`, ordered by depth, then
// by path (component by component, case-sensitive). Paths begin with `root`.
Result<std::vector<std::filesystem::path>> discover_projects(const std::filesystem::path& root);

// The given manifest path unchanged, or else the one project found from the
// working folder; none or several is an error that says what to run.
Result<std::filesystem::path> resolve_manifest_path(
    const std::optional<std::filesystem::path>& explicit_path);

// True when `inner` is `outer` or lies below it, compared component by component
// (a trailing separator of `outer` is ignored). Both paths should be absolute and
// normal.
bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// The font name a new project takes from its folder name: words split at
// " ", "-" and "_", each word's first character upper-cased; "Tallowick" when
// nothing is left.
std::string font_name_from_folder(const std::filesystem::path& folder);

// The refusal of a project name that names_a_leftover holds for.
inline constexpr std::string_view kAsideFolderNameRefusal =
    "project name must not have the form of the hidden folders tallowick makes while creating or "
    "deleting a project";

// Whether a project of the name `name`, as create_project takes it, would have
// a folder (its own or one on the way to it) whose name a sweep of leftovers
// takes for one of its own: an aside folder of a creation or a deletion (see
// aside_folder_owner), a build's staging folder, a frame folder or a temporary
// file (see platform/leftovers.h): the project would be hidden from searches
// or removed with its pictures as a killed run's leftover. No project is
// given such a name, so the sweeps only ever meet what the program made.
bool names_a_leftover(std::string_view name);

// Creates parent/name with "images", "build" and a default manifest, and
// returns the manifest path. The name must be relative without "..", and
// names_a_leftover must not hold for it ("<kAsideFolderNameRefusal>:
// <name>"). The project is made under a hidden name beside its own (after
// removing what killed creations and deletions left there) and moved to its
// name whole, never replacing anything: of two creations of one name only one
// succeeds, and a creation that fails or is cut short leaves no folder at the
// name.
Result<std::filesystem::path> create_project(const std::filesystem::path& parent,
                                             std::string_view name);

// The project folder of `manifest_path` as spelled, when it may be deleted:
// refuses unless the manifest exists and is named tallowick.toml, the working
// folder is outside the project, the folder is neither the filesystem root
// nor the home folder, and it holds no entry of the name a deletion's record
// takes (kDeletionRecordName, project/aside_folders.h), which is the user's:
// "refusing to delete project directory <folder>: it holds an entry named
// .tallowick-deletion, a name this program keeps for its own use; move that
// entry out of the folder first".
Result<std::filesystem::path> check_project_deletable(const std::filesystem::path& manifest_path);

// The lock file that the caller of delete_project holds the project folder
// with, keeping builds and installs out (the project's build lock), and its
// name in messages ("build"). No guard: none is checked. `folder`, when given,
// is the project folder the caller opened and locked (see hold_off_builds):
// the deletion acts on that very folder only; without it, the folder found at
// the project's name when the deletion begins.
struct DeletionLock {
  LockFileGuard* guard = nullptr;
  std::string label;
  const FolderLock* folder = nullptr;
  // Right before the folder is moved aside (when set, and a folder is held):
  // its failure is the deletion's, unchanged, and nothing is moved.
  std::function<Status()> before_move = {};
};

// Removes the project folder of `manifest_path` with everything in it and
// returns the folder as spelled, after check_project_deletable's refusals. The
// folder is first moved aside to a hidden name beside it, so the project is
// gone from its name at once and a removal cut short leaves nothing taken for
// a project; then it is removed from there, each entry once and never through
// a link (remove_tree), and what killed creations and deletions left beside it
// goes too. Where another program still has a file of the project open and
// the file system keeps such a removed file as a hidden entry of its folder
// (FUSE, NFS), that entry is passed over: the deletion succeeds as usual,
// saying nothing of it, and the folder holding what is left stays under its
// hidden name until a later sweep of aside folders (a listing, a creation or
// a deletion beside it) removes it once the file is closed. Asked to stop
// (platform/shutdown.h) once the folder is moved aside, the removal ends at its
// next entry and the deletion is done all the same: the project is gone from
// its name and from every listing, and what is left of it stays under the
// hidden name until a later sweep removes it, as it removes what a killed
// deletion left. The caller holds the folder's lock alone
// (hold_off_builds), which keeps other processes from judging the moved folder
// abandoned while it is removed. `lock` is checked (LockFileGuard::still_held)
// right before the folder is moved aside and again right before anything is
// removed; a lock file inside the folder is followed to the aside name. A
// caller stopped long enough to be overtaken (another process may have deleted
// the project meanwhile, made a new one of its name and saved pictures in it)
// removes nothing and fails with the lock's take-over text; having moved the
// folder aside already, it first puts it back (put_back_from_deletion), and
// where the name was taken meanwhile the failure also names where the folder
// is kept: "; the folder it had moved aside for deletion is kept at " + path +
// ", since " + entry + " was taken meanwhile". `before_removal`,
// when given, runs once the folder is moved, just before that last check: the
// caller closes there what it holds open inside the folder.
//
// The folder deleted is the one the caller locked (DeletionLock::folder):
// right before the move, after every other step, the project's name must
// still lead to it, and once moved, the deleting name must; else nothing is
// removed, a folder moved is put back as above, and the deletion fails with
// project_replaced_text (project/project_hold.h), plus where the folder is
// kept when its name was taken meanwhile. The folder takes into its move the
// record that makes it the deletion's own (kDeletionRecordName,
// project/aside_folders.h), which goes last, so that a deletion killed at any
// point leaves a sweep only what it can tell apart: its own folder, removed,
// or another project moved in its place, put back.
Result<std::filesystem::path> delete_project(const std::filesystem::path& manifest_path,
                                             const DeletionLock& lock = {},
                                             const std::function<void()>& before_removal = {});

}  // namespace tallowick
