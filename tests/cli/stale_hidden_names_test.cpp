// A name of the shape a FUSE mount gives a removed file still open, which
// nobody has open any more (the mount's session ended while it was open, or a
// file saved under such a name), is removed like any other file: the remains
// of a deletion and the managed fonts folder never stay for ever.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_programs.h"
#include "support/places.h"
#include "support/run_tallowick.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::Ran;
using testing::run_tallowick;

// What a FUSE mount leaves on its backing store of a file that was open when
// its session ended: a plain file under the hidden name, open nowhere.
constexpr const char* kStaleHiddenName = ".fuse_hidden0000000a00000001";

// Such a file in a project goes with its deletion, and in the managed fonts
// folder with uninstall-all-fonts, the folder with it.
using StaleHiddenNames = testing::InPlace<>;

TEST_P(StaleHiddenNames, GoWithTheNextSweepOrUninstall) {
  testing::HermeticHome home;
  testing::FakePrograms fakes;
  fakes.add("fc-cache");
  ASSERT_EQ(run_tallowick({"new-project", "alpha"}).status, 0);
  testing::write_file(home.work() / "alpha" / "images" / kStaleHiddenName, "x");
  const Ran deleted = run_tallowick({"delete-project", "alpha"});
  ASSERT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(testing::entry_names(home.work()), std::vector<std::string>{});

  // The doctor's repair removes nothing its report does not show: the
  // file stays, and goes with uninstall-all-fonts.
  fs::create_directories(home.managed_dir());
  testing::write_file(home.managed_dir() / kStaleHiddenName, "x");
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"doctor", "--repair"}, {"uninstall-all-fonts"}}) {
    SCOPED_TRACE(command.front());
    const Ran ran = run_tallowick(command);
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(fs::exists(home.managed_dir() / kStaleHiddenName), command.front() == "doctor");
  }
  EXPECT_FALSE(fs::exists(home.managed_dir()));
}

INSTANTIATE_TEST_SUITE_P(Mounts, StaleHiddenNames,
                         ::testing::Values(testing::Place{"bindfs", testing::FuseKind::Bindfs,
                                                          testing::KernelLocks::Taken},
                                           testing::Place{"exFAT", testing::FuseKind::Exfat,
                                                          testing::KernelLocks::Taken}),
                         testing::place_row_name);

}  // namespace
}  // namespace tallowick
