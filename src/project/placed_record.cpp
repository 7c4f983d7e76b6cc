/*
 * Keeps a line-per-file text record of files placed in a project, and uses records left behind to
 * remove files that no manifest mentions. PlacedRecord builds the lines in memory and rewrites the
 * record beside a lock file on each add or intend; forget deletes it. The cleanup goes the other
 * way: it scans the project folder for records whose lock is gone, parses them back into
 * RecordedFile entries, and removes a file only if its identity still matches and the manifest
 * does not name it. Two kinds of record go through this, those of holders and those of terminal UI
 * sessions, and both passes run under the manifest lock.
 */
#include "project/placed_record.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/advisory_lock.h"
#include "platform/atomic_write.h"
#include "platform/file_io.h"
#include "platform/lock_file.h"
#include "platform/no_follow_folder.h"
#include "platform/placed_file.h"
#include "project/discovery.h"
#include "project/manifest.h"

namespace tallowick {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHolderPrefix = ".tallowick-hold-";
constexpr std::string_view kLockSuffix = ".lock";
constexpr std::string_view kRecordSuffix = ".placed";
// Far more than a record of any import's frames takes.
constexpr uint64_t kMaxRecordBytes = 64ull << 20;

// Hex keeps spaces and newlines in a path from being taken for field or line separators: "a b"
// becomes "612062". The unsigned char matters, since a negative char would format with a minus
// sign.
std::string hex_of(std::string_view text) {
  std::string hex;
  hex.reserve(text.size() * 2);
  for (unsigned char c : text) hex += fmt::format("{:02x}", c);
  return hex;
}

// Reverses hex_of. Empty or odd-length text is refused, so a line without a path names no file.
std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
  std::string text;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    // Both digits must be consumed: "4g" parses as 4 but stops after one character, and is refused
    // here.
    if (ec != std::errc() || end != hex.data() + i + 2) return std::nullopt;
    text += static_cast<char>(value);
  }
  return text;
}

template <class T>
bool parse_number(std::string_view text, T& value, int base = 10) {
  // The number must fill the whole field, so "12x" fails instead of passing as 12. A value too
  // large for T fails through ec.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::optional<RecordedFile> parse_line(std::string_view line) {
  std::vector<std::string_view> fields;
  while (!line.empty()) {
    const std::size_t space = line.find(' ');
    fields.push_back(line.substr(0, space));
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
  }
  // Checked before any indexing below. Two spaces in a row make an empty field, which counts here
  // but then fails to parse as hex or as a number.
  if (fields.size() != 7) return std::nullopt;
  RecordedFile file;
  std::optional<std::string> relative = from_hex(fields[0]);
  if (!relative) return std::nullopt;
  file.relative = std::move(*relative);
  FileIdentity& id = file.identity;
  if (!parse_number(fields[1], id.size_bytes) || !parse_number(fields[2], id.modified_seconds) ||
      !parse_number(fields[3], id.modified_nanos) || !parse_number(fields[4], id.device) ||
      !parse_number(fields[5], id.inode)) {
    return std::nullopt;
  }
  // A "-" stands for a file recorded without a content hash, which is_recorded_file then compares
  // by device and inode.
  if (fields[6] != "-") {
    uint64_t hash = 0;
    if (!parse_number(fields[6], hash, 16)) return std::nullopt;
    file.content_hash = hash;
  }
  return file;
}

// Whether the manifest records the picture `key` (relative to its images
// folder) in any way.
bool recorded_in(const Manifest& manifest, const std::string& key) {
  // Keys are compared as exact strings, so the caller must pass them '/' separated and relative to
  // the images folder, as key_of returns them.
  return manifest.threshold_overrides.contains(key) || manifest.invert_overrides.contains(key) ||
         manifest.compositions.contains(key) ||
         std::ranges::any_of(manifest.animations, [&](const AnimationDef& animation) {
           return std::ranges::find(animation.frames, key) != animation.frames.end();
         });
}

// The key of the file `relative` (below the project folder) in the images
// folder `input_dir`; none when it lies elsewhere.
std::optional<std::string> key_of(const std::string& relative, const std::string& input_dir) {
  // With input_dir "images", "images/a/b.png" gives "a/b.png", while "other/x.png" gives
  // "../other/x.png" and is turned away by the ".." test. The folder itself gives ".", which is no
  // picture either.
  const fs::path key = fs::path(relative).lexically_relative(fs::path(input_dir).lexically_normal());
  if (key.empty() || *key.begin() == ".." || *key.begin() == ".") return std::nullopt;
  return key.generic_string();
}

// The records in `home` whose writers' lock files are gone.
std::vector<fs::path> records_without_writers(const fs::path& home) {
  std::vector<fs::path> records;
  std::error_code ec;
  for (fs::directory_iterator it(home, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kHolderPrefix) || !name.ends_with(kRecordSuffix)) continue;
    std::error_code kind_ec;
    // symlink_status does not follow links, so a symbolic link bearing a record's name is skipped.
    if (!fs::is_regular_file(fs::symlink_status(it->path(), kind_ec))) continue;
    const std::string lock =
        name.substr(0, name.size() - kRecordSuffix.size()) + std::string(kLockSuffix);
    std::error_code lock_ec;
    // Only a definite not_found marks the writer as gone. If the status cannot be read, the type
    // differs and the record is left alone.
    if (fs::symlink_status(home / lock, lock_ec).type() != fs::file_type::not_found) continue;
    records.push_back(it->path());
  }
  // Directory iteration has no set order; sorting makes the order of the take-back repeatable.
  std::ranges::sort(records);
  return records;
}

// Removes the file `file` (below `folder`) while it is still the very file
// recorded; false where the system refused its removal.
bool take_back_file(const fs::path& folder, const RecordedFile& file) {
  Result<PlacedFile> now = identify_placed_file(folder, file.relative);
  // A file that cannot be identified, or no longer matches, counts as dealt with. Returning false
  // here would keep its record around for every later run.
  if (!now || !is_recorded_file(file, *now)) return true;
  return remove_placed_file(*now).has_value();
}

// Takes back what the record `record` lists; true when nothing it lists is
// left to take back (removed, changed, recorded or never there).
bool take_back_recorded(const fs::path& home, const fs::path& record, const Manifest* manifest) {
  const Result<std::string> text = read_file_bytes(record, kMaxRecordBytes);
  if (!text) return false;
  const std::vector<RecordedFile> files = parse_record(*text);
  bool done = true;
  // PlacedRecord appends lines as files are placed, so walking backwards removes the newest first.
  for (auto file = files.rbegin(); file != files.rend(); ++file) {
    if (manifest) {
      // The manifest names pictures relative to its images folder, while the record's paths start
      // at the project folder, hence the conversion. A file outside the images folder has no key
      // and is judged by its identity alone.
      const std::optional<std::string> key = key_of(file->relative, manifest->input_dir);
      if (key && recorded_in(*manifest, *key)) continue;
    }
    // One refused removal does not stop the rest; it only makes the result false, so the caller
    // keeps the record for another try.
    if (!take_back_file(home, *file)) done = false;
  }
  return done;
}

// Takes back the frames the record `record` of a terminal UI session that
// is gone lists (below the images folder `images`), but for those `used`
// (what running sessions hold) names; true as for take_back_recorded.
bool take_back_frames(const fs::path& images, const fs::path& record, const Manifest& manifest,
                      const std::vector<RecordedFile>& used) {
  const Result<std::string> text = read_file_bytes(record, kMaxRecordBytes);
  if (!text) return false;
  const std::vector<RecordedFile> files = parse_record(*text);
  bool done = true;
  for (auto file = files.rbegin(); file != files.rend(); ++file) {
    // Session records already name frames below the images folder, so the name serves as the
    // manifest key without key_of.
    if (recorded_in(manifest, file->relative)) continue;
    // The name alone decides here: a frame that a running session lists stays even if the two
    // records describe its identity differently.
    const bool in_use = std::ranges::any_of(
        used, [&](const RecordedFile& other) { return other.relative == file->relative; });
    if (in_use) continue;
    if (!take_back_file(images, *file)) done = false;
  }
  return done;
}

}  // namespace

fs::path record_beside(const fs::path& lock) {
  std::string name = lock.filename().string();
  // ".tallowick-hold-7.lock" becomes ".tallowick-hold-7.placed". A name without the suffix just
  // gets ".placed" appended.
  if (name.ends_with(kLockSuffix)) name.resize(name.size() - kLockSuffix.size());
  return lock.parent_path() / (name + std::string(kRecordSuffix));
}

std::string record_line(const PlacedFile& placed) {
  const FileIdentity& id = placed.identity;
  // The field order must match parse_line. For "a.png" the line starts with "612e706e67", and the
  // last field is 16 zero-padded hex digits or "-".
  return fmt::format("{} {} {} {} {} {} {}\n", hex_of(placed.relative), id.size_bytes,
                     id.modified_seconds, id.modified_nanos, id.device, id.inode,
                     placed.content_hash ? fmt::format("{:016x}", *placed.content_hash) : "-");
}

std::vector<RecordedFile> parse_record(std::string_view text) {
  std::vector<RecordedFile> files;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) break;  // a line cut short names nothing whole
    // A line that does not parse is skipped, and the lines after it are still read.
    if (std::optional<RecordedFile> file = parse_line(text.substr(0, end))) {
      files.push_back(std::move(*file));
    }
    text.remove_prefix(end + 1);
  }
  return files;
}

bool is_recorded_file(const RecordedFile& recorded, const PlacedFile& now) {
  const FileIdentity& a = recorded.identity;
  const FileIdentity& b = now.identity;
  if (a.size_bytes != b.size_bytes || a.modified_seconds != b.modified_seconds ||
      a.modified_nanos != b.modified_nanos) {
    return false;
  }
  // As soon as either side has a hash, the hashes decide. If only one has it, the optionals differ
  // and the file does not match; there is no falling back to inode numbers.
  if (recorded.content_hash || now.content_hash) return recorded.content_hash == now.content_hash;
  return a.device == b.device && a.inode == b.inode;
}

PlacedRecord::~PlacedRecord() { forget(); }

// std::exchange leaves the source with an empty path, which its destructor's forget needs: a
// leftover path there would delete the record now owned by this object.
PlacedRecord::PlacedRecord(PlacedRecord&& other) noexcept
    : path_(std::exchange(other.path_, {})), lines_(std::exchange(other.lines_, {})) {}

PlacedRecord& PlacedRecord::operator=(PlacedRecord&& other) noexcept {
  if (this != &other) {
    // The record this object held so far is deleted from disk before its path is overwritten, as
    // nothing would remember it afterwards.
    forget();
    path_ = std::exchange(other.path_, {});
    lines_ = std::exchange(other.lines_, {});
  }
  return *this;
}

Status PlacedRecord::add(const fs::path& home, const fs::path& lock, const std::string& relative) {
  const PlacedFile placed = TRY(identify_placed_file(home, relative));
  // Appended only after the file was identified, so a failed identification leaves the earlier
  // lines as they were.
  lines_ += record_line(placed);
  return write(lock, lines_);
}

Status PlacedRecord::intend(const fs::path& home, const fs::path& lock,
                            const std::string& relative, int fd) {
  const PlacedFile placing = TRY(identify_file_to_place(home, relative, fd));
  // lines_ itself stays unchanged. With "a" added, intending "b" writes both to disk, and the
  // following add of "b" replaces the intended line instead of doubling it.
  return write(lock, lines_ + record_line(placing));
}

Status PlacedRecord::write(const fs::path& lock, const std::string& lines) {
  const fs::path record = record_beside(lock);
  if (!path_.empty() && path_ != record) {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  // Set before the write, so that forget also clears this path after a write that failed.
  path_ = record;
  return write_file_atomically(record, lines);
}

void PlacedRecord::forget() {
  lines_.clear();
  if (path_.empty()) return;
  std::error_code ignored;
  // The exchange empties path_, so a second forget, such as the destructor's, returns early and
  // removes nothing.
  fs::remove(std::exchange(path_, {}), ignored);
}

std::vector<RecordedFile> frames_used_by_sessions(const fs::path& home, std::string_view own_lock,
                                                  std::vector<fs::path>* gone) {
  std::vector<RecordedFile> used;
  std::error_code ec;
  for (fs::directory_iterator it(home, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kFrameUsesPrefix) || !name.ends_with(kFrameUsesRecordSuffix)) continue;
    const std::string lock = name.substr(0, name.size() - kFrameUsesRecordSuffix.size()) +
                             std::string(kFrameUsesLockSuffix);
    if (lock == own_lock) continue;
    std::error_code lock_ec;
    // The takeover is tried only when something still stands at the lock's name. If that attempt
    // fails, value_or(false) treats the session as running, which keeps its frames.
    const bool ended =
        fs::symlink_status(home / lock, lock_ec).type() == fs::file_type::not_found ||
        take_over_stale_lock(home / lock).value_or(false);
    if (ended) {
      if (gone) gone->push_back(it->path());
      continue;
    }
    const Result<std::string> text = read_file_bytes(it->path(), kMaxRecordBytes);
    if (!text) continue;
    std::ranges::move(parse_record(*text), std::back_inserter(used));
  }
  if (gone) std::ranges::sort(*gone);
  return used;
}

void take_back_placed_by_gone_writers(const NoFollowFolder& folder) {
  const fs::path home = folder.reach();
  const std::vector<fs::path> records = records_without_writers(home);
  std::vector<fs::path> sessions_gone;
  (void)frames_used_by_sessions(home, {}, &sessions_gone);
  if (records.empty() && sessions_gone.empty()) return;
  const fs::path manifest_path = home / kManifestFileName;
  // Taken before the manifest is loaded and held until return, so the removals below rest on a
  // manifest that no other holder of this lock changes meanwhile.
  Result<std::optional<AdvisoryLock>> lock =
      AdvisoryLock::try_acquire(manifest_lock_path(manifest_path), "manifest");
  if (!lock || !*lock) return;
  std::optional<Manifest> manifest;
  std::error_code ec;
  // Without a manifest file, manifest stays empty and the writers' records are still worked
  // through, by file identity alone.
  if (fs::symlink_status(manifest_path, ec).type() != fs::file_type::not_found) {
    Result<Manifest> loaded = load_manifest(manifest_path);
    // One that does not read says nothing of what it records: all stays.
    if (!loaded) return;
    manifest = std::move(*loaded);
  }
  for (const fs::path& record : records) {
    // The record goes only when all it lists is settled; otherwise it stays and the next call
    // tries again.
    if (!take_back_recorded(home, record, manifest ? &*manifest : nullptr)) continue;
    std::error_code ignored;
    fs::remove(record, ignored);
  }
  // A session's frames lie in the images folder its manifest names: with no
  // manifest, none is known, and the records stay.
  if (!manifest) return;
  // Read again under the manifest's lock, which a session's take-back holds
  // too: a frame a running session holds now stays.
  sessions_gone.clear();
  // The scan appends to the list it is given, so without the clear above, records found by the
  // first scan would be listed twice.
  const std::vector<RecordedFile> used = frames_used_by_sessions(home, {}, &sessions_gone);
  const fs::path images = (home / manifest->input_dir).lexically_normal();
  for (const fs::path& record : sessions_gone) {
    if (!take_back_frames(images, record, *manifest, used)) continue;
    std::error_code ignored;
    fs::remove(record, ignored);
  }
}

}  // namespace tallowick
