// Home's uninstall of a font that a terminal still draws with, the user's
// fonts folder on a FUSE mount (a home on bindfs, or on exFAT through
// exfat-fuse): the file system keeps the removed font under a hidden name of
// the managed folder until it is closed, and that name blocks no later command.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/file_facts.h"
#include "support/eventually.h"
#include "support/fake_programs.h"
#include "support/fuse_mount.h"
#include "support/held_open_file.h"
#include "support/run_tallowick.h"
#include "support/temp_home.h"
#include "support/tmux_driver.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::HermeticHome;
using testing::Ran;
using testing::TmuxDriver;

TEST(HomeUninstallOfAnOpenFont, LeavesNothingThatBlocksALaterCommand) {
  if (!TmuxDriver::available()) GTEST_SKIP() << "tmux is needed for the terminal tests";
  struct Mount {
    const char* name;
    testing::FuseKind kind;
  };
  const std::string binary = fs::canonical(TALLOWICK_BINARY).string();
  testing::SkippedMounts skipped;
  for (const Mount& mount :
       {Mount{"bindfs", testing::FuseKind::Bindfs}, Mount{"exFAT", testing::FuseKind::Exfat}}) {
    SCOPED_TRACE(mount.name);
    // Off the mount: exFAT keeps no file modes.
    testing::FakePrograms fakes;
    fakes.add("fc-cache");
    testing::FuseTempFolder fuse(mount.kind);
    if (skipped.skip(fuse, mount.name)) continue;
    HermeticHome home;
    testing::write_tui_manifest(home.work() / "demo", "Demo Font");
    testing::write_tui_image(home.work() / "demo/images/g0.png", 0);
    const Ran installed = testing::run_tallowick({"use-project", "demo", "install-font"});
    ASSERT_EQ(installed.status, 0) << installed.err;
    std::vector<std::string> fonts;
    for (const std::string& name : testing::entry_names(home.managed_dir())) {
      if (name.ends_with(".ttf")) fonts.push_back(name);
    }
    ASSERT_EQ(fonts.size(), 1u);
    const std::string file_name = fonts[0];

    // A terminal drawing with the font.
    testing::HeldOpenFile terminal(home.managed_dir() / file_name);
    ASSERT_TRUE(terminal.opened());
    TmuxDriver::Options options;
    options.working_dir = home.work();
    options.argv = {TALLOWICK_BINARY};
    options.env = {{"PATH", fakes.bin().string() + ":/usr/bin:/bin"}};
    options.columns = 160;
    options.rows = 50;
    {
      TmuxDriver tmux(options);
      ASSERT_TRUE(tmux.started());
      ASSERT_TRUE(tmux.wait_for("loaded 1 glyph")) << tmux.capture();
      ASSERT_TRUE(tmux.wait_for(file_name)) << tmux.capture();
      // From the create input: Right to the creation buttons, Up twice to
      // Install, Down three times to the font's row, Right to its uninstall
      // button, Enter.
      tmux.send_keys({"Right", "Up", "Up", "Down", "Down", "Down", "Right", "Enter"});
      ASSERT_TRUE(tmux.wait_for("uninstalled " + file_name)) << tmux.capture();
      tmux.send_keys({"q"});
      EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.capture();
    }

    // The record and the font are gone; the state files go with everything.
    const Ran all = testing::run_tallowick({"uninstall-all-fonts"});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.err, "");
    EXPECT_EQ(all.out, fmt::format("tallowick: tool state uninstalled\n  removed-ttfs:        0\n"
                                   "  removed-metadata:    0\n  removed-state-files: 3\n"
                                   "  install-dir:         {}\n\ntallowick binary is at: {}\n"
                                   "  remove with: rm {}\n",
                                   home.managed_dir().string(), binary, binary));
    const std::vector<std::string> left = testing::entry_names(home.managed_dir());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(names_a_removed_open_file(left[0])) << left[0];

    // The terminal closes the font; the file system learns of it, and the
    // next uninstall removes the folder.
    terminal.close();
    ASSERT_TRUE(testing::eventually([&] { return fs::is_empty(home.managed_dir()); }));
    const Ran last = testing::run_tallowick({"uninstall-all-fonts"});
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_FALSE(fs::exists(home.managed_dir()));
  }
  skipped.report(2);
}

}  // namespace
}  // namespace tallowick
