/*
 * Exercises import_dropped_files, which takes a destination folder, a text payload of dropped
 * paths and processing options, and returns a summary or an error. A test puts sources in a drops
 * folder under a temporary home, joins their paths with newlines, runs the import, then compares
 * the summary with what the images folder holds. Paths that are missing, unsupported or already
 * present are counted and the import goes on, while a failed conversion or copy ends it with an
 * error and keeps the copies made before. Name clashes, a concurrent writer, grayscale processing
 * and permissions are covered too.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/file_size_limit.h"
#include "support/media_test_images.h"
#include "support/temp_home.h"
#include "tui/jobs/imports.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::entry_names;
using testing::read_file;
using testing::write_file;

// Members are initialised in declaration order, so home has to stay above images and drops, whose
// initialisers call home.root().
struct FileImportTest : ::testing::Test {
  testing::HermeticHome home;
  fs::path images = home.root() / "project/images";
  fs::path drops = home.root() / "drops";
  AnimationImportProcessingOptions plain;

  // The images folder is deliberately not created here: tests that put nothing in it first also
  // check that the import makes it.
  FileImportTest() { fs::create_directories(drops); }

  // Pictures of one colour come out with the same bytes and different colours with different
  // bytes, which is how later comparisons tell which source a copy came from.
  static void write_png(const fs::path& path, std::array<uint8_t, 4> rgba = {200, 30, 30, 255}) {
    fs::create_directories(path.parent_path());
    testing::write_image(path, testing::solid_rgba(4, 4, rgba));
  }
};

TEST_F(FileImportTest, CountsPresentTakenMissingAndUnsupportedFilesAndNeverOverwrites) {
  write_png(images / "a.png", {0, 0, 0, 255});
  const std::string present_bytes = read_file(images / "a.png");
  write_png(drops / "one/a.png", {10, 200, 10, 255});
  write_png(drops / "two/a.png", {10, 10, 200, 255});
  write_png(drops / "b c.png");
  write_file(drops / "clip.mp4", "not really a video");
  write_file(drops / "notes.txt", "text");
  fs::create_directories(drops / "folder.png");
  // Opening a FIFO for reading blocks until a writer appears, so an import that opened this path
  // before checking its type would hang the test.
  ASSERT_EQ(::mkfifo((drops / "pipe.png").c_str(), 0600), 0);

  // Nine paths, one per line, and the counts below add up to them: 1 present + 3 added + 2
  // unsupported + 3 missing. The newline after the last path adds no tenth entry.
  const std::string payload = (images / "../images/a.png").string() +
                              "\n" +  // the file itself, spelt apart
                              (drops / "one/a.png").string() + "\n" +  // name taken: a-1.png
                              (drops / "two/a.png").string() + "\n" +  // a-1 taken too: a-2.png
                              "'" + (drops / "b c.png").string() + "'\n" +  // quoted blank
                              (drops / "clip.mp4").string() + "\n" +        // unsupported
                              (drops / "notes.txt").string() + "\n" +       // unsupported
                              (drops / "folder.png").string() + "\n" +      // a folder: missing
                              (drops / "pipe.png").string() + "\n" +        // a FIFO: missing
                              (drops / "gone.png").string() + "\n";         // missing
  Result<FileImportSummary> summary = import_dropped_files(images, payload, plain);
  ASSERT_TRUE(summary) << summary.error().full_text();

  FileImportSummary expected;
  // Resolved names follow payload order and include the file that was already there; added_paths
  // leaves that one out.
  expected.resolved_paths = {"a.png", "a-1.png", "a-2.png", "b c.png"};
  expected.added_paths = {"a-1.png", "a-2.png", "b c.png"};
  expected.added = 3;
  // Renamed files are counted within added, not beside it: a-1.png and a-2.png got new names,
  // while "b c.png" kept its own.
  expected.renamed = 2;
  expected.already_present = 1;
  expected.unsupported = 2;
  expected.missing = 3;
  EXPECT_EQ(*summary, expected);
  // The names are expected in byte order, where '-' (0x2D) comes before '.' (0x2E), so a-1.png
  // precedes a.png.
  EXPECT_EQ(entry_names(images),
            (std::vector<std::string>{"a-1.png", "a-2.png", "a.png", "b c.png"}));
  EXPECT_EQ(read_file(images / "a.png"), present_bytes);
  EXPECT_EQ(read_file(images / "a-1.png"), read_file(drops / "one/a.png"));
  EXPECT_EQ(read_file(images / "a-2.png"), read_file(drops / "two/a.png"));
}

TEST_F(FileImportTest, PresenceIsTheSameFileNotTheSameContents) {
  // An identical copy elsewhere is another file: it is imported under a new name.
  write_png(images / "a.png");
  write_png(drops / "a.png");
  // Establishes the premise: with equal bytes, a check by contents would report the dropped file
  // as present instead of importing it as a-1.png.
  ASSERT_EQ(read_file(images / "a.png"), read_file(drops / "a.png"));
  // A link of the same name elsewhere that leads to it is the file itself.
  fs::create_directories(drops / "links");
  fs::create_symlink(images / "a.png", drops / "links/a.png");

  Result<FileImportSummary> summary = import_dropped_files(
      images, (drops / "a.png").string() + "\n" + (drops / "links/a.png").string(), plain);
  ASSERT_TRUE(summary) << summary.error().full_text();
  // The link resolves to the name of the file it leads to, so a.png is listed here without being
  // added.
  EXPECT_EQ(summary->resolved_paths, (std::vector<std::string>{"a-1.png", "a.png"}));
  EXPECT_EQ(summary->added_paths, (std::vector<std::string>{"a-1.png"}));
  EXPECT_EQ(summary->already_present, 1u);
}

TEST_F(FileImportTest, ANameHeldByADanglingLinkIsTakenAndNothingIsWrittenThroughIt) {
  // A check of the name's metadata finds nothing behind a dangling link and
  // would then write through it, outside the images folder. The exclusive
  // create that claims the name sees the link and moves on to the next number.
  fs::create_directories(images);
  // This path is not created, which is what leaves the link dangling; its existence after the
  // import would mean a write had gone through the link.
  const fs::path outside = home.root() / "outside.png";
  fs::create_symlink(outside, images / "a.png");
  write_png(drops / "a.png");

  Result<FileImportSummary> summary =
      import_dropped_files(images, (drops / "a.png").string(), plain);
  ASSERT_TRUE(summary) << summary.error().full_text();
  EXPECT_EQ(summary->added_paths, (std::vector<std::string>{"a-1.png"}));
  EXPECT_EQ(summary->renamed, 1u);
  EXPECT_FALSE(fs::exists(outside));
  // is_symlink looks at the entry itself and not at its target, so this also shows that the link
  // was not replaced by a regular file.
  EXPECT_TRUE(fs::is_symlink(images / "a.png"));
}

TEST_F(FileImportTest, AFileCreatedAtTheDestinationWhileImportingIsNeverOverwritten) {
  // Another program keeps creating the numbered names while the import runs;
  // whatever it created first survives with its own bytes.
  fs::create_directories(images);
  write_png(images / "a.png");
  write_png(drops / "a.png", {1, 2, 3, 255});
  // Both threads touch this flag, hence the atomic. The bound of 2000 ends the racer's loop even
  // if the flag is set late.
  std::atomic<bool> stop = false;
  std::thread racer([&] {
    for (int n = 1; n < 2000 && !stop; ++n) {
      const fs::path name = images / ("a-" + std::to_string(n) + ".png");
      std::error_code ec;
      if (fs::exists(name, ec)) continue;
      // The "x" mode makes fopen fail if the name exists. The import may claim the name between
      // the exists check and this call, and a plain "w" would then truncate the imported copy.
      std::FILE* f = std::fopen(name.c_str(), "wx");
      if (f != nullptr) {
        std::fputs("racer", f);
        std::fclose(f);
      }
    }
  });
  Result<FileImportSummary> summary =
      import_dropped_files(images, (drops / "a.png").string(), plain);
  // The racer is stopped and joined before the first ASSERT, because a failing ASSERT returns from
  // the test and destroying a joinable std::thread terminates the process. Joining also means the
  // folder no longer changes while it is read below.
  stop = true;
  racer.join();
  ASSERT_TRUE(summary) << summary.error().full_text();
  ASSERT_EQ(summary->added_paths.size(), 1u);
  // Which number the import gets depends on the race, so the name is taken from the summary
  // instead of being expected as a fixed value.
  const std::string mine = summary->added_paths[0];
  EXPECT_EQ(read_file(images / mine), read_file(drops / "a.png"));
  for (const std::string& name : entry_names(images)) {
    if (name == "a.png" || name == mine) continue;
    SCOPED_TRACE(name);
    EXPECT_EQ(read_file(images / name), "racer");
  }
}

TEST_F(FileImportTest, AnAvifBesideAPngOfTheSameStemBecomesTheNextNumberedPng) {
  write_png(images / "pic.png");
  if (!testing::make_avif(drops / "pic.avif")) GTEST_SKIP() << "ffmpeg cannot make AVIF here";
  Result<FileImportSummary> summary =
      import_dropped_files(images, (drops / "pic.avif").string(), plain);
  ASSERT_TRUE(summary) << summary.error().full_text();
  EXPECT_EQ(summary->added_paths, (std::vector<std::string>{"pic-1.png"}));
  EXPECT_EQ(summary->renamed, 1u);
  // These are the eight bytes of the PNG signature, showing that the content was converted and not
  // just the extension changed. The \x89 escape ends at the P, which is no hex digit.
  EXPECT_EQ(read_file(images / "pic-1.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
}

TEST_F(FileImportTest, AFailedAvifConversionEndsTheImportAndLeavesNoFileBehind) {
  // No ffmpeg on PATH.
  home.set("PATH", (home.root() / "empty-bin").string());
  write_file(drops / "pic.avif", "not an avif");
  write_png(drops / "first.png");
  // The good picture comes first so that one copy is complete when the conversion fails.
  Result<FileImportSummary> summary = import_dropped_files(
      images, (drops / "first.png").string() + "\n" + (drops / "pic.avif").string(), plain);
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().message(), "ffmpeg not found; install ffmpeg to import AVIF images");
  // The file copied before the failure stays; the reserved name does not.
  EXPECT_EQ(entry_names(images), (std::vector<std::string>{"first.png"}));
}

TEST_F(FileImportTest, GrayscaleProcessesPngJpegAndBmpCopiesOnly) {
  // A strongly coloured picture, so that turning it grey is bound to change the pixels; a grey
  // source could hide a skipped step.
  const RgbaImage red = testing::solid_rgba(4, 4, {220, 20, 20, 255});
  struct Kind {
    const char* name;
    const char* format;
    bool processed;
  };
  const std::vector<Kind> kinds = {{"p.png", "png", true},
                                   {"j.jpg", "jpeg", true},
                                   {"b.bmp", "bmp", true},
                                   {"g.gif", "gif", false},
                                   {"w.webp", "webp", false}};
  std::string payload;
  for (const Kind& kind : kinds) {
    testing::write_image(drops / kind.name, red, kind.format);
    payload += (drops / kind.name).string() + "\n";
  }
  AnimationImportProcessingOptions gray;
  gray.grayscale_enabled = true;
  gray.grayscale.contrast = 40;
  Result<FileImportSummary> summary = import_dropped_files(images, payload, gray);
  ASSERT_TRUE(summary) << summary.error().full_text();
  EXPECT_EQ(summary->added, kinds.size());
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    // The inequality is itself compared with the flag, so this checks both ways: processed kinds
    // must differ from their source, and the GIF and WebP must match it byte for byte.
    EXPECT_EQ(read_file(images / kind.name) != read_file(drops / kind.name), kind.processed);
  }
}

TEST_F(FileImportTest, AGifIsCopiedWholeAsOneFile) {
  // Two different frames, so keeping only the first one or encoding the animation anew would show
  // up in the byte comparison.
  const std::string gif = testing::gif_bytes(
      4, 4, {testing::gif_fill_frame(4, 4, 1), testing::gif_fill_frame(4, 4, 2)});
  write_file(drops / "anim.gif", gif);
  Result<FileImportSummary> summary =
      import_dropped_files(images, (drops / "anim.gif").string(), plain);
  ASSERT_TRUE(summary) << summary.error().full_text();
  EXPECT_EQ(summary->added_paths, (std::vector<std::string>{"anim.gif"}));
  EXPECT_EQ(read_file(images / "anim.gif"), gif);
}

TEST_F(FileImportTest, ANulByteInADroppedPathNamesNoFile) {
  // The system calls would stop at the NUL and open "secret", whose type was
  // never checked.
  write_file(drops / "secret", "private");
  // %00 decodes to a NUL byte. The whole string then ends in .png, while a C string made from it
  // ends at "secret", a file that does exist.
  Result<FileImportSummary> summary =
      import_dropped_files(images, "file://" + (drops / "secret").string() + "%00.png", plain);
  ASSERT_TRUE(summary) << summary.error().full_text();
  // A payload whose paths all lead nowhere still succeeds with counts; it is a payload without any
  // path that gives an error, as the next test shows.
  EXPECT_EQ(summary->missing, 1u);
  EXPECT_EQ(summary->added, 0u);
  EXPECT_TRUE(entry_names(images).empty());
}

TEST_F(FileImportTest, FailuresAndTheirTexts) {
  {
    SCOPED_TRACE("empty and blank payloads create the folder first");
    for (const std::string payload : {"", " \n\t "}) {
      // Removing the folder in each round makes the is_directory check prove that this very call
      // created it. remove_all accepts a path that does not exist.
      fs::remove_all(images);
      Result<FileImportSummary> summary = import_dropped_files(images, payload, plain);
      ASSERT_FALSE(summary);
      EXPECT_EQ(summary.error().message(), "drop did not include readable file paths");
      EXPECT_TRUE(fs::is_directory(images));
    }
  }
  {
    SCOPED_TRACE("a folder that cannot be created");
    // A regular file in the place of a parent folder makes creation fail for any user, whereas
    // permission bits would not stop root.
    write_file(home.root() / "plain-file", "x");
    const fs::path blocked = home.root() / "plain-file/images";
    Result<FileImportSummary> summary =
        import_dropped_files(blocked, (drops / "x.png").string(), plain);
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().message(), "failed to create " + blocked.string());
  }
  {
    SCOPED_TRACE("a copy that fails");
    write_png(drops / "first.png");
    // A picture whose file outgrows the limit: noise does not compress.
    RgbaImage noise = testing::solid_rgba(96, 96, {0, 0, 0, 255});
    // A fixed seed gives the same noise on each run. The unsigned arithmetic wraps modulo 2^32,
    // and the top byte is used because the low bits of such a generator repeat quickly; the first
    // byte is 211. Raw pixels take 96 * 96 * 4 = 36864 bytes, so incompressible data stays well
    // above the 16384 byte limit.
    uint32_t state = 12345;
    for (uint8_t& byte : noise.pixels) {
      state = state * 1103515245u + 12345u;
      byte = static_cast<uint8_t>(state >> 24);
    }
    testing::write_image(drops / "big.png", noise);
    ASSERT_GT(fs::file_size(drops / "big.png"), 16u * 1024);
    fs::remove_all(images);
    fs::create_directories(images);
    // Declared outside the braces so that the result outlives the limit object, whose scope covers
    // the import alone and not the checks.
    Result<FileImportSummary> summary;
    {
      testing::FileSizeLimit limit(16 * 1024);
      summary = import_dropped_files(
          images, (drops / "first.png").string() + "\n" + (drops / "big.png").string(), plain);
    }
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().message(), "failed to import " + (drops / "big.png").string() +
                                             " into " + (images / "big.png").string());
    // The small picture fits under the limit and stays, while the partly written big.png must be
    // gone.
    EXPECT_EQ(entry_names(images), (std::vector<std::string>{"first.png"}));
  }
}

// A file named like a picture that is none would stop every later load of the
// project: it is counted as unsupported and never copied, beside pictures of
// every kind that are copied.
TEST_F(FileImportTest, FilesNamedLikePicturesThatDoNotDecodeAreUnsupportedAndNotCopied) {
  const std::string page = "<!DOCTYPE html><html><body><h1>404 Not Found</h1></body></html>\n";
  std::string png_bytes;
  {
    // The picture is written only to obtain valid PNG bytes to cut in half, then removed from the
    // drops folder.
    write_png(drops / "source.png");
    png_bytes = read_file(drops / "source.png");
    fs::remove(drops / "source.png");
  }
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The cases fail at different depths: foreign content, no content, a PNG that keeps its
  // signature but loses its second half, the BM mark of a bitmap with no bitmap after it, and an
  // SVG whose tag is not closed. Looking at the extension or the first bytes would let some of
  // them through.
  const std::vector<Case> refused = {
      {"photo.png", page},
      {"page.jpg", page},
      {"empty.png", ""},
      {"cut.png", png_bytes.substr(0, png_bytes.size() / 2)},
      {"png-named.bmp", "BM not really"},
      {"broken.svg", "<svg xmlns='http://www.w3.org/2000/svg'"},
  };
  std::string payload;
  for (const Case& c : refused) {
    write_file(drops / c.name, c.bytes);
    payload += (drops / c.name).string() + "\n";
  }
  // The valid pictures come last in the payload, so their arrival shows that a refused file does
  // not end the import.
  write_png(drops / "real.png");
  write_file(drops / "real.svg",
             "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'>"
             "<rect width='4' height='4'/></svg>");
  payload += (drops / "real.png").string() + "\n" + (drops / "real.svg").string();

  Result<FileImportSummary> summary = import_dropped_files(images, payload, plain);
  ASSERT_TRUE(summary) << summary.error().full_text();
  EXPECT_EQ(summary->unsupported, refused.size());
  EXPECT_EQ(summary->added, 2u);
  EXPECT_EQ(summary->added_paths, (std::vector<std::string>{"real.png", "real.svg"}));
  EXPECT_EQ(entry_names(images), (std::vector<std::string>{"real.png", "real.svg"}));
}

// A copy is readable by no more people than its source, a link's target
// included, with the grayscale processing too; never wider than 0644.
TEST_F(FileImportTest, ACopyNeverHasWiderPermissionsThanItsSource) {
  struct Case {
    const char* name;
    fs::perms source;
    bool through_link;
    bool grayscale;
    fs::perms copy;
  };
  using P = fs::perms;
  // In each row the expected mode is the source mode masked with 0644: 0755 & 0644 gives 0644, and
  // 0400 & 0644 stays 0400, so a missing write bit is not added.
  const std::vector<Case> cases = {
      {"private.png", P(0600), false, false, P(0600)},
      {"group.png", P(0640), false, false, P(0640)},
      {"open.png", P(0644), false, false, P(0644)},
      {"executable.png", P(0755), false, false, P(0644)},
      {"read-only.png", P(0400), false, false, P(0400)},
      {"link.png", P(0600), true, false, P(0600)},
      {"gray.png", P(0600), false, true, P(0600)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The prefix keeps the picture's name apart from the link's, since both are placed in the same
    // folder.
    const fs::path picture = drops / (std::string("target-") + c.name);
    write_png(picture);
    // The mode is set after the file is written and replaces the old one outright, so the process
    // umask has no say in it.
    fs::permissions(picture, c.source, fs::perm_options::replace);
    fs::path dropped = picture;
    if (c.through_link) {
      dropped = drops / c.name;
      fs::create_symlink(picture, dropped);
    }
    AnimationImportProcessingOptions options = plain;
    options.grayscale_enabled = c.grayscale;
    Result<FileImportSummary> summary = import_dropped_files(images, dropped.string(), options);
    ASSERT_TRUE(summary) << summary.error().full_text();
    ASSERT_EQ(summary->added_paths.size(), 1u);
    const fs::path copy = images / summary->added_paths[0];
    // status follows links, so an import that merely recreated the link would report the picture's
    // own mode and pass the next check; this one rules that out.
    EXPECT_FALSE(fs::is_symlink(copy));
    EXPECT_EQ(fs::status(copy).permissions() & P::all, c.copy);
  }
}

}  // namespace
}  // namespace tallowick
