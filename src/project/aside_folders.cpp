#include "project/aside_folders.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/text.h"
#include "platform/advisory_lock.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/file_facts.h"
#include "platform/folder_files.h"
#include "platform/leftovers.h"
#include "platform/no_replace_rename.h"
#include "platform/owned_folder.h"
#include "platform/process.h"
#include "platform/shutdown.h"

namespace tallowick {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCreatingMark = ".tallowick-creating-";
constexpr std::string_view kDeletingMark = ".tallowick-deleting-";
// The deleting name of a project whose name is too long to show whole.
constexpr std::string_view kDeletingCutMark = ".tallowick-deleting-cut-";
// The longest project name a deleting name shows whole: with its mark, the
// process id, a clock reading and the attempt, it stays within the 255 bytes
// a file name may take.
constexpr std::size_t kWholeDeletingNameBytes = 200;

// Enough tries for names that clash only when two makers draw the same clock
// reading.
constexpr int kNameAttempts = 100;

// How many restored names are tried beside a folder put back.
constexpr int kRestoredNameAttempts = 10000;

// The first line of a deletion's record, which says how the rest reads.
constexpr std::string_view kRecordHeading = "tallowick-deletion 1";
// A record is a few hundred bytes at most; more is none of ours.
constexpr std::size_t kLongestRecord = 4096;

// The folder that holds `entry` ("." for a bare name).
fs::path parent_of(const fs::path& entry) {
  return entry.has_parent_path() ? entry.parent_path() : fs::path(".");
}

// The project's name as an aside name shows it: at most 64 bytes, cut before
// a UTF-8 continuation byte, so that the aside name stays within the length
// the system allows for any project name it does.
std::string_view shown_name(std::string_view name) { return utf8_head(name, 64); }

// The aside name of the kind `mark` for the folder `entry`, unique by the
// clock and `attempt`.
fs::path aside_path(const fs::path& entry, std::string_view mark, int attempt) {
  const std::string name = entry.filename().string();
  return parent_of(entry) / fmt::format(".{}{}{}-{}-{}", shown_name(name), mark,
                                        current_process_id(), unix_nanos(), attempt);
}

// The deleting name for the folder `entry`: its whole name where that fits.
fs::path deleting_path(const fs::path& entry, int attempt) {
  const std::string name = entry.filename().string();
  if (name.size() > kWholeDeletingNameBytes) return aside_path(entry, kDeletingCutMark, attempt);
  return parent_of(entry) / fmt::format(".{}{}{}-{}-{}", name, kDeletingMark, current_process_id(),
                                        unix_nanos(), attempt);
}

// The project's name a deleting name shows, and whether it is only its start.
struct ShownName {
  std::string_view name;
  bool cut = false;
};

// What a deleting name shows, or none when `name` is not that of a folder
// moved aside for deletion.
std::optional<ShownName> deleting_name_shows(std::string_view name) {
  if (!name.starts_with('.')) return std::nullopt;
  for (const auto& [mark, cut] : {std::pair{kDeletingCutMark, true}, {kDeletingMark, false}}) {
    const std::size_t at = name.rfind(mark);
    if (at == std::string_view::npos || at < 2 ||
        !number_before_dash(name.substr(at + mark.size()))) {
      continue;
    }
    return ShownName{name.substr(1, at - 1), cut};
  }
  return std::nullopt;
}

std::string hex_of(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) out += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return out;
}

std::optional<std::string> bytes_of_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]);
    const int low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

// What a record says.
struct RecordLines {
  std::string name;
  std::string aside;
  std::string process_namespace;
};

// The record's text read back, or none when it is not one this program wrote.
std::optional<RecordLines> parse_deletion_record(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (lines.size() != 4 || lines[0] != kRecordHeading) return std::nullopt;
  std::vector<std::string> fields;
  for (const auto& [line, key] : {std::pair{lines[1], std::string_view("name ")},
                                  {lines[2], std::string_view("aside ")},
                                  {lines[3], std::string_view("namespace ")}}) {
    if (!line.starts_with(key)) return std::nullopt;
    std::optional<std::string> bytes = bytes_of_hex(line.substr(key.size()));
    if (!bytes) return std::nullopt;
    fields.push_back(std::move(*bytes));
  }
  return RecordLines{std::move(fields[0]), std::move(fields[1]), std::move(fields[2])};
}

// The record in the folder open as `folder`, opened without following a link
// and without blocking on a FIFO: none when there is no regular file of that
// name with a single link (a hard link to a file elsewhere is a user's own).
std::optional<ReadFile> open_deletion_record(const NoFollowFolder& folder) {
  return read_lone_file(folder, kDeletionRecordName, kLongestRecord);
}

std::optional<RecordLines> read_deletion_record(const NoFollowFolder& folder) {
  const std::optional<ReadFile> found = open_deletion_record(folder);
  if (!found) return std::nullopt;
  return parse_deletion_record(found->text);
}

// Whether the folder open as `folder`, under the deleting name `name`, holds
// the record its deletion wrote.
bool holds_own_record(const NoFollowFolder& folder, std::string_view name) {
  const auto record = read_deletion_record(folder);
  return record && record->aside == name;
}

// Whether the folder open as `folder` holds nothing but its deletion's record
// (or nothing at all). False where it cannot be listed.
bool holds_only_its_record(const NoFollowFolder& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder.reach(), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().filename() != kDeletionRecordName) return false;
  }
  return !ec;
}

// remove_removed_open_files_once for `dir` and every folder below it.
void remove_removed_open_files_below(const fs::path& dir) {
  remove_removed_open_files_once(dir);
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code kind;
    if (it->is_directory(kind) && !it->is_symlink(kind)) {
      remove_removed_open_files_once(it->path());
    }
  }
}

// What a sweep does with a folder under a deleting name, claimed abandoned:
// removes it when it is its deletion's own or holds nothing anyone keeps;
// otherwise puts it back at the name it shows, or beside it
// (put_back_from_deletion); at a restored name only when the name shows only
// the start of the project's. Failures leave it for a later sweep.
void sweep_deleting_folder(NoFollowFolder claimed, const ShownName& shown) {
  const fs::path path = claimed.path();
  const std::string name = path.filename().string();
  if (holds_own_record(claimed, name)) {
    (void)remove_folder_moved_for_deletion(claimed, path);
    return;
  }
  if (count_only_removed_open_files(claimed.reach())) {
    (void)remove_owned_folder(std::move(claimed), OnStop::Fail);
    return;
  }
  const fs::path entry = parent_of(path) / fs::path(std::string(shown.name));
  (void)put_back_from_deletion(path, entry, shown.cut);
}

// Whether the deletion that made the record open at `fd` (read as `record`)
// no longer runs: it holds the record's kernel lock until its move, so a free
// lock tells, but only for a record it has written (it makes the record just
// before it locks it); where the file system takes no kernel lock, a record
// that says this process namespace and whose maker runs no more here tells at
// once. Else the record's age: a deletion in another namespace has an id that
// tells nothing here. `path` is where the record is, for systems that read its
// time by path.
bool deletion_ended(int fd, const std::optional<RecordLines>& record, const fs::path& path) {
  const LockAttempt attempt = try_advisory_lock(fd);
  if (attempt == LockAttempt::HeldByAnother) return false;
  if (attempt == LockAttempt::Taken && record) return true;
  if (record && record->process_namespace == process_namespace()) {
    const std::optional<uint64_t> maker = aside_folder_owner(record->aside);
    if (maker && *maker != current_process_id() && !process_exists(*maker)) return true;
  }
  return past_leftover_age(fd, path);
}

// Clears, from the folders at names of their own in `parent`, a record that
// a deletion made and then never moved its folder for: ended right after
// making it (killed, the machine gone), whether it had written it or not.
void clear_records_left_behind(const fs::path& parent) {
  std::error_code ec;
  fs::directory_iterator it(parent, ec);
  for (; !ec && it != fs::directory_iterator() && !shutdown_requested(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code kind_ec;
    if (name.starts_with('.') || !it->is_directory(kind_ec) || it->is_symlink(kind_ec)) continue;
    (void)settle_deletion_record(it->path());
  }
}

}  // namespace

RecordEntry settle_deletion_record(const fs::path& folder) {
  Result<NoFollowFolder> held = NoFollowFolder::open_existing(folder);
  if (!held) return RecordEntry::None;
  return settle_deletion_record(*held);
}

RecordEntry settle_deletion_record(const NoFollowFolder& held) {
  if (!entry_id(held, kDeletionRecordName)) return RecordEntry::None;
  std::optional<ReadFile> found = open_deletion_record(held);
  if (!found) return RecordEntry::Users;
  const std::optional<RecordLines> record = parse_deletion_record(found->text);
  if (!deletion_ended(found->fd.get(), record, held.reach() / kDeletionRecordName)) {
    return record ? RecordEntry::Running : RecordEntry::Users;
  }
  // Removed only while the name still leads to the record judged; closed
  // first where a removed file still open would stay as a hidden entry.
  const std::optional<FileId> judged = open_file_id(found->fd.get());
  if (!judged || entry_id(held, kDeletionRecordName) != judged) return RecordEntry::Users;
  if (removal_lingers_while_open(found->fd.get())) found->fd.reset();
  if (!remove_file_if_still(held, kDeletionRecordName, *judged)) return RecordEntry::Users;
  return RecordEntry::None;
}

std::optional<uint64_t> aside_folder_owner(std::string_view name) {
  if (!name.starts_with('.')) return std::nullopt;
  for (const std::string_view mark : {kCreatingMark, kDeletingMark, kDeletingCutMark}) {
    const std::size_t at = name.rfind(mark);
    // A project name comes between the leading dot and the mark.
    if (at == std::string_view::npos || at < 2) continue;
    if (std::optional<uint64_t> pid = number_before_dash(name.substr(at + mark.size()))) {
      return pid;
    }
  }
  return std::nullopt;
}

bool names_a_deleting_folder(std::string_view name) {
  if (!name.starts_with('.')) return false;
  for (const std::string_view mark : {kDeletingMark, kDeletingCutMark}) {
    const std::size_t at = name.rfind(mark);
    if (at != std::string_view::npos && at >= 2 &&
        number_before_dash(name.substr(at + mark.size()))) {
      return true;
    }
  }
  return false;
}

namespace {

// A deleting folder's maker is judged by the id in its name only where the
// record in it is its own and says the deletion ran in this process
// namespace: an id from another namespace tells nothing here, and a folder
// without its own record (another project moved in its place) tells no
// namespace. Nor does the id of one that holds nothing but folders and what
// a file system keeps of removed files still open (its deletion done, or
// ending), whose maker may have run anywhere. Those are judged by their
// lock, else by their age.
std::optional<uint64_t> aside_folder_maker(const NoFollowFolder& folder,
                                           std::optional<uint64_t> named) {
  const std::string name = folder.path().filename().string();
  if (!deleting_name_shows(name)) return named;
  const auto record = read_deletion_record(folder);
  if (!record || record->aside != name) {
    // No record of its own: where its lock can be tried, the lock, then the
    // id and the age decide as for any leftover; where it cannot, the age.
    if (try_advisory_lock(folder.descriptor()) == LockAttempt::Unsupported) return std::nullopt;
    return named;
  }
  if (record->process_namespace.empty() || record->process_namespace != process_namespace()) {
    return std::nullopt;
  }
  if (count_only_removed_open_files(folder.reach())) return std::nullopt;
  return named;
}

// A deleting folder with its own record is judged by what the record tells
// of its deletion: the process its name carries, in the namespace the record
// names (seen from here where that namespace, or one above it, shows here),
// and the folder's kernel lock where the deletion recorded that it held it
// and through which view. Failing both, its age. None for any other folder.
std::optional<MakerRecord> aside_folder_record(const NoFollowFolder& folder,
                                               std::optional<uint64_t> named) {
  const std::string name = folder.path().filename().string();
  if (!named || !deleting_name_shows(name)) return std::nullopt;
  const std::optional<ReadFile> found = open_deletion_record(folder);
  if (!found) return std::nullopt;
  const std::optional<RecordLines> lines = parse_deletion_record(found->text);
  if (!lines || lines->aside != name || lines->process_namespace.empty()) return std::nullopt;
  const MakerRecord kept = recorded_maker(found->fd.get());
  MakerRecord record;
  record.id = named;
  record.name_space = lines->process_namespace;
  if (kept.name_space == lines->process_namespace) record.above = kept.above;
  record.kernel_lock_device = kept.kernel_lock_device;
  return record;
}

// Whether anything below `dir` (links not followed) has the name a file
// system gives a removed file that is still open.
bool holds_removed_open_files(const fs::path& dir) {
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (names_a_removed_open_file(it->path().filename().string())) return true;
  }
  return false;
}

}  // namespace

void remove_abandoned_aside_folders(const fs::path& parent) {
  LeftoverFolders aside;
  aside.names = [](std::string_view name) -> std::optional<LeftoverName> {
    const std::optional<uint64_t> maker = aside_folder_owner(name);
    if (!maker) return std::nullopt;
    return LeftoverName{maker};
  };
  aside.maker = aside_folder_maker;
  aside.record = aside_folder_record;
  aside.remove = [](NoFollowFolder claimed) {
    const std::string name = claimed.path().filename().string();
    if (const std::optional<ShownName> shown = deleting_name_shows(name)) {
      sweep_deleting_folder(std::move(claimed), *shown);
      return;
    }
    (void)remove_owned_folder(std::move(claimed), OnStop::Fail);
  };
  remove_abandoned_folders(parent, aside);
  clear_records_left_behind(parent);
}

std::vector<DeletionRemains> deletion_remains_in(const fs::path& parent) {
  std::vector<DeletionRemains> found;
  std::vector<std::string> names;
  std::error_code listed;
  fs::directory_iterator it(parent.empty() ? fs::path(".") : parent, listed);
  for (; !listed && it != fs::directory_iterator(); it.increment(listed)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (!names_a_deleting_folder(name)) continue;
    const fs::path path = parent / name;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(path, ec))) continue;
    Result<NoFollowFolder> folder = NoFollowFolder::open_existing(path);
    if (!folder) continue;
    const std::optional<uint64_t> named = aside_folder_owner(name);
    std::optional<MakerRecord> record = aside_folder_record(*folder, named);
    const bool abandoned =
        record
            ? leftover_is_abandoned(folder->descriptor(), path, record->id, std::move(*record))
            : leftover_is_abandoned(folder->descriptor(), path, aside_folder_maker(*folder, named));
    RemainsState state = RemainsState::MayRun;
    if (abandoned) {
      state = holds_removed_open_files(folder->reach()) ? RemainsState::FilesOpen
                                                        : RemainsState::Abandoned;
    }
    found.push_back({path, state});
  }
  return found;
}

Result<FolderInTheMaking> FolderInTheMaking::make(const fs::path& entry) {
  remove_abandoned_aside_folders(parent_of(entry));
  for (int attempt = 0;; ++attempt) {
    const fs::path path = aside_path(entry, kCreatingMark, attempt);
    std::error_code ec;
    if (fs::create_directory(path, ec)) {
      Result<std::optional<NoFollowFolder>> held = hold_owned_folder(path);
      if (held && *held) return FolderInTheMaking(entry, std::move(**held));
      // Not held, the folder goes: a failure ends the creation, and a lock
      // held by another process judging the new folder at this moment means
      // that process leaves it there (this creation runs), so another is made.
      std::error_code ignored;
      fs::remove(path, ignored);
      if (!held) return fail(std::move(held).error());
      continue;
    }
    if (ec || attempt >= kNameAttempts) {
      if (!ec) ec = std::make_error_code(std::errc::file_exists);
      return fail(os_error(ec));
    }
  }
}

FolderInTheMaking::FolderInTheMaking(FolderInTheMaking&& other) noexcept
    : entry_(std::move(other.entry_)), folder_(std::exchange(other.folder_, std::nullopt)) {}

FolderInTheMaking::~FolderInTheMaking() {
  if (folder_) (void)remove_owned_folder(std::move(*folder_));
}

Status FolderInTheMaking::move_into_place() {
  TRY(rename_no_replace(folder_->path(), entry_));
  // In place, the folder is the project's: its lock goes with this hold.
  folder_.reset();
  return {};
}

Result<fs::path> move_aside_for_deletion(const fs::path& entry) {
  // Aside, the folder is a leftover should this process die: its age starts
  // now, not at the project's last change. A failure leaves its maker's id
  // alone to keep it from sweeps meanwhile.
  (void)restart_leftover_age(entry);
  for (int attempt = 0;; ++attempt) {
    const fs::path aside = deleting_path(entry, attempt);
    Status moved = rename_no_replace(entry, aside);
    if (moved) return aside;
    std::error_code ec;
    if (attempt >= kNameAttempts || !fs::exists(fs::symlink_status(aside, ec))) {
      return fail(std::move(moved).error());
    }
  }
}

Result<fs::path> move_aside_for_deletion(const fs::path& entry, const DeletionRecord& record,
                                         const std::function<Status()>& before_move) {
  const std::string name = entry.filename().string();
  for (int attempt = 0;; ++attempt) {
    const fs::path aside = deleting_path(entry, attempt);
    TRY(record.write(name, aside.filename().string()));
    TRY(before_move());
    // Aside, the folder is a leftover should this process die: its age
    // starts now, not at the project's last change.
    if (attempt == 0) (void)restart_leftover_age(entry);
    Status moved = rename_no_replace(entry, aside);
    if (moved) return aside;
    std::error_code ec;
    if (attempt >= kNameAttempts || !fs::exists(fs::symlink_status(aside, ec))) {
      return fail(std::move(moved).error());
    }
  }
}

std::string DeletionRecord::text(std::string_view name, std::string_view aside,
                                 std::string_view process_namespace) {
  return fmt::format("{}\nname {}\naside {}\nnamespace {}\n", kRecordHeading, hex_of(name),
                     hex_of(aside), hex_of(process_namespace));
}

Result<std::optional<DeletionRecord>> DeletionRecord::make(const NoFollowFolder& held) {
  std::optional<NewFile> made = TRY(make_new_file(held, kDeletionRecordName, 0644));
  if (!made) return std::optional<DeletionRecord>();
  // Locked before it is written: a judge that finds it free and written
  // knows its deletion ended.
  (void)try_advisory_lock(made->fd.get());
  // Its maker recorded, and, where this deletion holds the folder's kernel
  // lock through the folder open here, through which view: once moved aside,
  // the folder is judged by that lock, which the deletion keeps until it is
  // done.
  record_maker(made->fd.get());
  record_folder_kernel_lock(made->fd.get(), held.descriptor());
  return std::optional<DeletionRecord>(DeletionRecord(std::move(made->fd), made->id));
}

Status DeletionRecord::write(std::string_view name, std::string_view aside) const {
  return rewrite_open_file(fd_.get(), text(name, aside, process_namespace()));
}

void DeletionRecord::drop(const NoFollowFolder& held) {
  const bool own = id_ && entry_id(held, kDeletionRecordName) == id_;
  // Closed before the removal where a removed file still open would stay as
  // a hidden entry of the folder.
  if (own && removal_lingers_while_open(fd_.get())) close();
  if (own) (void)remove_file_if_still(held, kDeletionRecordName, *id_);
  close();
  id_.reset();
}

void DeletionRecord::close() { fd_.reset(); }

Result<TreeRemoval> remove_folder_moved_for_deletion(const NoFollowFolder& held,
                                                     const fs::path& aside) {
  std::vector<std::string> names = TRY(held.names());
  std::sort(names.begin(), names.end());
  bool lingers = false;
  for (const std::string& name : names) {
    // What a file system keeps of removed files still open is left to the
    // last clearing, which tries it once.
    if (name == kDeletionRecordName) continue;
    if (names_a_removed_open_file(name)) {
      lingers = true;
      continue;
    }
    if (shutdown_requested()) return fail(shutdown_error());
    if (TRY(held.remove_entry(name, OnStop::Fail)) == TreeRemoval::OpenFilesLinger) lingers = true;
  }
  if (shutdown_requested()) return fail(shutdown_error());
  // Where what another program keeps open lingers, the record stays with it:
  // it tells a later sweep that this deletion ended once it has, so that what
  // is left goes as soon as those files are closed.
  if (lingers) {
    // Files closed meanwhile leave their hidden names for good: those go,
    // and what they kept with them.
    remove_removed_open_files_below(held.reach());
    std::vector<std::string> remaining;
    std::error_code listed;
    fs::directory_iterator left(held.reach(), listed);
    for (; !listed && left != fs::directory_iterator(); left.increment(listed)) {
      const std::string name = left->path().filename().string();
      if (name != kDeletionRecordName) remaining.push_back(name);
    }
    for (const std::string& name : remaining) (void)held.remove_entry(name, OnStop::Fail);
    if (!holds_only_its_record(held)) return TreeRemoval::OpenFilesLinger;
  }
  TRY(held.remove_entry(kDeletionRecordName, OnStop::Fail));
  return remove_owned_folder(TRY(held.duplicate(aside)), OnStop::Fail);
}

Result<fs::path> put_back_from_deletion(const fs::path& aside, const fs::path& entry,
                                        bool restored_only) {
  if (!restored_only && TRY(rename_unless_taken(aside, entry))) return entry;
  const std::string name = entry.filename().string();
  for (int n = 1; n <= kRestoredNameAttempts; ++n) {
    const fs::path restored = parent_of(entry) / fmt::format("restored-{}-{}", shown_name(name), n);
    if (TRY(rename_unless_taken(aside, restored))) return restored;
  }
  // Every numbered name taken: one no other process draws, by this process's
  // id and the clock.
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const fs::path restored = parent_of(entry) / fmt::format("restored-{}-{}-{}", shown_name(name),
                                                             current_process_id(), unix_nanos());
    if (TRY(rename_unless_taken(aside, restored))) return restored;
  }
  return fail(os_error(std::make_error_code(std::errc::file_exists)));
}

}  // namespace tallowick
