/*
 * Exercises importing dropped still images, GIFs and videos into a project's image folder. GIFs
 * and videos are first split into numbered PNG frames in a temporary folder, then imported under
 * names that stay the same for the same source. The tests compare the report's counts and names,
 * the error texts and what is left on disk, including that frame folders vanish with the object
 * that owns them. Failures of ffmpeg are produced by fake scripts on a replaced PATH.
 */
#include "media/animation_media.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "media/frame_extract.h"
#include "platform/clock.h"
#include "support/fake_programs.h"
#include "support/media_test_images.h"
#include "support/result_matchers.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::entry_names;
using testing::write_file;

// entry_names, and none for a folder that is gone.
std::vector<std::string> folder_names(const fs::path& dir) {
  if (!fs::exists(dir)) return {};
  return entry_names(dir);
}

// TMPDIR points into the test home, so frame folders land under `tmp()`, where leftovers can be
// seen. `home_` has to be declared before `tmpdir_`, whose value is built from it. SetUp leaves
// `images()` out: the import creates it, and tests that call the lower-level functions directly
// make it themselves.
class MediaImportTest : public ::testing::Test {
 protected:
  testing::HermeticHome home_;
  testing::ScopedEnv tmpdir_{"TMPDIR", (home_.root() / "tmp").string()};
  AnimationImportProcessingOptions plain_{};
  fs::path images() const { return home_.work() / "proj/images"; }
  fs::path drop() const { return home_.work() / "drop"; }
  fs::path tmp() const { return home_.root() / "tmp"; }
  void SetUp() override {
    fs::create_directories(drop());
    fs::create_directories(tmp());
  }
  // Frame names of one source: "<stem>--tlw-<id>-f000001.png" and on.
  static std::vector<std::string> frame_suffixes(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    // Searching from the right finds the frame number even if the hex id starts with `f` and so
    // gives an earlier `-f`. `clip--tlw-0a1b2c3d-f000001.png` becomes `-f000001.png`, without the
    // id, which varies with the source. A name without `-f` would make `substr` throw.
    for (const auto& n : names) out.push_back(n.substr(n.rfind("-f")));
    return out;
  }
};

// Stems are lower-cased and lose their last extension, spaces and brackets; a name with nothing
// left falls back to `media`. The id is padded to eight hex digits and the frame number to six,
// but a longer number such as 1234567 is not cut. The id depends on the path as written, so
// `/a.mp4` and `a.mp4` differ.
TEST(MediaNaming, StemIdAndFrameName) {
  EXPECT_EQ(media_stem("/x/Mein Urlaub (2).MP4"), "meinurlaub2");
  EXPECT_EQ(media_stem("/x/\xc3\xa9\xc3\xa9.gif"), "media");
  EXPECT_EQ(media_stem("/x/clip_a-b.tar.gz"), "clip_a-btar");
  EXPECT_EQ(imported_frame_name("clip", 0x0a1b2c3d, 1), "clip--tlw-0a1b2c3d-f000001.png");
  EXPECT_EQ(imported_frame_name("clip", 7, 1234567), "clip--tlw-00000007-f1234567.png");
  EXPECT_EQ(media_id("/a.mp4", 10, 20), media_id("/a.mp4", 10, 20));
  EXPECT_NE(media_id("/a.mp4", 10, 20), media_id("a.mp4", 10, 20));
  EXPECT_NE(media_id("/a.mp4", 10, 20), media_id("/a.mp4", 10, 21));
  EXPECT_EQ(frame_limit_error().full_text(), "drop exceeded total extracted frame limit (3000)");
}

// Blank text is an error, yet the image folder has to exist afterwards, so it is created even for
// a drop that fails. An empty list of paths is refused as well.
TEST_F(MediaImportTest, EmptyDropCreatesTheFolderThenFails) {
  for (const char* text : {"", "   \n "}) {
    auto report = import_animation_media(images(), text, plain_);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().full_text(), "drop did not include readable file paths");
    EXPECT_TRUE(fs::is_directory(images()));
  }
  EXPECT_FALSE(import_animation_media_paths(images(), {}, plain_));
}

TEST_F(MediaImportTest, CountsStillImagesMissingAndUnsupported) {
  testing::write_image(drop() / "a b.png", testing::solid_rgba(2, 2, {0, 0, 0, 255}));
  write_file(drop() / "notes.txt", "x");
  write_file(drop() / "README", "x");
  fs::create_directory(drop() / "folder.png");
  // Six entries: the quoted image twice, two files of unsupported type, a directory with an
  // image's name and a path that does not exist. The quotes keep the space in `a b.png` inside one
  // entry, while plain spaces and the line break separate entries.
  const std::string text =
      fmt::format("'{0}' {1}\r\n{2} {3} /no/such.png '{0}'", (drop() / "a b.png").string(),
                  (drop() / "notes.txt").string(), (drop() / "README").string(),
                  (drop() / "folder.png").string());
  auto report = import_animation_media(images(), text, plain_);
  ASSERT_OK(report);
  MediaImportReport want;
  // The second mention resolves to the image already imported, so it is listed twice here but only
  // once as added. The directory counts as missing, since a `.png` name alone does not make it a
  // readable file.
  want.resolved_paths = {"a b.png", "a b.png"};
  want.added_paths = {"a b.png"};
  want.added = 1;
  want.already_present = 1;
  want.unsupported = 2;
  want.missing = 2;
  EXPECT_EQ(*report, want);

  // Exact paths are taken as they are: the space stays inside the one path.
  auto exact = import_animation_media_paths(images(), {drop() / "a b.png"}, plain_);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->already_present, 1u);
}

TEST_F(MediaImportTest, VideoFramesAreNamedAndReimportedStably) {
  const fs::path video = drop() / "My Clip.mkv";
  ASSERT_TRUE(testing::make_video(video, 4));
  auto first = import_animation_media_paths(images(), {video}, plain_);
  ASSERT_OK(first);
  EXPECT_EQ(first->media_processed, 1u);
  EXPECT_EQ(first->extracted_frames, 4u);
  EXPECT_EQ(first->added, 4u);
  ASSERT_EQ(first->resolved_paths.size(), 4u);
  EXPECT_TRUE(first->resolved_paths[0].starts_with("myclip--tlw-"));
  EXPECT_EQ(
      frame_suffixes(first->resolved_paths),
      (std::vector<std::string>{"-f000001.png", "-f000002.png", "-f000003.png", "-f000004.png"}));

  auto again = import_animation_media_paths(images(), {video}, plain_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->already_present, 4u);
  EXPECT_EQ(again->resolved_paths, first->resolved_paths);

  // Processing changes the pixels, so the frames no longer match the files that already hold their
  // names. They are stored beside those files with `-1` added instead of replacing them.
  AnimationImportProcessingOptions gray{true, {0, 50, 100}};
  auto grayed = import_animation_media_paths(images(), {video}, gray);
  ASSERT_TRUE(grayed);
  EXPECT_EQ(grayed->renamed, 4u);
  EXPECT_TRUE(grayed->added_paths[0].ends_with("-f000001-1.png"));
  EXPECT_TRUE(folder_names(tmp()).empty());  // frame folders are gone
}

TEST_F(MediaImportTest, VideoLimitStopsExtraction) {
  const fs::path video = drop() / "long.mkv";
  ASSERT_TRUE(testing::make_video(video, 6));
  auto extracted = extract_video_frames(video, 3);
  ASSERT_OK(extracted);
  std::vector<std::string> names;
  for (const auto& f : extracted->frames) names.push_back(f.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"000001.png", "000002.png", "000003.png"}));
  // Kept as a separate path, because the result that owns the folder is replaced below.
  const fs::path folder = extracted->dir.path();
  EXPECT_TRUE(folder.filename().string().starts_with("tallowick-frame-extract-video-"));
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  extracted = extract_video_frames(video, 1);  // the first folder is dropped
  EXPECT_FALSE(fs::exists(folder));
}

// Each block installs its own PATH, and the message shows how far the import got: finding ffmpeg,
// starting the `-version` probe, extracting, or looking for the frames afterwards. Whichever step
// fails, neither a frame folder nor an image may remain at the end.
TEST_F(MediaImportTest, FfmpegFailuresForVideo) {
  write_file(drop() / "v.mp4", "not really a video");
  const fs::path video = drop() / "v.mp4";
  {
    testing::FakePrograms fakes(testing::FakePrograms::PathMode::Replace);
    auto report = import_animation_media_paths(images(), {video}, plain_);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().full_text(), "ffmpeg not found; install ffmpeg to import video files");
  }
  {
    testing::FakePrograms fakes(testing::FakePrograms::PathMode::Replace);
    fakes.add("ffmpeg",
              "if [ \"$1\" = -version ]; then exit 0; fi; echo ' Invalid data found ' >&2; exit 1");
    auto report = import_animation_media_paths(images(), {video}, plain_);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().full_text(),
              "video frame extraction failed for " + video.string() + ": Invalid data found");
    const auto calls = fakes.calls("ffmpeg");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], std::vector<std::string>{"-version"});
    ASSERT_EQ(calls[1].size(), 11u);
    // The output pattern lies in a folder whose full name is not known beforehand, so it is taken
    // from the call itself and checked separately below. 1200 is the limit for one item when
    // nothing has been extracted yet.
    const fs::path pattern = calls[1][10];
    EXPECT_EQ(calls[1], (std::vector<std::string>{"-v", "error", "-i", video.string(), "-vsync",
                                                  "0", "-start_number", "1", "-frames:v", "1200",
                                                  pattern.string()}));
    EXPECT_EQ(pattern.filename(), "%06d.png");
    EXPECT_EQ(pattern.parent_path().parent_path(), tmp());
    EXPECT_TRUE(
        pattern.parent_path().filename().string().starts_with("tallowick-frame-extract-video-"));
  }
  {
    // Killed by a signal, with nothing on its error stream: the end is told.
    testing::FakePrograms fakes(testing::FakePrograms::PathMode::Replace);
    // This kills the probe as well, yet a second call follows: the probe only has to start, and
    // its exit status is not judged.
    fakes.add("ffmpeg", "kill -KILL $$");
    auto report = import_animation_media_paths(images(), {video}, plain_);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().full_text(), "video frame extraction failed for " + video.string() +
                                              ": killed by signal 9 (SIGKILL)");
    EXPECT_EQ(fakes.calls("ffmpeg").size(), 2u);
  }
  {
    // Killed by a signal after it wrote its complaint: both are told.
    testing::FakePrograms fakes(testing::FakePrograms::PathMode::Replace);
    fakes.add("ffmpeg",
              "[ \"$1\" = -version ] && exit 0; echo ' Invalid data found ' >&2; kill -TERM $$");
    auto report = import_animation_media_paths(images(), {video}, plain_);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().full_text(),
              "video frame extraction failed for " + video.string() +
                  ": killed by signal 15 (SIGTERM): Invalid data found");
  }
  {
    // The probe starts but the extraction cannot: the program is gone by then.
    testing::FakePrograms fakes(testing::FakePrograms::PathMode::Replace);
    // The script deletes itself during the probe, so the later start fails with its own message
    // and a cause, not with `ffmpeg not found`.
    fakes.add("ffmpeg", "/bin/rm -f \"$0\"");
    auto report = import_animation_media_paths(images(), {video}, plain_);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message(), "failed to run ffmpeg for " + video.string());
    EXPECT_FALSE(report.error().causes().empty());
  }
  {
    // Found on PATH, but it cannot even start for the probe.
    testing::FakePrograms fakes(testing::FakePrograms::PathMode::Replace);
    // A script whose interpreter is missing cannot be started, even though the file is executable.
    // That is reported in the same words as an absent program.
    write_file(fakes.bin() / "ffmpeg", "#!/no/such/interpreter\n");
    fs::permissions(fakes.bin() / "ffmpeg", fs::perms::owner_all);
    auto report = import_animation_media_paths(images(), {video}, plain_);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().full_text(), "ffmpeg not found; install ffmpeg to import video files");
  }
  {
    testing::FakePrograms fakes(testing::FakePrograms::PathMode::Replace);
    // Exit status 0 is not enough: with no frame written, the import still fails.
    fakes.add("ffmpeg", "exit 0");
    auto report = import_animation_media_paths(images(), {video}, plain_);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().full_text(), video.string() + " had zero extractable frames");
  }
  EXPECT_TRUE(folder_names(tmp()).empty());
  EXPECT_TRUE(folder_names(images()).empty());
}

// The limit is the smaller of 1200 and what remains of 3000: 1799 leaves 1201 and gives 1200,
// while 2500 leaves 500. With nothing left the result is an error, not a limit of 0, and 4000 must
// not wrap around in unsigned arithmetic.
TEST(MediaItemFrameLimit, PerItemAndImportWide) {
  const struct {
    uint64_t before;
    uint64_t limit;
  } cases[] = {{0, 1200}, {1799, 1200}, {1800, 1200}, {2500, 500}, {2999, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    EXPECT_EQ(media_item_frame_limit(c.before), c.limit);
  }
  for (uint64_t before : {3000u, 4000u}) {
    auto limit = media_item_frame_limit(before);
    ASSERT_FALSE(limit);
    EXPECT_EQ(limit.error().full_text(), "drop exceeded total extracted frame limit (3000)");
  }
}

TEST_F(MediaImportTest, GifFramesAndTheirLimits) {
  testing::GifFrameSpec broken = testing::gif_fill_frame(2, 2, 1);
  broken.broken = true;
  const auto red = testing::gif_fill_frame(2, 2, 2);
  const auto green = testing::gif_fill_frame(2, 2, 3);
  write_file(drop() / "clip.GIF", testing::gif_bytes(2, 2, {red, green, red, broken}));
  // Frame 4 is damaged but lies past the limit: never decoded, no error.
  auto limited = extract_gif_frames(drop() / "clip.GIF", 3);
  ASSERT_OK(limited);
  ASSERT_EQ(limited->frames.size(), 3u);
  EXPECT_EQ(limited->frames[2].filename(), "000003.png");
  // `import_extracted_frames` is called directly here, so the folder that the full import would
  // create is made by hand.
  fs::create_directories(images());
  MediaImportReport report;
  ASSERT_TRUE(
      import_extracted_frames(images(), drop() / "clip.GIF", limited->frames, plain_, report));
  EXPECT_EQ(report.extracted_frames, 3u);
  EXPECT_EQ(frame_suffixes(report.resolved_paths),
            (std::vector<std::string>{"-f000001.png", "-f000002.png", "-f000003.png"}));
  EXPECT_TRUE(report.resolved_paths[0].starts_with("clip--tlw-"));

  // Within the limit the damaged frame fails the import, naming its number.
  auto whole = import_animation_media_paths(images(), {drop() / "clip.GIF"}, plain_);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().message(),
            "failed to decode gif frame 4 from " + (drop() / "clip.GIF").string());
  write_file(drop() / "junk.gif", "GIF89a but nothing else");
  auto junk = import_animation_media_paths(images(), {drop() / "junk.gif"}, plain_);
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().message(), "failed to decode gif " + (drop() / "junk.gif").string());
  auto missing = extract_gif_frames(drop() / "none.gif", 3);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to open " + (drop() / "none.gif").string());
  // `limited` would otherwise keep the frame folder until the end of the test, so the result is
  // replaced to let the check below find `tmp()` empty.
  limited->frames.clear();
  limited = fail("dropped");  // the guard removes the frame folder
  EXPECT_TRUE(folder_names(tmp()).empty());
}

TEST_F(MediaImportTest, ImportWideFrameLimit) {
  write_file(drop() / "clip.gif",
             testing::gif_bytes(
                 2, 2, {testing::gif_fill_frame(2, 2, 0), testing::gif_fill_frame(2, 2, 1)}));
  auto extracted = extract_gif_frames(drop() / "clip.gif", 5);
  ASSERT_TRUE(extracted);
  fs::create_directories(images());
  MediaImportReport report;
  // Leaves room for one frame: the first raises the count to 3000 and is imported, the second is
  // refused. Frames already imported are not rolled back.
  report.extracted_frames = 2999;
  auto status =
      import_extracted_frames(images(), drop() / "clip.gif", extracted->frames, plain_, report);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().full_text(), "drop exceeded total extracted frame limit (3000)");
  EXPECT_EQ(report.extracted_frames, 3000u);
  EXPECT_EQ(folder_names(images()).size(), 1u);  // the frame before the limit stays
  // The count already stands at 3000, but an empty list still gets the message about zero frames,
  // not the one about the limit.
  auto empty = import_extracted_frames(images(), drop() / "clip.gif", {}, plain_, report);
  EXPECT_EQ(empty.error().full_text(),
            (drop() / "clip.gif").string() + " had zero extractable frames");
}

TEST_F(MediaImportTest, FrameFolderIsNeverReused) {
  // A frozen clock names the same folder twice; the second draw must move on,
  // and a folder or link already standing there is never taken over.
  const auto frozen = std::chrono::system_clock::time_point(std::chrono::seconds(1000));
  Clock fixed = clock();
  fixed.now_wall = [frozen] { return frozen; };
  ScopedClock scoped(fixed);
  // 1000 seconds are 1000000000000 nanoseconds, the number that the frozen clock puts into the
  // folder name.
  const fs::path squatter = tmp() / "tallowick-frame-extract-gif-1000000000000";
  // The link leads to an existing directory, so a check that follows links would accept it;
  // `symlink_status` below looks at the entry itself.
  fs::create_directory_symlink(home_.work(), squatter);
  auto dir = create_frame_extract_dir("gif");
  ASSERT_OK(dir);
  EXPECT_NE(dir->path(), squatter);
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir->path())));
  auto second = create_frame_extract_dir("gif");
  ASSERT_TRUE(second);
  EXPECT_NE(second->path(), dir->path());
}

}  // namespace
}  // namespace tallowick
