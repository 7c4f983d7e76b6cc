// Replacing files so that a reader sees either the old or the new content.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/no_follow_folder.h"
#include "platform/unnamed_file.h"

namespace tallowick {

// A new, exclusively created file: `prefix` + `random_chars` letters and digits
// + `suffix` in `dir`, or (with an empty path) an unnamed file that link_as
// names. Owns the open descriptor and deletes the file when dropped unless it
// was persisted (renamed away) first.
class TempFile {
 public:
  TempFile() = default;
  TempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~TempFile();
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }
  // Writes all bytes; the operating system's error on failure.
  Status write_all(std::string_view bytes);
  // Flushes the content to stable storage; the descriptor stays open.
  Status sync();
  // Gives an unnamed file the name `path`, never replacing anything there: false
  // when the name is taken. Fails with the operating system's error, "Operation
  // not supported" where unnamed files cannot be linked.
  Result<bool> link_as(const std::filesystem::path& path);
  // Renames the file over `target` (replacing it), then closes the descriptor.
  // On success the guard lets go of the file; on failure it still deletes it
  // when dropped.
  Status persist(const std::filesystem::path& target);
  // Gives the file the name `path`, never replacing anything there, and lets
  // go of it (the descriptor closed): Linked then; Taken, the file kept as it
  // was, when something holds the name; Unsupported for an unnamed file the
  // system cannot link here. A named file keeps its lock until it has the new
  // name. Other failures carry the operating system's error.
  Result<NameGiven> name_as(const std::filesystem::path& path);
  // For a file the caller has moved to a name of its own: dropping the guard
  // then only closes the descriptor.
  void forget_name() { path_.clear(); }

 private:
  void close_fd();
  std::filesystem::path path_;
  int fd_ = -1;
};

// Creates the temporary file, drawing names from a fast per-thread generator
// (seeded from the clock and the thread's identity; reseeded from the system's
// random source after three names in one call that already existed). After
// 65,536 names that all exist it fails with "too many temporary files exist".
// Other failures carry the operating system's error.
Result<TempFile> create_temp_file(const std::filesystem::path& dir, std::string_view prefix,
                                  std::size_t random_chars, std::string_view suffix);

// A new temporary file in `dir` named as an atomic write's (see below) and
// marked in use as one from before any cleaner could judge it, so that
// remove_abandoned_temporary_files takes it only once its writer is gone.
// Fails as create_temp_file does.
Result<TempFile> create_marked_temp_file(const std::filesystem::path& dir);

// Whether `name` is that of the temporary file of an atomic write:
// ".tallowick-" + six letters or digits + ".tmp". Only this program makes them.
bool is_atomic_write_temporary_name(std::string_view name);

// Removes from `folder` the temporary files of atomic writes whose writer is
// gone, judged as platform/leftovers.h says: a writer holds an exclusive
// advisory lock (flock) on its temporary file from before the file has a name
// until it is renamed, and the kernel lets go of it when the writer dies in
// any way, even by SIGKILL; where the file system takes no such locks, a file
// that this process does not have open goes once it has not been written to
// for more than 120 s (the name carries no writer's id). The claims of names
// that such files were moving to, on a file system without a no-replace
// rename, go the same way (remove_abandoned_name_claims in
// platform/no_replace_rename.h). Only regular files are removed, never what a
// link leads to. Failures are ignored; gives how many were removed. Every
// successful atomic write does this in its folder.
std::size_t remove_abandoned_temporary_files(const std::filesystem::path& folder);

// Removes the one entry `path`, named as an atomic write's temporary file, as
// remove_abandoned_temporary_files would: only a regular file that is
// abandoned, under its lock while the name still leads to the file judged.
// True when it was removed; a file whose maker is at work, anything but a
// regular file, and an entry gone meanwhile stay or count as not removed.
bool remove_temporary_file_if_abandoned(const std::filesystem::path& path);

// A check an atomic write makes once the new content is whole under its
// temporary name, right before that file takes the target's name: the holder
// of a lock that guards the target asks there whether the lock is still its
// own (LockFileGuard::still_held). A check that fails stops the write: nothing
// takes the target's name, the temporary file goes, and the write fails with
// the check's own error, as it stands (no context line of the write's).
using BeforeRename = std::function<Status()>;

// `check` as it stands (none: always passes), setting `refused` when it fails,
// so that the caller can tell the check's own failure from the write's.
BeforeRename noting_refusal(const BeforeRename& check, bool& refused);

// Stores `bytes` at `target` through a sibling temporary file: an unnamed file
// in the target's folder where the system allows it, flushed to disk, linked
// under the name ".tallowick-" + six random characters + ".tmp" and renamed
// over the target (a named file of that name from the start elsewhere). A
// writer killed at any moment leaves at most that name, whose lock is free,
// and a later atomic write into the folder removes it
// (remove_abandoned_temporary_files). The target's parent
// folder (the current folder when it has none) must exist. Failures, after
// which the target is unchanged and the temporary file deleted:
//   "failed to create secure temp file in " + folder
//   "failed to write temporary content for " + target   (the cause ends with
//       " at path " + the temporary file's name)
//   "failed to replace " + target
// With `before_naming`, that check is made right before the rename.
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                             const BeforeRename& before_naming = {});

// write_file_atomically for the file `name` in the open folder `folder`,
// wherever that folder is now: the file is made and renamed there, never in a
// folder that has taken the folder's path meanwhile. `shown` is the file's
// path as the user knows it, which failures name (with its folder) as
// write_file_atomically's name the target.
Status write_file_atomically_in(const NoFollowFolder& folder, std::string_view name,
                                std::string_view bytes, const std::filesystem::path& shown,
                                const BeforeRename& before_naming = {});

// What replace_file_contents keeps of the file it replaces.
struct ReplaceOptions {
  // The new file takes the permissions of the file it replaces (a new file
  // keeps the default ones).
  bool keep_permissions = false;
  // A target that is a symbolic link is replaced where the link points; the
  // link itself stays (one that cannot be resolved is replaced itself).
  bool through_symlink = false;
  // Made right before the rename (see BeforeRename).
  BeforeRename before_naming;
};

// The same steps as write_file_atomically (same temporary file, flushed to disk,
// renamed over the target, deleted on failure, abandoned ones removed), under
// `options`. Failures carry
// the operating system's text only; the caller adds its own context line.
Status replace_file_contents(const std::filesystem::path& target, std::string_view bytes,
                             const ReplaceOptions& options);

}  // namespace tallowick
