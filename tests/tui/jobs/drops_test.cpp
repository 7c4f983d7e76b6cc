/*
 * Tests what a drop of files does to the app's state, from the pasted text to the applied result.
 * import_dropped_paths refuses the drop, queues it in paste_buffer, imports it directly or starts
 * a job on the file or media import slot. A later poll takes the job's message from the slot,
 * applies it and replays a queued drop. Some tests play the job themselves by putting a channel
 * into the slot; others replace the import function or let a real job run, and poll until the slot
 * is idle.
 */
#include "tui/jobs/drops.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "support/eventually.h"
#include "support/fake_programs.h"
#include "support/temp_home.h"
#include "tui/jobs/import_polls.h"
#include "tui/jobs/imports.h"
#include "tui/model/load.h"
#include "tui/session/session.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

// A session with one project of two images open on Home.
struct DropTest : ::testing::Test {
  // `project` and `images` are built from `home`, so it has to be declared, and thereby
  // initialised, before them.
  testing::HermeticHome home;
  fs::path project = home.work() / "proj";
  fs::path images = project / "images";
  TuiApp app;
  // Payloads the direct or worker import received, when replaced.
  std::vector<std::string> imported_payloads;

  // The pictures are written before the project is loaded, so the loaded state counts both of
  // them. A failed ASSERT here keeps the test body from running on a half-built state.
  void SetUp() override {
    const fs::path manifest = testing::write_tui_manifest(project, "Demo");
    testing::write_tui_image(images / "one.png", 0);
    testing::write_tui_image(images / "two.png", 1);
    Result<TuiApp> loaded = load_app_state(home.work(), manifest, {});
    ASSERT_TRUE(loaded) << loaded.error().full_text();
    app = std::move(*loaded);
    ASSERT_TRUE(app.active_manifest);
  }

  // Returns functions whose import copies nothing: it notes the payload and answers with `summary`
  // each time. The payload is a view and is copied to outlive the call. The lambda holds `this`,
  // so it must not run after the fixture is gone, and no lock guards the list, so read it only
  // when no job is running.
  ImportJobFunctions recording_import(FileImportSummary summary = {}) {
    ImportJobFunctions functions;
    functions.import_dropped_files = [this, summary](const fs::path&, std::string_view payload,
                                                     const AnimationImportProcessingOptions&,
                                                     ImportRecord&) -> Result<FileImportSummary> {
      imported_payloads.emplace_back(payload);
      return summary;
    };
    return functions;
  }

  // The picture lies outside the project, so an import has to copy it into the images folder.
  fs::path drop_png(const std::string& name, int variant = 0) {
    const fs::path path = home.root() / "drops" / name;
    testing::write_tui_image(path, variant);
    return path;
  }
};

// A busy slot whose job the test holds: the sender stays alive until dropped.
template <class Message>
Sender<Message> occupy(TaskSlot<Message>& slot) {
  // The receiver in the slot is what makes it busy. While the test holds the sender the job seems
  // to run; dropping the sender without a message makes it a lost job.
  auto [sender, receiver] = make_channel<Message>();
  slot.receiver.emplace(std::move(receiver));
  // The move must be written out: `sender` is a structured binding, and returning one does not
  // move it implicitly.
  return std::move(sender);
}

// A slot whose job already answered (and ended).
template <class Message>
void answered(TaskSlot<Message>& slot, Message message) {
  // The message is sent before the slot gets the receiver, and the sender ends with this function.
  // The message waits in the channel, so a poll finds the answer first and not a job that ended
  // without one.
  auto [sender, receiver] = make_channel<Message>();
  ASSERT_TRUE(sender.send(std::move(message)));
  slot.receiver.emplace(std::move(receiver));
}

// The order is font task, running import, missing project. The rows set several conditions at
// once, so the text shown tells which check came first. A refusal returns success and speaks
// through the status line.
TEST_F(DropTest, RefusalsComeInTheirOrder) {
  struct Case {
    const char* what;
    bool font_task;
    bool media_import;
    bool file_import;
    bool project;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"a font task before everything", true, true, true, false,
       "a background task is in progress; wait before importing images"},
      {"a media import before the missing project", false, true, false, false,
       "an import is already in progress; queued additional dropped files"},
      {"a file import before the missing project", false, false, true, false,
       "an import is already in progress; queued additional dropped files"},
      {"no project", false, false, false, false,
       "create or select a project before importing dropped images"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh state in place of the fixture's app, which has a project open; this one has none.
    TuiApp state;
    // The senders must live until the end of the row. If one were dropped early, its slot would
    // look like a job that had ended.
    std::optional<Sender<FontTaskOutcome>> font;
    std::optional<Sender<MediaImportOutcome>> media;
    std::optional<Sender<ImportOutcome>> file;
    if (c.font_task) font.emplace(occupy(state.install_task));
    if (c.media_import) media.emplace(occupy(state.media_import_task));
    if (c.file_import) file.emplace(occupy(state.file_import_task));
    ScopedImportJobFunctions replaced(recording_import());
    Status result = import_dropped_paths(state, "/x/a.png");
    ASSERT_TRUE(result);
    EXPECT_EQ(state.status, c.status);
    // A drop during a font task is not kept.
    EXPECT_EQ(state.paste_buffer.has_value(), !c.font_task && (c.media_import || c.file_import));
  }
  // Checked after all rows: whatever the reason for turning a drop away, the import function was
  // never reached.
  EXPECT_TRUE(imported_payloads.empty());
}

TEST_F(DropTest, DropsDuringAnImportWaitAsOneAndAreReplayedWhenItEnds) {
  Sender<ImportOutcome> job = occupy(app.file_import_task);
  ASSERT_TRUE(import_dropped_paths(app, "/x/a.png"));
  ASSERT_TRUE(import_dropped_paths(app, " \n\t "));  // blank: queued in words only
  EXPECT_EQ(app.status, "an import is already in progress; queued additional dropped files");
  ASSERT_TRUE(import_dropped_paths(app, "/x/b.png\n"));
  // The second payload is joined on with a line break, and its own trailing one is kept. The blank
  // drop between them added nothing, not even an empty line.
  EXPECT_EQ(app.paste_buffer, "/x/a.png\n/x/b.png\n");

  FileImportSummary none;
  // A count that no other import here has, so the final status can be traced to the replay.
  none.missing = 2;
  ScopedImportJobFunctions replaced(recording_import(none));
  ImportOutcome failed;
  failed.outcome = ImportOutcome::Failed{"failed to import /x/c.png into /p/c.png"};
  ASSERT_TRUE(job.send(std::move(failed)));
  // A single poll takes the failure, frees the slot and replays the queue. The slot has to be free
  // first, or the replayed drop would find an import running and be queued again.
  poll_file_import(app);
  EXPECT_FALSE(app.file_import_task.busy());
  EXPECT_FALSE(app.paste_buffer);
  // The replay ran as one drop, directly (no workflow is open) and its own
  // status replaced the failure's.
  EXPECT_EQ(imported_payloads, (std::vector<std::string>{"/x/a.png\n/x/b.png\n"}));
  EXPECT_EQ(app.status,
            "drop import: 0 added, 0 renamed, 0 already present, 0 "
            "unsupported, 2 missing");
}

TEST_F(DropTest, TheFileImportSlotsAnswers) {
  struct Case {
    const char* what;
    std::optional<ImportOutcome> message;  // none: the job ended without one
    std::string status;
  };
  // Both files resolve to a name in the project but only "b.png" is new, so a test can tell what
  // follows the resolved names from what follows the added ones.
  FileImportSummary summary;
  summary.resolved_paths = {"a.png", "b.png"};
  summary.added_paths = {"b.png"};
  summary.added = 1;
  summary.already_present = 1;
  summary.unsupported = 3;
  std::vector<Case> cases;
  cases.push_back({"lost", std::nullopt, "image import task terminated unexpectedly"});
  cases.push_back({"failed",
                   ImportOutcome{ImportOutcome::Failed{"drop did not include readable file paths"}},
                   "image import failed: drop did not include readable file paths"});
  cases.push_back({"imported", ImportOutcome{ImportOutcome::Imported{summary, {}, {}}},
                   "drop import: 1 added, 0 renamed, 1 already present, 3 "
                   "unsupported, 0 missing"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one app, so each starts again from the same workflow, with one earlier import
    // in its lists.
    app.workflow_step = HomeWorkflowStep::Import;
    app.workflow_kind = HomeWorkflowKind::Glyph;
    app.imported_sources = {"earlier.png"};
    app.added_files = {};
    app.imported_count = 1;
    if (c.message) {
      answered(app.file_import_task, std::move(*c.message));
    } else {
      { Sender<ImportOutcome> gone = occupy(app.file_import_task); }
    }
    poll_file_import(app);
    EXPECT_FALSE(app.file_import_task.busy());
    EXPECT_EQ(app.status, c.status);
    if (std::string(c.what) == "imported") {
      // Inside a plain-glyph workflow names accumulate; nothing is reloaded.
      EXPECT_EQ(app.imported_sources, (std::vector<std::string>{"earlier.png", "a.png", "b.png"}));
      EXPECT_EQ(app.added_files, (std::vector<std::string>{"b.png"}));
      // One from before plus the one file added. "a.png" was already present, so it joins the
      // names but not the count.
      EXPECT_EQ(app.imported_count, 2u);
      EXPECT_EQ(app.view, View::Welcome);
    }
  }
}

TEST_F(DropTest, ADirectDropOnHomeImportsReloadsAndShowsTheGlyphs) {
  const fs::path a = drop_png("a b.png", 0);
  const fs::path c = drop_png("c.png", 1);
  ASSERT_EQ(app.source_count, 2u);
  // The quotes keep the blank in "a b.png" from splitting the path; the second file stands bare on
  // a line of its own.
  Status result = import_dropped_paths(app, "'" + a.string() + "'\n" + c.string());
  ASSERT_TRUE(result) << result.error().full_text();
  EXPECT_EQ(app.status,
            "drop import: 2 added, 0 renamed, 0 already present, 0 "
            "unsupported, 0 missing");
  EXPECT_TRUE(fs::exists(images / "a b.png"));
  EXPECT_TRUE(fs::exists(images / "c.png"));
  EXPECT_EQ(app.imported_sources, (std::vector<std::string>{"a b.png", "c.png"}));
  EXPECT_EQ(app.imported_count, 2u);
  // The two pictures of the fixture and the two new ones, counted again by the reload that follows
  // a direct import.
  EXPECT_EQ(app.source_count, 4u);
  EXPECT_EQ(app.glyph_entries.size(), 4u);
  EXPECT_EQ(app.view, View::Glyphs);
  EXPECT_FALSE(app.editing);

  // The same files again are copies under numbered names; outside a workflow
  // each drop replaces the list.
  ASSERT_TRUE(import_dropped_paths(app, "'" + a.string() + "'"));
  // A renamed file counts as added too: the one copy appears under both headings.
  EXPECT_EQ(app.status,
            "drop import: 1 added, 1 renamed, 0 already present, 0 "
            "unsupported, 0 missing");
  EXPECT_EQ(app.imported_sources, (std::vector<std::string>{"a b-1.png"}));

  // Files already in the folder: nothing added, no view change.
  app.view = View::Welcome;
  // This path lies in the images folder itself, so the file is recognised as present and not
  // copied under a new number, as the file from outside was.
  ASSERT_TRUE(import_dropped_paths(app, (images / "c.png").string()));
  EXPECT_EQ(app.status,
            "drop import: 0 added, 0 renamed, 1 already present, 0 "
            "unsupported, 0 missing");
  EXPECT_EQ(app.view, View::Welcome);

  // A drop naming nothing fails for the caller to show.
  Status empty = import_dropped_paths(app, "''");
  ASSERT_TRUE(empty);  // one empty path, counted as missing
  // Blanks alone hold no path at all, which is an error, while an empty pair of quotes holds one
  // path that is empty.
  Status blank = import_dropped_paths(app, "   ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "drop did not include readable file paths");
}

// The rule of one image is applied twice: to the dropped paths before a job starts, and to the
// names an import resolved. Either way a refusal leaves the current selection in place.
TEST_F(DropTest, TheGridWorkflowTakesExactlyOneImage) {
  app.workflow_step = HomeWorkflowStep::Import;
  app.workflow_kind = HomeWorkflowKind::GridGlyph;
  {
    SCOPED_TRACE("two paths are refused before anything is copied");
    ASSERT_TRUE(import_dropped_paths(app, "/x/a.png\n/x/b.png"));
    EXPECT_EQ(app.workflow_error, "drop only ONE IMAGE for the grid (selection unchanged)");
    EXPECT_EQ(app.status, "create grid: drop only one image at a time (kept current selection)");
    EXPECT_FALSE(app.file_import_task.busy());
  }
  // The counters stay at zero, so a status built from such a summary shows zeros throughout.
  auto summary_of = [](std::vector<std::string> names) {
    FileImportSummary summary;
    summary.resolved_paths = std::move(names);
    return summary;
  };
  app.workflow_error.reset();
  ASSERT_TRUE(apply_file_import_result(app, summary_of({"a.png"})));
  EXPECT_EQ(app.grid_source, "a.png");
  EXPECT_EQ(app.workflow_hint, "Drop another image to replace this selection");
  // The grid counts the selected picture, although the summary says that none was added.
  EXPECT_EQ(app.imported_count, 1u);
  ASSERT_TRUE(apply_file_import_result(app, summary_of({"b.png"})));
  EXPECT_EQ(app.workflow_hint, "Replaced image: a.png -> b.png");
  // A marker text: importing the picture that is already selected must leave the hint as it is,
  // neither cleared nor rewritten as a replacement by itself.
  app.workflow_hint = "kept";
  ASSERT_TRUE(apply_file_import_result(app, summary_of({"b.png"})));
  EXPECT_EQ(app.workflow_hint, "kept");
  EXPECT_EQ(app.status,
            "drop import: 0 added, 0 renamed, 0 already present, 0 "
            "unsupported, 0 missing");
  {
    SCOPED_TRACE("an import that resolved no name is refused after it");
    // The ordinary import status is left over from the step above. Clearing it makes sure that the
    // text below was set by this call.
    app.status.reset();
    ASSERT_TRUE(apply_file_import_result(app, summary_of({})));
    EXPECT_FALSE(app.workflow_hint);
    EXPECT_EQ(app.workflow_error, "drop only ONE IMAGE for the grid (selection unchanged)");
    EXPECT_EQ(app.status, "create grid: drop only one image at a time (kept current selection)");
    EXPECT_EQ(app.grid_source, "b.png");
  }
}

TEST_F(DropTest, TheImportedCountNeverWraps) {
  app.workflow_step = HomeWorkflowStep::Import;
  app.workflow_kind = HomeWorkflowKind::Glyph;
  // One below the largest value. Adding 5 in plain 64-bit arithmetic would wrap round to 3; the
  // count stops at the maximum instead.
  app.imported_count = std::numeric_limits<uint64_t>::max() - 1;
  FileImportSummary summary;
  summary.added = 5;
  ASSERT_TRUE(apply_file_import_result(app, summary));
  EXPECT_EQ(app.imported_count, std::numeric_limits<uint64_t>::max());
}

// Inside a workflow a drop is handed to a job and applied by a later poll, unlike the direct
// import on Home. The tweak values at the time of the drop travel with it as options.
TEST_F(DropTest, AGlyphWorkflowDropRunsOnSlotFourWithTheTweakOptions) {
  app.workflow_step = HomeWorkflowStep::Tweak;
  app.workflow_kind = HomeWorkflowKind::Glyph;
  app.tweak_grayscale = true;
  app.tweak_contrast = 12;
  // Written by the job and read by the test. That is sound because the test reads it only after a
  // poll has taken the job's answer. Empty means that the import function was not called.
  std::optional<AnimationImportProcessingOptions> seen;
  FileImportSummary summary;
  summary.resolved_paths = {"a.png"};
  summary.added_paths = {"a.png"};
  summary.added = 1;
  ImportJobFunctions functions;
  functions.import_dropped_files = [&](const fs::path& dir, std::string_view,
                                       const AnimationImportProcessingOptions& options,
                                       ImportRecord&) -> Result<FileImportSummary> {
    // The images folder as reached through the project folder held.
    EXPECT_TRUE(fs::equivalent(dir, app.config.input_dir)) << dir;
    seen = options;
    return summary;
  };
  ScopedImportJobFunctions replaced(std::move(functions));
  ASSERT_TRUE(import_dropped_paths(app, "/x/a.png"));
  EXPECT_TRUE(app.file_import_task.busy());
  // Even if the job is already done, its answer changes nothing until a poll applies it.
  EXPECT_FALSE(app.status && app.status->starts_with("drop import"));
  testing::eventually([&] {
    poll_file_import(app);
    return !app.file_import_task.busy();
  });
  // The result of the wait above is not checked, so a wait that timed out is caught here, before
  // `seen` is read.
  ASSERT_FALSE(app.file_import_task.busy());
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->grayscale_enabled);
  EXPECT_EQ(seen->grayscale.contrast, 12);
  EXPECT_EQ(app.imported_sources, (std::vector<std::string>{"a.png"}));
  EXPECT_EQ(app.status,
            "drop import: 1 added, 0 renamed, 0 already present, 0 "
            "unsupported, 0 missing");
  // A second start while busy is refused with its own text.
  Sender<ImportOutcome> job = occupy(app.file_import_task);
  // Calls the starter directly, because import_dropped_paths would notice the busy slot first and
  // queue the payload under another text.
  ASSERT_TRUE(start_file_import_task(app, "/x/b.png"));
  EXPECT_EQ(app.status, "image import is already processing");
}

// Builds the answer of a finished media import. `placed` identifies what is on disk during this
// call, so a test about removing the added files has to write them before calling it.
MediaImportOutcome media_imported(std::vector<std::string> resolved, std::vector<std::string> added,
                                  fs::path images_dir) {
  MediaImportOutcome::Imported imported;
  imported.resolved_paths = std::move(resolved);
  imported.added_paths = std::move(added);
  // Counted from the member, as the parameter has just been moved from.
  imported.added = imported.added_paths.size();
  imported.status_text = "animation media import: status";
  imported.images_dir = std::move(images_dir);
  // Placed as the job records them: what is there now under each key.
  imported.placed = identify_added_files({}, imported.images_dir, imported.added_paths, {});
  return MediaImportOutcome{std::move(imported)};
}

// First each kind of answer is applied with no drop waiting, to see its own status; then a failed
// and a lost import are each polled with a drop waiting. The queue must be replayed in those cases
// too, or a drop made during a failed import would be lost.
TEST_F(DropTest, TheMediaImportSlotsAnswersAndTheQueuedDropAfterEach) {
  const Instant now = std::chrono::steady_clock::now();
  struct Case {
    const char* what;
    std::optional<MediaImportOutcome> message;
    std::string status_before_replay;
  };
  const MediaImportOutcome failed{
      MediaImportOutcome::Failed{"drop did not include readable file paths"}};
  std::vector<Case> cases;
  cases.push_back({"lost", std::nullopt, "animation frame import task terminated unexpectedly"});
  cases.push_back({"failed", failed,
                   "animation frame import failed: drop did not include "
                   "readable file paths"});
  // With no name resolved the job's own status text is shown. When frames did arrive, the count of
  // selected frames takes its place, as the next row expects.
  cases.push_back(
      {"nothing resolved", media_imported({}, {}, images), "animation media import: status"});
  cases.push_back({"frames", media_imported({"f-1.png", "f-2.png"}, {"f-1.png", "f-2.png"}, images),
                   "animation draft import: 2 frames selected"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Frames gather in the draft from one import to the next, so the rows would otherwise see each
    // other's frames.
    app.animation_frames.clear();
    app.animation_frame_set.clear();
    app.imported_frame_set.clear();
    app.paste_buffer.reset();
    if (c.message) {
      answered(app.media_import_task, std::move(*c.message));
    } else {
      { Sender<MediaImportOutcome> gone = occupy(app.media_import_task); }
    }
    // Without a waiting drop the answer's own status stays.
    poll_media_import_task(app, now);
    EXPECT_FALSE(app.media_import_task.busy());
    EXPECT_EQ(app.status, c.status_before_replay);
  }
  // What the last row left: the draft was emptied before it, so these two frames are its own.
  EXPECT_EQ(app.animation_frames, (std::vector<std::string>{"f-1.png", "f-2.png"}));

  for (int with_message = 0; with_message < 2; ++with_message) {
    SCOPED_TRACE(with_message ? "a failed import replays" : "a lost import replays");
    imported_payloads.clear();
    ScopedImportJobFunctions replaced(recording_import());
    if (with_message) {
      answered(app.media_import_task, failed);
    } else {
      { Sender<MediaImportOutcome> gone = occupy(app.media_import_task); }
    }
    app.paste_buffer = "/x/a.png\n/x/b.png";
    poll_media_import_task(app, now);
    // The payload arrives unchanged and in one call. It goes straight to the import function
    // because no workflow is open.
    EXPECT_EQ(imported_payloads, (std::vector<std::string>{"/x/a.png\n/x/b.png"}));
  }
}

// A media import brings its own scan of the images folder along. The values in it are made up, so
// finding them in the app proves that the scan was taken over as it stood.
TEST_F(DropTest, AFrameImportFillsTheDraftAndTakesTheRescan) {
  const Instant now = std::chrono::steady_clock::now();
  app.animation_frames = {"f-1.png"};
  app.animation_frame_set = {"f-1.png"};
  app.imported_count = 3;
  // Two frames resolved, of which one is already in the draft and only the other was added. The
  // draft must not list the first one twice.
  MediaImportOutcome outcome = media_imported({"f-1.png", "f-2.png"}, {"f-2.png"}, images);
  auto& imported = std::get<MediaImportOutcome::Imported>(outcome.outcome);
  SourceRescan rescan;
  // The project on disk has two pictures; seven entries can only come from this rescan.
  rescan.glyph_entries.resize(7);
  for (std::size_t i = 0; i < rescan.glyph_entries.size(); ++i) {
    rescan.glyph_entries[i].source_key = "k" + std::to_string(i) + ".png";
  }
  rescan.images_signature = 99;
  rescan.glyph_lock_codepoints = {{"k0.png", 0xF0003}};
  imported.rescan = rescan;
  apply_media_import_outcome(app, std::move(outcome), now);
  EXPECT_EQ(app.glyph_entries.size(), 7u);
  EXPECT_EQ(app.glyph_lock_codepoints, rescan.glyph_lock_codepoints);
  EXPECT_EQ(app.source_count, 7u);
  EXPECT_EQ(app.images_signature, 99u);
  EXPECT_EQ(app.images_scanned_at, now);
  EXPECT_EQ(app.view, View::Glyphs);
  // 3 from before plus both resolved frames. The count follows the resolved names here, whereas
  // added_files takes only the new one.
  EXPECT_EQ(app.imported_count, 5u);
  EXPECT_EQ(app.animation_frames, (std::vector<std::string>{"f-1.png", "f-2.png"}));
  EXPECT_EQ(app.imported_frame_set, (std::set<std::string>{"f-1.png", "f-2.png"}));
  EXPECT_EQ(app.added_files, (std::vector<std::string>{"f-2.png"}));
  EXPECT_EQ(app.status, "animation draft import: 2 frames selected");
}

TEST_F(DropTest, AFrameImportLeavesThePageUnderADialogOrTheRenameInput) {
  // Both are drawn on Home only and take every key: the page must not switch
  // from under them.
  struct Case {
    const char* what;
    std::function<void(TuiApp&)> open;
    View view;
  };
  const std::vector<Case> cases = {
      {"nothing open", [](TuiApp&) {}, View::Glyphs},
      {"the delete confirmation", [](TuiApp& a) { a.delete_confirm_selection = 0; }, View::Welcome},
      {"the first-install guidance", [](TuiApp& a) { a.first_install_notice = true; },
       View::Welcome},
      {"the rename input", [](TuiApp& a) { a.renaming = term::TextInput("Demo"); }, View::Welcome},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts on Home with all three closed, so only what it opens itself can hold the
    // page back.
    app.view = View::Welcome;
    app.delete_confirm_selection.reset();
    app.first_install_notice = false;
    app.renaming.reset();
    c.open(app);
    MediaImportOutcome outcome = media_imported({"f-1.png"}, {"f-1.png"}, images);
    // An empty rescan is enough to switch the page, as the first row shows. The other rows
    // therefore stay on Home because of what is open, not for want of a scan.
    std::get<MediaImportOutcome::Imported>(outcome.outcome).rescan = SourceRescan{};
    apply_media_import_outcome(app, std::move(outcome), std::chrono::steady_clock::now());
    EXPECT_EQ(app.view, c.view);
    // Only the change of page is held back; the frame still joins the draft. It is the same frame
    // in each row, so the count stays at one.
    EXPECT_EQ(app.status, "animation draft import: 1 frame selected");
  }
}

TEST_F(DropTest, ACancelledImportDeletesOnlyItsOwnFilesInItsOwnFolder) {
  // The job imported into another project's folder; the project open now has
  // files of the same names, which must stay. Keys that leave the folder or
  // pass through a link are never followed.
  const fs::path other = home.work() / "other/images";
  testing::write_file(other / "f-1.png", "frame");
  testing::write_file(other / "sub/f-2.png", "frame");
  testing::write_file(other / "kept.png", "not ours");
  testing::write_file(home.work() / "victim.png", "outside");
  testing::write_file(home.root() / "linked/f-3.png", "outside");
  // A link inside the import's folder that leads out of it: "link/f-3.png" looks like a key below
  // the folder but names a file elsewhere.
  fs::create_symlink(home.root() / "linked", other / "link");
  testing::write_file(images / "f-1.png", "same name, other project");
  const auto before = app.glyph_entries.size();

  app.media_import_cancelled = true;
  // A marker: the cancelled answer brings added files of its own, and none of them may appear in
  // this list.
  app.added_files = {"x.png"};
  // Only the first two keys name files to delete. The others climb out of the folder, pass through
  // the link, are absolute or are empty. The last two matter because of how paths are joined: an
  // absolute right-hand side replaces the folder altogether, and an empty one leaves the folder
  // itself.
  answered(app.media_import_task,
           media_imported({"f-1.png"},
                          {"f-1.png", "sub/f-2.png", "../victim.png", "link/f-3.png",
                           (home.work() / "victim.png").string(), ""},
                          other));
  poll_media_import_task(app, std::chrono::steady_clock::now());
  // The flag is used up by the answer it was meant for, so the next import is not thrown away as
  // well.
  EXPECT_FALSE(app.media_import_cancelled);
  EXPECT_FALSE(fs::exists(other / "f-1.png"));
  EXPECT_FALSE(fs::exists(other / "sub/f-2.png"));
  EXPECT_TRUE(fs::exists(other / "kept.png"));
  EXPECT_TRUE(fs::exists(home.work() / "victim.png"));
  EXPECT_TRUE(fs::exists(home.root() / "linked/f-3.png"));
  EXPECT_EQ(testing::read_file(images / "f-1.png"), "same name, other project");
  // Nothing else of the answer is applied; the glyphs were reloaded.
  EXPECT_TRUE(app.animation_frames.empty());
  EXPECT_EQ(app.added_files, (std::vector<std::string>{"x.png"}));
  // The deletion took place in the other project, so the reload finds the same pictures here as
  // before.
  EXPECT_EQ(app.glyph_entries.size(), before);
}

// Two ways lead to the media import: an animated workflow at its import or tweak step, and the
// frame-import pop-up. The last row has no workflow step and a plain kind, so the pop-up alone
// decides there.
TEST_F(DropTest, AnAnimatedWorkflowDropStartsTheMediaImport) {
  struct Case {
    const char* what;
    HomeWorkflowStep step;
    HomeWorkflowKind kind;
    bool importing_frames;
  };
  const std::vector<Case> cases = {
      {"animated glyph at import", HomeWorkflowStep::Import, HomeWorkflowKind::AnimatedGlyph,
       false},
      {"animated grid at tweak", HomeWorkflowStep::Tweak, HomeWorkflowKind::AnimatedGridGlyph,
       false},
      {"the frame-import pop-up", HomeWorkflowStep::None, HomeWorkflowKind::Glyph, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app.workflow_step = c.step;
    app.workflow_kind = c.kind;
    // The pop-up state is cleared in each row, so that the workflow rows cannot pass because of
    // it.
    app.animation_setup.state = AnimationSetupState::None{};
    if (c.importing_frames) app.animation_setup.state = AnimationSetupState::ImportingFrames{};
    // Three outcomes are kept apart: empty if the import was not called, false if it was given
    // another folder, true if it was given the right one.
    std::optional<bool> seen_images_folder;
    ImportJobFunctions functions;
    functions.import_animation_media = [&](const fs::path& dir, std::string_view,
                                           const AnimationImportProcessingOptions&,
                                           ImportRecord&) -> Result<MediaImportReport> {
      // The images folder as reached through the project folder held.
      seen_images_folder = fs::equivalent(dir, app.config.input_dir);
      return MediaImportReport{};
    };
    ScopedImportJobFunctions replaced(std::move(functions));
    ASSERT_TRUE(import_dropped_paths(app, "/x/clip.mkv"));
    EXPECT_EQ(app.status, "loading animation frames...");
    // Holds even if the replaced import has already returned, because the slot is freed only by a
    // poll.
    ASSERT_TRUE(app.media_import_task.busy());
    testing::eventually([&] {
      poll_media_import_task(app, std::chrono::steady_clock::now());
      return !app.media_import_task.busy();
    });
    ASSERT_FALSE(app.media_import_task.busy());
    EXPECT_EQ(seen_images_folder, true);
  }
}

// A video dropped into "Create animated glyph" (key 3 on Home) while ffmpeg
// is killed by a signal whenever it runs: the status tells how the
// extraction failed, not that ffmpeg is missing, and no frame lands.
TEST_F(DropTest, AVideoWhoseFfmpegIsKilledTellsHowTheExtractionFailed) {
  testing::FakePrograms fakes(testing::FakePrograms::PathMode::Replace);
  // In a shell `$$` is the number of the shell itself, so the script ends by SIGKILL and leaves no
  // exit code to report.
  fakes.add("ffmpeg", "kill -KILL $$");
  const fs::path video = home.root() / "drops" / "clip.mp4";
  testing::write_file(video, "not really a video");
  // Listed before the drop, so that the comparison at the end would also show a partial or
  // temporary file left in the folder.
  const std::vector<std::string> before = testing::entry_names(images);
  ASSERT_TRUE(handle_key_event(app, term::char_press(U'3')));
  ASSERT_EQ(app.workflow_step, HomeWorkflowStep::Import);
  ASSERT_TRUE(import_dropped_paths(app, video.string()));
  ASSERT_TRUE(testing::eventually([&] {
    poll_media_import_task(app, std::chrono::steady_clock::now());
    return !app.media_import_task.busy();
  }));
  EXPECT_EQ(app.status, "animation frame import failed: video frame extraction failed for " +
                            video.string() + ": killed by signal 9 (SIGKILL)");
  // The one drop runs ffmpeg twice, and both runs are killed in the same way.
  EXPECT_EQ(fakes.calls("ffmpeg").size(), 2u);
  EXPECT_TRUE(app.animation_frames.empty());
  EXPECT_EQ(testing::entry_names(images), before);
}

}  // namespace
}  // namespace tallowick
