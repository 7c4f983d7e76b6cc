#include "project/aside_folders.h"

#include <fmt/format.h>

#include <algorithm>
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
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/file_facts.h"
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

// Enough tries for names that clash only when two makers draw the same clock
// reading.
constexpr int kNameAttempts = 100;

// How many restored names are tried beside a folder put back.
constexpr int kRestoredNameAttempts = 10000;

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

// The project's name a deleting name shows, or none when `name` is not
// that of a folder moved aside for deletion.
std::optional<std::string_view> deleting_name_shows(std::string_view name) {
  if (!name.starts_with('.')) return std::nullopt;
  const std::size_t at = name.rfind(kDeletingMark);
  if (at == std::string_view::npos || at < 2 ||
      !number_before_dash(name.substr(at + kDeletingMark.size()))) {
    return std::nullopt;
  }
  return name.substr(1, at - 1);
}

// The record a deletion writes for the deleting name `aside`.
std::string deletion_record(const fs::path& aside) {
  return aside.filename().string() + "\n" + process_namespace() + "\n";
}

// The lines of the record in the folder open as `folder`: none when there is
// no regular file of that name (a link is not followed) or it cannot be read.
std::optional<std::pair<std::string, std::string>> read_deletion_record(
    const NoFollowFolder& folder) {
  std::string text;
#ifdef _WIN32
  std::ifstream in(folder.path() / kDeletionRecordName, std::ios::binary);
  if (!in) return std::nullopt;
  std::getline(in, text, '\0');
#else
  const int fd = ::openat(folder.descriptor(), std::string(kDeletionRecordName).c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat facts {};
  if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  char buffer[1024];
  ssize_t got = 0;
  // A record is a few hundred bytes at most; more is none of ours.
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 4096) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (got < 0) return std::nullopt;
#endif
  const std::size_t first = text.find('\n');
  if (first == std::string::npos) return std::nullopt;
  const std::size_t second = text.find('\n', first + 1);
  if (second == std::string::npos || second + 1 != text.size()) return std::nullopt;
  return std::pair(text.substr(0, first), text.substr(first + 1, second - first - 1));
}

// Whether the folder open as `folder`, under the deleting name `name`, holds
// the record its deletion wrote.
bool holds_own_record(const NoFollowFolder& folder, std::string_view name) {
  const auto record = read_deletion_record(folder);
  return record && record->first == name;
}

// What a sweep does with a folder under a deleting name, claimed abandoned:
// removes it when it is its deletion's own or holds nothing anyone keeps;
// otherwise puts it back at the name it shows, or beside it
// (put_back_from_deletion). Failures leave it for a later sweep.
void sweep_deleting_folder(NoFollowFolder claimed, const std::string& shown) {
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
  (void)put_back_from_deletion(path, parent_of(path) / fs::path(shown));
}

// Clears, from the folders at names of their own in `parent`, a record that
// a deletion wrote and then never moved its folder for: ended right after
// writing it (killed, the machine gone). The record names the deleting name
// that deletion was to move the folder to; while its maker runs the move may
// still come, so only one whose maker no longer runs here (its namespace
// this one's) is stale. A record another namespace wrote stays; it only ever
// makes a folder under the very deleting name it names that deletion's own.
void clear_records_left_behind(const fs::path& parent) {
  std::error_code ec;
  fs::directory_iterator it(parent, ec);
  for (; !ec && it != fs::directory_iterator() && !shutdown_requested(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code kind_ec;
    if (name.starts_with('.') || !it->is_directory(kind_ec) || it->is_symlink(kind_ec)) continue;
    Result<NoFollowFolder> folder = NoFollowFolder::open_existing(it->path());
    if (!folder) continue;
    const auto record = read_deletion_record(*folder);
    if (!record || !deleting_name_shows(record->first)) continue;
    const std::optional<uint64_t> maker = aside_folder_owner(record->first);
    if (!maker || record->second != process_namespace() || *maker == current_process_id() ||
        process_exists(*maker)) {
      continue;
    }
    (void)folder->remove_entry(kDeletionRecordName);
  }
}

}  // namespace

std::optional<uint64_t> aside_folder_owner(std::string_view name) {
  if (!name.starts_with('.')) return std::nullopt;
  for (const std::string_view mark : {kCreatingMark, kDeletingMark}) {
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
  // A deleting folder's maker is judged by the record in it: one written in
  // another process namespace has an id that tells nothing here. Nor does
  // the id of one that holds nothing but folders and what a file system
  // keeps of removed files still open (its deletion done, or ending), whose
  // maker may have run anywhere: its lock, or else its age, tells.
  aside.maker = [](const NoFollowFolder& folder,
                   std::optional<uint64_t> named) -> std::optional<uint64_t> {
    const std::string name = folder.path().filename().string();
    if (!deleting_name_shows(name)) return named;
    const auto record = read_deletion_record(folder);
    if (record && record->first == name) {
      if (!record->second.empty() && record->second != process_namespace()) return std::nullopt;
      return named;
    }
    if (count_only_removed_open_files(folder.reach())) return std::nullopt;
    return named;
  };
  aside.remove = [](NoFollowFolder claimed) {
    const std::string name = claimed.path().filename().string();
    if (const auto shown = deleting_name_shows(name)) {
      sweep_deleting_folder(std::move(claimed), std::string(*shown));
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
    const fs::path aside = aside_path(entry, kDeletingMark, attempt);
    Status moved = rename_no_replace(entry, aside);
    if (moved) return aside;
    std::error_code ec;
    if (attempt >= kNameAttempts || !fs::exists(fs::symlink_status(aside, ec))) {
      return fail(std::move(moved).error());
    }
  }
}

Result<fs::path> move_aside_for_deletion(const fs::path& entry, const NoFollowFolder& held,
                                         const std::function<Status()>& before_move) {
  for (int attempt = 0;; ++attempt) {
    const fs::path aside = aside_path(entry, kDeletingMark, attempt);
    TRY(held.write(kDeletionRecordName, deletion_record(aside)));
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

Result<fs::path> put_back_from_deletion(const fs::path& aside, const fs::path& entry) {
  if (TRY(rename_unless_taken(aside, entry))) return entry;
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
