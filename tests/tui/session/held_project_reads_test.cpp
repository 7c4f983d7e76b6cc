// What a session reads of a project it reads through the project folder it
// holds open: the glyph reload ('R' on the Glyphs page), the load of a project
// opened from Home's list, the tweak step's preview of a picture, Export
// Test's own rendering of a picture that has no preview, and the load of the
// reviewed pictures alone after the reload that ends the workflow failed.
// Another terminal moves the project away and makes a new one of its name,
// or swaps it with another project, after the session found the project at
// its name: while the reload is held by the kernel at its open of a picture,
// while the switch is held at its open of the manifest (its folder opened),
// while the preview is on screen, while the export is held at its open of
// the folder it writes into, or while the reviewed load is held at its open
// of the reviewed picture. The reload, the switch and the reviewed load are
// then refused with "...; nothing was loaded" and the session keeps showing
// what it showed; the preview keeps showing the picture of the folder the
// session opened; the export renders only pictures of that folder; nothing of
// the project now at the name is shown, and it is left as it was. Through the
// real key dispatch and the real frame, on the test's own file system and on
// bindfs and exFAT through exfat-fuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/clock.h"
#include "support/doctor_tree_snapshot.h"
#include "support/eventually.h"
#include "support/held_projects.h"
#include "support/places.h"
#include "support/removal_pause.h"
#include "support/result_matchers.h"
#include "support/screen_text.h"
#include "support/temp_home.h"
#include "term/buffer.h"
#include "term/event.h"
#include "term/frame.h"
#include "tui/jobs/drops.h"
#include "tui/jobs/slots.h"
#include "tui/model/load.h"
#include "tui/session/frame.h"
#include "tui/session/session.h"
#include "tui/state_fixtures.h"
#include "tui/two_projects_session.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::HermeticHome;
using testing::InPlace;
using testing::Place;
using testing::TreeSnapshot;
using testing::without_lock_files;

using Change = testing::ProjectChange;

enum class Read {
  ReloadAtPicture,    // 'R', held at its open of the picture a.png
  SwitchAtManifest,   // Enter on demo in Home's list, held at the job's open of the manifest
  Preview,            // the tweak step's preview of c.png, drawn again after the change
  ExportAtFolder,     // Export Test at a grid glyph's tweak step over c.png, the picture
                      // gone from the project (so without a preview), held at its open
                      // of test-images
  ReviewedAtPicture,  // Continue at the tweak step over c.png, the project's manifest
                      // broken so that the closing reload fails, held at its open of c.png
};

struct Case {
  const char* what;
  Read read;
  Change change;
};

std::vector<Case> cases() {
  std::vector<Case> rows;
  for (const auto& [what, read] :
       {std::pair{"reload at the picture", Read::ReloadAtPicture},
        std::pair{"switch at the manifest", Read::SwitchAtManifest},
        std::pair{"preview", Read::Preview},
        std::pair{"export at the folder", Read::ExportAtFolder},
        std::pair{"reviewed load at the picture", Read::ReviewedAtPicture}}) {
    rows.push_back({what, read, Change::MovedAwayAndRemade});
    rows.push_back({what, read, Change::SwappedWithAnother});
  }
  return rows;
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<Place, Case>>& row) {
  return testing::row_name_of(std::get<0>(row.param).what) +
         testing::row_name_of(std::get<1>(row.param).what) +
         testing::project_change_name(std::get<1>(row.param).change);
}

// What the session shows: the status line, the project id and the glyphs'
// source keys, a line each.
std::string shown(const TuiApp& app) {
  std::string text = app.status.value_or("") + "\n" + app.config.project_id;
  for (const GlyphEntry& entry : app.glyph_entries) text += "\n" + entry.source_key;
  return text;
}

// 'R' on the Glyphs page of a session on demo, `pressing` made just before.
std::string reload_demo(const fs::path& work, const fs::path& pressing) {
  Result<TuiApp> loaded = load_app_state(work, work / "demo/tallowick.toml", {});
  if (!loaded) return loaded.error().full_text();
  TuiApp& app = *loaded;
  app.view = View::Glyphs;
  testing::write_file(pressing, "");
  if (Status pressed = handle_key_event(app, term::char_press(U'R')); !pressed) {
    return pressed.error().full_text();
  }
  return shown(app);
}

// Enter on demo in Home's list of a session on gamma, `pressing` made just
// before, then the switch's job waited for.
std::string switch_to_demo(const fs::path& work, const fs::path& pressing) {
  Result<TuiApp> loaded = load_app_state(work, work / "gamma/tallowick.toml", {});
  if (!loaded) return loaded.error().full_text();
  TuiApp& app = *loaded;
  app.view = View::Welcome;
  app.welcome_focus = WelcomeFocus::ProjectList;
  const fs::path demo = work / "demo/tallowick.toml";
  bool listed = false;
  for (std::size_t i = 0; i < app.projects.size(); ++i) {
    if (app.projects[i].manifest_path == demo) {
      app.selected_project = i;
      listed = true;
    }
  }
  if (!listed) return "demo is not listed";
  testing::write_file(pressing, "");
  if (Status pressed = handle_key_event(app, term::key_press(term::KeyCode::of(term::Key::Enter)));
      !pressed) {
    return pressed.error().full_text();
  }
  if (!testing::eventually([&] {
        poll_task_slots(app, clock().now_monotonic());
        return !app.project_switch_task.busy();
      })) {
    return "the switch did not end";
  }
  return shown(app);
}

// The creation workflow of a glyph of `kind` opened from Home, at its tweak
// step over c.png, which its import placed in demo as a copy of `picture`;
// what went wrong, else nothing.
std::string open_tweak_step(TuiApp& app, const fs::path& demo, const fs::path& picture,
                            HomeWorkflowKind kind = HomeWorkflowKind::Glyph) {
  app.view = View::Welcome;
  app.welcome_focus = WelcomeFocus::HomeCreateButtons;
  app.picker_kind = kind;
  const term::KeyEvent enter = term::key_press(term::KeyCode::of(term::Key::Enter));
  if (Status pressed = handle_key_event(app, enter); !pressed) return pressed.error().full_text();
  if (app.workflow_step != HomeWorkflowStep::Import) return "not at the import step";
  fs::copy_file(picture, demo / "images/c.png");
  FileImportSummary summary;
  summary.resolved_paths = {"c.png"};
  summary.added_paths = {"c.png"};
  summary.added = 1;
  if (Status applied = apply_file_import_result(
          app, summary, testing::placed_now(demo / "tallowick.toml", demo / "images", {"c.png"}));
      !applied) {
    return applied.error().full_text();
  }
  if (Status pressed = handle_key_event(app, enter); !pressed) return pressed.error().full_text();
  if (app.workflow_step != HomeWorkflowStep::Tweak) return "not at the tweak step";
  return "";
}

// Export Test at the tweak step of a grid glyph's workflow over c.png in a
// session on demo, once c.png is gone from demo again (no preview, no glyph:
// the export renders the file itself); `pressing` made just before.
std::string export_demo(const fs::path& work, const fs::path& picture, const fs::path& pressing) {
  Result<TuiApp> loaded = load_app_state(work, work / "demo/tallowick.toml", {});
  if (!loaded) return loaded.error().full_text();
  TuiApp& app = *loaded;
  if (std::string failed =
          open_tweak_step(app, work / "demo", picture, HomeWorkflowKind::GridGlyph);
      !failed.empty()) {
    return failed;
  }
  fs::remove(work / "demo/images/c.png");
  app.tweak_focus = TweakControl::ExportTest;
  testing::write_file(pressing, "");
  if (Status pressed = handle_key_event(app, term::key_press(term::KeyCode::of(term::Key::Enter)));
      !pressed) {
    return pressed.error().full_text();
  }
  return shown(app);
}

// Continue at the tweak step of a session on demo, once demo's manifest names
// a start code point no load takes (the reload that closes the workflow then
// fails, and the reviewed c.png is loaded alone); `pressing` made just before.
std::string continue_demo(const fs::path& work, const fs::path& picture, const fs::path& pressing) {
  Result<TuiApp> loaded = load_app_state(work, work / "demo/tallowick.toml", {});
  if (!loaded) return loaded.error().full_text();
  TuiApp& app = *loaded;
  if (std::string failed = open_tweak_step(app, work / "demo", picture); !failed.empty()) {
    return failed;
  }
  const fs::path manifest = work / "demo/tallowick.toml";
  std::string text = testing::read_file(manifest);
  const std::string start = "codepoint_start = \"U+F0000\"";
  const std::size_t at = text.find(start);
  if (at == std::string::npos) return "no start code point in the manifest";
  text.replace(at, start.size(), "codepoint_start = \"not a code point\"");
  testing::write_file(manifest, text);
  app.tweak_focus = TweakControl::Continue;
  testing::write_file(pressing, "");
  if (Status pressed = handle_key_event(app, term::key_press(term::KeyCode::of(term::Key::Enter)));
      !pressed) {
    return pressed.error().full_text();
  }
  return shown(app);
}

// The tweak step's preview as the whole frame draws it: its rows from its
// header ("Source: ...") down to the row before the step's buttons.
std::string preview(const TuiApp& app) {
  term::Buffer buffer(term::Rect{0, 0, 120, 45});
  term::Frame frame(buffer);
  draw_frame(frame, app);
  std::string rows;
  bool inside = false;
  for (const std::string& row : testing::trimmed_screen_rows(buffer)) {
    if (row.find("Source: ") != std::string::npos) inside = true;
    if (row.find("Gray: ") != std::string::npos) break;
    if (inside) rows += row + "\n";
  }
  return rows;
}

class HeldProjectReads : public InPlace<std::tuple<Place, Case>> {};

TEST_P(HeldProjectReads, ShowNothingOfTheProjectThatTookTheName) {
  const Case& c = std::get<1>(GetParam());
  const testing::TwoProjectsSession fixture;
  const HermeticHome& home = fixture.home();
  const fs::path& demo = fixture.demo();
  testing::write_tui_manifest(home.work() / "gamma", "Gamma", "project_id = \"gamma-id\"\n");
  testing::write_tui_image(home.work() / "gamma/images/g.png");
  TreeSnapshot demo_before, at_name;
  fs::path held;
  auto change = [&] {
    demo_before = without_lock_files(demo);
    held = fixture.projects().change(c.change);
    // The project at the name has a picture of the same name, another one.
    testing::write_tui_image(demo / "images/c.png", 1);
    at_name = testing::snapshot_tree(demo);
  };

  // The picture the workflow imports as c.png, made here: a session run in
  // a child process of this one only copies it (the picture encoder's
  // threads do not live on in a child).
  const fs::path picture = home.root() / "c.png";
  testing::write_tui_image(picture, 0);

  if (c.read == Read::Preview) {
    TuiApp app = fixture.open_session();
    ASSERT_TRUE(app.active_manifest);
    ASSERT_EQ(open_tweak_step(app, demo, picture), "");
    const std::string before = preview(app);
    ASSERT_NE(before.find("Source: c.png"), std::string::npos) << before;
    change();
    // Drawn afresh, not from what the preview kept of the picture.
    app.preview_cache.entries.clear();
    EXPECT_EQ(preview(app), before);
    EXPECT_TRUE(testing::tree_left_as_it_was(demo, at_name));
    return;
  }

  const fs::path pressing = home.root() / "marks/pressing";
  const fs::path report = home.root() / "report";
  const char* const file = c.read == Read::ReloadAtPicture    ? "a.png"
                           : c.read == Read::SwitchAtManifest ? "tallowick.toml"
                           : c.read == Read::ExportAtFolder   ? "test-images"
                                                              : "c.png";
  testing::RemovalPause session(
      testing::RemovalPause::AtOpen{},
      [&](const fs::path& opened) { return opened.filename() == file && fs::exists(pressing); },
      [&] {
        switch (c.read) {
          case Read::ReloadAtPicture:
            testing::write_file(report, reload_demo(home.work(), pressing));
            break;
          case Read::SwitchAtManifest:
            testing::write_file(report, switch_to_demo(home.work(), pressing));
            break;
          case Read::ExportAtFolder:
            testing::write_file(report, export_demo(home.work(), picture, pressing));
            break;
          default:
            testing::write_file(report, continue_demo(home.work(), picture, pressing));
            break;
        }
        return 0;
      });
  ASSERT_TRUE(session.reached()) << (fs::exists(report) ? testing::read_file(report) : "");
  change();
  ASSERT_EQ(session.finish(), 0);

  const std::string refused = "project folder " + demo.string() +
                              " was deleted or replaced by another process meanwhile; nothing "
                              "was loaded\n";
  switch (c.read) {
    case Read::ReloadAtPicture:
      EXPECT_EQ(testing::read_file(report), refused + "demo-id\na.png");
      break;
    case Read::SwitchAtManifest:
      EXPECT_EQ(testing::read_file(report), refused + "gamma-id\ng.png");
      break;
    case Read::ExportAtFolder:
      // Nothing of the picture of that name in the project now at the name.
      EXPECT_EQ(testing::read_file(report),
                "no matching glyph coverage found for exported sources\ndemo-id\na.png");
      break;
    default:
      EXPECT_EQ(testing::read_file(report), refused + "demo-id\na.png");
      break;
  }
  EXPECT_TRUE(testing::tree_left_as_it_was(demo, at_name));
  const TreeSnapshot held_after = without_lock_files(held);
  EXPECT_EQ(held_after, demo_before) << testing::describe_tree_changes(demo_before, held_after);
}

INSTANTIATE_TEST_SUITE_P(
    Places, HeldProjectReads,
    ::testing::Combine(
        ::testing::Values(Place{"local", std::nullopt, testing::KernelLocks::Taken},
                          Place{"bindfs", testing::FuseKind::Bindfs, testing::KernelLocks::Taken},
                          Place{"exFAT", testing::FuseKind::Exfat, testing::KernelLocks::Taken}),
        ::testing::ValuesIn(cases())),
    case_name);

}  // namespace
}  // namespace tallowick
