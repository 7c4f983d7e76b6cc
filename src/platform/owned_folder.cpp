#include "platform/owned_folder.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/advisory_lock.h"
#include "platform/process.h"
#include "platform/shutdown.h"

namespace tallowick {

namespace fs = std::filesystem;

Result<std::optional<NoFollowFolder>> hold_owned_folder(const fs::path& path) {
  auto opened = NoFollowFolder::open_existing(path);
  if (!opened) {
    std::error_code ec;
    // Removed meanwhile by a process that judged it abandoned.
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) {
      return std::optional<NoFollowFolder>();
    }
    return fail(std::move(opened).error());
  }
  NoFollowFolder folder = std::move(*opened);
  if (try_advisory_lock(folder.descriptor()) == LockAttempt::HeldByAnother) {
    return std::optional<NoFollowFolder>();
  }
  // A process that judged the folder may have removed it between the open and
  // the lock: a lock on a folder no longer there holds nothing.
  if (!folder.is_entry_at(folder.path())) return std::optional<NoFollowFolder>();
  return std::optional<NoFollowFolder>(std::move(folder));
}

std::optional<NoFollowFolder> claim_abandoned_folder(const fs::path& path,
                                                     std::optional<uint64_t> maker) {
  auto folder = NoFollowFolder::open_existing(path);
  if (!folder || !leftover_is_abandoned(folder->descriptor(), path, maker)) return std::nullopt;
  return std::move(*folder);
}

Result<TreeRemoval> remove_owned_folder(NoFollowFolder folder, OnStop on_stop) {
  const TreeRemoval cleared = TRY(folder.clear(on_stop));
  std::error_code ec;
  // A link put in the folder's place is removed itself, never followed.
  fs::remove(folder.path(), ec);
  if (!ec) return TreeRemoval::Whole;
  if (cleared == TreeRemoval::OpenFilesLinger &&
      (ec == std::errc::directory_not_empty || ec == std::errc::file_exists)) {
    return cleared;
  }
  return fail(os_error(ec));
}

namespace {

// The folder `path` of the kind `kind`, claimed when abandoned, judged by the
// maker its name carries or the one `kind` reads from the folder.
std::optional<NoFollowFolder> claim_folder_of(const LeftoverFolders& kind, const fs::path& path,
                                              std::optional<uint64_t> named) {
  if (!kind.maker && !kind.record) return claim_abandoned_folder(path, named);
  auto folder = NoFollowFolder::open_existing(path);
  if (!folder) return std::nullopt;
  if (std::optional<MakerRecord> record =
          kind.record ? kind.record(*folder, named) : std::nullopt) {
    const std::optional<uint64_t> maker = record->id;
    if (!leftover_is_abandoned(folder->descriptor(), path, maker, std::move(*record))) {
      return std::nullopt;
    }
    return std::move(*folder);
  }
  const std::optional<uint64_t> maker = kind.maker ? kind.maker(*folder, named) : named;
  if (!leftover_is_abandoned(folder->descriptor(), path, maker)) return std::nullopt;
  return std::move(*folder);
}

}  // namespace

void remove_abandoned_folders(const fs::path& parent, const LeftoverFolders& kind) {
  // Taken in name order, so what a sweep keeps and tells of comes in an order
  // that does not depend on the listing's.
  std::vector<std::pair<fs::path, LeftoverName>> found;
  std::error_code ec;
  fs::directory_iterator it(parent.empty() ? fs::path(".") : parent, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (std::optional<LeftoverName> name = kind.names(it->path().filename().string())) {
      found.emplace_back(it->path(), *name);
    }
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [path, name] : found) {
    if (shutdown_requested()) return;
    std::error_code kind_ec;
    const fs::file_status entry = fs::symlink_status(path, kind_ec);
    if (kind_ec) continue;
    if (fs::is_directory(entry)) {
      if (std::optional<NoFollowFolder> claimed = claim_folder_of(kind, path, name.maker)) {
        if (kind.remove) {
          kind.remove(std::move(*claimed));
        } else {
          (void)remove_owned_folder(std::move(*claimed), OnStop::Fail);
        }
      }
      continue;
    }
    if (!kind.remove_other_entries || !name.maker || process_exists(*name.maker)) continue;
    std::error_code ignored;
    fs::remove(path, ignored);
  }
}

}  // namespace tallowick
