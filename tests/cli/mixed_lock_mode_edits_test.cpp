// Two edits of one manifest at once by two processes of which one gets the
// kernel's locks and the other is refused them (as one that reaches the
// project through another mount, or a file system whose lock service is
// down): whichever form each takes the manifest's lock by, the other waits for
// it, so neither edit is lost. On the temporary folder, bindfs and exFAT.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "cli/cli_test_names.h"
#include "support/font_build_fixtures.h"
#include "support/places.h"
#include "support/project_in_place.h"
#include "support/run_tallowick.h"
#include "support/stoppable_run.h"
#include "support/temp_home.h"
#include "support/without_kernel_locks.h"

namespace tallowick {
namespace {

using testing::StepStops;

// Whether `path`, as a call of the program names it, is `canonical`.
bool names(const fs::path& path, const fs::path& canonical) {
  std::error_code ec;
  return !path.empty() && fs::weakly_canonical(path, ec) == canonical && !ec;
}

// Which of the two imports is refused the kernel's locks.
struct Modes {
  const char* what;
  KernelLocks first;
  KernelLocks second;
};
constexpr Modes kModes[] = {
    {"first without kernel locks, second with them", KernelLocks::Refused, KernelLocks::Taken},
    {"first with kernel locks, second without them", KernelLocks::Taken, KernelLocks::Refused},
};

// The project "alpha" with one picture, and two pictures to import into it.
class MixedLockModeEdits : public testing::ProjectInPlace<Modes> {
 protected:
  void SetUp() override {
    ProjectInPlace::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    manifest_ = project_ / "tallowick.toml";
    for (const char* name : {"second.png", "third.png"}) {
      testing::write_picture_png(home_->root() / name, {"#"}, 1);
    }
  }
  const Modes& modes() const { return std::get<1>(GetParam()); }
  std::vector<std::string> import_args(const std::string& picture) const {
    return {"use-project", "alpha",   "create",
            "glyph",       "--input", (home_->root() / picture).string(),
            "--threshold", "90"};
  }
  // The move of a written manifest into place: its save.
  StepStops::Step manifest_saved() const {
    return [manifest = manifest_](const StepStops::Call& call) {
      return (call.acts & StepStops::kMove) != 0 && names(call.to, manifest);
    };
  }
  // An attempt at the manifest's lock: each one opens its lock file.
  bool opens_manifest_lock(const StepStops::Call& call) const {
    return (call.acts & StepStops::kOpen) != 0 &&
           names(call.path, project_ / ".tallowick-manifest.lock");
  }

  fs::path manifest_;
};

// The first import is held where it places its picture, its manifest read
// under the manifest's lock. The second, of the other form, is held where it
// would save its own manifest, or, where it waits for the lock, at its next
// attempt at it. The first records its picture and ends; let go, the second
// records its own beside it, and the manifest records both.
TEST_P(MixedLockModeEdits, TwoImportsAtOnceBothStayRecorded) {
  testing::StoppableRun first(import_args("second.png"), modes().first);
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(
      first.hold_at(StepStops::in_folder(StepStops::kMake | StepStops::kMove, project_ / "images"),
                    "the first import's placing of its picture"));

  testing::StoppableRun second(import_args("third.png"), modes().second);
  ASSERT_TRUE(second.started());
  int attempts = 0;
  const StepStops::Step saved = manifest_saved();
  ASSERT_TRUE(second.hold_at(
      [&](const StepStops::Call& call) {
        if (opens_manifest_lock(call) && ++attempts == 2) return true;
        return saved(call);
      },
      "the second import's manifest save, or its wait for the manifest lock"));

  first.let_go();
  const Ran one = first.resume();
  EXPECT_EQ(one.status, 0) << one.err;
  second.let_go();
  const Ran other = second.resume();
  EXPECT_EQ(other.status, 0) << other.err;

  const std::string manifest = testing::read_file(manifest_);
  EXPECT_NE(manifest.find("\"second.png\" = 90"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("\"third.png\" = 90"), std::string::npos) << manifest;
  EXPECT_EQ(testing::entry_names(project_ / "images"),
            (std::vector<std::string>{"first.png", "second.png", "third.png"}));
}

INSTANTIATE_TEST_SUITE_P(Places, MixedLockModeEdits,
                         ::testing::Combine(::testing::ValuesIn(testing::kPlacesWithKernelLocks),
                                            ::testing::ValuesIn(kModes)),
                         testing::place_case_row_name<Modes>);

}  // namespace
}  // namespace tallowick
