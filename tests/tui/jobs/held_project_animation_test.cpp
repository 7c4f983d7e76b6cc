// The animation a session creates is loaded again from the project folder its
// job held. The job is held by the kernel at its first open of the manifest
// once its animation is recorded there (the reload's read), while another
// terminal moves the open project away and makes a new one of its name, or
// swaps it with another project: let go, the session shows its own project
// with the animation, nothing of the project now at the name, which is left
// as it was. Through the real key dispatch (Enter in the animation pop-up)
// and the job's slot, on the test's own file system and on bindfs and exFAT
// through exfat-fuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "support/doctor_tree_snapshot.h"
#include "support/eventually.h"
#include "support/held_projects.h"
#include "support/places.h"
#include "support/removal_pause.h"
#include "support/temp_home.h"
#include "term/event.h"
#include "tui/jobs/animation.h"
#include "tui/jobs/slots.h"
#include "tui/model/load.h"
#include "tui/session/session.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::TreeSnapshot;
using testing::without_lock_files;

// The session on `alpha`, on the Glyphs page, creates a standard animation of
// its picture a.png (the pop-up opened on it, then Enter), and gives what it
// then shows: the status line, the project id, the animations and the
// glyphs' source keys, a line each.
std::string create_animation(const fs::path& work, const fs::path& pressing) {
  Result<TuiApp> loaded = load_app_state(work, work / "alpha/tallowick.toml", {});
  if (!loaded) return loaded.error().full_text();
  TuiApp app = std::move(*loaded);
  app.view = View::Glyphs;
  app.animation_frames = {"a.png"};
  app.animation_frame_set = {"a.png"};
  open_animation_setup(app, AnimationType::Standard);
  testing::write_file(pressing, "");
  if (Status pressed = handle_key_event(app, term::key_press(term::KeyCode::of(term::Key::Enter)));
      !pressed) {
    return pressed.error().full_text();
  }
  if (!testing::eventually([&] {
        poll_task_slots(app, clock().now_monotonic());
        return !app.create_animation_task.busy();
      })) {
    return "the animation job did not end";
  }
  std::string shown = app.status.value_or("") + "\n" + app.config.project_id;
  for (const AnimationDef& animation : app.config.animations) shown += "\n" + animation.name;
  for (const GlyphEntry& entry : app.glyph_entries) shown += "\n" + entry.source_key;
  return shown;
}

using HeldProjectAnimation = testing::HeldInPlace<testing::ChangeCase>;

TEST_P(HeldProjectAnimation, IsReloadedFromTheFolderHeldNotFromTheName) {
  const fs::path pressing = home().root() / "marks/pressing";
  const fs::path report = home().root() / "report";

  testing::RemovalPause session(
      testing::RemovalPause::AtOpen{},
      [&](const fs::path& opened) {
        return opened.filename() == "tallowick.toml" && fs::exists(pressing) &&
               testing::read_file(first() / "tallowick.toml").find("[[animations]]") !=
                   std::string::npos;
      },
      [&] {
        testing::write_file(report, create_animation(home().work(), pressing));
        return 0;
      });
  ASSERT_TRUE(session.reached());
  const TreeSnapshot alpha_before = without_lock_files(first());
  change_the_project();
  ASSERT_EQ(session.finish(), 0);

  EXPECT_EQ(testing::read_file(report),
            "created animation `a_anim`\n"
            "alpha-id\n"
            "a_anim\n"
            "a.png");
  EXPECT_TRUE(name_left_as_it_was());
  EXPECT_TRUE(held_folder_is(alpha_before));
}

INSTANTIATE_TEST_SUITE_P(Places, HeldProjectAnimation,
                         ::testing::Combine(::testing::ValuesIn(testing::kHeldSessionPlaces),
                                            ::testing::ValuesIn(testing::kChangeCases)),
                         testing::place_case_row_name<testing::ChangeCase>);

}  // namespace
}  // namespace tallowick
