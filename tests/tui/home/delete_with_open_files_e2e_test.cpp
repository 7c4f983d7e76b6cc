// Home's delete in a real terminal (tmux) on a FUSE mount, while another
// program keeps a picture of the project open: the deletion ends at once,
// saying what it always says, and the page goes on answering keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/fuse_mount.h"
#include "support/held_open_file.h"
#include "support/run_tallowick.h"
#include "support/temp_home.h"
#include "support/tmux_driver.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::TmuxDriver;

// On bindfs, a picture viewer (a child process of the test) keeps the open
// project's picture open while Home deletes the project through the dialog:
// the status says it is deleted, the project's remains stay under the hidden
// deleting name while the picture is open, and `q` still ends the session.
// Once the picture is closed, a listing's sweep removes the remains.
TEST(HomeDeleteWithAFileHeldOpen, TheDeletionEndsAndThePageAnswersKeys) {
  if (!TmuxDriver::available()) GTEST_SKIP() << "tmux is needed for the terminal tests";
  testing::FuseTempFolder fuse;
  if (fuse.skip_reason()) GTEST_SKIP() << *fuse.skip_reason();
  testing::HermeticHome home;
  const fs::path work = home.work();
  testing::write_tui_manifest(work / "alpha", "Alpha");
  testing::write_tui_image(work / "alpha" / "images" / "g0.png");
  testing::HeldOpenFile viewer(work / "alpha" / "images" / "g0.png");
  ASSERT_TRUE(viewer.opened());

  TmuxDriver::Options options;
  options.working_dir = work;
  options.argv = {TALLOWICK_BINARY};
  options.columns = 160;
  options.rows = 50;
  TmuxDriver tmux(options);
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.wait_for("[active]")) << tmux.capture();
  tmux.send_keys({"Up", "Right", "Right", "Enter"});
  ASSERT_TRUE(tmux.wait_for("Delete project `alpha`?")) << tmux.capture();
  tmux.send_keys({"l", "Enter"});
  ASSERT_TRUE(tmux.wait_for("deleted project `alpha`")) << tmux.capture();
  const std::vector<std::string> left = testing::entry_names(work);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(".alpha.tallowick-deleting-")) << left[0];
  EXPECT_EQ(testing::removed_open_file_entries(work / left[0]).size(), 1u);

  tmux.send_keys({"q"});
  EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.capture();
  EXPECT_NE(tmux.capture().find("tui session closed for none"), std::string::npos)
      << tmux.capture();

  viewer.close();
  ASSERT_TRUE(
      testing::eventually([&] { return testing::removed_open_file_entries(work).empty(); }));
  const testing::Ran listed = testing::run_tallowick({"list", "projects"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "projects:\n");
  EXPECT_EQ(testing::entry_names(work), std::vector<std::string>{});
}

}  // namespace
}  // namespace tallowick
