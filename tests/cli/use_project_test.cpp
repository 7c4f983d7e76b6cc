// The use-project actions run in-process on a project written by the test.
#include "cli/use_project.h"

#include <gtest/gtest.h>

#include "cli/project_actions.h"
#include "project/manifest.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::HermeticHome;

// Drives the project actions directly and checks three things: the text captured from standard
// output, the returned outcome with its error and JSON id, and the manifest as read back from
// disk. Apart from the id checks at the end, each test builds its own Fixture, so edits never
// carry over between tests. The manifest text is chosen for its overlaps: "walk" occurs at indexes
// 0 and 2 with "grid" between them, and "other.png" belongs to no animation. That lets the tests
// tell a first match from every match, and an animation's frames from other pictures.
const char* const kManifest = R"(input_dir = "images"
out_dir = "build"
font_name = "Demo"
glyph_size = 64
threshold = 64
codepoint_start = "U+100000"
project_id = "0123456789abcdef0123456789abcdef"

[threshold_overrides]
"a.png" = 10
"other.png" = 11

[invert_overrides]
"a.png" = true
"b.png" = true

[[animations]]
name = "walk"
type = "standard"
fps = 12
frames = ["a.png", "b.png"]

[[animations]]
name = "grid"
type = "grid"
fps = 6
frames = ["g.png"]
rows = 1
cols = 2
horizontal_bleed = "weak"
vertical_bleed = "off"

[[animations]]
name = "walk"
type = "standard"
fps = 5
frames = ["c.png"]
)";

struct Fixture {
  HermeticHome home;
  // Initialised from home, so it must stay declared after it.
  fs::path manifest = home.work() / "demo/tallowick.toml";
  Fixture() {
    fs::create_directories(manifest.parent_path() / "images");
    testing::write_file(manifest, kManifest);
  }
  // Parses the file anew on each call, so a test sees what an action saved.
  Manifest load() const { return *load_manifest(manifest); }
};

struct Outcome {
  CommandOutcome outcome;
  std::string out;
};

Outcome run(const Fixture& f, ProjectAction action) {
  ::testing::internal::CaptureStdout();
  // The action must finish before the capture is read, since reading it also ends the capture. An
  // error is not printed here; it comes back in the outcome.
  CommandOutcome outcome = run_use_project(f.manifest, action);
  return {std::move(outcome), ::testing::internal::GetCapturedStdout()};
}

ProjectAction configure(ConfigureTarget::Animation a) {
  return {ProjectAction::Configure{ConfigureTarget{std::move(a)}}};
}

// Gives a fixed word on success, so a comparison with an expected error fails readably instead of
// reaching for an error that is not there.
std::string failure_text(const Outcome& o) {
  return o.outcome.failed ? o.outcome.error->error.full_text() : "<success>";
}

TEST(ConfigureAction, GlyphOverridesAndTextOutput) {
  Fixture f;
  // With no new threshold, the first flag set to true drops the stored one (10 for a.png). The
  // last flag selects JSON output.
  Outcome off = run(f, {ProjectAction::Configure{ConfigureTarget{ConfigureTarget::Glyph{
                           "a.png", std::nullopt, true, OnOff::Off, false}}}});
  EXPECT_FALSE(off.outcome.failed) << failure_text(off);
  EXPECT_EQ(off.out, "tallowick: configuration updated\n  manifest: " + f.manifest.string() + "\n");
  Manifest m = f.load();
  EXPECT_FALSE(m.threshold_overrides.contains("a.png"));
  // Off removes the entry rather than storing false.
  EXPECT_FALSE(m.invert_overrides.contains("a.png"));
  EXPECT_TRUE(m.invert_overrides.at("b.png"));

  // The images folder is empty and x/y.png is not in the manifest, yet the override is accepted
  // and stored under the name as given.
  Outcome json = run(f, {ProjectAction::Configure{ConfigureTarget{
                            ConfigureTarget::Glyph{"x/y.png", 99, false, std::nullopt, true}}}});
  // Compared byte for byte, version included, so this text has to follow the program's version.
  EXPECT_EQ(json.out,
            "{\"ok\":true,\"command\":\"use-project.configure.glyph\",\"version\":"
            "\"0.1.5\",\"data\":{\"manifest\":\"" +
                f.manifest.string() + "\",\"name\":\"x/y.png\"},\"error\":null}\n");
  EXPECT_EQ(f.load().threshold_overrides.at("x/y.png"), 99);
}

TEST(ConfigureAction, GridGlyphWithZeroRowsChangesNothing) {
  Fixture f;
  const std::string before = testing::read_file(f.manifest);
  Outcome o =
      run(f, {ProjectAction::Configure{ConfigureTarget{ConfigureTarget::GridGlyph{
                 "a.png", 0, 2, BleedLevel::Weak, BleedLevel::Off, 1, false, OnOff::On, true}}}});
  // A failed action still carries its JSON id when JSON was asked for, while standard output stays
  // empty.
  EXPECT_TRUE(o.outcome.failed);
  EXPECT_EQ(o.outcome.json_id, "use-project.configure.grid-glyph");
  EXPECT_EQ(failure_text(o), "rows and cols must be > 0");
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(testing::read_file(f.manifest), before);
}

TEST(ConfigureAction, AnimationChecks) {
  Fixture f;
  struct Case {
    std::string label;
    ConfigureTarget::Animation target;
    std::string error;
  };
  auto a = [](std::string name) {
    ConfigureTarget::Animation t;
    t.name = std::move(name);
    return t;
  };
  std::vector<Case> cases;
  // Differs from "walk" only in case: names are matched exactly.
  cases.push_back({"unknown name", a("Walk"), "animation not found: Walk"});
  {
    auto t = a("walk");
    // 0 and 31 lie just outside the accepted range; the next test saves 30, its upper end.
    t.fps = 0;
    cases.push_back({"fps 0", t, "fps must be in 1..=30"});
    t.fps = 31;
    cases.push_back({"fps 31", t, "fps must be in 1..=30"});
  }
  {
    auto t = a("walk");
    t.rows = 1;
    t.cols = 1;
    cases.push_back({"rows on standard", t, "grid dimensions and bleed require a grid animation"});
  }
  {
    auto t = a("walk");
    t.vertical_bleed = BleedLevel::Strong;
    cases.push_back({"bleed on standard", t, "grid dimensions and bleed require a grid animation"});
  }
  {
    // A grid animation passes the type check, so the zero is what gets refused.
    auto t = a("grid");
    t.rows = 0;
    t.cols = 3;
    cases.push_back({"zero rows on grid", t, "rows and cols must be > 0"});
  }
  // Taken once for all rows: they share one project, and none may change its manifest.
  const std::string before = testing::read_file(f.manifest);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Outcome o = run(f, configure(c.target));
    EXPECT_EQ(failure_text(o), c.error);
    EXPECT_EQ(o.outcome.json_id, std::nullopt);
  }
  EXPECT_EQ(testing::read_file(f.manifest), before);
}

TEST(ConfigureAction, AnimationUpdatesFirstMatchAndItsFramesOnly) {
  Fixture f;
  auto t = ConfigureTarget::Animation{};
  t.name = "walk";
  t.fps = 30;
  t.threshold = 40;
  t.invert = OnOff::On;
  t.json = true;
  Outcome o = run(f, configure(t));
  EXPECT_FALSE(o.outcome.failed) << failure_text(o);
  EXPECT_EQ(o.out,
            "{\"ok\":true,\"command\":\"use-project.configure.animation\",\"version\":"
            "\"0.1.5\",\"data\":{\"manifest\":\"" +
                f.manifest.string() + "\",\"name\":\"walk\"},\"error\":null}\n");
  Manifest m = f.load();
  EXPECT_EQ(m.animations[0].fps, 30);
  EXPECT_EQ(m.animations[2].fps, 5);
  // a.png goes from 10 to 40 and b.png gains an entry, as both are frames of the first "walk".
  // other.png keeps 11, and c.png, a frame of the second "walk", gets none.
  EXPECT_EQ(m.threshold_overrides,
            (std::map<std::string, uint8_t>{{"a.png", 40}, {"b.png", 40}, {"other.png", 11}}));
  EXPECT_TRUE(m.invert_overrides.at("a.png"));

  auto g = ConfigureTarget::Animation{};
  g.name = "grid";
  g.rows = 3;
  g.cols = 4;
  g.horizontal_bleed = BleedLevel::Off;
  Outcome grid = run(f, configure(g));
  EXPECT_FALSE(grid.outcome.failed) << failure_text(grid);
  m = f.load();
  EXPECT_EQ(m.animations[1].rows, 3u);
  EXPECT_EQ(m.animations[1].cols, 4u);
  EXPECT_EQ(m.animations[1].horizontal_bleed, BleedLevel::Off);
  // Not set in the request, so the manifest's own "off" is kept.
  EXPECT_EQ(m.animations[1].vertical_bleed, BleedLevel::Off);
}

TEST(DeleteAction, RemovesEveryEntryOfTheName) {
  Fixture f;
  Outcome o = run(f, {ProjectAction::Delete{DeleteTarget{DeleteTarget::Animation{"walk", false}}}});
  EXPECT_FALSE(o.outcome.failed) << failure_text(o);
  EXPECT_EQ(o.out, "tallowick: animation updated\n  manifest: " + f.manifest.string() +
                       "\n  name:     walk\n");
  Manifest m = f.load();
  // Both "walk" entries are gone, unlike configuring, which changes the first alone.
  ASSERT_EQ(m.animations.size(), 1u);
  EXPECT_EQ(m.animations[0].name, "grid");
  // Deleting an animation leaves its frames' overrides in place.
  EXPECT_TRUE(m.threshold_overrides.contains("a.png"));

  Outcome missing =
      run(f, {ProjectAction::Delete{DeleteTarget{DeleteTarget::Animation{"walk", true}}}});
  EXPECT_EQ(failure_text(missing), "animation not found: walk");
  EXPECT_EQ(missing.outcome.json_id, "use-project.delete.animation");
}

TEST(ShowSample, TrimsTrailingWhiteSpaceAndRefusesBadText) {
  Fixture f;
  const std::string text = kManifest;
  // Cuts at the first blank line, keeping the top-level keys with their last newline and dropping
  // the overrides and animations.
  testing::write_file(f.manifest, text.substr(0, text.find("\n\n") + 1));
  const fs::path sample = f.manifest.parent_path() / "build/glyph-sample.txt";
  fs::create_directories(sample.parent_path());
  testing::write_file(sample, "  ab\ncd \n\n \n");
  Outcome o = run(f, {ProjectAction::ShowSample{false}});
  EXPECT_FALSE(o.outcome.failed) << failure_text(o);
  // Leading spaces and inner line breaks survive; everything blank after "cd" becomes a single
  // newline.
  EXPECT_EQ(o.out, "  ab\ncd\n");

  // The byte 0xff cannot occur in UTF-8. The error is the one for an unavailable sample, and it
  // names the project by its folder, "demo", not by its font name.
  testing::write_file(sample, "a\xff");
  auto bad = read_glyph_sample(f.manifest);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "built sample is unavailable at " + sample.string() +
                                       "; run `tallowick use-project demo build`");
}

TEST(ActionIds, JsonIdOnlyWithJson) {
  EXPECT_EQ(action_json_id({ProjectAction::Build{true, false}}), "use-project.build");
  EXPECT_EQ(action_json_id({ProjectAction::Build{false, true}}), std::nullopt);
  EXPECT_EQ(action_command_id({ProjectAction::Tui{}}), std::nullopt);
  CreateKind grid{CreateKind::AnimatedGridGlyph{}};
  // std::get throws unless the variant holds this very alternative, which the line above ensures.
  std::get<CreateKind::AnimatedGridGlyph>(grid.value).options.json = true;
  EXPECT_EQ(action_json_id({ProjectAction::Create{grid}}),
            "use-project.create.animated-grid-glyph");
}

}  // namespace
}  // namespace tallowick
