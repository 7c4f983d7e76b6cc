// The glyph reload ('R' on the Glyphs page) of a session shows only the
// project folder the session opened. Another terminal moves that project away
// and makes a new one of its name, or swaps it with another project, before
// the key or while the reload reads the manifest (held by the kernel at that
// read): the session keeps showing its own project's glyphs, says that the
// project at the name is another, writes its debug log nowhere but the folder
// it opened, and leaves the project now at the name as it was. Through the
// real key dispatch (before the key, with the debug mode on), on the test's
// own file system and on bindfs and exFAT through exfat-fuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "support/doctor_tree_snapshot.h"
#include "support/held_projects.h"
#include "support/places.h"
#include "support/removal_pause.h"
#include "support/temp_home.h"
#include "term/event.h"
#include "tui/model/load.h"
#include "tui/session/session.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::TreeSnapshot;
using testing::without_lock_files;

using Change = testing::ProjectChange;

// When the other terminal changes the project.
enum class Stop {
  BeforeTheKey,   // once the session shows its project, before 'R' is pressed
  AtTheManifest,  // while the reload is held by the kernel at its open of the
                  // manifest
};

struct Case {
  const char* what;
  Stop stop;
  Change change;
};

std::vector<Case> cases() {
  return {
      {"before the key, moved away and remade", Stop::BeforeTheKey, Change::MovedAwayAndRemade},
      {"before the key, swapped", Stop::BeforeTheKey, Change::SwappedWithAnother},
      {"at the manifest, moved away and remade", Stop::AtTheManifest, Change::MovedAwayAndRemade},
      {"at the manifest, swapped", Stop::AtTheManifest, Change::SwappedWithAnother},
  };
}

// The session on the project `alpha`, as it opens it, on the Glyphs page.
TuiApp open_alpha(const fs::path& work) {
  Result<TuiApp> loaded = load_app_state(work, work / "alpha/tallowick.toml", {});
  EXPECT_TRUE(loaded) << loaded.error().message();
  TuiApp app = loaded ? std::move(*loaded) : TuiApp{};
  app.view = View::Glyphs;
  return app;
}

// Presses 'R' and gives what the session then shows: the status line, the
// project id and the glyphs' source keys, a line each.
std::string rescan(TuiApp& app) {
  const Status pressed = handle_key_event(app, term::char_press(U'R'));
  std::string shown = pressed ? app.status.value_or("") : pressed.error().message();
  shown += "\n" + app.config.project_id;
  for (const GlyphEntry& entry : app.glyph_entries) shown += "\n" + entry.source_key;
  return shown;
}

using HeldProjectReload = testing::HeldInPlace<Case>;

TEST_P(HeldProjectReload, ShowsNothingOfTheProjectThatTookTheName) {
  const Case& c = std::get<1>(GetParam());
  const fs::path& alpha = first();
  std::string shown;
  TreeSnapshot alpha_before;
  auto change = [&] {
    alpha_before = without_lock_files(alpha);
    change_the_project();
  };
  if (c.stop == Stop::BeforeTheKey) {
    // With the debug log on: the reload's log goes nowhere but the folder
    // the session opened. (Here in the test's process: the log's pictures are
    // written by the image library, whose threads a child forked from this
    // process would not have.)
    const testing::ScopedEnv debug("TALLOWICK_DEBUG", "1");
    TuiApp app = open_alpha(home().work());
    change();
    shown = rescan(app);
  } else {
    const fs::path marks = home().root() / "marks";
    const fs::path pressing = marks / "pressing";
    const fs::path report = home().root() / "report";
    testing::RemovalPause session(
        testing::RemovalPause::AtOpen{},
        [&](const fs::path& opened) {
          return opened.filename() == "tallowick.toml" && fs::exists(pressing);
        },
        [&] {
          TuiApp app = open_alpha(home().work());
          testing::write_file(pressing, "");
          testing::write_file(report, rescan(app));
          return 0;
        });
    ASSERT_TRUE(session.reached());
    change();
    ASSERT_EQ(session.finish(), 0);
    shown = testing::read_file(report);
  }
  EXPECT_EQ(shown, "project folder " + alpha.string() +
                       " was deleted or replaced by another process meanwhile; nothing was loaded\n"
                       "alpha-id\n"
                       "a.png");
  EXPECT_TRUE(name_left_as_it_was());
  EXPECT_TRUE(held_folder_is(alpha_before));
}

INSTANTIATE_TEST_SUITE_P(Places, HeldProjectReload,
                         ::testing::Combine(::testing::ValuesIn(testing::kHeldSessionPlaces),
                                            ::testing::ValuesIn(cases())),
                         testing::place_case_row_name<Case>);

}  // namespace
}  // namespace tallowick
