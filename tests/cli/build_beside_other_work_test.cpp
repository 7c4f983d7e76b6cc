// A build of a project beside other work on it, through the built program on
// disk: an import with its own build that lands while the build is under way,
// a deletion asked for before the build has taken its build lock, and another
// terminal that moves the project folder once the build has put its outputs
// in place. On the test's own file system, on bindfs and on exFAT through
// exfat-fuse, with the kernel's locks taken or refused where that changes the
// program's way.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "font_build/build_lock.h"
#include "font_build/glyph_lock.h"
#include "project/discovery.h"
#include "support/font_build_fixtures.h"
#include "support/places.h"
#include "support/run_tallowick.h"
#include "support/step_stops.h"
#include "support/stoppable_run.h"
#include "support/temp_home.h"
#include "support/without_kernel_locks.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::KernelLocks;
using testing::Place;
using testing::Ran;
using testing::read_file;
using testing::StepStops;

const std::vector<std::string> kArrow = {"..#..", ".###.", "#####", "..#..", "..#.."};
const std::vector<std::string> kBar = {"#####", "#####", ".....", ".....", "#####"};

// A read of the file `name` by the program.
StepStops::Step reads_file(std::string_view name) {
  return [name = std::string(name)](const StepStops::Call& call) {
    return (call.acts & StepStops::kRead) != 0 && call.path.filename() == name;
  };
}

// A project `demo` with one picture imported, in a fresh home of the row's
// place.
class BuildBesideOtherWork : public testing::InPlace<> {
 protected:
  void SetUp() override {
    testing::InPlace<>::SetUp();
    if (IsSkipped()) return;
    home_.emplace();
    project_ = home_->work() / "demo";
    ASSERT_EQ(run({"new-project", "demo"}).status, 0);
    testing::write_picture_png(home_->root() / "drops" / "arrow.png", kArrow, 3);
    testing::write_picture_png(home_->root() / "drops" / "bar.png", kBar, 3);
    const Ran imported = run({"use-project", "demo", "create", "glyph", "--input",
                              (home_->root() / "drops" / "arrow.png").string()});
    ASSERT_EQ(imported.status, 0) << imported.err;
  }
  void TearDown() override { home_.reset(); }

  std::optional<testing::HermeticHome> home_;
  fs::path project_;
};

// A build held right after it listed the project's pictures (at its read of
// the first one) while another terminal imports a picture and builds with it
// to its end; then the held build goes on and ends. It does not mark the
// imported picture gone: the glyph lock it leaves is the one a build of the
// project writes afterwards, with the picture in.
using BuildBesideAnImport = BuildBesideOtherWork;

TEST_P(BuildBesideAnImport, LeavesTheImportedPicturesEntryInTheGlyphLock) {
  testing::StoppableRun build({"use-project", "demo", "build"}, locks());
  ASSERT_TRUE(build.stop_at(reads_file("arrow.png"), "the build's read of its picture"));
  const Ran other = run({"use-project", "demo", "create", "glyph", "--input",
                         (home_->root() / "drops" / "bar.png").string(), "--build"});
  ASSERT_EQ(other.status, 0) << other.err;
  const Ran built = build.resume();
  EXPECT_EQ(built.status, 0) << built.err;

  const fs::path glyph_lock = project_ / kGlyphLockFileName;
  const std::string lock_left = read_file(glyph_lock);
  const Ran again = run({"use-project", "demo", "build"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(lock_left, read_file(glyph_lock));
}

const Place kPlacesWithLocks[] = {
    {"local", std::nullopt, KernelLocks::Taken},
    {"bindfs", testing::FuseKind::Bindfs, KernelLocks::Taken},
    {"exFAT", testing::FuseKind::Exfat, KernelLocks::Taken},
};

INSTANTIATE_TEST_SUITE_P(Places, BuildBesideAnImport, ::testing::ValuesIn(kPlacesWithLocks),
                         testing::place_row_name);

// A build held right after it took its project (at its read of the manifest
// through the folder held, which follows the record of its work or, where the
// kernel's locks are refused, its own lock file), before it has taken its
// build lock: a deletion asked for then is refused, naming the build by its
// process (the build lock is not there yet), and deletes nothing; the build
// then goes on to its end.
using DeletionBesideABuild = BuildBesideOtherWork;

// The build's lock file of its hold named (made there, or moved or linked
// there from a temporary name).
bool names_its_hold(const StepStops::Call& call) {
  const fs::path named = (call.acts & StepStops::kMove) != 0 ? call.to : call.path;
  const std::string name = named.filename().string();
  return (call.acts & (StepStops::kMake | StepStops::kMove)) != 0 &&
         name.starts_with(".tallowick-hold-build-") && name.ends_with(".lock");
}

TEST_P(DeletionBesideABuild, BeforeItsBuildLockNamesTheBuildByItsProcess) {
  testing::StoppableRun build({"use-project", "demo", "build"}, locks());
  ASSERT_TRUE(build.stop_at(names_its_hold, "the build's hold of its project"));
  ASSERT_TRUE(build.stop_at(reads_file(kManifestFileName), "the build's read of its manifest"));
  ASSERT_FALSE(fs::exists(project_ / kBuildLockFileName));
  const std::vector<std::string> before = testing::entry_names(project_);

  const Ran refused = run({"delete-project", "demo"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "a build of this project is running (process " +
                             std::to_string(build.pid()) + "); wait before deleting a project\n");
  EXPECT_EQ(testing::entry_names(project_), before);

  const Ran built = build.resume();
  EXPECT_EQ(built.status, 0) << built.err;
  EXPECT_TRUE(fs::is_regular_file(project_ / "images" / "arrow.png"));
}

const Place kPlaces[] = {
    {"local", std::nullopt, KernelLocks::Taken},
    {"local without kernel locks", std::nullopt, KernelLocks::Refused},
    {"bindfs", testing::FuseKind::Bindfs, KernelLocks::Taken},
    {"bindfs without kernel locks", testing::FuseKind::Bindfs, KernelLocks::Refused},
    {"exFAT", testing::FuseKind::Exfat, KernelLocks::Taken},
    {"exFAT without kernel locks", testing::FuseKind::Exfat, KernelLocks::Refused},
};

INSTANTIATE_TEST_SUITE_P(Places, DeletionBesideABuild, ::testing::ValuesIn(kPlaces),
                         testing::place_row_name);

// A build held right after it put its outputs in place (the output folder
// named) while another terminal moves the project folder away (`mv demo
// demo-old`): the build succeeds, and its report, as text or as JSON, names
// the files where they are now, as a build of the moved project reports
// them.
struct Report {
  const char* what;
  std::vector<std::string> flags;
};

void PrintTo(const Report& report, std::ostream* out) { *out << report.what; }

class MovedAfterItsOutputs : public testing::InPlace<std::tuple<Place, Report>> {};

StepStops::Step names_output_folder(const fs::path& project) {
  const fs::path outputs = fs::weakly_canonical(project) / "build";
  return [outputs](const StepStops::Call& call) {
    const fs::path named = (call.acts & StepStops::kMove) != 0 ? call.to : call.path;
    return (call.acts & (StepStops::kMake | StepStops::kMove)) != 0 && named == outputs;
  };
}

TEST_P(MovedAfterItsOutputs, ReportsTheOutputsWhereTheyAre) {
  testing::HermeticHome home;
  const fs::path project = home.work() / "demo";
  const fs::path moved = home.work() / "demo-old";
  ASSERT_EQ(run({"new-project", "demo"}).status, 0);
  testing::write_picture_png(home.root() / "drops" / "arrow.png", kArrow, 3);
  const Ran imported = run({"use-project", "demo", "create", "glyph", "--input",
                            (home.root() / "drops" / "arrow.png").string()});
  ASSERT_EQ(imported.status, 0) << imported.err;
  const std::vector<std::string>& flags = std::get<1>(GetParam()).flags;

  std::vector<std::string> args = {"use-project", "demo", "build"};
  args.insert(args.end(), flags.begin(), flags.end());
  testing::StoppableRun build(args, locks());
  ASSERT_TRUE(build.stop_at(names_output_folder(project), "the build's outputs put in place"));
  fs::rename(project, moved);
  const Ran built = build.resume();
  EXPECT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(built.err, "");
  EXPECT_FALSE(fs::exists(project));
  EXPECT_TRUE(fs::is_regular_file(moved / "build" / "demo.ttf"));

  std::vector<std::string> again = {"use-project", "demo-old", "build"};
  again.insert(again.end(), flags.begin(), flags.end());
  const Ran reference = run(again);
  ASSERT_EQ(reference.status, 0) << reference.err;
  EXPECT_EQ(built.out, reference.out);
}

const Report kReports[] = {{"text", {}}, {"json", {"--json"}}};

INSTANTIATE_TEST_SUITE_P(Places, MovedAfterItsOutputs,
                         ::testing::Combine(::testing::ValuesIn(kPlacesWithLocks),
                                            ::testing::ValuesIn(kReports)),
                         testing::place_case_row_name<Report>);

}  // namespace
}  // namespace tallowick
