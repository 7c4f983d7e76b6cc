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

#include <sstream>
#include <string>
#include <vector>

#include "support/held_debug_build.h"
#include "support/held_projects.h"

namespace tallowick {
namespace {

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

using HeldDebugBuildSources = testing::HeldDebugBuild;

TEST_P(HeldDebugBuildSources, AreReadInTheFolderHeldNotAtTheName) {
  std::string log;
  ASSERT_NO_FATAL_FAILURE(run_build_held_at_open_of("images", log));
  EXPECT_EQ(sources_begun(log), (std::vector<std::string>{"source.begin: source=a.png path=" +
                                                          (first() / "images/a.png").string()}))
      << log;
}

INSTANTIATE_TEST_SUITE_P(Places, HeldDebugBuildSources,
                         ::testing::Combine(::testing::ValuesIn(testing::kHeldProgramPlaces),
                                            ::testing::ValuesIn(testing::kChangeCases)),
                         testing::place_case_row_name<testing::ChangeCase>);

}  // namespace
}  // namespace tallowick
