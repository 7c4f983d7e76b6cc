#include "project/aside_folders.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/text.h"
#include "platform/advisory_lock.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/file_facts.h"
#include "platform/leftovers.h"
#include "platform/no_replace_rename.h"
#include "platform/owned_folder.h"
#include "platform/process.h"
#include "platform/shutdown.h"
#include "platform/unique_fd.h"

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
struct RecordFile {
  RecordFile() = default;
  RecordFile(RecordFile&& other) noexcept
      : fd(std::exchange(other.fd, -1)), text(std::move(other.text)) {}
  RecordFile& operator=(RecordFile&&) = delete;
  ~RecordFile() { close(); }
  void close() {
#ifndef _WIN32
    if (fd >= 0) ::close(std::exchange(fd, -1));
#endif
  }
  int fd = -1;
  std::string text;
};
std::optional<RecordFile> open_deletion_record(const NoFollowFolder& folder) {
#ifdef _WIN32
  std::ifstream in(folder.path() / kDeletionRecordName, std::ios::binary);
  if (!in) return std::nullopt;
  RecordFile found;
  std::getline(in, found.text, '\0');
  return std::optional<RecordFile>(std::move(found));
#else
  RecordFile found;
  found.fd = ::openat(folder.descriptor(), std::string(kDeletionRecordName).c_str(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (found.fd < 0) return std::nullopt;
  struct stat facts {};
  if (::fstat(found.fd, &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_nlink != 1) {
    return std::nullopt;
  }
  char buffer[1024];
  ssize_t got = 0;
  while ((got = ::read(found.fd, buffer, sizeof buffer)) > 0 &&
         found.text.size() <= kLongestRecord) {
    found.text.append(buffer, static_cast<std::size_t>(got));
  }
  if (got < 0) return std::nullopt;
  return std::optional<RecordFile>(std::move(found));
#endif
}

std::optional<RecordLines> read_deletion_record(const NoFollowFolder& folder) {
  const std::optional<RecordFile> found = open_deletion_record(folder);
  if (!found) return std::nullopt;
  return parse_deletion_record(found->text);
}

// Whether the folder open as `folder`, under the deleting name `name`, holds
// the record its deletion wrote.
bool holds_own_record(const NoFollowFolder& folder, std::string_view name) {
  const auto record = read_deletion_record(folder);
  return record && record->aside == name;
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

// Whether the entry open at `fd` was last modified more than the stale age
// ago, by the replaceable clock; a time that cannot be read is young.
bool past_stale_age(int fd) {
#ifdef _WIN32
  (void)fd;
  return false;
#else
  struct stat facts {};
  if (::fstat(fd, &facts) != 0) return false;
  const auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(facts.st_mtim.tv_sec) +
          std::chrono::nanoseconds(facts.st_mtim.tv_nsec)));
  return clock().now_wall() - modified > kLeftoverAbandonedAfter;
#endif
}

// Whether the deletion that made the record open at `fd` (read as `record`)
// no longer runs: it holds the record's kernel lock until its move, so a free
// lock tells, but only for a record it has written (it makes the record just
// before it locks it); where the file system takes no kernel lock, a record
// that says this process namespace and whose maker runs no more here tells at
// once. Else the record's age: a deletion in another namespace has an id that
// tells nothing here.
bool deletion_ended(int fd, const std::optional<RecordLines>& record) {
  const LockAttempt attempt = try_advisory_lock(fd);
  if (attempt == LockAttempt::HeldByAnother) return false;
  if (attempt == LockAttempt::Taken && record) return true;
  if (record && record->process_namespace == process_namespace()) {
    const std::optional<uint64_t> maker = aside_folder_owner(record->aside);
    if (maker && *maker != current_process_id() && !process_exists(*maker)) return true;
  }
  return past_stale_age(fd);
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
#ifdef _WIN32
  std::error_code ec;
  return fs::exists(fs::symlink_status(folder / kDeletionRecordName, ec)) ? RecordEntry::Users
                                                                          : RecordEntry::None;
#else
  Result<NoFollowFolder> held = NoFollowFolder::open_existing(folder);
  if (!held) return RecordEntry::None;
  const std::string record_name(kDeletionRecordName);
  struct stat named {};
  if (::fstatat(held->descriptor(), record_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return RecordEntry::None;
  }
  std::optional<RecordFile> found = open_deletion_record(*held);
  if (!found) return RecordEntry::Users;
  const std::optional<RecordLines> record = parse_deletion_record(found->text);
  if (!deletion_ended(found->fd, record)) return record ? RecordEntry::Running : RecordEntry::Users;
  // Removed only while the name still leads to the record judged; closed
  // first where a removed file still open would stay as a hidden entry.
  struct stat judged {};
  if (::fstat(found->fd, &judged) != 0 ||
      ::fstatat(held->descriptor(), record_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      judged.st_dev != named.st_dev || judged.st_ino != named.st_ino) {
    return RecordEntry::Users;
  }
  if (removal_lingers_while_open(found->fd)) found->close();
  if (::unlinkat(held->descriptor(), record_name.c_str(), 0) != 0) return RecordEntry::Users;
  return RecordEntry::None;
#endif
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

void remove_abandoned_aside_folders(const fs::path& parent) {
  LeftoverFolders aside;
  aside.names = [](std::string_view name) -> std::optional<LeftoverName> {
    const std::optional<uint64_t> maker = aside_folder_owner(name);
    if (!maker) return std::nullopt;
    return LeftoverName{maker};
  };
  // A deleting folder's maker is judged by the id in its name only where the
  // record in it is its own and says the deletion ran in this process
  // namespace: an id from another namespace tells nothing here, and a folder
  // without its own record (another project moved in its place) tells no
  // namespace. Nor does the id of one that holds nothing but folders and what
  // a file system keeps of removed files still open (its deletion done, or
  // ending), whose maker may have run anywhere. Those are judged by their
  // lock, else by their age.
  aside.maker = [](const NoFollowFolder& folder,
                   std::optional<uint64_t> named) -> std::optional<uint64_t> {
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
  };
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

#ifdef _WIN32
Result<std::optional<DeletionRecord>> DeletionRecord::make(const NoFollowFolder& held) {
  (void)held;
  return std::optional<DeletionRecord>(DeletionRecord(-1, 0, 0));
}
Status DeletionRecord::write(std::string_view, std::string_view) const { return {}; }
void DeletionRecord::drop(const NoFollowFolder&) {}
void DeletionRecord::close() {}
#else
Result<std::optional<DeletionRecord>> DeletionRecord::make(const NoFollowFolder& held) {
  // A new file or none: O_EXCL neither follows a link at the name nor opens
  // anything already there.
  UniqueFd fd(::openat(held.descriptor(), std::string(kDeletionRecordName).c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) {
    if (errno == EEXIST) return std::optional<DeletionRecord>();
    return fail(errno_error());
  }
  struct stat facts {};
  if (::fstat(fd.get(), &facts) != 0) {
    const Error error = errno_error();
    (void)::unlinkat(held.descriptor(), std::string(kDeletionRecordName).c_str(), 0);
    return fail(error);
  }
  // Locked before it is written: a judge that finds it free and written
  // knows its deletion ended.
  (void)try_advisory_lock(fd.get());
  const int own = fd.get();
  *fd.out() = -1;
  return std::optional<DeletionRecord>(DeletionRecord(own, static_cast<uint64_t>(facts.st_dev),
                                                      static_cast<uint64_t>(facts.st_ino)));
}

Status DeletionRecord::write(std::string_view name, std::string_view aside) const {
  const std::string bytes = text(name, aside, process_namespace());
  if (::ftruncate(fd_, 0) != 0) return fail(errno_error());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(errno_error());
    done += static_cast<std::size_t>(n);
  }
  return {};
}

void DeletionRecord::drop(const NoFollowFolder& held) {
  struct stat named {};
  const std::string name(kDeletionRecordName);
  const bool own = inode_ != 0 &&
                   ::fstatat(held.descriptor(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                   static_cast<uint64_t>(named.st_dev) == device_ &&
                   static_cast<uint64_t>(named.st_ino) == inode_;
  // Closed before the removal where a removed file still open would stay as
  // a hidden entry of the folder.
  if (own && removal_lingers_while_open(fd_)) close();
  if (own) (void)::unlinkat(held.descriptor(), name.c_str(), 0);
  close();
  inode_ = 0;
}

void DeletionRecord::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}
#endif

DeletionRecord::DeletionRecord(DeletionRecord&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), device_(other.device_), inode_(other.inode_) {}

DeletionRecord& DeletionRecord::operator=(DeletionRecord&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    device_ = other.device_;
    inode_ = other.inode_;
  }
  return *this;
}

DeletionRecord::~DeletionRecord() { close(); }

Result<TreeRemoval> remove_folder_moved_for_deletion(const NoFollowFolder& held,
                                                     const fs::path& aside) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(held.reach(), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return fail(os_error(ec));
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // What a file system keeps of removed files still open is left to the
    // last clearing, which tries it once.
    if (name == kDeletionRecordName || names_a_removed_open_file(name)) continue;
    if (shutdown_requested()) return fail(shutdown_error());
    TRY(held.remove_entry(name, OnStop::Fail));
  }
  if (shutdown_requested()) return fail(shutdown_error());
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
