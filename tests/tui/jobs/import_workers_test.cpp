#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/channel.h"
#include "platform/shutdown.h"
#include "project/project.h"
#include "project/source_images.h"
#include "support/media_test_images.h"
#include "support/temp_home.h"
#include "tui/jobs/imports.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

// The job's one message; after it the job's sender is gone.
template <class T>
T received_message(Receiver<T>& receiver) {
  // The job has already returned when this is called, so a receive that does not wait is enough: a
  // message not there now will not come.
  Received<T> received = receiver.try_receive();
  // Thrown rather than expected, because there is no T to return without a message.
  if (!received.message) throw std::runtime_error("the job sent no message");
  // Disconnected, not merely empty, shows two things at once: no second message is queued and the
  // job kept no copy of the sender alive.
  EXPECT_EQ(receiver.try_receive().state, ReceiveState::Disconnected);
  return std::move(*received.message);
}

TEST(FileImportJob, SendsTheSummaryOrTheOutermostMessageOnce) {
  AnimationImportProcessingOptions gray;
  gray.grayscale_enabled = true;
  FileImportSummary summary;
  summary.added = 2;
  summary.added_paths = {"a.png", "b.png"};
  {
    SCOPED_TRACE("imported");
    auto [sender, receiver] = make_channel<ImportOutcome>();
    // The paths here need not exist: the import function passed in only compares its arguments and
    // returns the summary.
    run_file_import_job(std::move(sender), "/p/images", "/x/a.png", gray,
                        [&](const fs::path& dir, std::string_view payload,
                            const AnimationImportProcessingOptions& options,
                            ImportRecord&) -> Result<FileImportSummary> {
                          EXPECT_EQ(dir, "/p/images");
                          EXPECT_EQ(payload, "/x/a.png");
                          EXPECT_EQ(options, gray);
                          return summary;
                        });
    ImportOutcome outcome = received_message(receiver);
    // Must be an ASSERT: std::get below throws if the variant holds the other alternative.
    ASSERT_TRUE(std::holds_alternative<ImportOutcome::Imported>(outcome.outcome));
    EXPECT_EQ(std::get<ImportOutcome::Imported>(outcome.outcome).summary, summary);
  }
  {
    SCOPED_TRACE("failed: the context line without its causes");
    auto [sender, receiver] = make_channel<ImportOutcome>();
    run_file_import_job(
        std::move(sender), "/p/images", "x", {},
        [](const fs::path&, std::string_view, const AnimationImportProcessingOptions&,
           ImportRecord&) -> Result<FileImportSummary> {
          // The error has two layers, the cause "disk full" and the context put around it. Only
          // the outer line may reach the outcome's text.
          return fail(Error("disk full (os error 28)")
                          .context("failed to import /x/a.png into /p/images/a.png"));
        });
    ImportOutcome outcome = received_message(receiver);
    ASSERT_TRUE(std::holds_alternative<ImportOutcome::Failed>(outcome.outcome));
    EXPECT_EQ(std::get<ImportOutcome::Failed>(outcome.outcome).text,
              "failed to import /x/a.png into /p/images/a.png");
  }
  {
    SCOPED_TRACE("the UI is gone: the job still imports and drops its message");
    // The receiver is moved into a block of its own and destroyed there, before the job starts, so
    // the job's send finds nobody listening.
    auto [sender, receiver] = make_channel<ImportOutcome>();
    { auto gone = std::move(receiver); }
    bool ran = false;
    run_file_import_job(
        std::move(sender), "/p/images", "x", {},
        [&](const fs::path&, std::string_view, const AnimationImportProcessingOptions&,
            ImportRecord&) -> Result<FileImportSummary> {
          ran = true;
          return FileImportSummary{};
        });
    EXPECT_TRUE(ran);
  }
}

// What one run of the media job gave. The outcome starts as a failure reading "not run", so a run
// that never filled it in cannot pass for an import.
struct MediaJobRun {
  MediaImportOutcome outcome{MediaImportOutcome::Failed{"not run"}};
  int scans = 0;
};

// Runs the media job with an import and a rescan that return the two given answers, and counts the
// rescans. The lambdas hold references to the parameters and to the local run, which is sound only
// because the job calls them before it returns.
MediaJobRun run_media_job(Result<MediaImportReport> report, Result<SourceRescan> rescan) {
  ProjectConfig config;
  config.input_dir = "/p/images";
  MediaJobRun run;
  auto [sender, receiver] = make_channel<MediaImportOutcome>();
  run_animation_media_import_job(
      std::move(sender), config, "/x/clip.mkv", {},
      [&](const fs::path& dir, std::string_view payload, const AnimationImportProcessingOptions&,
          ImportRecord&) -> Result<MediaImportReport> {
        EXPECT_EQ(dir, "/p/images");
        EXPECT_EQ(payload, "/x/clip.mkv");
        return report;
      },
      [&](const ProjectConfig& scanned) -> Result<SourceRescan> {
        EXPECT_EQ(scanned.input_dir, "/p/images");
        ++run.scans;
        return rescan;
      });
  run.outcome = received_message(receiver);
  return run;
}

TEST(MediaImportJob, SendsTheReportWithItsRescanStatusTextAndFolder) {
  MediaImportReport report;
  // Resolved is wider than added: old.png was already in the project, so it appears here but not
  // among the two added paths.
  report.resolved_paths = {"clip-0001.png", "clip-0002.png", "old.png"};
  report.added_paths = {"clip-0001.png", "clip-0002.png"};
  report.added = 2;
  report.renamed = 1;
  report.already_present = 1;
  report.unsupported = 3;
  report.missing = 4;
  // This count and the extracted frames are checked only through the status text below, where they
  // come first.
  report.media_processed = 1;
  report.extracted_frames = 2;
  SourceRescan rescan;
  // An arbitrary value, which must come through the job unchanged.
  rescan.images_signature = 42;
  rescan.glyph_lock_codepoints = {{"old.png", 0xF0000}};

  MediaJobRun run = run_media_job(report, rescan);
  ASSERT_TRUE(std::holds_alternative<MediaImportOutcome::Imported>(run.outcome.outcome));
  const auto& imported = std::get<MediaImportOutcome::Imported>(run.outcome.outcome);
  EXPECT_EQ(run.scans, 1);
  EXPECT_EQ(imported.resolved_paths, report.resolved_paths);
  EXPECT_EQ(imported.added_paths, report.added_paths);
  EXPECT_EQ(std::vector<uint64_t>({imported.added, imported.renamed, imported.already_present,
                                   imported.unsupported, imported.missing}),
            std::vector<uint64_t>({2, 1, 1, 3, 4}));
  ASSERT_TRUE(imported.rescan);
  EXPECT_EQ(imported.rescan->images_signature, 42u);
  EXPECT_EQ(imported.rescan->glyph_lock_codepoints, rescan.glyph_lock_codepoints);
  EXPECT_EQ(imported.status_text,
            "animation media import: 1 media processed, 2 extracted frames, 2 added, 1 renamed, "
            "1 already present, 3 unsupported, 4 missing");
  EXPECT_EQ(imported.images_dir, "/p/images");
}

TEST(MediaImportJob, NothingResolvedMeansNoRescanAndFailuresSendTheirOutermostMessage) {
  {
    SCOPED_TRACE("one missing file");
    MediaImportReport report;
    report.missing = 1;
    // The rescan's answer is a failure on purpose: if the job did rescan, the count would be 1 and
    // the outcome would be Failed instead of Imported.
    MediaJobRun run = run_media_job(report, fail("never asked"));
    ASSERT_TRUE(std::holds_alternative<MediaImportOutcome::Imported>(run.outcome.outcome));
    const auto& imported = std::get<MediaImportOutcome::Imported>(run.outcome.outcome);
    EXPECT_EQ(run.scans, 0);
    EXPECT_FALSE(imported.rescan);
    EXPECT_EQ(imported.status_text,
              "animation media import: 0 media processed, 0 extracted frames, 0 added, 0 renamed, "
              "0 already present, 0 unsupported, 1 missing");
  }
  struct Case {
    const char* what;
    Result<MediaImportReport> report;
    Result<SourceRescan> rescan;
    std::string text;
  };
  // One resolved path is what makes the job go on to the rescan; with none, the second case would
  // end as Imported.
  MediaImportReport resolved;
  resolved.resolved_paths = {"a.png"};
  // In each case just one step fails, so the text can come from that step alone. The second error
  // also has a cause, which must not show in the text.
  const std::vector<Case> cases = {
      {"the import fails", fail("drop did not include readable file paths"), SourceRescan{},
       "drop did not include readable file paths"},
      {"the rescan fails", resolved,
       fail(Error("Permission denied (os error 13)").context("failed while scanning /p/images")),
       "failed while scanning /p/images"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MediaJobRun run = run_media_job(c.report, c.rescan);
    ASSERT_TRUE(std::holds_alternative<MediaImportOutcome::Failed>(run.outcome.outcome));
    EXPECT_EQ(std::get<MediaImportOutcome::Failed>(run.outcome.outcome).text, c.text);
  }
}

TEST(MediaImportJob, AVideoDropYieldsItsFramesAndARescanWithTheRealFunctions) {
  testing::HermeticHome home;
  const fs::path manifest = testing::write_tui_manifest(home.work() / "proj", "Demo");
  testing::write_tui_image(home.work() / "proj/images/base.png");
  // Needs a working ffmpeg to make the three-frame clip; without one the test is skipped, not
  // failed.
  if (!testing::make_video(home.root() / "clip.mkv", 3)) GTEST_SKIP() << "ffmpeg failed";
  Result<ProjectConfig> config = load_project(manifest);
  ASSERT_TRUE(config) << config.error().full_text();

  const ImportJobFunctions& real = import_job_functions();
  auto [sender, receiver] = make_channel<MediaImportOutcome>();
  run_animation_media_import_job(std::move(sender), *config, (home.root() / "clip.mkv").string(),
                                 {}, real.import_animation_media, real.scan_and_compose_sources);
  MediaImportOutcome outcome = received_message(receiver);
  // The streamed std::get is evaluated only when the assertion fails, so it does not throw on a
  // successful import.
  ASSERT_TRUE(std::holds_alternative<MediaImportOutcome::Imported>(outcome.outcome))
      << std::get<MediaImportOutcome::Failed>(outcome.outcome).text;
  const auto& imported = std::get<MediaImportOutcome::Imported>(outcome.outcome);
  EXPECT_EQ(imported.added_paths.size(), 3u);
  EXPECT_EQ(imported.resolved_paths, imported.added_paths);
  ASSERT_TRUE(imported.rescan);
  // Three frames from the clip plus base.png, so the rescan must have run after the frames were
  // placed.
  EXPECT_EQ(imported.rescan->glyph_entries.size(), 4u);
  // Only the start of the text is pinned; the counts after "added" are left open.
  EXPECT_TRUE(imported.status_text.starts_with(
      "animation media import: 1 media processed, 3 extracted frames, 3 added, "))
      << imported.status_text;
  EXPECT_EQ(imported.images_dir, config->input_dir);
}

// A drop whose later item fails keeps the frames the earlier one placed, each
// whole; the failure is reported.
TEST(MediaImportJob, AFailedDropKeepsTheFramesPlacedBeforeWithTheRealFunctions) {
  testing::HermeticHome home;
  const fs::path manifest = testing::write_tui_manifest(home.work() / "proj", "Demo");
  testing::write_tui_image(home.work() / "proj/images/base.png");
  testing::write_file(home.root() / "anim.gif",
                      testing::gif_bytes(2, 2,
                                         {testing::gif_fill_frame(2, 2, 1),
                                          testing::gif_fill_frame(2, 2, 2)}));
  // Carries the GIF signature but no image, so decoding it fails.
  testing::write_file(home.root() / "junk.gif", "GIF89a but nothing else");
  Result<ProjectConfig> config = load_project(manifest);
  ASSERT_TRUE(config) << config.error().full_text();

  const ImportJobFunctions& real = import_job_functions();
  auto [sender, receiver] = make_channel<MediaImportOutcome>();
  // The payload holds one path per line and the order matters: anim.gif has to place its two
  // frames before junk.gif fails.
  run_animation_media_import_job(
      std::move(sender), *config,
      (home.root() / "anim.gif").string() + "\n" + (home.root() / "junk.gif").string(), {},
      real.import_animation_media, real.scan_and_compose_sources);
  MediaImportOutcome outcome = received_message(receiver);
  ASSERT_TRUE(std::holds_alternative<MediaImportOutcome::Failed>(outcome.outcome));
  EXPECT_EQ(std::get<MediaImportOutcome::Failed>(outcome.outcome).text,
            "failed to decode gif " + (home.root() / "junk.gif").string());
  // The checks by position rely on sorted names: "anim--tlw-" comes before "base.png", so the two
  // frames are first and the old picture last.
  const std::vector<std::string> left = testing::entry_names(config->input_dir);
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left.back(), "base.png");
  for (size_t i = 0; i < 2; ++i) EXPECT_TRUE(left[i].starts_with("anim--tlw-")) << left[i];
  // The kept frames must also be found as source pictures of the project, not just lie in the
  // folder: again two frames and base.png.
  Result<std::vector<std::filesystem::path>> sources = collect_source_images(config->input_dir);
  ASSERT_TRUE(sources) << sources.error().full_text();
  EXPECT_EQ(sources->size(), 3u);
}

// Once its frames are placed the import rescans the project. A stop that cuts
// the rescan short leaves no answer to tell anyone of the frames, so the job
// takes them back; a plain rescan failure keeps them, as any failed import
// keeps what it placed whole. Both answers carry the rescan's failure.
TEST(MediaImportJob, AStopDuringTheRescanTakesTheFramesBackAFailureKeepsThem) {
  struct Case {
    const char* what;
    bool stop;
    size_t frames_left;  // beside base.png
  };
  const std::vector<Case> cases = {
      {"stopped during the rescan", true, 0},
      {"the rescan failed", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new home for each case, so frames kept by one case are not counted in the next.
    testing::HermeticHome home;
    const fs::path manifest = testing::write_tui_manifest(home.work() / "proj", "Demo");
    testing::write_tui_image(home.work() / "proj/images/base.png");
    testing::write_file(
        home.root() / "anim.gif",
        testing::gif_bytes(2, 2,
                           {testing::gif_fill_frame(2, 2, 1), testing::gif_fill_frame(2, 2, 2)}));
    Result<ProjectConfig> config = load_project(manifest);
    ASSERT_TRUE(config) << config.error().full_text();

    const ImportJobFunctions& real = import_job_functions();
    // The stop arrives as the rescan begins, which the real rescan then meets.
    ScanAndComposeSourcesFunction scan = [&](const ProjectConfig& project) -> Result<SourceRescan> {
      // Fails with no stop requested, which is the case where the frames stay.
      if (!c.stop) return fail("failed while scanning " + project.input_dir.string());
      request_shutdown();
      return real.scan_and_compose_sources(project);
    };
    auto [sender, receiver] = make_channel<MediaImportOutcome>();
    run_animation_media_import_job(std::move(sender), *config, (home.root() / "anim.gif").string(),
                                   {}, real.import_animation_media, scan, manifest);
    // Cleared before the assertions, since a failing ASSERT returns at once and would leave the
    // request set for the tests that follow.
    clear_shutdown_request();
    MediaImportOutcome outcome = received_message(receiver);
    ASSERT_TRUE(std::holds_alternative<MediaImportOutcome::Failed>(outcome.outcome));
    std::vector<std::string> left = testing::entry_names(config->input_dir);
    // The GIF has two frames, so the folder holds 1 + 0 = 1 entry after a stop and 1 + 2 = 3 after
    // a plain failure.
    EXPECT_EQ(left.size(), 1 + c.frames_left);
    EXPECT_EQ(left.back(), "base.png");
    // Stops before the last name, which is base.png; after a stop that is the only entry and the
    // body does not run.
    for (size_t i = 0; i + 1 < left.size(); ++i) {
      EXPECT_TRUE(left[i].starts_with("anim--tlw-")) << left[i];
    }
  }
}

}  // namespace
}  // namespace tallowick
