/*
 * Checks how the TUI's state is built from a project on disk and brought back in step when the
 * files change. load_app_state runs in a fresh hermetic home, with and without a manifest, while
 * the ReloadGlyphs fixture points a TuiApp at a project by hand and calls reload_glyphs or
 * refresh_project_state on it. Several of those tests depend on order: a first good reload fills
 * the state that the next call must replace, clear or leave alone. The last two tests set fields
 * on a bare TuiApp and check the answers derived from them.
 */
#include "tui/model/load.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tui/model/images_watch.h"
#include "tui/model/project_state.h"
#include "tui/model/reload.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::write_file;
using testing::write_tui_image;
using testing::write_tui_manifest;

// Keeps the order of the entries, so comparing the result checks sorting as well as membership.
std::vector<std::string> source_keys(const TuiApp& app) {
  std::vector<std::string> keys;
  for (const GlyphEntry& entry : app.glyph_entries) keys.push_back(entry.source_key);
  return keys;
}

// With no project open, manifest_path still names tallowick.toml in the working folder, and only
// active_manifest tells that nothing is loaded. The count and signature are nullopt rather than 0,
// because 0 is what a project with no images reports.
TEST(LoadAppState, WithoutAManifestOpensHomeOnThePlaceholder) {
  testing::HermeticHome home;
  Result<TuiApp> loaded = load_app_state(home.work(), std::nullopt, LaunchOverrides{});
  ASSERT_TRUE(loaded.has_value()) << loaded.error().full_text();
  const TuiApp& app = *loaded;
  EXPECT_EQ(app.active_manifest, std::nullopt);
  EXPECT_EQ(app.manifest_path, home.work() / "tallowick.toml");
  EXPECT_EQ(app.project_root, home.work());
  EXPECT_EQ(app.workspace_root, home.work());
  EXPECT_EQ(app.config, inactive_workspace_config(home.work()));
  EXPECT_EQ(app.config.font_name, "No active project");
  EXPECT_TRUE(app.glyph_entries.empty());
  EXPECT_TRUE(app.glyph_lock_codepoints.empty());
  EXPECT_EQ(app.source_count, std::nullopt);
  EXPECT_EQ(app.images_signature, std::nullopt);
  EXPECT_EQ(app.font_artifacts.outputs, std::nullopt);
  EXPECT_EQ(app.installed_ttf, std::nullopt);
  EXPECT_EQ(app.pipeline_log_path, std::nullopt);
  EXPECT_TRUE(app.projects.empty());
  EXPECT_EQ(app.view, View::Welcome);
  EXPECT_EQ(app.welcome_focus, WelcomeFocus::CreateInput);
  EXPECT_EQ(app.glyphs_focus, GlyphsFocus::List);
  EXPECT_EQ(app.delete_confirm_selection, std::nullopt);
  EXPECT_FALSE(app.install_task.busy() || app.project_switch_task.busy() ||
               app.media_import_task.busy() || app.file_import_task.busy() ||
               app.create_animation_task.busy());
  EXPECT_EQ(app.status, "no tallowick project in " + home.work().string());
  // Fatal, because the next line dereferences the optional.
  ASSERT_TRUE(app.codepoint_usage.has_value());
  EXPECT_EQ(app.codepoint_usage->total, 131072u);
}

// Both folders derive from the given root, so "/w" gives "/w/images" and "/w/build". Comparing
// whole configurations also holds the fields not set here to their ProjectConfig defaults.
TEST(InactiveWorkspaceConfig, Placeholder) {
  const ProjectConfig config = inactive_workspace_config("/w");
  ProjectConfig expected;
  expected.root = "/w";
  expected.project_id = "inactive-workspace";
  expected.input_dir = "/w/images";
  expected.out_dir = "/w/build";
  expected.font_name = "No active project";
  expected.glyph_size = 64;
  expected.codepoint_start = 0x100000;
  expected.threshold = 64;
  EXPECT_EQ(config, expected);
}

TEST(LoadAppState, WithAManifestOpensTheProject) {
  testing::HermeticHome home;
  const fs::path root = home.work() / "demo";
  const fs::path manifest = write_tui_manifest(root, "Demo");
  // Written out of order, so that the sorted keys expected below cannot come from creation order.
  for (const char* name : {"b.png", "a.png", "sub/c.png"}) write_tui_image(root / "images" / name);

  LaunchOverrides overrides;
  overrides.threshold = 40;
  Result<TuiApp> loaded = load_app_state(home.work(), manifest, overrides);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().full_text();
  const TuiApp& app = *loaded;
  EXPECT_EQ(app.active_manifest, manifest);
  EXPECT_EQ(app.manifest_path, manifest);
  EXPECT_EQ(app.project_root, root);
  EXPECT_EQ(app.launch_overrides, overrides);
  EXPECT_EQ(app.config.font_name, "Demo");
  EXPECT_EQ(app.config.threshold, 40) << "the launch override reaches the load";
  EXPECT_EQ(app.pipeline_log_path, root / "debug" / "pipeline.log");
  EXPECT_EQ(source_keys(app), (std::vector<std::string>{"a.png", "b.png", "sub/c.png"}));
  // The override has to reach the entries too, not just the configuration they were loaded with.
  for (const GlyphEntry& entry : app.glyph_entries) EXPECT_EQ(entry.threshold, 40);
  EXPECT_EQ(app.source_count, 3u);
  // Nothing touches the folder after the load, so a signature computed now must equal the stored
  // one.
  EXPECT_EQ(app.images_signature, images_dir_signature(root / "images").value());
  EXPECT_TRUE(app.images_scanned_at.has_value());
  EXPECT_EQ(app.status, "loaded 3 glyphs from " + (root / "images").string());
  EXPECT_EQ(app.font_artifacts.outputs, std::nullopt) << "not built";
  EXPECT_EQ(app.installed_ttf, std::nullopt);
  EXPECT_TRUE(app.glyph_lock_codepoints.empty()) << "no glyph lock before a build";
  ASSERT_EQ(app.projects.size(), 1u);
  EXPECT_EQ(app.projects[0].label, "Demo");
  EXPECT_EQ(app.selected_project, 0u);
}

// The parent of the bare path "tallowick.toml" is the empty path, so joining onto it gives the
// relative "debug/pipeline.log" and "images" with no leading "./" or slash. These resolve only
// against the working folder. The single image also covers the singular "1 glyph".
TEST(LoadAppState, ABareManifestNameHasTheEmptyFolder) {
  testing::HermeticHome home;  // the working folder is home.work()
  write_tui_manifest(home.work(), "Here");
  write_tui_image(home.work() / "images/a.png");
  Result<TuiApp> loaded = load_app_state(home.work(), fs::path("tallowick.toml"), {});
  ASSERT_TRUE(loaded.has_value()) << loaded.error().full_text();
  EXPECT_EQ(loaded->project_root, fs::path());
  EXPECT_EQ(loaded->pipeline_log_path, fs::path("debug/pipeline.log"));
  EXPECT_EQ(loaded->status, "loaded 1 glyph from images");
}

// A manifest that was asked for but cannot be parsed gives an error naming its path, not the
// placeholder state used when there is no manifest.
TEST(LoadAppState, AMalformedManifestEndsTheStart) {
  testing::HermeticHome home;
  const fs::path root = home.work() / "broken";
  fs::create_directories(root);
  write_file(root / "tallowick.toml", "font_name = [unclosed\n");
  Result<TuiApp> loaded = load_app_state(home.work(), root / "tallowick.toml", LaunchOverrides{});
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), "failed to parse " + (root / "tallowick.toml").string());
}

// A project with a manifest and an empty images folder. The constructor sets only the paths in
// app_, so the configuration and glyphs stay at their defaults until a test reloads.
class ReloadGlyphs : public ::testing::Test {
 protected:
  ReloadGlyphs() {
    manifest_ = write_tui_manifest(root_, "Demo");
    fs::create_directories(images_);
    app_.workspace_root = home_.work();
    app_.active_manifest = manifest_;
    app_.manifest_path = manifest_;
    app_.project_root = root_;
  }

  // One value serves for both fields because a folder with no images has count 0 and signature 0.
  // Both must hold a value, and the scan time must be set, since a scan that finds nothing still
  // took place.
  void expect_cleared(uint64_t count_and_signature) {
    EXPECT_TRUE(app_.glyph_entries.empty());
    EXPECT_TRUE(app_.glyph_lock_codepoints.empty());
    EXPECT_EQ(app_.selected_row, 0u);
    EXPECT_TRUE(app_.expanded_compositions.empty());
    EXPECT_TRUE(app_.expanded_animations.empty());
    EXPECT_EQ(app_.source_count, count_and_signature);
    EXPECT_EQ(app_.images_signature, count_and_signature);
    EXPECT_TRUE(app_.images_scanned_at.has_value());
  }

  // The order of these members matters: root_ is initialised from home_, and images_ from root_.
  testing::HermeticHome home_;
  fs::path root_ = home_.work() / "demo";
  fs::path images_ = root_ / "images";
  fs::path manifest_;
  TuiApp app_;
};

TEST_F(ReloadGlyphs, StatusTexts) {
  write_tui_image(images_ / "only.png");
  ASSERT_TRUE(reload_glyphs(app_).has_value());
  EXPECT_EQ(app_.status, "loaded 1 glyph from " + images_.string());

  // With the debug mode on, the reload starts the project's pipeline session.
  app_.debug_mode = true;
  testing::ScopedEnv pipeline_debug("TALLOWICK_DEBUG", "1");
  write_tui_image(images_ / "two.png", 1);
  ASSERT_TRUE(reload_glyphs(app_).has_value());
  EXPECT_EQ(app_.status,
            "loaded 2 glyphs from " + images_.string() + " | debug: " + (root_ / "debug").string());
  // The status only names the debug folder; the log's content shows that the reload itself was
  // recorded there.
  EXPECT_NE(testing::read_file(root_ / "debug/pipeline.log").find("tui.reload_glyphs"),
            std::string::npos);
}

TEST_F(ReloadGlyphs, GridTilesCountAsGlyphsAndEverythingIsExpanded) {
  write_tui_manifest(root_, "Demo",
                     "\n[compositions.\"sheet.png\"]\nrows = 2\ncols = 2\n\n[[animations]]\n"
                     "name = \"walk\"\ntype = \"standard\"\nfps = 8\nframes = [\"a.png\"]\n");
  write_tui_image(images_ / "sheet.png");
  write_tui_image(images_ / "a.png", 1);
  // Stale values: "gone.png" names no composition, so the exact set expected below proves the
  // reload rebuilds it rather than adding to it, and row 99 lies past the end of the list.
  app_.expanded_compositions = {"gone.png"};
  app_.selected_row = 99;
  ASSERT_TRUE(reload_glyphs(app_).has_value()) << app_.status.value_or("");
  // The grid gives 2 rows x 2 columns x 2 halves = 8 entries, and a.png adds one more.
  // source_count follows the same figure, so it counts 9 glyphs and not the 2 files.
  EXPECT_EQ(app_.glyph_entries.size(), 9u) << "a 2 x 2 grid emits 8 half-width tiles";
  EXPECT_EQ(app_.source_count, 9u);
  EXPECT_EQ(app_.status, "loaded 9 glyphs from " + images_.string());
  EXPECT_EQ(app_.expanded_compositions, (std::set<std::string>{"sheet.png"}));
  EXPECT_EQ(app_.expanded_animations, (std::set<std::string>{"walk"}));
  EXPECT_LT(app_.selected_row, 11u) << "the selection is clamped to the rows";
}

TEST_F(ReloadGlyphs, FindsNestedAndCapitalisedImagesOnly) {
  write_tui_image(images_ / "UPPER.PNG");
  write_tui_image(images_ / "deep/er/x.png", 1);
  write_file(images_ / "image.avif", "x");
  write_file(images_ / "notes.txt", "x");
  // A FIFO named like an image would block whoever opened it.
  ASSERT_EQ(::mkfifo((images_ / "pipe.png").c_str(), 0600), 0);
  ASSERT_TRUE(reload_glyphs(app_).has_value());
  // Keys are relative to the images folder and keep their subfolders and their case. Capitals come
  // first here, as they do in byte order.
  EXPECT_EQ(source_keys(app_), (std::vector<std::string>{"UPPER.PNG", "deep/er/x.png"}));
  EXPECT_EQ(app_.source_count, 2u);
}

TEST_F(ReloadGlyphs, MissingOrEmptyImagesFolder) {
  write_tui_image(images_ / "a.png");
  ASSERT_TRUE(reload_glyphs(app_).has_value());
  fs::remove(images_ / "a.png");
  // Leaves the folder with a file that is not loaded as a glyph, so it must be treated like an
  // empty one.
  write_file(images_ / "image.avif", "x");
  ASSERT_TRUE(reload_glyphs(app_).has_value());
  EXPECT_EQ(app_.status, "add or drag image files into " + images_.string());
  expect_cleared(0);

  // Fills the state again, so that the second clearing has something to clear.
  write_tui_image(images_ / "a.png");
  ASSERT_TRUE(reload_glyphs(app_).has_value());
  fs::remove_all(images_);
  // A missing folder is a success with a hint in the status, not an error.
  ASSERT_TRUE(reload_glyphs(app_).has_value());
  EXPECT_EQ(app_.status, "images directory not found yet: " + images_.string());
  expect_cleared(0);
}

TEST_F(ReloadGlyphs, WalkErrorKeepsTheGlyphList) {
  write_tui_image(images_ / "a.png");
  ASSERT_TRUE(reload_glyphs(app_).has_value());
  const auto entries = app_.glyph_entries;
  const auto status = app_.status;
  // Changes the manifest together with the failing scan, to show that the configuration is taken
  // over before the walk starts. A failed reload can therefore leave a new configuration beside
  // the old glyph list.
  write_tui_manifest(root_, "Renamed");
  // The link resolves to the images folder itself, so a walk that follows it never reaches the
  // bottom and has to end in an error.
  fs::create_directory_symlink(".", images_ / "loop");
  const Status reloaded = reload_glyphs(app_);
  ASSERT_FALSE(reloaded.has_value());
  EXPECT_EQ(reloaded.error().message(), "failed while scanning " + images_.string());
  EXPECT_EQ(app_.config.font_name, "Renamed") << "the configuration is refreshed";
  EXPECT_EQ(app_.glyph_entries, entries);
  // The failure is reported only through the returned Status; app.status still holds the text of
  // the last good reload.
  EXPECT_EQ(app_.status, status);
}

TEST_F(ReloadGlyphs, InvalidManifestChangesNothing) {
  write_tui_image(images_ / "a.png");
  ASSERT_TRUE(reload_glyphs(app_).has_value());
  const ProjectConfig config = app_.config;
  const std::vector<GlyphEntry> entries = app_.glyph_entries;
  const std::optional<std::string> status = app_.status;
  // Valid TOML with a value of the wrong type. Unlike a failed walk, this fails before the
  // configuration is replaced, so even that keeps its old value.
  write_file(manifest_, "glyph_size = \"not a number\"\n");
  ASSERT_FALSE(reload_glyphs(app_).has_value());
  EXPECT_EQ(app_.config, config);
  EXPECT_EQ(app_.glyph_entries, entries);
  EXPECT_EQ(app_.status, status);
}

TEST_F(ReloadGlyphs, NoProjectOpen) {
  write_tui_image(images_ / "a.png");
  ASSERT_TRUE(reload_glyphs(app_).has_value());
  // Closing the project makes the reload drop the glyphs and still succeed. The count goes back to
  // nullopt, not 0, and unlike refresh_project_state the configuration is not swapped for the
  // placeholder.
  app_.active_manifest.reset();
  ASSERT_TRUE(reload_glyphs(app_).has_value());
  EXPECT_EQ(app_.status, "create a project in Home or relaunch with --manifest");
  EXPECT_TRUE(app_.glyph_entries.empty());
  EXPECT_EQ(app_.source_count, std::nullopt);
  EXPECT_EQ(app_.images_signature, std::nullopt);
  EXPECT_EQ(app_.config.font_name, "Demo") << "the configuration is left alone";
}

TEST_F(ReloadGlyphs, RefreshProjectState) {
  ASSERT_TRUE(refresh_project_state(app_).has_value());
  EXPECT_EQ(app_.config.font_name, "Demo");
  EXPECT_EQ(app_.pipeline_log_path, root_ / "debug" / "pipeline.log");
  EXPECT_EQ(app_.font_artifacts.outputs, std::nullopt);

  app_.active_manifest.reset();
  // Leftovers of the closed project, which the refresh must drop along with the log path. The
  // placeholder configuration is then built on workspace_root, not on the project's root.
  app_.debug_log_lines = {"old"};
  app_.installed_ttf = "/x.ttf";
  ASSERT_TRUE(refresh_project_state(app_).has_value());
  EXPECT_EQ(app_.config, inactive_workspace_config(home_.work()));
  EXPECT_EQ(app_.pipeline_log_path, std::nullopt);
  EXPECT_EQ(app_.installed_ttf, std::nullopt);
  EXPECT_TRUE(app_.debug_log_lines.empty());
}

TEST(ActiveProject, LabelAndName) {
  struct Case {
    std::optional<fs::path> manifest;
    bool verbose;
    std::string label;
    std::string name;
  };
  // The name is the last part of the manifest's folder: "work/demo/tallowick.toml" gives "demo".
  // Where the folder is empty, "/", ".." or not valid UTF-8, the font name stands in. The verbose
  // label appends the whole folder in brackets; an empty manifest path shows "." there, while a
  // bare file name shows nothing. Each of the bytes ff and fe becomes one U+FFFD, written here as
  // ef bf bd.
  const std::vector<Case> cases = {
      {std::nullopt, true, "none", "none"},
      {"work/demo/tallowick.toml", false, "Icons", "demo"},
      {"work/demo/tallowick.toml", true, "Icons (work/demo)", "demo"},
      {"tallowick.toml", true, "Icons ()", "Icons"},
      {"/tallowick.toml", true, "Icons (/)", "Icons"},
      {"", true, "Icons (.)", "Icons"},
      {"../tallowick.toml", true, "Icons (..)", "Icons"},
      {"w/\xff\xfe/tallowick.toml", true, "Icons (w/\xef\xbf\xbd\xef\xbf\xbd)", "Icons"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest.value_or("<none>"));
    TuiApp app;
    app.active_manifest = c.manifest;
    app.verbose_paths = c.verbose;
    app.config.font_name = "Icons";
    EXPECT_EQ(active_project_label(app), c.label);
    EXPECT_EQ(active_project_name(app), c.name);
  }
}

TEST(IsFontTaskTarget, OnlyTheUninstallTarget) {
  TuiApp app;
  EXPECT_FALSE(is_font_task_target(app, "/fonts/a.ttf"));
  auto channel = make_channel<FontTaskOutcome>();
  // Holding a receiver makes the task count as running, yet without a target no file may match.
  app.install_task.receiver = std::move(channel.second);
  EXPECT_FALSE(is_font_task_target(app, "/fonts/a.ttf")) << "an install names no target";
  // The doubled slash makes the strings differ while the paths are equal, so the match has to
  // compare paths.
  app.install_task.target = "/fonts//a.ttf";
  EXPECT_TRUE(is_font_task_target(app, "/fonts/a.ttf"));
  EXPECT_FALSE(is_font_task_target(app, "/fonts/b.ttf"));
}

}  // namespace
}  // namespace tallowick
