/*
 * Turns project names into manifest paths, and lists or deletes the projects found that way. Names
 * are matched against what discover_projects finds from the current directory, which is read anew
 * on each call. A listing clears abandoned aside folders first, then loads each manifest, and one
 * that cannot be loaded becomes a warning. A deletion goes in passes over the whole batch: names
 * resolved, projects checked and held, and only then folders removed, so that a refusal in an
 * early pass leaves every project in place.
 */
#include "project/project_selection.h"

#include <algorithm>
#include <system_error>

#include "base/path_text.h"
#include "base/text.h"
#include "platform/shutdown.h"
#include "project/aside_folders.h"
#include "project/discovery.h"
#include "project/manifest.h"
#include "project/project.h"

namespace tallowick {

Result<std::filesystem::path> working_folder() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return fail(os_error(ec).context("failed to read current directory"));
  return cwd;
}

std::vector<std::filesystem::path> filter_manifests_by_project_name(
    std::vector<std::filesystem::path> manifests, const std::string& name) {
  std::vector<std::filesystem::path> kept;
  for (auto& manifest : manifests) {
    if (!manifest.has_parent_path()) continue;
    std::filesystem::path folder = manifest.parent_path();
    std::filesystem::path last = folder.filename();
    // This refers into `last`, so the file name needs a local of its own: a reference into the
    // temporary from filename() would dangle.
    const std::string& text = last.native();
    // A folder path ending in a separator has an empty final name, and "." or ".." names no
    // project, so asking for one of these matches nothing.
    if (text.empty() || text == "." || text == ".." || !utf8_valid(text)) continue;
    if (text == name) kept.push_back(std::move(manifest));
  }
  return kept;
}

std::vector<std::string> describe_project_candidates(
    const std::vector<std::filesystem::path>& manifests,
    const std::filesystem::path& working_folder) {
  std::vector<std::string> lines;
  for (const auto& manifest : manifests) {
    std::filesystem::path relative = strip_path_prefix(manifest, working_folder);
    auto loaded = load_manifest(manifest);
    // An unreadable manifest still gets its line, because the lines tell folders of the same name
    // apart and one left out would hide a match.
    std::string font = loaded ? loaded->font_name : "<unreadable>";
    std::string folder =
        relative.has_parent_path() ? forward_slash_path(relative.parent_path()) : ".";
    lines.push_back(folder + " (font: " + font + ", manifest: " + forward_slash_path(relative) +
                    ")");
  }
  return lines;
}

Result<std::filesystem::path> find_project_by_name(const std::string& name) {
  std::filesystem::path cwd = TRY(working_folder());
  std::vector<std::filesystem::path> found = TRY(discover_projects(cwd));
  std::vector<std::filesystem::path> matches =
      filter_manifests_by_project_name(std::move(found), name);
  // Only this failure is given the NotFound kind; the ambiguous one below passes none. The depth
  // in the text is written out by hand and must follow any change to how deep discover_projects
  // looks.
  if (matches.empty()) {
    return fail("project `" + name + "` was not found within depth 2 of " + display_path(cwd),
                ErrorKind::NotFound);
  }
  if (matches.size() == 1) return matches.front();
  std::string message = "project `" + name + "` is ambiguous:";
  for (const std::string& line : describe_project_candidates(matches, cwd)) {
    message += "\n  - " + line;
  }
  return fail(std::move(message));
}

Result<ProjectListEntry> project_list_entry(const std::filesystem::path& manifest_path) {
  std::filesystem::path cwd = TRY(working_folder());
  Manifest manifest = TRY(load_manifest(manifest_path));
  std::filesystem::path folder =
      manifest_path.has_parent_path() ? manifest_path.parent_path() : std::filesystem::path(".");
  ProjectListEntry entry;
  const std::string last = folder.filename().native();
  // "/w/icons/m" gives "icons", while "m" and "./m" both give ".". A name that is not valid UTF-8
  // also shows as ".", in line with the filter by name, which never matches such a folder.
  entry.directory_name =
      (!last.empty() && last != "." && last != ".." && utf8_valid(last)) ? last : ".";
  entry.relative_path = relative_slash_path(cwd, folder);
  entry.font_name = manifest.font_name;
  entry.manifest_path = display_path(manifest_path);
  entry.project_id = manifest.project_id;
  return entry;
}

namespace {

// Removes what killed creations and deletions left in the folders a listing
// finds projects in: the working folder and the folders just below it.
void remove_abandoned_aside_folders_below(const std::filesystem::path& cwd) {
  remove_abandoned_aside_folders(cwd);
  std::error_code ec;
  std::filesystem::directory_iterator it(cwd, ec);
  // A failure to open or advance the iterator ends the sweep quietly, so leftovers that cannot be
  // reached do not fail the listing.
  for (; !ec && it != std::filesystem::directory_iterator() && !shutdown_requested();
       it.increment(ec)) {
    // Kept apart from `ec`, which ends the loop: an entry whose type cannot be read is passed over
    // and the rest are still visited.
    std::error_code kind_ec;
    // is_directory follows links, so the second test is what keeps the sweep from removing
    // anything through a linked folder.
    if (!it->is_directory(kind_ec) || it->is_symlink(kind_ec)) continue;
    if (aside_folder_owner(it->path().filename().string())) continue;
    remove_abandoned_aside_folders(it->path());
  }
}

}  // namespace

Result<ProjectListReport> list_projects() {
  std::filesystem::path cwd = TRY(working_folder());
  remove_abandoned_aside_folders_below(cwd);
  std::vector<std::filesystem::path> manifests = TRY(discover_projects(cwd));
  ProjectListReport report;
  report.workspace_dir = display_path(cwd);
  for (const auto& manifest : manifests) {
    auto entry = project_list_entry(manifest);
    if (entry) {
      report.projects.push_back(std::move(*entry));
    } else {
      report.warnings.push_back(
          {"manifest_read_failed", display_path(manifest), entry.error().full_text()});
    }
  }
  return report;
}

Result<std::vector<std::filesystem::path>> resolve_delete_targets(
    const std::vector<std::string>& names) {
  std::vector<std::filesystem::path> manifests;
  for (size_t i = 0; i < names.size(); ++i) {
    // Looks only at the names before this one: for "a", "b", "a" the third finds the first and
    // fails. For the first name the range is empty, so it passes.
    if (std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), names[i]) !=
        names.begin() + static_cast<std::ptrdiff_t>(i)) {
      return fail("duplicate project target: " + names[i]);
    }
    manifests.push_back(TRY(find_project_by_name(names[i])));
  }
  for (const auto& manifest : manifests) {
    if (!manifest.has_parent_path())
      return fail("invalid manifest path: " + display_path(manifest));
    std::error_code ec;
    // Both paths are made canonical so that links cannot hide that one lies inside the other. With
    // the working folder at /w/icons/img, deleting /w/icons is refused; from /w it is allowed.
    std::filesystem::path folder = std::filesystem::canonical(manifest.parent_path(), ec);
    if (ec) return fail(os_error(ec));
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return fail(os_error(ec));
    cwd = std::filesystem::canonical(cwd, ec);
    if (ec) return fail(os_error(ec));
    if (path_starts_with(cwd, folder)) {
      return fail("refusing to delete project root from inside that project directory");
    }
  }
  return manifests;
}

Result<DeleteProjectsReport> delete_projects(const std::vector<std::string>& names,
                                             const DeletionHold& hold) {
  std::vector<std::filesystem::path> manifests = TRY(resolve_delete_targets(names));
  // Runs parallel to `manifests`, one entry for each, as the removal loop reads both by the same
  // index. It lives until the function returns, so a failure on a later project also drops the
  // holds gathered so far.
  std::vector<HeldForDeletion> held;
  for (const auto& manifest : manifests) {
    TRY(check_project_deletable(manifest));
    held.push_back(hold ? TRY(hold(manifest)) : HeldForDeletion{});
  }
  DeleteProjectsReport report;
  for (size_t i = 0; i < manifests.size(); ++i) {
    // Asked to stop, the batch ends between two projects: the ones deleted
    // stay deleted, and are reported; the others are left whole.
    if (shutdown_requested()) {
      // With nothing deleted yet, an empty report would look like a finished batch, hence the
      // failure. An empty list of names never gets here and returns an empty report.
      if (report.deleted_projects.empty()) return fail(shutdown_error());
      break;
    }
    const std::filesystem::path& manifest = manifests[i];
    std::filesystem::path removed =
        TRY(delete_project(manifest, held[i].lock, held[i].before_removal));
    report.deleted_projects.push_back({display_path(manifest), display_path(removed)});
  }
  return report;
}

}  // namespace tallowick
