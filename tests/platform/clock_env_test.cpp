/*
 * Checks the platform calls that tests can replace, along with environment variables and the host
 * platform's value. A scoped object puts its own functions in place of the clock's or the font
 * calls' until its block ends; a function left null keeps its usual behaviour. The replacements
 * are seen through the same free functions that other code calls.
 */
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/windows_fonts.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

using namespace std::chrono;

TEST(Clock, ScopedReplacementAndUnixTimes) {
  // Declared outside the block because the fake's sleep_for holds a reference to it and it is read
  // again after the block.
  std::vector<nanoseconds> slept;
  {
    ScopedClock fake(Clock{
        .now_wall = [] { return system_clock::time_point(nanoseconds(1'700'000'000'123'456'789)); },
        .now_monotonic = nullptr,
        .sleep_for = [&](nanoseconds d) { slept.push_back(d); },
    });
    // The remaining 456789 nanoseconds are cut off.
    EXPECT_EQ(unix_millis(), 1'700'000'000'123u);
    EXPECT_EQ(unix_nanos(), 1'700'000'000'123'456'789u);
    clock().sleep_for(milliseconds(5));
    EXPECT_EQ(slept, std::vector<nanoseconds>{milliseconds(5)});
    // The call left empty stays the real one.
    auto before = steady_clock::now();
    EXPECT_GE(clock().now_monotonic(), before);
  }
  EXPECT_GT(unix_millis(), 1'700'000'000'123u);
  // This sleep reaches the real clock, so the list keeps its single entry.
  clock().sleep_for(nanoseconds(1));
  EXPECT_EQ(slept.size(), 1u);
}

TEST(Env, ReadSetRemove) {
  testing::ScopedEnv guard("TALLOWICK_TEST_VAR", std::nullopt);
  EXPECT_EQ(env_var("TALLOWICK_TEST_VAR"), std::nullopt);
  set_env_var("TALLOWICK_TEST_VAR", "");
  // A variable set to nothing is distinct from one that is not set.
  EXPECT_EQ(env_var("TALLOWICK_TEST_VAR"), "");
  set_env_var("TALLOWICK_TEST_VAR", "a=b");
  EXPECT_EQ(env_var("TALLOWICK_TEST_VAR"), "a=b");
  remove_env_var("TALLOWICK_TEST_VAR");
  EXPECT_EQ(env_var("TALLOWICK_TEST_VAR"), std::nullopt);
}

TEST(Env, HostPlatformIsLinux) {
  EXPECT_EQ(host_platform(), Platform::Linux);
  // Pins the numbers, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<int>(Platform::Linux), 0);
  EXPECT_EQ(static_cast<int>(Platform::MacOs), 1);
  EXPECT_EQ(static_cast<int>(Platform::Windows), 2);
}

TEST(FontResources, StandInRecordsAndScopeReplaces) {
  // The record outlives a single test, so it is emptied before the first call and again at the
  // end.
  clear_recorded_font_resource_calls();
  EXPECT_EQ(add_font_resource("/f/a.ttf"), 1);
  EXPECT_EQ(remove_font_resource("/f/b.ttf"), 1);
  {
    std::vector<std::filesystem::path> added;
    ScopedFontResourceCalls fake({.add =
                                      [&](const std::filesystem::path& p) {
                                        added.push_back(p);
                                        return 0;
                                      },
                                  .remove = nullptr});
    EXPECT_EQ(add_font_resource("/f/c.ttf"), 0);
    EXPECT_EQ(remove_font_resource("/f/d.ttf"), 1);
    EXPECT_EQ(added, std::vector<std::filesystem::path>{"/f/c.ttf"});
  }
  EXPECT_EQ(add_font_resource("/f/e.ttf"), 1);
  using K = FontResourceCall::Kind;
  EXPECT_EQ(recorded_font_resource_calls(), (std::vector<FontResourceCall>{{K::Add, "/f/a.ttf"},
                                                                           {K::Remove, "/f/b.ttf"},
                                                                           {K::Remove, "/f/d.ttf"},
                                                                           {K::Add, "/f/e.ttf"}}));
  clear_recorded_font_resource_calls();
}

}  // namespace
}  // namespace tallowick
