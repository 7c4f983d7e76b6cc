// A file a process placed in a folder, told apart from any file that later
// takes its name: the folder's and the file's identity (device, inode, size
// and modification time) as they were once it was whole. Where the file
// system makes inode numbers up each time it loads a file (FUSE, FAT, exFAT),
// so that the same unchanged file may come back with another number, the
// file is known instead by what lasts (its size, its time and a hash of its
// content) and the folder by its path leading to the folder held open since.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/unique_fd.h"

namespace tallowick {

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size_bytes = 0;
  int64_t modified_seconds = 0;
  uint32_t modified_nanos = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct PlacedFile {
  std::filesystem::path folder;  // the folder it was placed in, as spelt then
  FileIdentity folder_identity;  // that folder (its device and inode are compared)
  std::string relative;          // its plain relative name below the folder ('/' separated)
  FileIdentity identity;         // the file once whole
  // Where the folder's file system does not keep inode numbers: a hash of the
  // file's content once whole, and the folder held open (shared by the files
  // placed in it), whose inode number stays while it is held.
  std::optional<uint64_t> content_hash;
  std::shared_ptr<const UniqueFd> held_folder;
  bool operator==(const PlacedFile&) const = default;
};

// Records the regular file at `folder` / `relative` as it is now, reached
// without following a link below `folder`. Fails when the path is not a plain
// relative name, or leads to anything but a regular file.
Result<PlacedFile> identify_placed_file(const std::filesystem::path& folder,
                                        const std::string& relative);

// Records the regular file open as `fd`, whole and about to take the name
// `relative` below `folder` (by a link or a move, which keep it the very same
// file), as identify_placed_file finds it there once it has that name: so that
// it is known as this process's before its name is taken. Fails as
// identify_placed_file does, and when `fd` is not a regular file.
Result<PlacedFile> identify_file_to_place(const std::filesystem::path& folder,
                                          const std::string& relative, int fd);

// The same for each of `relatives`, the folder opened (and, where its file
// system does not keep inode numbers, held) once for all of them. A name that
// cannot be recorded is left out.
std::vector<PlacedFile> identify_placed_files(const std::filesystem::path& folder,
                                              const std::vector<std::string>& relatives);

// Removes the placed file while it still is the very file placed, relative to
// the folder opened once (never by a path resolved again): true when it was
// removed; false when the folder or the file is another one, changed or gone
// (nothing is touched then). Fails only where the system refuses a removal.
Result<bool> remove_placed_file(const PlacedFile& placed);

// Gives the placed file, while it still is the very file placed (as
// remove_placed_file judges it), the modification time `time` records: true
// when it was set; false when the folder or the file is another one, changed
// or gone (nothing is touched then).
Result<bool> set_placed_file_time(const PlacedFile& placed, const FileIdentity& time);

}  // namespace tallowick
