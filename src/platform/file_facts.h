// What one stat of a path tells: its kind, size and modification time, read in
// a single system call so that a walk over many files stays cheap.
#pragma once

#include <cstdint>
#include <filesystem>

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

}  // namespace tallowick
