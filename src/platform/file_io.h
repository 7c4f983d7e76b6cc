// Whole-file reading and writing shared by every area. Errors carry the
// operating system's text only ("<text> (os error N)") or a short text of our
// own; callers add their context line. Files that replace others go through
// write_file_atomically (platform/atomic_write.h) instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tallowick {

inline constexpr uint64_t kNoFileSizeLimit = std::numeric_limits<uint64_t>::max();
// The most the program reads of a state file it keeps (manifest, glyph lock,
// registry, caches, install records): far above any real one, far below what
// would exhaust memory.
inline constexpr uint64_t kStateFileSizeLimit = uint64_t{64} << 20;

// The whole file's bytes. The file is opened without blocking, so a FIFO or a
// device in a file's place never stalls the program, and read only when the
// opened file is a regular one: a folder fails with the system's "is a
// directory" error, anything else with "not a regular file". A file larger than
// `max_bytes` is refused from its size, before any byte is read, with "file is
// larger than the limit of N bytes" (also when it grows past the limit while
// being read).
Result<std::string> read_file_bytes(const std::filesystem::path& path,
                                    uint64_t max_bytes = kNoFileSizeLimit);
// The same bytes as unsigned octets, for binary decoders.
Result<std::vector<uint8_t>> read_file_byte_vector(const std::filesystem::path& path,
                                                   uint64_t max_bytes = kNoFileSizeLimit);

// The text of the size refusal above.
std::string file_size_limit_message(uint64_t max_bytes);

// Creates a folder only this user may enter (its parent must exist); false
// when something already holds the name.
Result<bool> create_private_dir(const std::filesystem::path& path);

// A file's size and modification time (links followed), as the system keeps
// them, with what tells one version of the file from the next when those two
// agree: its identity (a file replaced by a rename has a new one) and its
// status-change time.
struct FileStamp {
  uint64_t size_bytes = 0;
  int64_t modified_unix_ns = 0;  // negative before 1970
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t changed_unix_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
// nullopt when the file's metadata cannot be read.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// Creates or truncates the file (in place) and writes all bytes.
Status write_whole_file(const std::filesystem::path& path, std::string_view bytes);
Status write_whole_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// A file being written piece by piece at chosen offsets, by several threads at
// once: a large output can then be written as it is made instead of gathered
// in memory first. Created or truncated on opening; pieces may leave gaps
// (they read as zero bytes) and come in any order. Closed by close(), whose
// failure is the file's, or else on destruction.
class PositionalFile {
 public:
  static Result<PositionalFile> create(const std::filesystem::path& path);
  PositionalFile(PositionalFile&& other) noexcept;
  PositionalFile& operator=(PositionalFile&&) = delete;
  PositionalFile(const PositionalFile&) = delete;
  PositionalFile& operator=(const PositionalFile&) = delete;
  ~PositionalFile();

  // Writes all of `bytes` at `offset`. Safe to call from several threads.
  Status write_at(uint64_t offset, std::span<const uint8_t> bytes) const;
  Status close();

 private:
  explicit PositionalFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Writes `bytes` into a file that must not exist yet (exclusive create).
Status write_new_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);
// Copies `source` to the new file `target`, which takes that name only once the
// copy is whole and never replaces anything there; false when something already
// holds the name. The copy's mode (before the umask) is 0644 narrowed to the
// source's, a link's target's for a link, so a copy is never readable by more
// people than its source. A failed copy, or one stopped because the program is
// ending (the shutdown error), leaves nothing; one whose process is killed
// leaves at most an atomic write's temporary file whose lock is free (see
// remove_abandoned_temporary_files).
// `before_naming`, when given, is called with the whole copy's descriptor
// right before each attempt to give it the name `target` (the copy keeps its
// identity and content once named), so that what the copy will be is known
// before its name is taken; its failure ends the copy, which leaves nothing.
using BeforeNaming = std::function<Status(int fd)>;
Result<bool> copy_into_new_file(const std::filesystem::path& source,
                                const std::filesystem::path& target,
                                const BeforeNaming& before_naming = {});
// Takes from the regular file `path` (a link there is left alone) every
// permission that `limit` (a link's target) lacks, so a file made from another
// is readable by no more people than it. Failures leave `path` as it is.
void narrow_permissions_to(const std::filesystem::path& path,
                           const std::filesystem::path& limit);

}  // namespace tallowick
