#include "project/aside_folders.h"

#include <fmt/format.h>

#include <string>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/leftovers.h"
#include "platform/no_replace_rename.h"
#include "platform/owned_folder.h"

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
  remove_abandoned_folders(parent, aside);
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
