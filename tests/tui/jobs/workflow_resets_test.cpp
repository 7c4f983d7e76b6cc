/*
 * Exercises the functions that end, rewind or undo an import in the UI, working on a TuiApp and on
 * real files in a temporary project. The usual path is to fill the workflow with non-initial
 * values through dirty_workflow, call one function, and then check with expect_initial_workflow
 * whether the state was wiped or kept. The reload and discard tests start from OpenProject, change
 * the folder or manifest behind the app's back, and then compare the entries, the status text and
 * the disk. The order of set-up matters: files must be written before they are recorded as placed,
 * and a manifest is broken only after the app has loaded it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/channel.h"
#include "project/manifest.h"
#include "support/result_matchers.h"
#include "tui/jobs/workflow_resets.h"
#include "tui/model/images_watch.h"
#include "tui/model/load.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;
using testing::write_tui_image;
using testing::write_tui_manifest;

// Every workflow field away from its initial value.
void dirty_workflow(TuiApp& app) {
  // Each value must differ from the one expect_initial_workflow looks for, such as export_count 9
  // against 5 or tweak_threshold 200 against 64. A field left at its default here would pass even
  // if a reset forgot it, so a new workflow field needs a line in both functions.
  app.workflow_step = HomeWorkflowStep::Tweak;
  app.media_import_cancelled = true;
  app.paste_buffer = "a.png";
  app.imported_count = 4;
  app.imported_sources = {"a.png"};
  app.added_files = {"a.png"};
  // One default record is enough to make the list non-empty. Tests that expect real files to be
  // deleted replace it with records from placed_now.
  app.placed_files = {AddedFile{}};
  app.reviewed_sources = {"a.png"};
  app.preview_index = 3;
  app.last_export_path = "/tmp/export";
  app.preview_frame = 2;
  app.grayscale_knob = 1;
  app.tweak_brightness = 9;
  app.tweak_contrast = -9;
  app.tweak_gamma_percent = 150;
  app.export_count = 9;
  // False is the dirty value here, because this flag starts out true.
  app.tweak_grayscale = false;
  app.tweak_focus = TweakControl::Back;
  app.tweak_threshold = 200;
  app.grid_source = "a.png";
  app.workflow_hint = "hint";
  app.workflow_error = "error";
  app.grid_config =
      GridConfigDraft{"a.png", 3, 3, BleedLevel::Off, BleedLevel::Off, GridKnob::Cols};
  app.selecting_for_grid = true;
  app.animation_frames = {"a.png"};
  app.animation_frame_set = {"a.png"};
  app.imported_frame_set = {"a.png"};
  app.selecting_frames = true;
  app.animation_setup.state = AnimationSetupState::ImportingFrames{};
}

// Numbers such as 3, 100, 5 and 64 are written out instead of being read from a fresh app, so a
// changed default fails here too. The flag media_import_cancelled is left out on purpose: its
// right value depends on whether an import is still running, and the tests concerned check it
// themselves.
void expect_initial_workflow(const TuiApp& app) {
  const TuiApp fresh;
  EXPECT_EQ(app.workflow_step, fresh.workflow_step);
  EXPECT_EQ(app.paste_buffer, fresh.paste_buffer);
  EXPECT_EQ(app.imported_count, 0u);
  EXPECT_TRUE(app.imported_sources.empty());
  EXPECT_TRUE(app.added_files.empty());
  EXPECT_TRUE(app.placed_files.empty());
  EXPECT_TRUE(app.reviewed_sources.empty());
  EXPECT_EQ(app.preview_index, 0u);
  EXPECT_EQ(app.last_export_path, std::nullopt);
  EXPECT_EQ(app.preview_frame, 0u);
  EXPECT_EQ(app.grayscale_knob, 3);
  EXPECT_EQ(app.tweak_brightness, 0);
  EXPECT_EQ(app.tweak_contrast, 0);
  EXPECT_EQ(app.tweak_gamma_percent, 100);
  EXPECT_EQ(app.export_count, 5);
  EXPECT_TRUE(app.tweak_grayscale);
  EXPECT_EQ(app.tweak_focus, TweakControl::Continue);
  EXPECT_EQ(app.tweak_threshold, 64);
  EXPECT_EQ(app.grid_source, std::nullopt);
  EXPECT_EQ(app.workflow_hint, std::nullopt);
  EXPECT_EQ(app.workflow_error, std::nullopt);
  EXPECT_EQ(app.grid_config, std::nullopt);
  EXPECT_FALSE(app.selecting_for_grid);
  EXPECT_TRUE(app.animation_frames.empty());
  EXPECT_TRUE(app.animation_frame_set.empty());
  EXPECT_TRUE(app.imported_frame_set.empty());
  EXPECT_FALSE(app.selecting_frames);
  EXPECT_EQ(app.animation_setup, AnimationSetupState{});
}

TEST(ResetCreationWorkflow, ReturnsEveryFieldToItsInitialValue) {
  TuiApp app;
  dirty_workflow(app);
  reset_creation_workflow(app);
  expect_initial_workflow(app);
  // No import is running, so there is no answer left to drop and the flag returns to false.
  EXPECT_FALSE(app.media_import_cancelled);
}

TEST(ResetCreationWorkflow, KeepsTheCancelOfARunningMediaImport) {
  TuiApp app;
  dirty_workflow(app);
  // A receiver held by the task is what makes the import count as running. Nothing is ever sent,
  // so the import is still unanswered when the reset happens.
  auto [sender, receiver] = make_channel<MediaImportOutcome>();
  app.media_import_task.receiver.emplace(std::move(receiver));
  reset_creation_workflow(app);
  expect_initial_workflow(app);
  // This is the one workflow value that the reset must carry over. Clearing it would let the late
  // answer of the old import be taken as part of a new workflow.
  EXPECT_TRUE(app.media_import_cancelled)
      << "the import's answer must still be dropped and its files deleted";
}

// Besides the three frame collections, the draft includes the grayscale knob, which goes back to
// 3, and the frame selection flag. The step and the setup state belong to the surrounding flow and
// must survive.
TEST(ClearAnimationDraft, EmptiesTheDraftAndLeavesTheFlowAlone) {
  TuiApp app;
  dirty_workflow(app);
  clear_animation_draft(app);
  EXPECT_TRUE(app.animation_frames.empty());
  EXPECT_TRUE(app.animation_frame_set.empty());
  EXPECT_TRUE(app.imported_frame_set.empty());
  EXPECT_EQ(app.grayscale_knob, 3);
  EXPECT_FALSE(app.selecting_frames);
  // Index 2 is the position of ImportingFrames, set by dirty_workflow, among the alternatives of
  // the state variant. Reordering those alternatives means changing this number.
  EXPECT_EQ(app.animation_setup.state.index(), 2u) << "still importing frames";
  EXPECT_EQ(app.workflow_step, HomeWorkflowStep::Tweak);
}

// A project open in the UI with two images.
struct OpenProject {
  // Members are initialised in the order they are declared: home must come first because root is
  // built from it, and images and manifest from root. The manifest is therefore on disk before the
  // constructor body runs.
  testing::HermeticHome home;
  fs::path root = home.work() / "demo";
  fs::path images = root / "images";
  fs::path manifest = write_tui_manifest(root, "Demo");
  TuiApp app;

  OpenProject() {
    write_tui_image(images / "a.png", 0);
    write_tui_image(images / "b.png", 1);
    // The load comes after both images are written, so the app starts with two entries. A
    // constructor cannot use the ASSERT macros, which return from the function, so a failed load
    // is recorded by EXPECT_OK and the check below keeps the empty result from being dereferenced.
    Result<TuiApp> loaded = load_app_state(home.work(), manifest, {});
    EXPECT_OK(loaded);
    if (loaded) app = std::move(*loaded);
  }
};

// Keys come out in entry order, without sorting, so comparing them also checks the order of the
// list.
std::vector<std::string> entry_keys(const TuiApp& app) {
  std::vector<std::string> keys;
  for (const GlyphEntry& entry : app.glyph_entries) keys.push_back(entry.source_key);
  return keys;
}

TEST(ReloadGlyphsWithStatus, ReloadsEndsTheWorkflowAndShowsTheGlyphsList) {
  OpenProject project;
  TuiApp& app = project.app;
  // Written after the project was loaded, so c.png can reach the entries only through the reload
  // under test.
  write_tui_image(project.images / "c.png");
  dirty_workflow(app);
  app.glyphs_focus = GlyphsFocus::Preview;
  reload_glyphs_with_status(app);
  EXPECT_EQ(entry_keys(app), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
  EXPECT_EQ(app.status, "loaded 3 glyphs from " + project.images.string());
  EXPECT_EQ(app.view, View::Glyphs);
  EXPECT_EQ(app.glyphs_focus, GlyphsFocus::List);
  expect_initial_workflow(app);
}

TEST(ReloadGlyphsWithStatus, AFailureShowsItsOwnText) {
  OpenProject project;
  TuiApp& app = project.app;
  // The name promises an image but the content does not decode, which makes the whole reload fail.
  write_file(project.images / "broken.png", "not a picture");
  dirty_workflow(app);
  reload_glyphs_with_status(app);
  ASSERT_TRUE(app.status.has_value());
  EXPECT_NE(*app.status, "") << "the failure's message";
  EXPECT_EQ(app.status->find('\n'), std::string::npos) << "no causes";
  EXPECT_EQ(app.view, View::Glyphs);
  // The workflow ends on a failed reload as well, not just on a good one.
  expect_initial_workflow(app);
}

TEST(RefreshAfterImport, AFullReloadEndsTheWorkflow) {
  OpenProject project;
  TuiApp& app = project.app;
  write_tui_image(project.images / "c.png");
  dirty_workflow(app);
  // Reviewed sources matter only when the full reload fails. Here it succeeds, so the status below
  // is the plain count with nothing added about reviewed glyphs.
  app.reviewed_sources = {"c.png"};
  refresh_after_import(app);
  EXPECT_EQ(entry_keys(app), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
  EXPECT_EQ(app.status, "loaded 3 glyphs from " + project.images.string());
  EXPECT_EQ(app.view, View::Glyphs);
  expect_initial_workflow(app);
}

TEST(RefreshAfterImport, AFailedReloadStillShowsTheReviewedSources) {
  OpenProject project;
  TuiApp& app = project.app;
  write_tui_image(project.images / "new/c.png", 1);
  write_tui_image(project.images / "b.png", 0);  // reviewed again: its entry is replaced
  // The opened array is never closed, so the manifest no longer parses and the full reload must
  // fail, while the app still holds the config it read earlier.
  write_file(project.manifest, "font_name = [\n");
  // The list mixes a repeated name, a file that does not exist and a file that is no image. The
  // repeat yields one entry and the last two are passed over without an error, which leaves a.png,
  // b.png and new/c.png.
  app.reviewed_sources = {"new/c.png", "b.png", "new/c.png", "gone.png", "notes.txt"};
  write_file(project.images / "notes.txt", "not an image");
  refresh_after_import(app);

  ASSERT_TRUE(app.status.has_value());
  // The status joins two parts: the reload's failure first, then the note that the reviewed glyphs
  // were shown anyway.
  EXPECT_TRUE(app.status->ends_with("; loaded reviewed glyphs into Glyphs")) << *app.status;
  EXPECT_TRUE(app.status->starts_with("failed to parse ")) << *app.status;
  EXPECT_EQ(entry_keys(app), (std::vector<std::string>{"a.png", "b.png", "new/c.png"}));
  EXPECT_EQ(app.source_count, 3u);
  // The fallback also refreshes the stored signature, so it equals one taken of the folder now,
  // with the files written since the load.
  EXPECT_EQ(app.images_signature, images_dir_signature(project.images).value());
  EXPECT_EQ(app.view, View::Glyphs);
  EXPECT_EQ(app.glyphs_focus, GlyphsFocus::List);
  expect_initial_workflow(app);
}

TEST(RefreshAfterImport, TheReviewedSourcesFailingToo) {
  OpenProject project;
  TuiApp& app = project.app;
  write_file(project.images / "broken.png", "not a picture");
  app.reviewed_sources = {"broken.png"};
  refresh_after_import(app);
  ASSERT_TRUE(app.status.has_value());
  // The status reads as one failure, this marker, then the second failure. Cutting at the marker
  // lets the two texts be compared without fixing their wording.
  const std::string marker = "; reviewed glyph load failed: ";
  const std::size_t at = app.status->find(marker);
  ASSERT_NE(at, std::string::npos) << *app.status;
  EXPECT_EQ(app.status->substr(0, at), app.status->substr(at + marker.size()))
      << "both loads fail on the same picture";
  EXPECT_EQ(entry_keys(app), (std::vector<std::string>{"a.png", "b.png"})) << "unchanged";
}

TEST(RefreshAfterImport, WithoutReviewedSourcesOnlyTheFailureShows) {
  OpenProject project;
  TuiApp& app = project.app;
  write_file(project.manifest, "font_name = [\n");
  refresh_after_import(app);
  ASSERT_TRUE(app.status.has_value());
  EXPECT_TRUE(app.status->starts_with("failed to parse ")) << *app.status;
  EXPECT_EQ(app.status->find("reviewed"), std::string::npos);
  EXPECT_EQ(app.view, View::Glyphs);
}

TEST(DiscardImportedFiles, DeletesTheAddedFilesReloadsAndResets) {
  OpenProject project;
  TuiApp& app = project.app;
  write_tui_image(project.images / "new/c.png");
  write_tui_image(project.images / "d.png");
  dirty_workflow(app);
  // Starts from false, undoing dirty_workflow, so the last check shows that a discard with no
  // import running does not raise the flag.
  app.media_import_cancelled = false;
  app.added_files = {"new/c.png", "", "gone.png", "d.png"};
  // The empty key and the file already gone were never placed.
  app.placed_files = testing::placed_now(project.manifest, project.images, app.added_files);
  ASSERT_EQ(app.placed_files.size(), 2u);
  ASSERT_OK(discard_imported_files(app));
  EXPECT_FALSE(fs::exists(project.images / "new/c.png"));
  EXPECT_FALSE(fs::exists(project.images / "d.png"));
  EXPECT_TRUE(fs::exists(project.images / "a.png"));
  EXPECT_EQ(entry_keys(app), (std::vector<std::string>{"a.png", "b.png"}));
  expect_initial_workflow(app);
  EXPECT_FALSE(app.media_import_cancelled);
}

TEST(DiscardImportedFiles, CancelsARunningMediaImport) {
  OpenProject project;
  TuiApp& app = project.app;
  dirty_workflow(app);
  // Starts from false so that the true at the end can come only from the discard.
  app.media_import_cancelled = false;
  // The a.png named by dirty_workflow is a real image of this project. Clearing the list keeps the
  // discard from being asked to remove it.
  app.added_files.clear();
  auto [sender, receiver] = make_channel<MediaImportOutcome>();
  app.media_import_task.receiver.emplace(std::move(receiver));
  ASSERT_OK(discard_imported_files(app));
  expect_initial_workflow(app);
  EXPECT_TRUE(app.media_import_cancelled) << "its answer is dropped and its files deleted";
}

// A file the system refuses to remove: marked immutable for the object's
// life (root only, on file systems that keep the flag).
class ImmutableFile {
 public:
  // The current flags are read first so that the immutable bit is added to them and the others are
  // kept. The chain stops at the first failing step, so set_ is true only when open, read and
  // write all worked. The descriptor stays open for the destructor to use.
  explicit ImmutableFile(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    int flags = 0;
    set_ = fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags |= FS_IMMUTABLE_FL, ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0);
  }
  ~ImmutableFile() {
    int flags = 0;
    // Only a flag that this object set is taken off again, and the flags are read afresh so that
    // just this one bit changes.
    if (set_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      (void)::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    }
    // Independent of set_: the open can succeed on a file system that then refuses the flag.
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would clear the flag while the other object still relies on it, and would close the
  // same descriptor twice.
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;
  bool set() const { return set_; }

 private:
  int fd_;
  bool set_ = false;
};

TEST(DiscardImportedFiles, StopsAtAFileThatCannotBeRemoved) {
  OpenProject project;
  TuiApp& app = project.app;
  for (const char* name : {"c.png", "e.png", "d.png"}) write_tui_image(project.images / name);
  dirty_workflow(app);
  app.added_files = {"c.png", "e.png", "d.png"};
  app.placed_files = testing::placed_now(project.manifest, project.images, app.added_files);
  // Declared after project, so it is destroyed first and the file is removable again before
  // project goes away.
  const ImmutableFile kept(project.images / "e.png");
  if (!kept.set()) {
    GTEST_SKIP() << "no file can be made immutable here (needs root and ext4 or tmpfs)";
  }
  // Taken last to first: d.png goes, e.png cannot, c.png stays.
  const Status discarded = discard_imported_files(app);
  ASSERT_FALSE(discarded.has_value());
  EXPECT_EQ(discarded.error().message(), "failed to remove " + (project.images / "e.png").string());
  EXPECT_FALSE(fs::exists(project.images / "d.png"));
  EXPECT_TRUE(fs::exists(project.images / "e.png"));
  EXPECT_TRUE(fs::exists(project.images / "c.png"));
  EXPECT_EQ(app.workflow_step, HomeWorkflowStep::Tweak) << "the workflow stays";
  // The list is not shortened as files go: d.png is still named although it has been deleted.
  EXPECT_EQ(app.added_files, (std::vector<std::string>{"c.png", "e.png", "d.png"}));
}

TEST(DiscardImportedFiles, AFailedReloadKeepsTheWorkflow) {
  OpenProject project;
  TuiApp& app = project.app;
  write_tui_image(project.images / "d.png");
  dirty_workflow(app);
  app.added_files = {"d.png"};
  app.placed_files = testing::placed_now(project.manifest, project.images, app.added_files);
  // A picture still being copied in, which the reload cannot read.
  write_file(project.images / "incoming.png", "\x89PNG\r\n\x1a\n half of a picture");
  // The failure comes from the reload, after the deletion has already happened. So d.png is gone
  // while the workflow and its list stay as they were.
  EXPECT_FALSE(discard_imported_files(app).has_value());
  EXPECT_FALSE(fs::exists(project.images / "d.png"));
  EXPECT_EQ(app.workflow_step, HomeWorkflowStep::Tweak);
  EXPECT_EQ(app.added_files, std::vector<std::string>{"d.png"});
}

// While the manifest does not parse it says nothing of who recorded what: the
// discard keeps every file and the workflow, and fails as the reload would.
TEST(DiscardImportedFiles, AManifestThatDoesNotParseKeepsEveryFileAndTheWorkflow) {
  OpenProject project;
  TuiApp& app = project.app;
  write_tui_image(project.images / "c.png");
  write_tui_image(project.images / "d.png");
  dirty_workflow(app);
  app.added_files = {"c.png", "d.png"};
  app.placed_files = testing::placed_now(project.manifest, project.images, app.added_files);
  // Broken only now, because placed_now above takes the manifest too and must see it intact.
  write_file(project.manifest, "font_name = [\n");
  const Status discarded = discard_imported_files(app);
  ASSERT_FALSE(discarded.has_value());
  // Loading the same broken manifest directly supplies the expected error, so the full text,
  // causes included, is compared without copying the parser's wording.
  const Result<Manifest> unparsed = load_manifest(project.manifest);
  ASSERT_FALSE(unparsed.has_value());
  EXPECT_EQ(discarded.error().full_text(), unparsed.error().full_text());
  EXPECT_TRUE(fs::exists(project.images / "c.png"));
  EXPECT_TRUE(fs::exists(project.images / "d.png"));
  EXPECT_EQ(app.workflow_step, HomeWorkflowStep::Tweak);
  EXPECT_EQ(app.added_files, (std::vector<std::string>{"c.png", "d.png"}));
}

}  // namespace
}  // namespace tallowick
