/*
 * Checks when the open project counts as nested in the workspace: its manifest has to be in the
 * app's project list, and its folder has to lie below the workspace root, not be the root itself.
 * A table of cases feeds one loop, which fills a fresh TuiApp with /ws as the root and compares
 * the answer with the expected flag.
 */
#include "tui/model/project_containment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tallowick {
namespace {

namespace fs = std::filesystem;

TEST(ActiveProjectNesting, OnlyListedProjectsBelowTheWorkspaceAreNested) {
  struct Case {
    const char* name;
    std::optional<fs::path> open;
    std::vector<fs::path> listed;
    bool nested;
  };
  const fs::path a = "/ws/a/tallowick.toml";
  const fs::path deep = "/ws/a/b/tallowick.toml";
  // Paths match by component, not by text: /ws//a equals /ws/a, while /wsx is not below /ws. An
  // absent project or a bare file name gives false.
  const std::vector<Case> cases = {
      {"listed one level below", a, {a}, true},
      {"listed two levels below", deep, {a, deep}, true},
      {"spelled with doubled separators", fs::path("/ws//a/tallowick.toml"), {a}, true},
      {"not listed", a, {deep}, false},
      {"the workspace's own project",
       fs::path("/ws/tallowick.toml"),
       {fs::path("/ws/tallowick.toml")},
       false},
      {"outside the workspace",
       fs::path("/other/a/tallowick.toml"),
       {fs::path("/other/a/tallowick.toml")},
       false},
      {"a sibling whose name starts like the workspace",
       fs::path("/wsx/a/tallowick.toml"),
       {fs::path("/wsx/a/tallowick.toml")},
       false},
      {"no project open", std::nullopt, {a}, false},
      {"a manifest without a folder",
       fs::path("tallowick.toml"),
       {fs::path("tallowick.toml")},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TuiApp app;
    app.workspace_root = "/ws";
    app.active_manifest = c.open;
    for (const fs::path& path : c.listed) app.projects.push_back({path, "label", std::nullopt});
    EXPECT_EQ(active_project_is_nested(app), c.nested);
  }
}

}  // namespace
}  // namespace tallowick
