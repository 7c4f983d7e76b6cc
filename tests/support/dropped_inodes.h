// Making the kernel forget what it caches of files, for tests of file systems
// that make inode numbers up as they load a file (exFAT and FAT through FUSE):
// once forgotten, the same unchanged file comes back with another number.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/eventually.h"

namespace tallowick::testing {

inline constexpr const char* kDropCaches = "/proc/sys/vm/drop_caches";

// Why the kernel's caches cannot be dropped here (nullopt where they can):
// only root may write to /proc/sys/vm/drop_caches.
inline std::optional<std::string> cannot_drop_kernel_caches() {
  if (::access(kDropCaches, W_OK) != 0) {
    return std::string("the kernel's caches cannot be dropped here: ") + kDropCaches + ": " +
           std::strerror(errno) + " (only root may write it)";
  }
  return std::nullopt;
}

// The inode number `path` has now (following links); 0 when it cannot be read.
inline ino_t inode_number(const std::filesystem::path& path) {
  struct stat facts {};
  return ::stat(path.c_str(), &facts) == 0 ? facts.st_ino : 0;
}

// Drops the kernel's cached inodes and names until `path` (no longer open
// anywhere) comes back with another inode number; false when it never does
// (the file system keeps its numbers) by the suite's event limit.
inline bool renumber_by_dropping_caches(const std::filesystem::path& path) {
  const ino_t before = inode_number(path);
  if (before == 0) return false;
  return eventually([&] {
    ::sync();
    std::ofstream(kDropCaches) << "2\n";
    const ino_t now = inode_number(path);
    return now != 0 && now != before;
  });
}

}  // namespace tallowick::testing
