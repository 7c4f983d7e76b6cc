#include "project/discovery.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/text.h"
#include "base/utf8.h"
#include "platform/atomic_write.h"
#include "platform/env.h"
#include "platform/leftovers.h"
#include "platform/shutdown.h"
#include "project/aside_folders.h"
#include "project/error_contexts.h"
#include "project/manifest.h"
#include "project/project.h"
#include "project/project_hold.h"
#include "project/upper_case.h"

namespace tallowick {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDeepestProjectDepth = 2;

Error search_failure(std::error_code ec, const fs::path& folder) {
  return os_error(ec).context("failed while searching for tallowick.toml in " + folder.string());
}

bool permission_denied(std::error_code ec) { return ec == std::errc::permission_denied; }

// A folder that disappeared while the search ran (a build's staging folder is
// removed once it is swapped in): there is nothing in it to find.
bool vanished(std::error_code ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

}  // namespace

Status search_project_manifests(const fs::path& folder, std::size_t depth,
                                std::vector<fs::path>& found) {
  std::error_code ec;
  const fs::path manifest = folder / kManifestFileName;
  if (fs::is_regular_file(manifest, ec)) found.push_back(manifest);
  if (depth >= kDeepestProjectDepth) return {};

  fs::directory_iterator it(folder, ec);
  if (ec) {
    if (depth > 0 && (permission_denied(ec) || vanished(ec))) return {};
    return fail(search_failure(ec, folder));
  }
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(search_failure(ec, folder));
    const fs::file_status status = it->symlink_status(ec);
    if (ec) {
      if (permission_denied(ec) || vanished(ec)) continue;
      return fail(search_failure(ec, folder));
    }
    // A folder set aside while a project is made or deleted is no project,
    // whatever it holds.
    if (fs::is_directory(status) && !aside_folder_owner(it->path().filename().string())) {
      TRY(search_project_manifests(it->path(), depth + 1, found));
    }
  }
  if (ec) return fail(search_failure(ec, folder));
  return {};
}

Result<std::vector<fs::path>> discover_projects(const fs::path& root) {
  std::vector<fs::path> found;
  TRY(search_project_manifests(root, 0, found));
  auto components = [](const fs::path& p) { return std::distance(p.begin(), p.end()); };
  std::stable_sort(found.begin(), found.end(), [&](const fs::path& a, const fs::path& b) {
    const auto depth_a = components(a);
    const auto depth_b = components(b);
    if (depth_a != depth_b) return depth_a < depth_b;
    return a.compare(b) < 0;
  });
  return found;
}

Result<fs::path> resolve_manifest_path(const std::optional<fs::path>& explicit_path) {
  if (explicit_path) return *explicit_path;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return fail(os_error(ec).context("failed to read current directory"));
  const std::vector<fs::path> found = TRY(discover_projects(cwd));
  if (found.empty()) {
    return fail(fmt::format(
        "no tallowick project detected in {} (run `tallowick new-project <name>`)", cwd.string()));
  }
  if (found.size() > 1) {
    return fail(
        fmt::format("multiple tallowick projects detected in {} (use `tallowick use-project "
                    "<project> ...`)",
                    cwd.string()));
  }
  return found.front();
}

namespace {

constexpr std::string_view kDefaultFontName = "Tallowick";

// The last component, ignoring trailing separators ("a/b/" names b).
fs::path last_component(const fs::path& folder) {
  if (!folder.has_filename() && folder.has_relative_path()) return folder.parent_path().filename();
  return folder.filename();
}

// A name that would leave `parent`: absolute, rooted, or climbing with "..".
bool escapes_parent(const fs::path& name) {
  if (name.is_absolute() || name.has_root_path()) return true;
  return std::any_of(name.begin(), name.end(), [](const fs::path& c) { return c == ".."; });
}

}  // namespace

std::string font_name_from_folder(const fs::path& folder) {
  const std::string name = last_component(folder).string();
  if (name.empty() || !utf8_valid(name)) return std::string(kDefaultFontName);
  std::string out;
  bool word_start = true;
  std::size_t pos = 0;
  char32_t c = 0;
  while (utf8_next(name, pos, c)) {
    if (c == U' ' || c == U'-' || c == U'_') {
      if (!out.empty() && out.back() != ' ') out += ' ';
      word_start = true;
    } else if (word_start) {
      for (char32_t u : full_upper_case(c)) append_utf8(out, u);
      word_start = false;
    } else {
      append_utf8(out, c);
    }
  }
  const std::string trimmed(trim_unicode_whitespace(out));
  return trimmed.empty() ? std::string(kDefaultFontName) : trimmed;
}

namespace {

// The folder entry a project folder path names, without the trailing
// separators and "." components it may be spelled with.
fs::path folder_entry(const fs::path& folder) {
  fs::path entry = folder.lexically_normal();
  if (!entry.has_filename() && entry.has_relative_path()) entry = entry.parent_path();
  return entry;
}

}  // namespace

bool names_a_leftover(std::string_view name) {
  const fs::path path(name);
  return std::any_of(path.begin(), path.end(), [](const fs::path& component) {
    const std::string text = component.string();
    return aside_folder_owner(text) || names_a_build_staging_folder(text) ||
           frame_extract_dir_owner(text) || is_atomic_write_temporary_name(text);
  });
}

Result<fs::path> create_project(const fs::path& parent, std::string_view name) {
  if (trim_unicode_whitespace(name).empty()) return fail("project name cannot be empty");
  const fs::path name_path(name);
  if (escapes_parent(name_path)) {
    return fail(
        fmt::format("project name must be a relative path without `..` components: {}", name));
  }
  if (names_a_leftover(name)) {
    return fail(fmt::format("{}: {}", kAsideFolderNameRefusal, name));
  }
  const fs::path folder = parent / name_path;
  const auto already_exists = [&] {
    return fail("project directory already exists: " + folder.string());
  };
  std::error_code ec;
  if (fs::exists(folder, ec)) return already_exists();

  // The project is made whole under a hidden name beside its own and takes
  // its name in one move that replaces nothing: a concurrent creation of the
  // same name finds it taken, and a creation cut short leaves nothing that is
  // taken for a project or stands in the way of the name. Making the folders
  // on the way is part of making "images" with its missing parents, so a
  // failure there names the images folder.
  const fs::path images = folder / "images";
  const fs::path above = folder.parent_path();
  if (!above.empty()) {
    fs::create_directories(above, ec);
    if (ec) return fail(context_failed_to_create_dir(os_error(ec), images));
  }
  const fs::path entry = folder_entry(folder);
  FolderInTheMaking made =
      TRY_WRAP(FolderInTheMaking::make(entry), context_failed_to_create_dir, images);
  for (const char* sub : {"images", "build"}) {
    TRY_WRAP(made.folder().child(sub), context_failed_to_create_dir, folder / sub);
  }

  Manifest manifest;
  manifest.input_dir = "images";
  manifest.out_dir = "build";
  manifest.font_name = font_name_from_folder(folder);
  manifest.glyph_size = 64;
  manifest.threshold = 64;
  manifest.codepoint_start = "U+100000";
  manifest.project_id = generate_project_id();
  const fs::path manifest_path = folder / kManifestFileName;
  const std::string text =
      TRY_CONTEXT(serialize_manifest(manifest), "failed to serialize manifest");
  TRY_WRAP(replace_file_contents(made.folder().path() / kManifestFileName, text, {}),
           context_failed_to_write_path, manifest_path);
  if (Status placed = made.move_into_place(); !placed) {
    if (fs::exists(fs::symlink_status(entry, ec))) return already_exists();
    return fail(context_failed_to_rename_path_to_path(std::move(placed).error(),
                                                      made.folder().path(), folder));
  }
  return manifest_path;
}

bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

namespace {

std::optional<fs::path> canonical_home() {
  std::optional<std::string> home = env_var("HOME");
  if (!home || home->empty()) home = env_var("USERPROFILE");
  if (!home || home->empty()) return std::nullopt;
  std::error_code ec;
  fs::path canonical = fs::canonical(*home, ec);
  if (ec) return std::nullopt;
  return canonical;
}

// The refusal of a deletion of the project folder `folder` that holds an
// entry of the name its record takes: the user's, left as it is.
std::string record_in_the_way_text(const fs::path& folder) {
  return fmt::format(
      "refusing to delete project directory {}: it holds an entry named {}, a name this program "
      "keeps for its own use; move that entry out of the folder first",
      folder.string(), kDeletionRecordName);
}

}  // namespace

Result<fs::path> check_project_deletable(const fs::path& manifest_path) {
  std::error_code ec;
  if (!fs::is_regular_file(manifest_path, ec)) {
    return fail("project manifest not found: " + manifest_path.string());
  }
  if (manifest_path.filename() != kManifestFileName) {
    return fail(fmt::format("refusing to delete project: {} is not a {} manifest",
                            manifest_path.string(), kManifestFileName));
  }
  if (manifest_path.empty() || manifest_path == manifest_path.root_path()) {
    return fail("failed to resolve project directory for " + manifest_path.string());
  }
  fs::path folder = manifest_path.parent_path();
  if (folder.empty()) folder = ".";

  const fs::path canonical_folder = fs::canonical(folder, ec);
  if (ec)
    return fail(os_error(ec).context("failed to resolve project directory " + folder.string()));
  const fs::path cwd = fs::current_path(ec);
  if (ec) return fail(os_error(ec).context("failed to read current directory"));
  const fs::path canonical_cwd = fs::canonical(cwd, ec);
  if (ec) return fail(os_error(ec).context("failed to resolve current directory " + cwd.string()));
  if (is_within(canonical_cwd, canonical_folder)) {
    return fail("refusing to delete project root from inside that project directory");
  }
  if (canonical_folder == canonical_folder.root_path()) {
    return fail(fmt::format("refusing to delete project directory {}: it is the filesystem root",
                            folder.string()));
  }
  if (canonical_home() == canonical_folder) {
    return fail(fmt::format("refusing to delete project directory {}: it is the home folder",
                            folder.string()));
  }
  // A record of an ended deletion goes; one of a deletion at work is left to
  // the locks that deletion holds, which refuse this one.
  if (settle_deletion_record(folder) == RecordEntry::Users) {
    return fail(record_in_the_way_text(folder));
  }
  return folder;
}

namespace {

// The failure of a deletion that moved the folder `aside` from `entry` and
// then found it must not remove it (`why`), once it has put the folder back
// (`back`): `why` alone when the folder took its own name again; else `why`
// naming where the folder is kept.
Error with_where_kept(const Result<fs::path>& back, const fs::path& aside, const fs::path& entry,
                      Error why) {
  if (back && *back == entry) return why;
  const fs::path& now = back ? *back : aside;
  std::string message = why.message() + "; the folder it had moved aside for deletion ";
  if (back) {
    message +=
        fmt::format("is kept at {}, since {} was taken meanwhile", now.string(), entry.string());
  } else {
    message += fmt::format("stays at {}: {}", now.string(), back.error().full_text());
  }
  Error named(std::move(message), why.kind());
  for (const std::string& cause : why.causes()) {
    static_cast<void>(std::move(named).with_cause(cause));
  }
  return named;
}

// A deletion that lost its lock after it moved the folder `aside` from
// `entry`: the lock was taken over while it was stopped, so the folder it
// moved may be another project of the same name, made after the one meant was
// deleted. The folder goes back (put_back_from_deletion) and nothing is
// removed. While the name then leads to the folder the deletion holds
// (`held`, when known), the failure is the lock's take-over text (`lost`),
// naming the lock where it is, which asks to run the command again; where
// another project has the name, running it again would delete that one, so
// the failure is project_replaced_text for `folder`. Where the folder could
// not take its own name again, it also names where the folder is kept.
Error put_back_after_lost_lock(const fs::path& aside, const fs::path& entry, const fs::path& folder,
                               const FolderLock* held, const DeletionLock& lock,
                               const std::optional<fs::path>& lock_inside, Error lost) {
  Result<fs::path> back = put_back_from_deletion(aside, entry);
  const fs::path& now = back ? *back : aside;
  if (lock_inside) {
    lock.guard->moved_to(now / *lock_inside);
    if (Status checked = lock.guard->still_held(lock.label); !checked) {
      lost = std::move(checked).error();
    }
  }
  if (held != nullptr && !held->still_at(entry)) lost = Error(project_replaced_text(folder));
  return with_where_kept(back, aside, entry, std::move(lost));
}

}  // namespace

Result<fs::path> delete_project(const fs::path& manifest_path, const DeletionLock& lock,
                                const std::function<void()>& before_removal) {
  const fs::path folder = TRY(check_project_deletable(manifest_path));
  const auto failed = [&](Error cause) {
    return fail(std::move(cause).context("failed to delete project directory " + folder.string()));
  };
  // A lock lost while this process was stopped may stand for another project
  // of the same name by now, made after the one meant was deleted: nothing is
  // moved or removed then.
  const auto still_held = [&]() -> Status {
    if (lock.guard == nullptr || !lock.guard->holds()) return {};
    return lock.guard->still_held(lock.label);
  };
  const fs::path entry = folder_entry(folder);
  // The folder meant: the one the caller locked, else the one at the name
  // now (none for a link, which goes itself).
  std::optional<FolderLock> opened;
  const FolderLock* held = lock.folder;
  if (held == nullptr) {
    if (Result<FolderLock> at = FolderLock::open(entry)) {
      opened.emplace(std::move(*at));
      held = &*opened;
    }
  }
  // Set when the failure of a check is the deletion's own text, unwrapped.
  bool refused = false;
  const auto still_there = [&](const fs::path& at) -> Status {
    if (held != nullptr && !held->still_at(at)) {
      refused = true;
      return fail(project_replaced_text(folder));
    }
    return {};
  };
  const auto ready_to_move = [&]() -> Status {
    TRY(still_there(entry));
    if (!lock.before_move) return {};
    Status ready = lock.before_move();
    if (!ready) refused = true;
    return ready;
  };
  TRY(still_held());
  TRY(still_there(entry));
  // The record the folder is to take along, made new: an entry of its name
  // already in the project is the user's, left as it is, and the deletion
  // is refused.
  std::optional<DeletionRecord> record;
  if (held != nullptr) {
    record = TRY_WRAP(DeletionRecord::make(held->folder()), context_failed_to_write_path,
                      folder / kDeletionRecordName);
    if (!record) return fail(record_in_the_way_text(folder));
  }
  // The record is no longer wanted in the folder: it goes while it is still
  // the very file made.
  const auto drop_record = [&] {
    if (record) record->drop(held->folder());
  };
  // Moved aside first, the project is gone from its name at once; a removal
  // cut short leaves only the aside folder, which no search takes for a
  // project and a later command removes.
  Result<fs::path> aside = held != nullptr ? move_aside_for_deletion(entry, *record, ready_to_move)
                                           : move_aside_for_deletion(entry);
  if (!aside) {
    drop_record();
    if (refused) return fail(std::move(aside).error());
    return failed(std::move(aside).error());
  }
  // Moved, the folder is judged by its own lock: the record's goes.
  if (record) record->close();
  // The lock file inside the folder, relative to it, followed to the aside name.
  std::optional<fs::path> lock_inside;
  if (lock.guard != nullptr && lock.guard->holds()) {
    const fs::path inside = lock.guard->path().lexically_normal().lexically_relative(entry);
    if (!inside.empty() && *inside.begin() != "..") {
      lock_inside = inside;
      lock.guard->moved_to(*aside / inside);
    }
  }
  if (before_removal) before_removal();
  if (Status ok = still_held(); !ok) {
    drop_record();
    return fail(put_back_after_lost_lock(*aside, entry, folder, held, lock, lock_inside,
                                         std::move(ok).error()));
  }
  // What moved is another folder that took the name just before the move.
  if (Status ok = still_there(*aside); !ok) {
    drop_record();
    if (lock_inside) lock.guard->moved_to(entry / *lock_inside);
    Result<fs::path> back = put_back_from_deletion(*aside, entry);
    return fail(with_where_kept(back, *aside, entry, std::move(ok).error()));
  }
  // Each entry goes once, never through a link, the record last. What the
  // file system keeps of a file another program still has open stays under
  // the aside name, with the folders that hold it, and the deletion is done:
  // a later sweep removes them once it is closed. Asked to stop, the removal
  // ends at its next entry: the project is gone from its name already, so it
  // is deleted, and what is left of it stays under the aside name, which a
  // later sweep removes as it removes a killed deletion's.
  Result<TreeRemoval> removed = held != nullptr
                                    ? remove_folder_moved_for_deletion(held->folder(), *aside)
                                    : remove_tree(*aside, OnStop::Fail);
  if (!removed && shutdown_requested()) return folder;
  if (!removed) return failed(std::move(removed).error());
  remove_abandoned_aside_folders(entry.parent_path());
  return folder;
}

}  // namespace tallowick
