#include "project/aside_folders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/result_matchers.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A project unchanged for an hour, moved aside for deletion, is a leftover
// from its move on: its age starts then, so no sweep takes it for one that
// has lain there for an hour while the deletion still removes it.
TEST(AsideFolders, AFolderMovedAsideForDeletionIsAsOldAsItsMove) {
  testing::TempDir root;
  const fs::path project = root / "p1";
  testing::write_file(project / "images" / "a.png", "picture");
  testing::set_file_times(project, fs::file_time_type::clock::now() - 1h);

  const Result<fs::path> aside = move_aside_for_deletion(project);
  ASSERT_OK(aside);
  EXPECT_EQ(testing::entry_names(root.path()),
            std::vector<std::string>{aside->filename().string()});
  EXPECT_LT(fs::file_time_type::clock::now() - fs::last_write_time(*aside), 120s);
}

}  // namespace
}  // namespace tallowick
