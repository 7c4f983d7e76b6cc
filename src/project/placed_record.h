// What a writer holding a project has placed in it and not yet recorded in
// its manifest, kept on disk beside the writer's lock file of the hold (see
// project_hold.h), so that a writer killed between placing its pictures or
// frames and saving the manifest that records them leaves nothing that no one
// knows of: the next process to hold the project takes those files back.
//
// The record of the writer whose lock file is <name>.lock is <name>.placed in
// the project folder, one line per file placed: its path below the project
// folder (hex), then what tells the very file placed from any other that later
// takes its name (size, modification time, device and inode number, and where
// the file system makes inode numbers up, a hash of its content instead of
// them). It is written whole (an atomic write) before each file takes its
// name, naming the file there as it will be once named, then after it is
// placed, and
// removed once the manifest recording the files is saved, once the files are
// taken back, and when the hold ends (a failure that keeps what it placed says
// so). A record left without its lock file is a writer's that is gone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/placed_file.h"

namespace tallowick {

class NoFollowFolder;

// The record beside the writer's lock file `lock` (its name with .placed for
// .lock).
std::filesystem::path record_beside(const std::filesystem::path& lock);

// One file of a record of placed files: its path below the folder the record
// speaks of ('/' separated) and what tells the very file placed.
struct RecordedFile {
  std::string relative;
  FileIdentity identity;
  std::optional<uint64_t> content_hash;
};

// The line of a record that names `placed` (its relative name and identity).
std::string record_line(const PlacedFile& placed);
// The files the lines of `text` name; a line that does not read (one cut
// short) names none.
std::vector<RecordedFile> parse_record(std::string_view text);
// Whether `now` (as identify_placed_file gives it) is the very file `recorded`
// names: by its device and inode number where the file system keeps them,
// else by its content's hash; its size and time alike either way.
bool is_recorded_file(const RecordedFile& recorded, const PlacedFile& now);

// A writer's record of the files it placed (see above), removed when it goes.
class PlacedRecord {
 public:
  PlacedRecord() = default;
  ~PlacedRecord();
  PlacedRecord(PlacedRecord&& other) noexcept;
  PlacedRecord& operator=(PlacedRecord&& other) noexcept;
  PlacedRecord(const PlacedRecord&) = delete;
  PlacedRecord& operator=(const PlacedRecord&) = delete;

  // Adds the regular file `relative` ('/' separated, below the project folder
  // reached as `home`) as it is now, and writes the record whole beside the
  // writer's lock file `lock` (a record kept beside an earlier lock file of
  // the same writer moves to the new one). Fails where the file cannot be
  // read or the record cannot be written.
  Status add(const std::filesystem::path& home, const std::filesystem::path& lock,
             const std::string& relative);
  // The regular file open as `fd` is about to take the name `relative` (as
  // for add): the record is written whole with it named there as it will be
  // once named, before the name is taken. The line stands until the next
  // add or intend writes the record again.
  Status intend(const std::filesystem::path& home, const std::filesystem::path& lock,
                const std::string& relative, int fd);
  // The files are the project's now, or gone: the record goes.
  void forget();

 private:
  // Writes `lines` whole beside `lock`.
  Status write(const std::filesystem::path& lock, const std::string& lines);

  std::filesystem::path path_;
  std::string lines_;
};

// The terminal UI's record of the pictures a session's creation workflow
// holds: ".tallowick-frames-<pid>-<n>.uses" beside that session's lock file
// ".tallowick-frames-<pid>-<n>.lock", lines as record_line writes them, names
// below the images folder.
inline constexpr std::string_view kFrameUsesPrefix = ".tallowick-frames-";
inline constexpr std::string_view kFrameUsesLockSuffix = ".lock";
inline constexpr std::string_view kFrameUsesRecordSuffix = ".uses";

// The pictures the records of the sessions' workflows in the project folder
// reached as `home` name, each as that session knows it, but for the record
// of the lock file named `own_lock`. A session whose lock file is gone, or
// is taken over as one whose holder is gone, holds nothing: its record is
// listed in `gone` when given (left for take_back_placed_by_gone_writers).
std::vector<RecordedFile> frames_used_by_sessions(
    const std::filesystem::path& home, std::string_view own_lock,
    std::vector<std::filesystem::path>* gone = nullptr);

// Takes back, in the project folder `folder`, what the writers whose records
// stand there without their lock files placed and never recorded: each file
// only while it is still the very file placed and the project's manifest
// holds no record of it (no threshold or invert override, grid layout or
// animation names it), the newest first; then the record goes. The same for
// the frames the records of terminal UI sessions that are gone name (see
// kFrameUsesPrefix), in the manifest's images folder, but for those a
// session still running holds. Done under the manifest's lock, taken
// without waiting: while another process holds it, or where the manifest
// does not read, nothing is touched and the records stay for a later holder.
// Failures to remove leave the record too.
void take_back_placed_by_gone_writers(const NoFollowFolder& folder);

}  // namespace tallowick
