// What one stat of a path tells: its kind, size and modification time, read in
// a single system call so that a walk over many files stays cheap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace tallowick {

enum class FileKind { Regular, Directory, Other };

struct FileFacts {
  FileKind kind = FileKind::Other;
  uint64_t size_bytes = 0;
  // Modification time since 1970-01-01 00:00:00 UTC; negative seconds before it.
  int64_t modified_seconds = 0;
  uint32_t modified_nanos = 0;  // 0..999,999,999
  bool operator==(const FileFacts&) const = default;
};

// The facts of what `path` names, a link followed to its target. Nothing is
// opened, so a FIFO or a device is described without blocking. A dangling link
// fails with the system's "no such file" error.
Result<FileFacts> file_facts(const std::filesystem::path& path);

// Whether the file system of the file open as `fd` keeps a removed file that
// is still open as a hidden entry of its folder until it is closed
// (".fuse_hidden…" on FUSE, ".nfs…" on NFS). There the program closes a file
// of its own before it removes the file's name, so that no such entry is left
// where its listings judge names. False where the system cannot tell.
bool removal_lingers_while_open(int fd);

// removal_lingers_while_open for the file system that holds `path` (a link
// followed). False where the system cannot tell.
bool removal_lingers_at(const std::filesystem::path& path);

// Whether `name` has the shape of the hidden entry such a file system gives a
// removed file that is still open: ".fuse_hidden" and 16 lower-case
// hexadecimal digits (FUSE), ".nfs" and 24 (NFS). Nobody's file to keep or
// move: it goes by itself once the file is closed, and a move or a removal
// meanwhile only gives the file another such name.
bool names_a_removed_open_file(std::string_view name);

// How many entries below the folder `folder` (to any depth, links not
// followed) have that shape, when nothing else is there but folders: nothing
// anyone keeps. None when anything else is there (a link included) or the
// folder cannot be listed.
std::optional<std::size_t> count_only_removed_open_files(const std::filesystem::path& folder);

// Where the file system of the folder `dir` makes such names, unlinks once
// each regular file of `dir` named so (never following a link): one that
// nobody has open any more (its FUSE session ended while it was open, or it
// was saved under such a name) goes; one still open only takes another such
// name, which the caller passes over. Failures are ignored.
void remove_removed_open_files_once(const std::filesystem::path& dir);

// Moves the modification time of the regular file at `path` (never followed)
// on, so that it is no longer the very file it was, time included: to now, or
// 2 s past its time where the clock has not passed it on its file system's
// scale (FAT counts in 2 s). A file that cannot be changed is left as it is.
void move_modification_time_on(const std::filesystem::path& path);

}  // namespace tallowick
