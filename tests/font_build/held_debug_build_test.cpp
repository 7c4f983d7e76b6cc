// A build with the debug log on reads only the pictures of the project folder
// it holds. Held by the kernel at its first open of the images folder once it
// holds its project and has checked it (the read that lists the pictures),
// while another terminal moves the project away and makes a new one of its
// name, or swaps it with another project, and then let go: the debug log in
// the folder held names its own picture alone, by the project's path, and the
// project now at the name is neither read into it nor changed. Through the
// built program on the test's own file system with and without kernel locks,
// and on bindfs and exFAT through exfat-fuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/doctor_tree_snapshot.h"
#include "support/held_projects.h"
#include "support/places.h"
#include "support/removal_pause.h"
#include "support/temp_home.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::held_by_writer;
using testing::HermeticHome;
using testing::InPlace;
using testing::Place;
using testing::Ran;
using testing::TreeSnapshot;
using testing::without_lock_files;

using Change = testing::ProjectChange;

const std::vector<Place> kPlaces = {
    {"local, kernel locks", std::nullopt, testing::KernelLocks::Taken},
    {"local, no kernel locks", std::nullopt, testing::KernelLocks::Refused},
    {"bindfs", testing::FuseKind::Bindfs, testing::KernelLocks::Taken},
    {"exFAT", testing::FuseKind::Exfat, testing::KernelLocks::Taken},
};

struct ChangeCase {
  const char* what;
  Change change;
};

const std::vector<ChangeCase> kChanges = {{"moved away and remade", Change::MovedAwayAndRemade},
                                          {"swapped", Change::SwappedWithAnother}};

// The "source.begin" events of a pipeline log, without their stamps.
std::vector<std::string> sources_begun(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("] source.begin: ");
    if (at != std::string::npos) out.push_back(line.substr(at + 2));
  }
  return out;
}

class HeldDebugBuildSources : public InPlace<std::tuple<Place, ChangeCase>> {};

TEST_P(HeldDebugBuildSources, AreReadInTheFolderHeldNotAtTheName) {
  const ChangeCase& c = std::get<1>(GetParam());
  HermeticHome home;
  const testing::TwoProjects projects(home.work());
  const fs::path& alpha = projects.first;
  const TreeSnapshot alpha_before = without_lock_files(alpha);
  const fs::path outputs = home.root() / "build-run";

  testing::RemovalPause build(
      testing::RemovalPause::AtOpen{},
      [&](const fs::path& opened) {
        return opened.filename() == "images" && held_by_writer(alpha);
      },
      [&] {
        return exec({"--debug", "use-project", "alpha", "build"}, outputs);
      });
  ASSERT_TRUE(build.reached());
  const fs::path held = projects.change(c.change);
  const TreeSnapshot at_name = testing::snapshot_tree(alpha);

  const Ran ran = testing::outputs_of_run(build.finish(), outputs);
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err,
            "project folder " + alpha.string() + " was deleted or moved during the build\n");
  EXPECT_TRUE(testing::tree_left_as_it_was(alpha, at_name));
  const std::string log = testing::read_file(held / "debug/pipeline.log");
  EXPECT_EQ(sources_begun(log), (std::vector<std::string>{"source.begin: source=a.png path=" +
                                                          (alpha / "images/a.png").string()}))
      << log;
  // Beside its log, the folder held is as it was.
  TreeSnapshot held_after = without_lock_files(held);
  std::erase_if(held_after, [](const auto& entry) { return entry.first.starts_with("debug"); });
  EXPECT_EQ(held_after, alpha_before) << testing::describe_tree_changes(alpha_before, held_after);
}

INSTANTIATE_TEST_SUITE_P(Places, HeldDebugBuildSources,
                         ::testing::Combine(::testing::ValuesIn(kPlaces),
                                            ::testing::ValuesIn(kChanges)),
                         testing::place_case_row_name<ChangeCase>);

}  // namespace
}  // namespace tallowick
