// A build writes a project's glyph lock under the project's build lock. A
// repair of the glyph lock waits for that lock, as builds do, and rewrites the
// glyph lock as the build left it, so it never undoes the build's assignments.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "doctor_fixture.h"
#include "install/glyph_lock_records.h"
#include "platform/clock.h"
#include "platform/lock_file.h"
#include "support/result_matchers.h"
#include "support/wait_clock.h"

namespace tallowick::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDuplicateOfA =
    R"j({ "source_file": "a.png", "codepoint": "U+F0005", "image_fingerprint": "fnv1a64:0000000000000001", "active": true })j";
constexpr std::string_view kNewGlyph =
    R"j({ "source_file": "d.png", "codepoint": "U+F0004", "image_fingerprint": "fnv1a64:0000000000000005", "active": true })j";

std::vector<std::string> lock_sources(const fs::path& lock) {
  Result<GlyphLockRaw> raw = deserialize_glyph_lock_raw(read_file(lock));
  EXPECT_OK(raw);
  std::vector<std::string> sources;
  if (raw) {
    for (const GlyphLockEntryRaw& entry : raw->entries) sources.push_back(entry.source_file);
  }
  return sources;
}

TEST(DoctorBuildLock, AGlyphLockRepairWaitsForABuildAndKeepsWhatItAssigned) {
  DoctorFixture fx;
  fx.write_lock(std::string(kHealthyLockEntries) + ",\n    " + std::string(kDuplicateOfA));
  Result<LockFileGuard> build = acquire_lock_file(fx.build_lock, "build");
  ASSERT_OK(build);

  int waits = 0;
  // The doctor waits for the build lock: the build assigns a new glyph a code
  // point, writes the glyph lock and lets the lock go.
  ScopedClock scoped(clock_acting_at_first_pause(
      [&] {
        write_file(fx.project_dir / "images/d.png", "not decoded by the doctor");
        fx.write_lock(std::string(kHealthyLockEntries) + ",\n    " + std::string(kDuplicateOfA) +
                      ",\n    " + std::string(kNewGlyph));
        build->release();
      },
      waits));
  Result<DoctorReport> report = fx.run(true);
  ASSERT_OK(report);
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(lines_with_code(*report, "glyph_lock_repaired"),
            std::vector<std::string>{"glyph_lock_repaired Warning/Repaired: repaired " +
                                     fx.lock.string()});
  EXPECT_EQ(
      lock_sources(fx.lock),
      (std::vector<std::string>{"a.png", "sub/c.png", "logo.png#compose:1x2:0:0",
                                "logo.png#compose:1x2:0:1", "a.png#retired:0F0009", "d.png"}));
  EXPECT_FALSE(fs::exists(fx.build_lock));
}

// A build that the repair waits for may grow the project's range and assign a
// code point in the part it added: the repair judges the entries it would drop
// against the registry as it is once it has the build lock, so it keeps that
// assignment, which the registry read at the doctor's start would refuse.
TEST(DoctorBuildLock, ARepairKeepsACodePointInARangeABuildGrewMeanwhile) {
  DoctorFixture fx;
  fx.write_lock(std::string(kHealthyLockEntries) + ",\n    " + std::string(kDuplicateOfA));
  Result<LockFileGuard> build = acquire_lock_file(fx.build_lock, "build");
  ASSERT_OK(build);

  int waits = 0;
  ScopedClock scoped(clock_acting_at_first_pause(
      [&] {
        fx.write_registry(
            R"j({ "project_id": "demo-id", "range_start": "U+F0000", "range_end": "U+F001F" })j");
        write_file(fx.project_dir / "images/d.png", "not decoded by the doctor");
        fx.write_lock(std::string(kHealthyLockEntries) + ",\n    " + std::string(kDuplicateOfA) +
                      ",\n    " +
                      R"j({ "source_file": "d.png", "codepoint": "U+F0010", "image_fingerprint": "fnv1a64:0000000000000005", "active": true })j");
        build->release();
      },
      waits));
  Result<DoctorReport> report = fx.run(true);
  ASSERT_OK(report);
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(lines_with_code(*report, "glyph_lock_repaired"),
            std::vector<std::string>{"glyph_lock_repaired Warning/Repaired: repaired " +
                                     fx.lock.string()});
  EXPECT_EQ(
      lock_sources(fx.lock),
      (std::vector<std::string>{"a.png", "sub/c.png", "logo.png#compose:1x2:0:0",
                                "logo.png#compose:1x2:0:1", "a.png#retired:0F0009", "d.png"}));
}

// A build that holds its lock past the wait: the glyph lock is not saved.
TEST(DoctorBuildLock, ARepairThatOutwaitsABuildLeavesTheGlyphLock) {
  DoctorFixture fx;
  fx.write_lock(std::string(kHealthyLockEntries) + ",\n    " + std::string(kDuplicateOfA));
  const std::string damaged = read_file(fx.lock);
  Result<LockFileGuard> build = acquire_lock_file(fx.build_lock, "build");
  ASSERT_OK(build);
  InstantWaitClock instant;
  ScopedClock scoped(instant.make());
  Result<DoctorReport> report = fx.run(true);
  ASSERT_OK(report);
  EXPECT_EQ(lines_with_code(*report, "glyph_lock_repair_failed"),
            std::vector<std::string>{
                "glyph_lock_repair_failed Error/Issue: failed to save repaired lock to " +
                fx.lock.string()});
  EXPECT_EQ(read_file(fx.lock), damaged);
  EXPECT_TRUE(fs::exists(fx.build_lock));
}

}  // namespace
}  // namespace tallowick::testing
