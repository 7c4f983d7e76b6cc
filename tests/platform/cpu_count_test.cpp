#include "platform/cpu_count.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace tallowick {
namespace {

// The count follows the affinity mask, not the machine: pinned to one
// processor, the program sees one.
TEST(AvailableProcessorCount, FollowsTheAffinityMask) {
  const std::size_t all = available_processor_count();
  EXPECT_GE(all, 1u);
  EXPECT_LE(all, std::max(1u, std::thread::hardware_concurrency()));

  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(available_processor_count(), 1u);
  ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(available_processor_count(), all);
}

}  // namespace
}  // namespace tallowick
