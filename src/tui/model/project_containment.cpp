/*
 * Climbs from the open project's folder one parent at a time to see whether the workspace folder
 * is above it, then requires a list entry for the same manifest.
 */
#include "tui/model/project_containment.h"

#include <algorithm>

#include "install/installed_fonts.h"

namespace tallowick {

namespace {

// `path` lies strictly below `folder`: one of its ancestors is `folder`.
bool lies_below(const std::filesystem::path& path, const std::filesystem::path& folder) {
  std::filesystem::path ancestor = path.parent_path();
  for (;;) {
    if (paths_match(ancestor, folder)) return true;
    std::filesystem::path up = ancestor.parent_path();
    // A root is its own parent and a relative path runs out to an empty one; without this test the
    // climb would not end.
    if (ancestor.empty() || up == ancestor) return false;
    ancestor = std::move(up);
  }
}

}  // namespace

bool active_project_is_nested(const TuiApp& app) {
  if (!app.active_manifest) return false;
  const std::filesystem::path folder = app.active_manifest->parent_path();
  if (folder.empty()) return false;
  if (paths_match(folder, app.workspace_root)) return false;
  if (!lies_below(folder, app.workspace_root)) return false;
  return std::any_of(app.projects.begin(), app.projects.end(), [&](const HomeProjectEntry& entry) {
    return paths_match(entry.manifest_path, *app.active_manifest);
  });
}

}  // namespace tallowick
