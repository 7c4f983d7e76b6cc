// A folder opened without following a link in its place, and files made inside
// it the same way: what the program writes there can never land elsewhere
// through a link someone planted, and clearing it never descends through one.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace tallowick {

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

  // Removes everything inside the folder. Links are removed, never followed.
  Status clear() const;
  // Removes the folder `name` inside this one with everything in it, the same
  // way; a link there fails, untouched.
  Status remove_folder(std::string_view name) const;

  // Whether `path` (links followed) names this very folder (the same device
  // and inode): false when it names another, or nothing.
  bool is_at(const std::filesystem::path& path) const;
  // Whether the entry `path` itself (a link not followed) is this very folder:
  // false once the folder was removed, moved or replaced there.
  bool is_entry_at(const std::filesystem::path& path) const;

  // A path that leads to this very folder wherever it is now (on Linux through
  // this process's open files in /proc), for calls that take a path; its own
  // path where the system has no such way.
  std::filesystem::path reach() const;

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

}  // namespace tallowick
