// Many processes reserving ranges against one managed directory at the same
// moment: the registry lock must serialise them so that every project gets its
// own disjoint range and the registry records all of them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "install/range_reservation.h"
#include "platform/env.h"
#include "platform/process.h"
#include "support/eventually.h"
#include "support/result_matchers.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {
namespace fs = std::filesystem;

constexpr int kProcesses = 8;

// Runs only as a child of the test below (which sets the variables); skipped
// in an ordinary run.
TEST(ReservationChild, ReserveOnce) {
  auto id = env_var("TALLOWICK_TEST_RESERVE_ID");
  auto go = env_var("TALLOWICK_TEST_RESERVE_GO");
  if (!id || !go) GTEST_SKIP() << "runs only as a child of the concurrency test";
  // Every child says it is ready and waits for the same signal, so that all
  // reserve at once.
  testing::write_file(fs::path(*go).concat(".ready-" + *id), "");
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(*go); }));
  uint64_t count = 5 + std::stoul(*id) % 7;
  auto range = reserve_unicode_range(std::nullopt, "project-" + *id, 0xF0000, count, {});
  ASSERT_OK(range);
  std::printf("RESERVED %u %u %llu\n", range->start, range->end,
              static_cast<unsigned long long>(count));
}

TEST(ReservationConcurrency, ManyProcessesGetDisjointRanges) {
  testing::HermeticHome home;
  home.set("WINDIR", (home.root() / "windows").string());
  const fs::path go = home.root() / "go";
  const fs::path self = fs::read_symlink("/proc/self/exe");

  std::vector<Result<ProcessOutput>> outputs(kProcesses, fail("not run"));
  std::vector<std::thread> children;
  for (int i = 0; i < kProcesses; ++i) {
    children.emplace_back([&, i] {
      ProcessOptions options;
      options.env = {{"TALLOWICK_TEST_RESERVE_ID", std::to_string(i)},
                     {"TALLOWICK_TEST_RESERVE_GO", go.string()}};
      outputs[i] =
          run_process({self.string(), "--gtest_filter=ReservationChild.ReserveOnce"}, options);
    });
  }
  // The signal goes once every child waits for it.
  EXPECT_TRUE(testing::eventually([&] {
    for (int i = 0; i < kProcesses; ++i) {
      if (!fs::exists(fs::path(go).concat(".ready-" + std::to_string(i)))) return false;
    }
    return true;
  }));
  testing::write_file(go, "");
  for (auto& child : children) child.join();

  std::vector<CodepointBounds> ranges;
  for (int i = 0; i < kProcesses; ++i) {
    SCOPED_TRACE(i);
    ASSERT_OK(outputs[i]);
    ASSERT_TRUE(outputs[i]->success()) << outputs[i]->stdout_text << outputs[i]->stderr_text;
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(outputs[i]->stdout_text, m, std::regex("RESERVED (\\d+) (\\d+) (\\d+)")));
    CodepointBounds range{static_cast<uint32_t>(std::stoul(m[1])),
                          static_cast<uint32_t>(std::stoul(m[2]))};
    EXPECT_EQ(range.end - range.start + 1, std::stoul(m[3]));
    ranges.push_back(range);
  }
  for (std::size_t a = 0; a < ranges.size(); ++a) {
    for (std::size_t b = a + 1; b < ranges.size(); ++b) {
      EXPECT_TRUE(ranges[a].end < ranges[b].start || ranges[b].end < ranges[a].start)
          << a << " and " << b << " overlap";
    }
  }
  auto registry = load_unicode_registry(home.managed_dir() / ".unicode-registry.json");
  ASSERT_OK(registry);
  ASSERT_EQ(registry->assignments.size(), static_cast<std::size_t>(kProcesses));
  for (const UnicodeRegistryRange& assignment : registry->assignments) {
    int i = std::stoi(assignment.project_id.substr(8));
    EXPECT_EQ(*parse_registry_range(assignment), ranges[i]) << assignment.project_id;
  }
  EXPECT_FALSE(fs::exists(home.managed_dir() / ".unicode-registry.lock"));
}

}  // namespace
}  // namespace tallowick
