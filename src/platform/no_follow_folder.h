// A folder opened without following a link in its place, and files made inside
// it the same way: what the program writes there can never land elsewhere
// through a link someone planted, and clearing it never descends through one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tallowick {

// How a removal of a folder tree ended when it did not fail.
enum class TreeRemoval {
  Whole,  // everything went
  // Everything went but the hidden entries a file system (FUSE, NFS) keeps of
  // removed files that other programs still have open (names_a_removed_open_file
  // in platform/file_facts.h), with the folders that hold them. Nobody's files:
  // they go by themselves once closed, and removing one again would only give
  // the file another such name, so they are passed over; a later removal takes
  // the folders then.
  OpenFilesLinger,
};

// What a removal of a folder tree does once the program is asked to stop
// (platform/shutdown.h), which it looks at before each entry.
enum class OnStop {
  Fail,    // ends there with shutdown_error(): a deletion, a sweep
  Finish,  // goes on to the end: a guard removing what its own work made, on
           // the way out of work that was stopped
};

class NoFollowFolder {
 public:
  // Opens the folder at `path`, creating it (and its missing parents) when
  // absent. Fails when `path` itself is a link or not a folder; the folders
  // above it are reached as usual.
  static Result<NoFollowFolder> open(const std::filesystem::path& path);
  // Opens the existing folder at `path` the same way, creating nothing: fails
  // when it is absent, a link or not a folder.
  static Result<NoFollowFolder> open_existing(const std::filesystem::path& path);

  NoFollowFolder(NoFollowFolder&& other) noexcept;
  NoFollowFolder& operator=(NoFollowFolder&& other) noexcept;
  NoFollowFolder(const NoFollowFolder&) = delete;
  NoFollowFolder& operator=(const NoFollowFolder&) = delete;
  ~NoFollowFolder();

  // The folder `name` inside this one, opened (created when absent) the same way.
  Result<NoFollowFolder> child(std::string_view name) const;
  // This very folder open once more, wherever it is now, known by `path`.
  Result<NoFollowFolder> duplicate(std::filesystem::path path) const;
  // Makes the folder `name` inside this one: false when something is there
  // already. Errors carry the system's text.
  Result<bool> make_folder(std::string_view name) const;
  // Makes the folders of `relative` (a relative path without "..") one below
  // the other, each made and opened from the one above it, starting from this
  // one: none is made elsewhere should a folder on the way be moved or
  // replaced meanwhile. Folders already there are used, and unlike the rest of
  // this class a link on the way is followed, as a listing of the folders
  // below follows it. Errors carry the system's text.
  Status make_folders_below(const std::filesystem::path& relative) const;

  // Removes everything inside the folder, each entry once, from the listing
  // as it stands: links are removed, never followed; sub-folders are emptied
  // the same way and removed; an entry gone meanwhile counts as removed; and
  // where the file system keeps removed files that are still open, entries of
  // that shape are removed from the first listing only, and those found after
  // it are passed over (TreeRemoval::OpenFilesLinger when any is left).
  // Entries that arrived meanwhile are looked for a few times, no more: a folder
  // they keep arriving in fails with the system's "directory not empty".
  Result<TreeRemoval> clear(OnStop on_stop = OnStop::Fail) const;
  // Removes the folder `name` inside this one with everything in it, the same
  // way; a link there fails, untouched, and nothing there counts as removed.
  // A folder that cannot go only because such hidden entries remain in it (or
  // in its sub-folders) stays, and the removal gives OpenFilesLinger.
  Result<TreeRemoval> remove_folder(std::string_view name, OnStop on_stop = OnStop::Fail) const;
  // Removes the entry `name` inside this one: a folder as remove_folder does,
  // anything else (a link, never followed) itself.
  Result<TreeRemoval> remove_entry(std::string_view name, OnStop on_stop = OnStop::Fail) const;

  // Whether `path` (links followed) names this very folder (the same device
  // and inode): false when it names another, or nothing.
  bool is_at(const std::filesystem::path& path) const;
  // Whether `other` is open on this very folder (the same device and inode),
  // wherever each was opened from.
  bool is_same_folder(const NoFollowFolder& other) const;
  // Whether the entry `path` itself (a link not followed) is this very folder:
  // false once the folder was removed, moved or replaced there.
  bool is_entry_at(const std::filesystem::path& path) const;

  // A path that leads to this very folder wherever it is now (on Linux through
  // this process's open files in /proc), for calls that take a path; its own
  // path where the system has no such way. Where /proc does not show this
  // process's open files (not mounted), the path leads nowhere: a call made
  // through it fails, and never reaches whatever stands at the folder's path.
  std::filesystem::path reach() const;
  // Whether this process's open files show in /proc, so that reach() leads to
  // this folder wherever it went: false on Linux without /proc mounted.
  bool reachable() const;
  // The names in the folder, "." and ".." left out, listed through the open
  // folder itself wherever it is now. Errors carry the system's text.
  Result<std::vector<std::string>> names() const;
  // The path this very folder has now, as the system gives it (absolute, links
  // resolved), for texts that must name it where it stands after another
  // process moved it: nullopt once it was removed, or where the system gives
  // none.
  std::optional<std::filesystem::path> where_now() const;

  // The open folder, for a kernel lock on it; -1 where the system has none.
  int descriptor() const { return fd_; }

  // Creates or truncates the file `name` inside the folder and writes `bytes`, or
  // with `append` adds them at its end. A link or anything but a regular file in
  // its place fails.
  Status write(std::string_view name, std::string_view bytes, bool append = false) const;

  const std::filesystem::path& path() const { return path_; }

 private:
  NoFollowFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// Removes the entry `path` as NoFollowFolder::remove_entry does, from the
// folder that holds it (reached as usual, links on the way followed): a folder
// with everything in it, a link itself.
Result<TreeRemoval> remove_tree(const std::filesystem::path& path, OnStop on_stop = OnStop::Fail);

}  // namespace tallowick
