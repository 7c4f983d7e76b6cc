// A command's sweep of abandoned temporary files beside a writer that is at
// work on its own: the writer reaches the folder another way (refused the
// kernel's locks where the sweeper gets them, or through a bindfs mount of a
// folder the sweeper reaches directly), so the writer's lock on its temporary
// file says nothing to the sweeper. The writer's save still succeeds and
// nothing is lost.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "platform/atomic_write.h"
#include "support/fake_programs.h"
#include "support/font_build_fixtures.h"
#include "support/fuse_mount.h"
#include "support/places.h"
#include "support/project_in_place.h"
#include "support/run_tallowick.h"
#include "support/stoppable_run.h"
#include "support/temp_home.h"
#include "support/without_kernel_locks.h"
#include "support/working_folder.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::KernelLocks;
using testing::Ran;
using testing::StepStops;

// Whether `path`, as a call of the program names it, is `canonical`.
bool names(const fs::path& path, const fs::path& canonical) {
  std::error_code ec;
  return !path.empty() && fs::weakly_canonical(path, ec) == canonical && !ec;
}

// The temporary files of atomic writes in `folder`.
std::vector<std::string> temporary_files_in(const fs::path& folder) {
  std::vector<std::string> found;
  for (const std::string& name : testing::entry_names(folder)) {
    if (is_atomic_write_temporary_name(name)) found.push_back(name);
  }
  return found;
}

// Which of the two commands is refused the kernel's locks.
struct Modes {
  const char* what;
  KernelLocks writer;
  KernelLocks sweeper;
};
constexpr Modes kModes[] = {
    {"writer without kernel locks, sweeper with them", KernelLocks::Refused, KernelLocks::Taken},
    {"writer with kernel locks, sweeper without them", KernelLocks::Taken, KernelLocks::Refused},
};

// The import of a picture into "alpha" is held right where it moves its
// written manifest into place: its temporary manifest stands whole in the
// project folder. The project's build meanwhile writes its glyph lock there,
// and every atomic write sweeps its folder of abandoned temporary files.
class LiveTemporaryFiles : public testing::ProjectInPlace<Modes> {
 protected:
  void SetUp() override {
    ProjectInPlace::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    manifest_ = project_ / "tallowick.toml";
    testing::write_picture_png(home_->root() / "second.png", {"#"}, 1);
  }
  const Modes& modes() const { return std::get<1>(GetParam()); }

  fs::path manifest_;
};

TEST_P(LiveTemporaryFiles, ABuildBesideAHeldManifestSaveLeavesItsTemporaryFile) {
  testing::StoppableRun writer({"use-project", "alpha", "create", "glyph", "--input",
                                (home_->root() / "second.png").string(), "--threshold", "90"},
                               modes().writer);
  ASSERT_TRUE(writer.started());
  ASSERT_TRUE(writer.hold_at(
      [manifest = manifest_](const StepStops::Call& call) {
        return (call.acts & StepStops::kMove) != 0 && names(call.to, manifest);
      },
      "the import's move of its written manifest into place"));
  const std::vector<std::string> held = temporary_files_in(project_);
  ASSERT_FALSE(held.empty());

  testing::StoppableRun build({"use-project", "alpha", "build"}, modes().sweeper);
  ASSERT_TRUE(build.started());
  const Ran built = build.resume();
  EXPECT_EQ(built.status, 0) << built.err;
  EXPECT_TRUE(fs::exists(project_ / "tallowick.lock"));
  EXPECT_EQ(temporary_files_in(project_), held);

  writer.let_go();
  const Ran imported = writer.resume();
  EXPECT_EQ(imported.status, 0) << imported.err;
  const std::string manifest = testing::read_file(manifest_);
  EXPECT_NE(manifest.find("\"second.png\" = 90"), std::string::npos) << manifest;
  EXPECT_EQ(testing::entry_names(project_ / "images"),
            (std::vector<std::string>{"first.png", "second.png"}));
  EXPECT_EQ(temporary_files_in(project_), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Places, LiveTemporaryFiles,
                         ::testing::Combine(::testing::ValuesIn(testing::kPlacesWithKernelLocks),
                                            ::testing::ValuesIn(kModes)),
                         testing::place_case_row_name<Modes>);

// Through which view of the folder each command reaches the project.
struct Views {
  const char* what;
  bool writer_through_mount;
};
constexpr Views kViews[] = {
    {"writer through the mount, build beside it", true},
    {"writer beside the mount, build through it", false},
};

// The same beside a bindfs mount: one command reaches the project through
// the mount, the other through the folder the mount serves, both with the
// kernel's locks, which each view keeps apart.
class LiveTemporaryFilesInTwoViews : public ::testing::TestWithParam<Views> {
 protected:
  void SetUp() override {
    if (fuse_.skip_reason()) GTEST_SKIP() << "bindfs: " << *fuse_.skip_reason();
    fakes_.add("fc-cache");
    home_.emplace();
    ASSERT_EQ(testing::run_tallowick({"new-project", "alpha"}).status, 0);
    mounted_work_ = fs::canonical(home_->work());
    source_work_ = fuse_.source() / mounted_work_.lexically_relative(fs::canonical(fuse_.path()));
    ASSERT_TRUE(fs::is_directory(source_work_ / "alpha"));
    testing::write_picture_png(mounted_work_ / "alpha" / "images" / "first.png", {"#"}, 1);
    testing::write_picture_png(home_->root() / "second.png", {"#"}, 1);
  }
  const fs::path& writer_work() const {
    return GetParam().writer_through_mount ? mounted_work_ : source_work_;
  }
  const fs::path& build_work() const {
    return GetParam().writer_through_mount ? source_work_ : mounted_work_;
  }

  testing::FuseTempFolder fuse_{testing::FuseKind::Bindfs};
  testing::FakePrograms fakes_;
  std::optional<testing::HermeticHome> home_;
  fs::path mounted_work_;
  fs::path source_work_;
};

TEST_P(LiveTemporaryFilesInTwoViews, ABuildBesideAHeldManifestSaveLeavesItsTemporaryFile) {
  const fs::path project = writer_work() / "alpha";
  const fs::path manifest = project / "tallowick.toml";
  std::optional<testing::StoppableRun> writer;
  {
    testing::WorkingFolder in(writer_work());
    writer.emplace(std::vector<std::string>{"use-project", "alpha", "create", "glyph", "--input",
                                            (home_->root() / "second.png").string(), "--threshold",
                                            "90"});
  }
  ASSERT_TRUE(writer->started());
  ASSERT_TRUE(writer->hold_at(
      [&](const StepStops::Call& call) {
        return (call.acts & StepStops::kMove) != 0 && names(call.to, manifest);
      },
      "the import's move of its written manifest into place"));
  const std::vector<std::string> held = temporary_files_in(project);
  ASSERT_FALSE(held.empty());

  std::optional<testing::StoppableRun> build;
  {
    testing::WorkingFolder in(build_work());
    build.emplace(std::vector<std::string>{"use-project", "alpha", "build"});
  }
  ASSERT_TRUE(build->started());
  const Ran built = build->resume();
  EXPECT_EQ(built.status, 0) << built.err;
  EXPECT_TRUE(fs::exists(project / "tallowick.lock"));
  EXPECT_EQ(temporary_files_in(project), held);

  writer->let_go();
  const Ran imported = writer->resume();
  EXPECT_EQ(imported.status, 0) << imported.err;
  const std::string text = testing::read_file(manifest);
  EXPECT_NE(text.find("\"second.png\" = 90"), std::string::npos) << text;
  EXPECT_EQ(testing::entry_names(project / "images"),
            (std::vector<std::string>{"first.png", "second.png"}));
  EXPECT_EQ(temporary_files_in(project), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Views, LiveTemporaryFilesInTwoViews, ::testing::ValuesIn(kViews),
                         [](const ::testing::TestParamInfo<Views>& row) {
                           return testing::row_name_of(row.param.what);
                         });

}  // namespace
}  // namespace tallowick
