// What keeps a deletion off a project beside a build's staging folder whose
// name carries this very process's id: a build in another process namespace
// may have the same id, so the folder's kernel lock decides, and a lock held
// through another open of the folder counts even within this process.
#include "font_build/project_activity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "font_build/build_lock.h"
#include "platform/no_follow_folder.h"
#include "platform/process.h"
#include "project/discovery.h"
#include "support/result_matchers.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

TEST(ProjectDeletionHold, AStagingFolderNamedForThisProcessIsJudgedByItsLock) {
  testing::HermeticHome home;
  Result<fs::path> manifest = create_project(home.work(), "demo");
  ASSERT_OK(manifest);
  const fs::path root = manifest->parent_path();
  const fs::path out = fs::canonical(root / "build");
  const fs::path staging =
      root / (build_staging_prefix(out) + std::to_string(current_process_id()) + "-1-0");
  ASSERT_TRUE(fs::create_directories(staging / "previews"));

  struct Case {
    const char* what;
    bool held;
  };
  const std::vector<Case> cases = {
      {"its lock held through another open of this process", true},
      {"its lock held by none", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<NoFollowFolder> build;
    if (c.held) {
      Result<std::optional<NoFollowFolder>> taken = hold_staging_folder(staging);
      ASSERT_OK(taken);
      ASSERT_TRUE(taken->has_value());
      build = std::move(**taken);
    }
    Result<ProjectRemovalHold> deletion = hold_project_for_deletion(*manifest);
    if (c.held) {
      ASSERT_FALSE(deletion);
      EXPECT_EQ(deletion.error().full_text(), build_running_text(root, "deleting a project"));
    } else {
      EXPECT_OK(deletion);
    }
    EXPECT_TRUE(fs::is_directory(staging));
  }
}

}  // namespace
}  // namespace tallowick
