// What the main loop keeps showing of the open project on its own, Home's
// count of its pictures and the debug panel's last lines of its pipeline log,
// is read from the project folder the session opened. Another terminal moves
// that project away and makes a new one of its name, or swaps it with
// another project, and pictures are added to both folders: the next passes
// of the main loop count the pictures of the folder opened and show its log,
// nothing of the project now at the name. On the test's own file system and
// on bindfs and exFAT through exfat-fuse.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/clock.h"
#include "support/fake_terminal.h"
#include "support/held_projects.h"
#include "support/places.h"
#include "support/temp_home.h"
#include "support/wait_clock.h"
#include "term/terminal.h"
#include "tui/home/count_row.h"
#include "tui/model/images_watch.h"
#include "tui/model/load.h"
#include "tui/session/session.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

using testing::count_row;

using HeldProjectViews = testing::HeldInPlace<testing::ChangeCase>;

TEST_P(HeldProjectViews, ShowOnlyTheFolderTheSessionOpened) {
  const fs::path& alpha = first();
  testing::write_file(alpha / "debug/pipeline.log", "[1 #00001] the log of alpha\n");
  testing::write_file(projects().second / "debug/pipeline.log", "[1 #00001] the log of beta\n");

  testing::InstantWaitClock clock;
  const ScopedClock scoped_clock(clock.make());
  testing::FakeTerminal fake;
  fake.set_size({120, 45, 0, 0});
  fake.on_idle_wait([&](std::chrono::milliseconds timeout) { clock.now += timeout; });
  std::unique_ptr<term::Backend> backend = fake.backend();
  Result<std::unique_ptr<term::Terminal>> created = term::Terminal::create(backend);
  ASSERT_TRUE(created) << created.error().full_text();
  term::Terminal& terminal = **created;
  Result<TuiApp> loaded = load_app_state(home().work(), alpha / "tallowick.toml", {});
  ASSERT_TRUE(loaded) << loaded.error().full_text();
  TuiApp app = std::move(*loaded);
  app.view = View::Welcome;
  app.debug_mode = true;
  MainLoopState loop;
  // One pass of the main loop once the watch's interval has gone by.
  const auto pass = [&] {
    clock.now += kImagesCheckInterval;
    const Result<bool> passed = run_main_loop_pass(app, terminal, loop);
    ASSERT_TRUE(passed) << passed.error().full_text();
  };

  pass();
  EXPECT_EQ(count_row(app), "  Glyphs: 1");
  EXPECT_EQ(app.debug_log_lines, std::vector<std::string>{"[1 #00001] the log of alpha"});

  change_the_project();
  if (std::get<1>(GetParam()).change == testing::ProjectChange::MovedAwayAndRemade) {
    testing::write_file(alpha / "debug/pipeline.log", "[1 #00001] the log of the remade\n");
  }
  // Two pictures in the folder opened, three or four at the name.
  testing::write_tui_image(held() / "images/c.png", 1);
  testing::write_tui_image(alpha / "images/s.png", 1);
  testing::write_tui_image(alpha / "images/t.png", 1);
  pass();
  pass();
  EXPECT_EQ(count_row(app), "  Glyphs: 2");
  EXPECT_EQ(app.debug_log_lines, std::vector<std::string>{"[1 #00001] the log of alpha"});
}

INSTANTIATE_TEST_SUITE_P(Places, HeldProjectViews,
                         ::testing::Combine(::testing::ValuesIn(testing::kHeldSessionPlaces),
                                            ::testing::ValuesIn(testing::kChangeCases)),
                         testing::place_case_row_name<testing::ChangeCase>);

}  // namespace
}  // namespace tallowick
