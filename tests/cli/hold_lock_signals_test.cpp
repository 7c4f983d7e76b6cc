// An import ended by SIGTERM at each step of the making of its hold on the
// project (the gate and its own lock file, made through hidden files where no
// unnamed file can be linked), on bindfs and exFAT refused the kernel's
// locks: what it leaves keeps no later command waiting or failing, and the
// sweeps the later commands make take it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/atomic_write.h"
#include "support/fake_programs.h"
#include "support/font_build_fixtures.h"
#include "support/places.h"
#include "support/run_tallowick.h"
#include "support/stoppable_run.h"
#include "support/temp_home.h"
#include "support/without_kernel_locks.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::Ran;

constexpr std::string_view kHoldPrefix = ".tallowick-hold";

// The entries of `folder` the hold or an atomic write makes for a while.
std::vector<std::string> passing_entries(const fs::path& folder) {
  std::vector<std::string> found;
  for (const std::string& name : testing::entry_names(folder)) {
    if (name.starts_with(kHoldPrefix) || is_atomic_write_temporary_name(name)) {
      found.push_back(name);
    }
  }
  return found;
}

// Sets the times of the temporary files in `folder` back past the age that
// makes a leftover whose maker nothing tells abandoned.
void age_temporary_files(const fs::path& folder) {
  for (const std::string& name : testing::entry_names(folder)) {
    if (!is_atomic_write_temporary_name(name)) continue;
    // Both times set: exFAT through FUSE keeps a time that is left as it is.
    const timespec old{::time(nullptr) - 300, 0};
    const timespec times[2] = {old, old};
    (void)::utimensat(AT_FDCWD, (folder / name).c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
}

class HoldLockCutShort : public testing::InPlace<testing::Place> {
 protected:
  void SetUp() override {
    InPlace::SetUp();
    if (IsSkipped()) return;
    fakes_.add("fc-cache");
    home_.emplace();
    ASSERT_EQ(testing::run_tallowick({"new-project", "alpha"}).status, 0);
    project_ = fs::canonical(home_->work() / "alpha");
  }
  // An import of a new picture named after `n`.
  std::vector<std::string> import_args(int n) const {
    const fs::path picture = home_->root() / ("picture" + std::to_string(n) + ".png");
    testing::write_picture_png(picture, {"#"}, 1);
    return {"use-project", "alpha",          "create",      "glyph",
            "--input",     picture.string(), "--threshold", "90"};
  }

  testing::FakePrograms fakes_;
  std::optional<testing::HermeticHome> home_;
  fs::path project_;
};

// The import is stopped right after each change among the project folder's
// entries in turn, up to the one that completes its hold (its own lock file
// stands and the gate is gone), and sent SIGTERM there. The next import runs
// at once and succeeds; one more, once what nothing tells the maker of is
// old, leaves no lock file of the hold and no temporary file.
TEST_P(HoldLockCutShort, ASignalAtEachStepLeavesNothingTheNextCommandTripsOn) {
  int runs = 0;
  for (int step = 1;; ++step) {
    SCOPED_TRACE("stopped after change " + std::to_string(step));
    bool held = false;
    {
      testing::StoppableRun cut(import_args(++runs), locks());
      ASSERT_TRUE(cut.started());
      bool reached = true;
      for (int change = 0; change < step && reached; ++change) {
        reached = cut.stop_at(project_, DN_CREATE | DN_DELETE | DN_RENAME);
      }
      if (!reached) break;
      const std::vector<std::string> now = passing_entries(project_);
      const auto holder = std::find_if(now.begin(), now.end(), [](const std::string& name) {
        return name.starts_with(std::string(kHoldPrefix) + "-");
      });
      const bool gate =
          std::find(now.begin(), now.end(), std::string(kHoldPrefix) + ".lock") != now.end();
      held = holder != now.end() && !gate;
      cut.send(SIGTERM);
      const Ran ended = cut.resume();
      EXPECT_EQ(cut.ended_by(), SIGTERM) << ended.out << ended.err;
    }
    const Ran next = run(import_args(++runs));
    ASSERT_EQ(next.status, 0) << next.err;
    age_temporary_files(project_);
    const Ran after = run(import_args(++runs));
    ASSERT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(passing_entries(project_), std::vector<std::string>());
    if (held) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Places, HoldLockCutShort,
                         ::testing::Values(testing::kPlacesWithoutKernelLocks[1],
                                           testing::kPlacesWithoutKernelLocks[2]),
                         testing::place_row_name);

}  // namespace
}  // namespace tallowick
