// A picture import cut short, run for real: `create glyph` is stopped right
// after its copy's first read of the source (held at that read, then sent
// SIGSTOP, which it takes as the read returns), then ended by a signal. No
// picture is left under its final name unless whole, the listing of the
// project's pictures takes nothing the copy left for one, and the next import
// or build removes it.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/atomic_write.h"
#include "project/source_images.h"
#include "support/background_program.h"
#include "support/fake_programs.h"
#include "support/file_size_limit.h"
#include "support/fuse_mount.h"
#include "support/media_test_images.h"
#include "support/png_test_files.h"
#include "support/row_names.h"
#include "support/run_tallowick.h"
#include "support/step_stops.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::BackgroundProgram;
using testing::Ran;
using testing::run_tallowick;
using testing::StepStops;

// A picture of some 300 kB (a large ancillary chunk), which the copy takes in
// several blocks.
std::string big_picture() {
  const std::string png = testing::png_file_bytes(testing::patterned_png(16, 16, 0, 8, false, 7));
  return testing::png_with_chunks_after_header(
      png, testing::png_chunk("prVt", std::string(300000, 'x')));
}

// Beside the whole picture a.png, at most a temporary file whose writer is
// gone, which no listing of the project's pictures takes for one.
void expect_only_the_whole_picture(const fs::path& images) {
  for (const std::string& name : testing::entry_names(images)) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(name == "a.png" || is_atomic_write_temporary_name(name));
  }
  const Result<std::vector<fs::path>> sources = collect_source_images(images);
  ASSERT_TRUE(sources) << sources.error().full_text();
  EXPECT_EQ(*sources, std::vector<fs::path>{images / "a.png"});
}

struct Case {
  const char* what;
  int signal;
  bool then_build;  // else another import follows
};

// The scenario in a fresh home (on whatever file system the temporary folder
// is).
void cut_short_then_carry_on(const Case& c) {
  SCOPED_TRACE(c.what);
  testing::HermeticHome home;
  ASSERT_EQ(run_tallowick({"new-project", "demo"}).status, 0);
  const fs::path project = home.work() / "demo";
  const fs::path images = project / "images";
  const fs::path drops = home.root() / "drops";
  testing::write_file(drops / "a.png", testing::small_picture_png(1));
  testing::write_file(home.root() / "later" / "c.png", testing::small_picture_png(2));
  const fs::path big = home.root() / "big" / "big.png";
  testing::write_file(big, big_picture());
  const Ran first = run_tallowick(
      {"use-project", "demo", "create", "glyph", "--input", (drops / "a.png").string()});
  ASSERT_EQ(first.status, 0) << first.err;

  StepStops stops;
  stops.hold(StepStops::on(StepStops::kRead, big));
  BackgroundProgram import(stops.launch({TALLOWICK_BINARY, "use-project", "demo", "create", "glyph",
                                         "--input", big.string()}),
                           home.work(), {}, home.root() / "import");
  const pid_t pid = import.pid();
  // Never left stopped, whatever happens below.
  struct Continued {
    pid_t pid;
    ~Continued() { ::kill(pid, SIGCONT); }
  } continued{pid};
  ASSERT_TRUE(stops.stop_past_held("the copy's first read"));
  ::kill(pid, c.signal);
  ::kill(pid, SIGCONT);
  const int status = import.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "wait status " << status;

  // An import stopped by an ending signal removes what it wrote itself.
  if (c.signal != SIGKILL) {
    EXPECT_EQ(testing::entry_names(images), std::vector<std::string>{"a.png"});
  }
  expect_only_the_whole_picture(images);

  if (c.then_build) {
    const Ran built = run_tallowick({"use-project", "demo", "build"});
    EXPECT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(testing::entry_names(images), std::vector<std::string>{"a.png"});
  } else {
    const Ran next = run_tallowick({"use-project", "demo", "create", "glyph", "--input",
                                    (home.root() / "later" / "c.png").string()});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(testing::entry_names(images), (std::vector<std::string>{"a.png", "c.png"}));
  }
  EXPECT_EQ(testing::read_file(images / "a.png"), testing::small_picture_png(1));
}

class ImportCutShortBy : public ::testing::TestWithParam<Case> {};

TEST_P(ImportCutShortBy, LeavesNoPartPictureAndWhatItLeftGoesAtTheNextImportOrBuild) {
  cut_short_then_carry_on(GetParam());
}

// Where the file system makes no unnamed files (FUSE), the copy is written
// under a temporary name first, which a killed import leaves behind.
TEST_P(ImportCutShortBy, OnAFuseMountLeavesNoPartPictureAndWhatItLeftGoesLater) {
  testing::FuseTempFolder fuse;
  if (fuse.skip_reason()) GTEST_SKIP() << *fuse.skip_reason();
  cut_short_then_carry_on(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows, ImportCutShortBy,
                         ::testing::Values(Case{"killed, then an import", SIGKILL, false},
                                           Case{"killed, then a build", SIGKILL, true},
                                           Case{"interrupted, then an import", SIGINT, false},
                                           Case{"terminated, then a build", SIGTERM, true}),
                         [](const auto& row) { return testing::row_name_of(row.param.what); });

// An AVIF picture is converted by ffmpeg (a fake that says it has started,
// then waits to be let go; it ends with the program that ran it) into a
// temporary file, never into a file under the picture's name: the import
// killed while ffmpeg runs leaves no picture, and the next import removes
// what it left.
TEST(ImportCutShort, KilledWhileFfmpegConvertsLeavesNoPicture) {
  testing::HermeticHome home;
  testing::FakePrograms fakes;
  fs::create_directories(fakes.scratch());
  const fs::path started = fakes.scratch() / "started";
  const fs::path go = fakes.scratch() / "go";
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  testing::write_file(fakes.scratch() / "shot.png", testing::small_picture_png(3));
  const auto quoted = [](const fs::path& path) { return testing::shell_quote(path.string()); };
  fakes.add("ffmpeg",
            "[ \"$1\" = -version ] && exit 0\n"
            "for last; do :; done\n"
            ": > " +
                quoted(started) +
                "\n"
                "read line < " +
                quoted(go) +
                "\n"
                "cat " +
                quoted(fakes.scratch() / "shot.png") + " > \"$last\"\n");
  // However the test goes on, ffmpeg is let go (nothing waits when it is not
  // reading).
  struct LetGo {
    fs::path go;
    ~LetGo() {
      const int fd = ::open(go.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        (void)!::write(fd, "go\n", 3);
        ::close(fd);
      }
    }
  };
  const LetGo let_go{go};

  ASSERT_EQ(run_tallowick({"new-project", "demo"}).status, 0);
  const fs::path images = home.work() / "demo" / "images";
  testing::write_file(home.root() / "drops" / "a.png", testing::small_picture_png(1));
  testing::write_file(home.root() / "drops" / "shot.avif", "an AVIF picture");
  testing::write_file(home.root() / "later" / "c.png", testing::small_picture_png(2));
  const Ran first = run_tallowick({"use-project", "demo", "create", "glyph", "--input",
                                   (home.root() / "drops" / "a.png").string()});
  ASSERT_EQ(first.status, 0) << first.err;

  BackgroundProgram import({TALLOWICK_BINARY, "use-project", "demo", "create", "glyph", "--input",
                            (home.root() / "drops" / "shot.avif").string()},
                           home.work(), {}, home.root() / "import");
  ASSERT_TRUE(caught(
      import, [&] { return fs::exists(started); }, "ffmpeg's start"));
  ::kill(import.pid(), SIGKILL);
  const int status = import.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;

  expect_only_the_whole_picture(images);
  const Ran next = run_tallowick({"use-project", "demo", "create", "glyph", "--input",
                                  (home.root() / "later" / "c.png").string()});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(testing::entry_names(images), (std::vector<std::string>{"a.png", "c.png"}));
}

// An import stopped (SIGSTOP) right after each change it makes among the
// entries of its project's images folder (an entry made, moved in or out, a
// file written or its times set): held at the change's call, which runs
// before the stop is taken.
class ImportStoppedInImages {
 public:
  ImportStoppedInImages(const fs::path& project, const std::vector<std::string>& args,
                        const fs::path& outputs)
      : images_(project / "images") {
    std::vector<std::string> argv{TALLOWICK_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    stops_.hold(change());
    program_.emplace(stops_.launch(argv), project.parent_path(), std::vector<std::string>{},
                     outputs);
  }
  ~ImportStoppedInImages() {
    // Never left stopped, whatever happened.
    if (program_) ::kill(program_->pid(), SIGCONT);
  }
  ImportStoppedInImages(const ImportStoppedInImages&) = delete;
  ImportStoppedInImages& operator=(const ImportStoppedInImages&) = delete;

  // Lets the import go on from change to change until `reached` holds while
  // it is stopped there.
  ::testing::AssertionResult stop_when(const std::function<bool()>& reached, const char* what) {
    const pid_t pid = program_->pid();
    // Each stop is one change in the folder: far fewer than this.
    for (int stops = 0; stops < 10000; ++stops) {
      ::testing::AssertionResult stopped = stops_.stop_past_held("a change in the images folder");
      if (!stopped) return stopped << " (waiting for " << what << ")";
      if (reached()) return ::testing::AssertionSuccess();
      // The next change is held before the import goes on.
      stops_.hold(change());
      ::kill(pid, SIGCONT);
    }
    return ::testing::AssertionFailure() << "never reached " << what;
  }

  BackgroundProgram& program() { return *program_; }

 private:
  StepStops::Step change() const {
    return StepStops::in_folder(
        StepStops::kMake | StepStops::kMove | StepStops::kWrite | StepStops::kTouch, images_);
  }

  fs::path images_;
  StepStops stops_;  // outlives the program
  std::optional<BackgroundProgram> program_;
};

// How many entries of `folder` begin with `prefix`.
size_t entries_beginning(const fs::path& folder, std::string_view prefix) {
  size_t found = 0;
  for (const std::string& name : testing::entry_names(folder)) {
    if (name.starts_with(prefix)) ++found;
  }
  return found;
}

// A project "demo" holding the recorded picture a.png, and the sources of
// the imports below in `drops`: three large pictures, a small one and a GIF
// of six frames.
struct ImportFixture {
  testing::HermeticHome home;
  fs::path project = home.work() / "demo";
  fs::path images = project / "images";
  fs::path manifest = project / "tallowick.toml";
  fs::path drops = home.root() / "drops";
  std::string recorded;  // the manifest before the imports below

  ImportFixture() {
    EXPECT_EQ(run_tallowick({"new-project", "demo"}).status, 0);
    testing::write_file(drops / "a.png", testing::small_picture_png(1));
    testing::write_file(drops / "small.png", testing::small_picture_png(2));
    for (const char* name : {"big1.png", "big2.png", "big3.png"}) {
      testing::write_file(drops / name, big_picture());
    }
    std::vector<testing::GifFrameSpec> frames;
    for (uint8_t i = 0; i < 6; ++i) frames.push_back(testing::gif_fill_frame(16, 16, i % 4));
    testing::write_file(drops / "anim.gif", testing::gif_bytes(16, 16, frames));
    const Ran first =
        run_tallowick({"use-project", "demo", "create", "glyph", "--input", path("a.png")});
    EXPECT_EQ(first.status, 0) << first.err;
    recorded = testing::read_file(manifest);
  }

  std::string path(const char* name) const { return (drops / name).string(); }

  // The project as it was before the import: a.png alone, the manifest
  // unchanged; the next build takes a.png alone.
  void expect_as_before() const {
    EXPECT_EQ(testing::entry_names(images), std::vector<std::string>{"a.png"});
    EXPECT_EQ(testing::read_file(manifest), recorded);
    const Ran built = run_tallowick({"use-project", "demo", "build", "--json"});
    EXPECT_EQ(built.status, 0) << built.err;
    EXPECT_NE(built.out.find("\"glyph_count\":1,"), std::string::npos) << built.out;
    EXPECT_EQ(testing::entry_names(images), std::vector<std::string>{"a.png"});
  }
};

// A still or animated import stopped by Ctrl-C once some of its pictures or
// frames have their names: the import ends by the signal with no report, and
// takes back what it placed, so the project is as it was and the next build
// takes no picture without its settings.
struct StopCase {
  const char* what;
  std::vector<std::string> args;
  const char* prefix;  // of the names placed
  size_t placed;       // when the stop comes
};

class AStoppedImport : public ::testing::TestWithParam<StopCase> {};

TEST_P(AStoppedImport, TakesBackThePicturesItPlaced) {
  const StopCase& c = GetParam();
  ImportFixture fixture;
  std::vector<std::string> args{"use-project", "demo"};
  for (const std::string& arg : c.args) {
    args.push_back(arg.ends_with(".png") || arg.ends_with(".gif") ? (fixture.drops / arg).string()
                                                                  : arg);
  }
  const fs::path outputs = fixture.home.root() / "import";
  ImportStoppedInImages import(fixture.project, args, outputs);
  ASSERT_TRUE(import.stop_when(
      [&] { return entries_beginning(fixture.images, c.prefix) == c.placed; }, c.what));
  const pid_t pid = import.program().pid();
  ::kill(pid, SIGINT);
  ::kill(pid, SIGCONT);
  const int status = import.program().wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "wait status " << status;
  EXPECT_EQ(testing::read_file(outputs.string() + ".out"), "");
  EXPECT_EQ(testing::read_file(outputs.string() + ".err"), "");
  fixture.expect_as_before();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AStoppedImport,
    ::testing::Values(StopCase{"a still import as big1.png takes its name",
                               {"create", "glyph", "--input", "big1.png", "big2.png", "big3.png",
                                "--threshold", "120", "--invert", "on"},
                               "big1.png",
                               1},
                      StopCase{"an animated import after 1 frame",
                               {"create", "animated-glyph", "--input", "anim.gif", "--fps", "8"},
                               "anim--tlw-",
                               1},
                      StopCase{"an animated import after 2 frames",
                               {"create", "animated-glyph", "--input", "anim.gif", "--fps", "8"},
                               "anim--tlw-",
                               2},
                      StopCase{"an animated import after 5 frames",
                               {"create", "animated-glyph", "--input", "anim.gif", "--fps", "8"},
                               "anim--tlw-",
                               5}),
    [](const auto& row) { return testing::row_name_of(row.param.what); });

// The creation's words for a failure of its import stage.
std::string import_failure(const std::string& cause) {
  return "creation workflow failed during `import` after completing [resolve]: " + cause +
         ". Imported files and manifest changes were retained; fix the error and rerun the "
         "project build or install command.";
}

// Each import that fails, beside the same import stopped by Ctrl-C once its
// first pictures or frames have their names. The stop takes back what it
// placed, leaving the project as it was; the failure keeps what it placed
// before it, each picture whole, with the manifest as it was, as its text
// says.
struct FailedRow {
  const char* what;
  std::vector<std::string> args;  // after "create"; a picture's name stands for its path
  std::string cause;              // with the fixture's drops folder for "<drops>"
  std::vector<std::string> kept;  // beside a.png, once the import has failed
  const char* prefix;             // of the names placed, when the stop comes
  size_t placed;
};

class AFailedImport : public ::testing::TestWithParam<FailedRow> {};

TEST_P(AFailedImport, KeepsWhatItPlacedAndTheSameImportStoppedTakesItBack) {
  const FailedRow& row = GetParam();
  ImportFixture fixture;
  testing::write_file(fixture.drops / "notes.txt", "not a picture");
  std::vector<std::string> args{"use-project", "demo", "create"};
  for (const std::string& arg : row.args) {
    args.push_back(arg.find('.') != std::string::npos ? fixture.path(arg.c_str()) : arg);
  }

  // Stopped first: the project is then as it was for the failure.
  const fs::path outputs = fixture.home.root() / "import";
  {
    ImportStoppedInImages import(fixture.project, args, outputs);
    ASSERT_TRUE(import.stop_when(
        [&] { return entries_beginning(fixture.images, row.prefix) == row.placed; }, row.what));
    ::kill(import.program().pid(), SIGINT);
    ::kill(import.program().pid(), SIGCONT);
    const int status = import.program().wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "wait status " << status;
    EXPECT_EQ(testing::read_file(outputs.string() + ".err"), "");
    fixture.expect_as_before();
  }

  const Ran failed = run_tallowick(args);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  std::string cause = row.cause;
  if (const size_t at = cause.find("<drops>"); at != std::string::npos) {
    cause.replace(at, 7, fixture.drops.string());
  }
  EXPECT_EQ(failed.err, import_failure(cause) + "\n");
  EXPECT_EQ(testing::read_file(fixture.manifest), fixture.recorded);
  std::vector<std::string> left;
  for (const std::string& name : testing::entry_names(fixture.images)) {
    if (name == "a.png") continue;
    // Frames are named after their media, an id and their number.
    left.push_back(name.starts_with("anim--tlw-") ? "anim--tlw-*" : name);
  }
  left.erase(std::unique(left.begin(), left.end()), left.end());
  EXPECT_EQ(left, row.kept);
  if (row.prefix == std::string("anim--tlw-")) {
    EXPECT_EQ(entries_beginning(fixture.images, row.prefix), 6u);
  }
  for (const char* name : {"small.png", "big1.png"}) {
    if (fs::exists(fixture.images / name)) {
      EXPECT_EQ(testing::read_file(fixture.images / name), testing::read_file(fixture.drops / name))
          << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AFailedImport,
    ::testing::Values(FailedRow{"a still import given a text file after a picture",
                                {"glyph", "--input", "small.png", "notes.txt"},
                                "unsupported image type: <drops>/notes.txt",
                                {"small.png"},
                                "small.png",
                                1},
                      FailedRow{"a grid import given two pictures",
                                {"grid-glyph", "--input", "small.png", "big1.png", "--rows", "1",
                                 "--cols", "1"},
                                "grid create requires exactly one imported source",
                                {"big1.png", "small.png"},
                                "small.png",
                                1},
                      FailedRow{"an animated grid import with 0 rows",
                                {"animated-grid-glyph", "--input", "anim.gif", "--rows", "0",
                                 "--cols", "1", "--fps", "8"},
                                "rows and cols must be > 0",
                                {"anim--tlw-*"},
                                "anim--tlw-",
                                2}),
    [](const auto& row) { return testing::row_name_of(row.param.what); });

// A still or animated import whose later copy fails (the disk is full) fails
// with that copy's error and keeps the pictures or frames it placed whole
// before; the picture whose copy failed is not left in part.
TEST(ImportCutShort, AnImportThatFailsPartWayKeepsTheWholePicturesItPlaced) {
  const auto failed_copy = [](const ImportFixture& f) {
    const std::string cause = "failed to import " + f.path("big1.png") + " into " +
                              (f.images / "big1.png").string() + ": File too large (os error 27)";
    return "creation workflow failed during `import` after completing [resolve]: " + cause +
           ". Imported files and manifest changes were retained; fix the error and rerun the "
           "project build or install command.: File too large (os error 27)\n";
  };
  for (const bool animated : {false, true}) {
    SCOPED_TRACE(animated ? "animated" : "still");
    ImportFixture fixture;
    std::vector<std::string> args{TALLOWICK_BINARY, "use-project", "demo", "create"};
    if (animated) {
      args.insert(args.end(), {"animated-glyph", "--fps", "8", "--input", fixture.path("anim.gif"),
                               fixture.path("big1.png")});
    } else {
      args.insert(args.end(),
                  {"glyph", "--input", fixture.path("small.png"), fixture.path("big1.png")});
    }
    std::optional<BackgroundProgram> import;
    {
      // Taken by the program (with the test's SIGXFSZ ignored) from the test,
      // which writes nothing meanwhile.
      const testing::FileSizeLimit full(64 * 1024);
      import.emplace(args, fixture.home.work(), std::vector<std::string>{},
                     fixture.home.root() / "import");
    }
    const Ran failed = import->finish();
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, failed_copy(fixture));
    EXPECT_EQ(testing::read_file(fixture.manifest), fixture.recorded);
    const std::vector<std::string> left = testing::entry_names(fixture.images);
    if (animated) {
      ASSERT_EQ(left.size(), 7u) << fmt::format("{}", fmt::join(left, " "));
      EXPECT_EQ(left.front(), "a.png");
      EXPECT_EQ(entries_beginning(fixture.images, "anim--tlw-"), 6u);
    } else {
      EXPECT_EQ(left, (std::vector<std::string>{"a.png", "small.png"}));
      EXPECT_EQ(testing::read_file(fixture.images / "small.png"),
                testing::read_file(fixture.drops / "small.png"));
    }
    // Each picture kept is whole: the listing of the project's pictures takes
    // them all.
    const Result<std::vector<fs::path>> sources = collect_source_images(fixture.images);
    ASSERT_TRUE(sources) << sources.error().full_text();
    EXPECT_EQ(sources->size(), left.size());
  }
}

// Whether `folder` holds a hidden file with something written in it.
bool holds_a_written_hidden_file(const fs::path& folder) {
  for (const std::string& name : testing::entry_names(folder)) {
    std::error_code ec;
    if (name.starts_with(".") && fs::file_size(folder / name, ec) > 0 && !ec) return true;
  }
  return false;
}

// A still import with grey copies killed between writing the grey copy of its
// picture and giving it the picture's name (the picture itself named already):
// the grey copy is a temporary file of the atomic writes' kind, whose lock went
// with its writer, so no listing takes it for a picture, and the next import or
// build removes it, and takes back the picture the killed import placed and
// never recorded.
class AGreyCopyLeftByAKilledImport : public ::testing::TestWithParam<bool> {};

TEST_P(AGreyCopyLeftByAKilledImport, GoesAtTheNextImportOrBuild) {
  const bool then_build = GetParam();
  ImportFixture fixture;
  const fs::path& images = fixture.images;
  ImportStoppedInImages import(fixture.project,
                               {"use-project", "demo", "create", "glyph", "--input",
                                fixture.path("small.png"), "--grayscale-enabled"},
                               fixture.home.root() / "import");
  ASSERT_TRUE(import.stop_when(
      [&] { return fs::exists(images / "small.png") && holds_a_written_hidden_file(images); },
      "the grey copy written"));
  ::kill(import.program().pid(), SIGKILL);
  const int status = import.program().wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;
  const std::vector<std::string> left = testing::entry_names(images);
  ASSERT_EQ(left.size(), 3u);
  EXPECT_TRUE(is_atomic_write_temporary_name(left[0])) << left[0];
  EXPECT_EQ(std::vector<std::string>(left.begin() + 1, left.end()),
            (std::vector<std::string>{"a.png", "small.png"}));
  const Result<std::vector<fs::path>> sources = collect_source_images(images);
  ASSERT_TRUE(sources) << sources.error().full_text();
  EXPECT_EQ(*sources, (std::vector<fs::path>{images / "a.png", images / "small.png"}));

  const Ran next = then_build ? run_tallowick({"use-project", "demo", "build"})
                              : run_tallowick({"use-project", "demo", "create", "glyph", "--input",
                                               fixture.path("big1.png")});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(testing::entry_names(images),
            then_build ? (std::vector<std::string>{"a.png"})
                       : (std::vector<std::string>{"a.png", "big1.png"}));
}

INSTANTIATE_TEST_SUITE_P(Rows, AGreyCopyLeftByAKilledImport, ::testing::Bool(),
                         [](const auto& row) { return row.param ? "ThenABuild" : "ThenAnImport"; });

}  // namespace
}  // namespace tallowick
