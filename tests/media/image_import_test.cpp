/*
 * Checks how a picture gets into a project's images folder: which extensions are taken, what name
 * the copy gets, what the report counts and what a failure leaves behind. Import tests put a
 * source into a drop folder, import it, then compare the report with what the images folder really
 * holds. AVIF sources are converted by ffmpeg, either the real program or a FakePrograms script
 * whose output and exit status the test sets. The last tests cover how that program is found.
 */
#include "media/image_import.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>

#include "imaging/raster.h"
#include "platform/atomic_write.h"
#include "platform/env.h"
#include "platform/program_lookup.h"
#include "support/fake_programs.h"
#include "support/media_test_images.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::entry_names;
using testing::read_file;
using testing::write_file;

// Starts a test with an empty images folder and an empty drop folder in a home of its own. Counts
// and paths add up in the report, so a test can pass the same one to several imports and check the
// totals.
class ImageImportTest : public ::testing::Test {
 protected:
  testing::HermeticHome home_;
  fs::path images() const { return home_.work() / "images"; }
  fs::path drop() const { return home_.work() / "drop"; }
  void SetUp() override {
    fs::create_directories(images());
    fs::create_directories(drop());
  }
  Status import(const fs::path& source, MediaImportReport& report,
                std::optional<fs::path> name = std::nullopt, bool check = true) {
    return import_image_file(images(), source, name, report, check);
  }
};

TEST(SupportedImageExtensions, Cases) {
  // Case is ignored and the last extension decides, so a.png.txt is refused. A name such as .avif
  // is all stem to std::filesystem and has no extension.
  const struct {
    const char* path;
    bool ok;
  } cases[] = {{"a.png", true},     {"a.JPG", true},  {"a.jpeg", true}, {"a.Bmp", true},
               {"a.webp", true},    {"a.AVIF", true}, {"a.svg", true},  {"a.gif", false},
               {".avif", false},    {"avif", false},  {"a.", false},    {"a.svgz", false},
               {"a.png.txt", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_supported_image_extension(c.path), c.ok);
  }
}

TEST(ImportedFileName, AvifBecomesPng) {
  EXPECT_EQ(imported_file_name("/x/Shot.AVIF"), fs::path("Shot.png"));
  EXPECT_EQ(imported_file_name("/x/photo.jpg"), fs::path("photo.jpg"));
  // With no extension to replace, the name stays as it is.
  EXPECT_EQ(imported_file_name("/x/.avif"), fs::path(".avif"));
  // A trailing slash leaves an empty file name, which is reported as no name at all.
  EXPECT_EQ(imported_file_name("/x/"), std::nullopt);
  EXPECT_EQ(missing_file_name_error("/x/").full_text(), "missing file name for /x/");
}

TEST(ProjectRelativePath, Cases) {
  EXPECT_EQ(project_relative_path("/p/images", "/p/images/a/b.png"), "a/b.png");
  EXPECT_EQ(project_relative_path("/p/images/", "/p/images/b.png"), "b.png");
  EXPECT_EQ(project_relative_path("/p/images", "/q/b.png"), "/q/b.png");
  // The folder must match as a whole path component: /p/imagesX begins with the same text but lies
  // outside, so its path comes back unchanged.
  EXPECT_EQ(project_relative_path("/p/images", "/p/imagesX/b.png"), "/p/imagesX/b.png");
  // Backslashes come out as slashes, even where the platform allows them inside a file name.
  EXPECT_EQ(project_relative_path("/p", "/p/a\\b.png"), "a/b.png");
}

// Five imports share one report. "one" is added as photo.jpg and then found there; "two" differs
// from it and becomes photo-1.jpg, then photo-2.jpg; the last source is the project's own file.
// That makes 3 added, 2 of them renamed, and 2 already present.
TEST_F(ImageImportTest, NamesClashesAndIdentity) {
  MediaImportReport report;
  write_file(drop() / "photo.jpg", "one");
  ASSERT_TRUE(import(drop() / "photo.jpg", report));
  ASSERT_TRUE(import(drop() / "photo.jpg", report));
  write_file(drop() / "photo.jpg", "two");
  ASSERT_TRUE(import(drop() / "photo.jpg", report));
  // Only the natural name is tested for identity: "two" again gets a new name.
  ASSERT_TRUE(import(drop() / "photo.jpg", report));
  // A file already inside the images folder under its own name is present.
  ASSERT_TRUE(import(images() / "photo.jpg", report));
  EXPECT_EQ(report.resolved_paths,
            (std::vector<std::string>{"photo.jpg", "photo.jpg", "photo-1.jpg", "photo-2.jpg",
                                      "photo.jpg"}));
  EXPECT_EQ(report.added_paths,
            (std::vector<std::string>{"photo.jpg", "photo-1.jpg", "photo-2.jpg"}));
  EXPECT_EQ(report.added, 3u);
  EXPECT_EQ(report.renamed, 2u);
  EXPECT_EQ(report.already_present, 2u);
  EXPECT_EQ(read_file(images() / "photo-2.jpg"), "two");
  EXPECT_EQ(read_file(images() / "photo.jpg"), "one");
}

TEST_F(ImageImportTest, ExtensionCheckAndNamesWithoutExtension) {
  MediaImportReport report;
  write_file(drop() / "notes.txt", "x");
  ASSERT_TRUE(import(drop() / "notes.txt", report));
  // A refused extension is no failure: the import succeeds and the count alone tells of it.
  EXPECT_EQ(report.unsupported, 1u);
  write_file(images() / "frame", "old");
  write_file(drop() / "frame", "new");
  // With the check off, a name without an extension gets through, and the number that avoids the
  // clash goes at its end.
  ASSERT_TRUE(import(drop() / "frame", report, fs::path("frame"), false));
  EXPECT_EQ(report.added_paths, std::vector<std::string>{"frame-1"});
  EXPECT_EQ(entry_names(images()), (std::vector<std::string>{"frame", "frame-1"}));
}

TEST_F(ImageImportTest, CopyFailureLeavesNoFile) {
  MediaImportReport report;
  // A folder named like a picture passes the extension check and fails at the copy, which is the
  // step under test.
  fs::create_directory(drop() / "dir.png");
  auto status = import(drop() / "dir.png", report);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "failed to import " + (drop() / "dir.png").string() +
                                          " into " + (images() / "dir.png").string());
  EXPECT_TRUE(entry_names(images()).empty());
  EXPECT_EQ(report.added, 0u);
}

TEST_F(ImageImportTest, AvifConvertsThroughFfmpeg) {
  ASSERT_TRUE(testing::make_avif(drop() / "Shot.AVIF"));
  MediaImportReport report;
  ASSERT_TRUE(import(drop() / "Shot.AVIF", report)) << "conversion failed";
  // A second import of the same AVIF is converted again and gets a new name; it is not recognised
  // as already present, unlike the unchanged photo.jpg above.
  ASSERT_TRUE(import(drop() / "Shot.AVIF", report));
  EXPECT_EQ(report.added_paths, (std::vector<std::string>{"Shot.png", "Shot-1.png"}));
  EXPECT_EQ(report.renamed, 1u);
  const std::string png = read_file(images() / "Shot.png");
  // The name alone would not show a conversion, so the content is examined.
  EXPECT_EQ(sniff_image_format(std::vector<uint8_t>(png.begin(), png.end())), ImageFormat::Png);
  EXPECT_EQ(entry_names(images()), (std::vector<std::string>{"Shot-1.png", "Shot.png"}));
}

TEST_F(ImageImportTest, DamagedAvifLeavesNothingBehind) {
  write_file(drop() / "bad.avif", "definitely not an avif");
  MediaImportReport report;
  auto status = import(drop() / "bad.avif", report);
  ASSERT_FALSE(status);
  // Only the start is compared, since the rest is the text of the real ffmpeg.
  EXPECT_TRUE(status.error().message().starts_with("AVIF conversion failed for " +
                                                   (drop() / "bad.avif").string() + ": "))
      << status.error().message();
  EXPECT_TRUE(entry_names(images()).empty());
}

TEST_F(ImageImportTest, FfmpegFailuresForAvif) {
  write_file(drop() / "a.avif", "x");
  {
    // PATH is replaced and holds no ffmpeg yet, so the lookup fails even on a machine that has one
    // installed.
    testing::FakePrograms fakes(testing::FakePrograms::PathMode::Replace);
    auto status = convert_avif_to_png(drop() / "a.avif", images() / "a.png");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().full_text(), "ffmpeg not found; install ffmpeg to import AVIF images");
  }
  {
    testing::FakePrograms fakes(testing::FakePrograms::PathMode::Replace);
    // The spaces around the message check that the program's error text is trimmed before it is
    // quoted.
    fakes.add("ffmpeg", "echo '  codec exploded  ' >&2; exit 1");
    auto status = convert_avif_to_png(drop() / "a.avif", images() / "a.png");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().full_text(),
              "AVIF conversion failed for " + (drop() / "a.avif").string() + ": codec exploded");
    const auto calls = fakes.calls("ffmpeg");
    ASSERT_EQ(calls.size(), 1u);
    // The size is asserted first because the output path is read from index 11 just below.
    ASSERT_EQ(calls[0].size(), 12u);
    // ffmpeg writes into a private folder of the system's temporary folder,
    // never into the images folder, which may be one that only this process
    // reaches; the format is named. The folder goes with the failure.
    const fs::path temporary = calls[0][11];
    EXPECT_EQ(calls[0], (std::vector<std::string>{"-v", "error", "-y", "-i",
                                                  (drop() / "a.avif").string(), "-frames:v", "1",
                                                  "-f", "image2", "-c:v", "png", temporary}));
    const fs::path folder = temporary.parent_path();
    EXPECT_EQ(folder.parent_path(), fs::absolute(fs::temp_directory_path()));
    const std::string pid = std::to_string(current_process_id());
    EXPECT_TRUE(std::regex_match(folder.filename().string(),
                                 std::regex("tallowick-frame-extract-avif-" + pid + "-[0-9]+")))
        << folder;
    EXPECT_TRUE(
        std::regex_match(temporary.filename().string(),
                         std::regex("\\.a\\.png\\.tallowick-avif-" + pid + "-[0-9]+\\.tmp\\.png")))
        << temporary;
    EXPECT_FALSE(fs::exists(folder)) << folder;
  }
  EXPECT_TRUE(entry_names(images()).empty());
}

TEST_F(ImageImportTest, AvifConversionNeverReplacesWhatHoldsItsName) {
  write_file(drop() / "a.avif", "x");
  testing::FakePrograms fakes(testing::FakePrograms::PathMode::Replace);
  fakes.add("ffmpeg", "for a; do last=\"$a\"; done; echo png > \"$last\"");
  // Taken before the conversion: ffmpeg is not run.
  write_file(images() / "a.png" / "keep", "k");
  // Writing a.png/keep made a.png a folder, which holds the name as a file would. A taken name is
  // success with the value false, not an error, so a caller can tell it from a failed conversion.
  auto before = convert_avif_to_png(drop() / "a.avif", images() / "a.png");
  ASSERT_TRUE(before) << before.error().full_text();
  EXPECT_FALSE(*before);
  EXPECT_EQ(fakes.calls("ffmpeg").size(), 0u);
  // Taken while ffmpeg runs.
  fakes.add("ffmpeg", "for a; do last=\"$a\"; done; echo png > \"$last\"; echo mine > " +
                          testing::shell_quote((images() / "b.png").string()));
  // The fake writes b.png itself before it ends, so the name is free at the start and taken when
  // the converted file is to be placed. Its content must survive.
  auto during = convert_avif_to_png(drop() / "a.avif", images() / "b.png");
  ASSERT_TRUE(during) << during.error().full_text();
  EXPECT_FALSE(*during);
  EXPECT_EQ(read_file(images() / "b.png"), "mine\n");
  EXPECT_EQ(read_file(images() / "a.png" / "keep"), "k");
  EXPECT_EQ(entry_names(images()), (std::vector<std::string>{"a.png", "b.png"}));
}

TEST_F(ImageImportTest, AvifThatCannotBePlacedLeavesNoTemporaryFile) {
  write_file(drop() / "a.avif", "x");
  // ffmpeg's output is gone when it ends: the rename fails.
  testing::FakePrograms fakes;
  // rm -f succeeds, so the program ends with status 0 though nothing is left at its output path.
  fakes.add("ffmpeg", "for a; do last=\"$a\"; done; rm -f \"$last\"");
  auto status = convert_avif_to_png(drop() / "a.avif", images() / "a.png");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "failed to place converted AVIF at " + (images() / "a.png").string());
  EXPECT_FALSE(status.error().causes().empty());
  EXPECT_EQ(entry_names(images()), std::vector<std::string>{});
}

TEST(FfmpegLookup, WindowsTriesEveryPathextExtensionNeverTheBareName) {
  // Entries are trimmed and lowercased, and the empty one between the two semicolons is dropped.
  EXPECT_EQ(program_candidates("ffmpeg", Platform::Windows, " .EXE ;; .Cmd ", true),
            (std::vector<std::string>{"ffmpeg.exe", "ffmpeg.cmd"}));
  // Without a PATHEXT value a fixed list of four extensions is tried, in this order.
  EXPECT_EQ(program_candidates("ffmpeg", Platform::Windows, std::nullopt, true),
            (std::vector<std::string>{"ffmpeg.com", "ffmpeg.exe", "ffmpeg.bat", "ffmpeg.cmd"}));
}

TEST_F(ImageImportTest, FindFfmpegTakesExecutablesOnPath) {
  testing::FakePrograms fakes(testing::FakePrograms::PathMode::Replace);
  EXPECT_EQ(find_ffmpeg(), std::nullopt);
  // A file of the right name without execute permission is passed over.
  fakes.add_non_executable("ffmpeg");
  EXPECT_EQ(find_ffmpeg(), std::nullopt);
  fakes.add("ffmpeg");
  EXPECT_EQ(find_ffmpeg(), fakes.bin() / "ffmpeg");
  // An unset PATH finds nothing; no default folders are searched in its place.
  testing::ScopedEnv no_path("PATH", std::nullopt);
  EXPECT_EQ(find_ffmpeg(), std::nullopt);
}

}  // namespace
}  // namespace tallowick
