#include "project/project_hold.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

#include "base/path_text.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/file_io.h"
#include "platform/lock_file.h"
#include "platform/shutdown.h"
#include "project/aside_folders.h"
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

constexpr std::string_view kHolderPrefix = ".tallowick-hold-";
constexpr std::string_view kHolderSuffix = ".lock";

std::string failed_to_create_text(const fs::path& root, std::string_view name) {
  return "failed to create project folder lock " + display_path(project_folder(root) / name);
}

// The name of a writer's lock file: its work with '_' for ' ', so the name
// reads back whole.
std::string holder_name(std::string_view work, uint64_t pid, uint64_t number) {
  std::string kind(work);
  std::replace(kind.begin(), kind.end(), ' ', '_');
  return fmt::format("{}{}-{}-{}{}", kHolderPrefix, kind, pid, number, kHolderSuffix);
}

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The work of a writer's lock file named `name`; nothing for any other name
// (the gate, a take-over's companion, a maker's hidden file).
std::optional<std::string> holder_work(std::string_view name) {
  if (!name.starts_with(kHolderPrefix) || !name.ends_with(kHolderSuffix)) return std::nullopt;
  name.remove_prefix(kHolderPrefix.size());
  name.remove_suffix(kHolderSuffix.size());
  const std::size_t number = name.rfind('-');
  if (number == std::string_view::npos || number == 0) return std::nullopt;
  const std::size_t pid = name.rfind('-', number - 1);
  if (pid == std::string_view::npos || pid == 0) return std::nullopt;
  if (!all_digits(name.substr(number + 1)) || !all_digits(name.substr(pid + 1, number - pid - 1))) {
    return std::nullopt;
  }
  std::string work(name.substr(0, pid));
  if (!std::all_of(work.begin(), work.end(),
                   [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; })) {
    return std::nullopt;
  }
  std::replace(work.begin(), work.end(), '_', ' ');
  return work;
}

// A lock file of the hold, kept from ageing while it is held even where its
// maker took the kernel lock on it: a process refused kernel locks (one that
// reaches the project through another mount, or on a file system where it
// gets none) judges it by its age alone, and must not take a live holder's
// lock for one whose holder is gone.
LockFileGuard kept_fresh(LockFileGuard lock) {
  lock.keep_fresh();
  return lock;
}

// One attempt at the gate, a stale one taken over and tried once more; one
// stale again at once (made and left by yet another taker) counts as held.
Result<std::optional<LockFileGuard>> try_take_gate(const fs::path& gate, const fs::path& root) {
  for (int attempt = 0;; ++attempt) {
    std::optional<LockFileGuard> taken = TRY_WRAP(try_create_lock_file(gate), [&](Error e) {
      return std::move(e).context(failed_to_create_text(root, kProjectHoldGateName));
    });
    if (taken) return kept_fresh(std::move(*taken));
    if (attempt == 2) return taken;
    if (!take_over_stale_lock(gate).value_or(false)) return taken;
  }
}

// A new lock file of the writer of `work` in the project folder reached as
// `home`.
Result<LockFileGuard> make_holder_file(const fs::path& home, const fs::path& root,
                                       std::string_view work) {
  static std::atomic<uint64_t> next_number{0};
  // Another namespace's process of the same id may have a lock file of the
  // same name, or have left the record of what it placed under it when it
  // ended (kept for the take-back, which a writer of that name would take
  // for its own): the next number is tried.
  constexpr int kNameAttempts = 16;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = holder_name(work, current_process_id(), next_number++);
    std::error_code ec;
    if (fs::symlink_status(record_beside(home / name), ec).type() != fs::file_type::not_found) {
      continue;
    }
    std::optional<LockFileGuard> made = TRY_WRAP(try_create_lock_file(home / name), [&](Error e) {
      return std::move(e).context(failed_to_create_text(root, name));
    });
    if (made) return kept_fresh(std::move(*made));
  }
  return fail(failed_to_create_text(root, holder_name(work, current_process_id(), next_number)));
}

// The writer's own lock file in the project folder `folder`, made while it
// holds the gate (waited for as every lock is), after the lock files of
// writers that no longer run are taken over. Where the writer holds the
// folder's kernel lock (`kernel_locked`), none where the gate or the lock
// file cannot be made there (a project folder it may read but not write
// into, say): it goes on without, as it has nothing to write there.
Result<std::optional<LockFileGuard>> hold_by_lock_file(const FolderLock& folder,
                                                       const fs::path& root, std::string_view work,
                                                       bool kernel_locked, int round = 0) {
  const fs::path home = folder.folder().reach();
  const LockWaitTexts texts{
      failed_to_create_text(root, kProjectHoldGateName),
      "timed out waiting for project folder lock " + project_folder(root).string()};
  constexpr int kRounds = 3;
  if (round == kRounds) return fail(texts.timed_out, ErrorKind::LockTimeout);
  Result<LockFileGuard> gate = acquire_lock_file(home / kProjectHoldGateName, texts);
  // A deletion that held the gate meanwhile has removed the folder.
  if (!gate && !folder.still_at(project_folder(root))) return fail(project_gone_error(root, work));
  const auto made_nothing = [&](Error error) -> Result<std::optional<LockFileGuard>> {
    if (kernel_locked && error.kind() != ErrorKind::LockTimeout && !shutdown_requested()) {
      return std::optional<LockFileGuard>();
    }
    return fail(std::move(error));
  };
  if (!gate) return made_nothing(std::move(gate).error());
  gate->keep_fresh();
  // Only to take over the lock files of writers that no longer run.
  (void)running_work(folder.folder());
  Result<LockFileGuard> holder = make_holder_file(home, root, work);
  if (!holder) return made_nothing(std::move(holder).error());
  // A writer stopped past the age while it held the gate may have lost it to
  // a deletion or a rename, which looked for writers before this one's lock
  // file stood: it holds nothing then, and waits for the gate again.
  if (!gate->still_held("project folder")) {
    holder->release();
    return hold_by_lock_file(folder, root, work, kernel_locked, round + 1);
  }
  return std::optional<LockFileGuard>(std::move(*holder));
}

}  // namespace

ProjectWorkHold::~ProjectWorkHold() {
  holder_.release();
  // Still at its name (or never held): nothing of a deletion to finish.
  if (!folder_ || folder_->folder().descriptor() < 0 || check_in_place()) return;
  const std::optional<fs::path> now = folder_->folder().where_now();
  if (!now || !names_a_deleting_folder(now->filename().string()) ||
      !folder_->folder().is_entry_at(*now)) {
    return;
  }
  // A folder is removed only when empty, or, let go, by the sweep that takes
  // what an ended deletion left in it.
  std::error_code ignored;
  if (fs::remove(*now, ignored)) return;
  folder_.reset();
  remove_abandoned_aside_folders(now->parent_path());
}

Status ProjectWorkHold::check_in_place() const {
  if (folder_ && !folder_->still_at(project_folder(root_))) {
    return fail(project_gone_error(root_, work_));
  }
  return {};
}

Status ProjectWorkHold::still_held() const {
  // The kernel's lock on the folder keeps off only those that take it too: a
  // deletion refused kernel locks knows this writer by its lock file alone,
  // and may have taken it over while this process was stopped.
  if (!holder_.holds() || holder_.still_held("project folder")) return {};
  // Taken over while this process was stopped: taken again under the gate,
  // which is free only while no deletion or rename is at work, and only with
  // the project still at its name. The gate's failures (a folder removed
  // meanwhile has no room for it) mean the same as a gate held.
  const fs::path home = folder_->folder().reach();
  const std::optional<LockFileGuard> gate =
      try_take_gate(home / kProjectHoldGateName, root_).value_or(std::nullopt);
  if (!gate || !folder_->still_at(project_folder(root_))) {
    return fail(project_gone_error(root_, work_));
  }
  holder_ = TRY(make_holder_file(home, root_, work_));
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

Status ProjectWorkHold::note_placed(const fs::path& file) const {
  if (!folder_ || !holder_.holds()) return {};
  const fs::path home = folder_->folder().reach();
  std::optional<fs::path> relative = below_project(home, file);
  if (!relative) relative = below_project(root_, file);
  if (!relative) return {};
  return placed_.add(home, holder_.path(), relative->generic_string());
}

Status ProjectWorkHold::note_placing(const fs::path& file, int fd) const {
  if (!folder_ || !holder_.holds()) return {};
  const fs::path home = folder_->folder().reach();
  std::optional<fs::path> relative = below_project(home, file);
  if (!relative) relative = below_project(root_, file);
  if (!relative) return {};
  return placed_.intend(home, holder_.path(), relative->generic_string(), fd);
}

std::optional<fs::path> ProjectWorkHold::where_moved() const {
  if (!folder_ || check_in_place()) return std::nullopt;
  return folder_->folder().where_now();
}

namespace {

constexpr std::string_view kUnreachableStart = "cannot work in project folder ";
constexpr std::string_view kUnreachableEnd =
    ": /proc/self/fd does not show this process's open files (is /proc mounted?); nothing was "
    "changed";

}  // namespace

Status check_folder_reachable(const NoFollowFolder& folder, const fs::path& root) {
  if (folder.reachable()) return {};
  return fail(std::string(kUnreachableStart) + display_path(project_folder(root)) +
              std::string(kUnreachableEnd));
}

Status check_project_reachable(const fs::path& root) {
  const Result<NoFollowFolder> folder = NoFollowFolder::open_existing(project_folder(root));
  if (!folder) return {};
  return check_folder_reachable(*folder, root);
}

bool refused_as_unreachable(const Error& error) {
  return error.message().starts_with(kUnreachableStart) &&
         error.message().ends_with(kUnreachableEnd);
}

Result<ProjectWorkHold> hold_project_for_work(const fs::path& root, std::string_view work) {
  const fs::path folder = project_folder(root);
  Result<FolderLock> opened = FolderLock::open(folder);
  if (!opened) {
    if (still_a_folder(folder)) return ProjectWorkHold(root, std::string(work), {}, false);
    return fail(project_gone_error(root, work));
  }
  TRY(check_folder_reachable(opened->folder(), root));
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
  // The lock-file form is taken beside the kernel's lock too: a deletion or
  // a rename refused kernel locks sees only that form, and one granted them
  // looks at it as well, so each keeps off a writer of the other form.
  std::optional<LockFileGuard> holder =
      TRY(hold_by_lock_file(*opened, root, work, attempt == LockAttempt::Taken));
  ProjectWorkHold hold(root, std::string(work), std::move(*opened), attempt == LockAttempt::Taken);
  if (holder) hold.holder_ = std::move(*holder);
  TRY(hold.check_in_place());
  // What writers that are gone placed and never recorded.
  take_back_placed_by_gone_writers(hold.folder_->folder());
  // What ended deletions and creations left beside it goes too.
  remove_abandoned_aside_folders(folder.parent_path());
  return hold;
}

std::optional<RunningWork> running_work(const NoFollowFolder& folder) {
  const fs::path home = folder.reach();
  // An import or an edit holds the project a second time for its manifest
  // edit, an install for its build: the work it does as a whole is the one
  // named.
  const auto rank = [](const RunningWork& running) {
    return running.work == "manifest edit" ? 2 : running.work == "build" ? 1 : 0;
  };
  std::optional<RunningWork> found;
  std::error_code ec;
  for (fs::directory_iterator it(home, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::optional<std::string> work = holder_work(it->path().filename().string());
    if (!work) continue;
    // Gone meanwhile, or not a file: no writer's.
    std::error_code kind_ec;
    if (!fs::is_regular_file(fs::symlink_status(it->path(), kind_ec))) continue;
    if (take_over_stale_lock(it->path()).value_or(false)) continue;
    const uint64_t pid = lock_file_maker_id(it->path());
    if (!fs::is_regular_file(fs::symlink_status(it->path(), kind_ec))) continue;
    RunningWork running{std::move(*work), pid};
    if (!found || rank(running) < rank(*found)) found = std::move(running);
  }
  return found;
}

std::optional<RunningWork> running_work(const fs::path& root) {
  Result<NoFollowFolder> folder = NoFollowFolder::open_existing(project_folder(root));
  if (!folder) return std::nullopt;
  return running_work(*folder);
}

Result<std::optional<LockFileGuard>> hold_off_lock_file_writers(const FolderLock& folder,
                                                                const fs::path& root) {
  std::optional<LockFileGuard> gate =
      TRY(try_take_gate(folder.folder().reach() / kProjectHoldGateName, root));
  if (!gate || running_work(folder.folder())) return std::optional<LockFileGuard>();
  return gate;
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
  std::string text = "project folder " + display_path(project_folder(root)) +
                     " was deleted or replaced by another process meanwhile";
  if (!undone.empty()) text += "; nothing was " + std::string(undone);
  return text;
}

std::string project_replaced_not_put_back_text(const fs::path& root, const fs::path& moved_to,
                                               std::string_view why) {
  return "project folder " + display_path(project_folder(root)) +
         " was deleted or replaced by another process meanwhile; the folder that took its name "
         "was moved to " +
         display_path(moved_to) + " and could not be put back: " + std::string(why);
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
