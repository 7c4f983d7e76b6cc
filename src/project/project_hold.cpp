#include "project/project_hold.h"

#include <system_error>
#include <utility>

#include "base/path_text.h"
#include "platform/clock.h"
#include "platform/lock_file.h"
#include "platform/shutdown.h"
#include "project/error_contexts.h"

namespace tallowick {
namespace fs = std::filesystem;

namespace {

// The folder a project root names: an empty root is the working folder.
fs::path project_folder(const fs::path& root) { return root.empty() ? fs::path(".") : root; }

// Whether a project folder that could not be opened to be held is there all
// the same: a link to a folder (deleting it removes the link alone, and the
// folder it leads to may be reached by other names) or a folder this process
// may not open. Such a folder is not held; one that is gone is no project.
bool still_a_folder(const fs::path& folder) {
  std::error_code ec;
  return fs::is_directory(folder, ec);
}

Error project_gone_error(const fs::path& root, std::string_view work) {
  return Error("project folder " + display_path(project_folder(root)) +
               " was deleted or moved during the " + std::string(work));
}

// The part of `folder` below the project in `root`, or nothing when `folder`
// lies elsewhere (absolute beside a relative root, or reached through "..").
std::optional<fs::path> below_project(const fs::path& root, const fs::path& folder) {
  if (root.empty()) {
    if (folder.is_absolute()) return std::nullopt;
  } else if (folder.is_absolute() != root.is_absolute()) {
    return std::nullopt;
  }
  const fs::path relative = root.empty() ? folder.lexically_normal()
                                         : folder.lexically_normal().lexically_relative(
                                               root.lexically_normal());
  if (relative.empty()) return std::nullopt;
  for (const fs::path& part : relative) {
    if (part == "..") return std::nullopt;
  }
  return relative;
}

Error create_folder_error(std::error_code ec, const fs::path& folder) {
  return context_failed_to_create_dir(os_error(ec), folder);
}

}  // namespace

Status ProjectWorkHold::check_in_place() const {
  if (folder_ && !folder_->still_at(project_folder(root_))) {
    return fail(project_gone_error(root_, work_));
  }
  return {};
}

Status ProjectWorkHold::make_folder(const fs::path& folder) const {
  const std::optional<fs::path> relative = below_project(root_, folder);
  if (!relative) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(create_folder_error(ec, folder));
    return {};
  }
  TRY(check_in_place());
  if (folder_) {
    // Each step from the one above it opened: links below the project are
    // followed as the sources' listing follows them.
    if (Status made = folder_->folder().make_folders_below(*relative); !made) {
      return fail(context_failed_to_create_dir(std::move(made).error(), folder));
    }
    return {};
  }
  // No folder held: made by its path, but never the project folder itself.
  if (!still_a_folder(project_folder(root_))) return fail(project_gone_error(root_, work_));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(create_folder_error(ec, folder));
  return {};
}

fs::path ProjectWorkHold::reach(const fs::path& path) const {
  if (!folder_) return path;
  const fs::path held = folder_->folder().reach();
  if (path.lexically_normal() == project_folder(root_).lexically_normal()) return held;
  const std::optional<fs::path> relative = below_project(root_, path);
  return relative ? held / *relative : path;
}

Result<ProjectWorkHold> hold_project_for_work(const fs::path& root, std::string_view work) {
  const fs::path folder = project_folder(root);
  Result<FolderLock> opened = FolderLock::open(folder);
  if (!opened) {
    if (still_a_folder(folder)) return ProjectWorkHold(root, std::string(work), {}, false);
    return fail(project_gone_error(root, work));
  }
  const auto started = clock().now_monotonic();
  LockAttempt attempt;
  // Held alone only while a deletion or a rename runs, which is soon over.
  while ((attempt = opened->try_lock(true)) == LockAttempt::HeldByAnother) {
    if (shutdown_requested()) return fail(shutdown_error());
    if (clock().now_monotonic() - started >= kLockWaitLimit) {
      return fail("timed out waiting for project folder lock " + folder.string(),
                  ErrorKind::LockTimeout);
    }
    clock().sleep_for(kLockRetryPause);
  }
  ProjectWorkHold hold(root, std::string(work), std::move(*opened), attempt == LockAttempt::Taken);
  TRY(hold.check_in_place());
  return hold;
}

ProjectAlone open_project_alone(const fs::path& root) {
  ProjectAlone alone;
  Result<FolderLock> opened = FolderLock::open(project_folder(root));
  if (!opened) return alone;
  switch (opened->try_lock(false)) {
    case LockAttempt::Taken:
      alone.locked = true;
      break;
    case LockAttempt::HeldByAnother:
      alone.refused = true;
      return alone;
    case LockAttempt::Unsupported:
      break;
  }
  alone.folder = std::move(*opened);
  return alone;
}

std::string project_replaced_text(const fs::path& root, std::string_view undone) {
  return "project folder " + display_path(project_folder(root)) +
         " was deleted or replaced by another process meanwhile; nothing was " +
         std::string(undone);
}

std::optional<FolderLock> lock_project_alone(const fs::path& root, bool& refused) {
  refused = false;
  Result<FolderLock> opened = FolderLock::open(project_folder(root));
  if (!opened) return std::nullopt;
  switch (opened->try_lock(false)) {
    case LockAttempt::Taken:
      return std::move(*opened);
    case LockAttempt::HeldByAnother:
      refused = true;
      return std::nullopt;
    case LockAttempt::Unsupported:
      break;
  }
  return std::nullopt;
}

}  // namespace tallowick
