// A deletion beside a holder stopped (Ctrl-Z) past the lock's age, where the
// file system takes no kernel lock: the deletion takes the holder's lock over
// and deletes the project while the holder still has its lock files open, which
// a FUSE mount keeps as hidden entries of the folder moved aside. Once the
// holder goes on and ends, nothing of the project is left.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/eventually.h"
#include "support/font_build_fixtures.h"
#include "support/places.h"
#include "support/run_tallowick.h"
#include "support/step_stops.h"
#include "support/stoppable_run.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::KernelLocks;
using testing::Ran;

// Every entry below `root`, as paths relative to it.
std::vector<std::string> entries_below(const fs::path& root) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    found.push_back(it->path().lexically_relative(root).string());
  }
  return found;
}

using DeletionBesidePausedHolder = testing::InPlace<>;

TEST_P(DeletionBesidePausedHolder, LeavesNothingOnceTheHolderEnds) {
  testing::HermeticHome home;
  ASSERT_EQ(run({"new-project", "alpha"}).status, 0);
  const fs::path project = fs::canonical(home.work() / "alpha");
  const fs::path input = home.root() / "second.png";
  testing::write_picture_png(input, {"#"}, 1);

  // An import held at its look at the picture to import: by then it holds
  // the project and its manifest. Its lock files tell that it was stopped
  // past the lock's age.
  testing::StoppableRun import(
      {"use-project", "alpha", "create", "glyph", "--input", input.string()}, locks());
  ASSERT_TRUE(import.started());
  ASSERT_TRUE(import.hold_at(testing::StepStops::on(testing::StepStops::kOpen, input),
                             "its look at the picture"));
  for (const std::string& name : testing::entry_names(project)) {
    if (name.starts_with(".tallowick-")) {
      testing::set_file_times(project / name,
                              fs::file_time_type::clock::now() - std::chrono::seconds(121));
    }
  }

  testing::StoppableRun deletion({"delete-project", "alpha"}, locks());
  ASSERT_TRUE(deletion.started());
  const Ran deleted = deletion.resume();
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.err, "");

  import.let_go();
  const Ran imported = import.resume();
  EXPECT_NE(imported.status, 0);
  // What the mount keeps of the holder's files goes once they are closed.
  EXPECT_TRUE(testing::eventually([&] {
    for (const std::string& entry : entries_below(home.work())) {
      if (entry.find(".fuse_hidden") != std::string::npos) return false;
    }
    return true;
  }));
  EXPECT_EQ(entries_below(home.work()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(WithoutKernelLocks, DeletionBesidePausedHolder,
                         ::testing::ValuesIn(testing::kPlacesWithoutKernelLocks),
                         testing::place_row_name);

}  // namespace
}  // namespace tallowick
