// A stale lock that a live build, install or reservation takes over between
// the doctor's judgement and its removal stays: the doctor removes only the
// entry it judged stale.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "doctor/doctor_internal.h"
#include "doctor_fixture.h"
#include "platform/lock_file.h"
#include "support/result_matchers.h"

namespace tallowick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The id of a process that has ended and been reaped.
uint64_t gone_process_id() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return static_cast<uint64_t>(child);
}

TEST(DoctorLockTakeover, ALockTakenOverAfterItsJudgementStays) {
  struct Case {
    const char* name;
    fs::path (*lock)(const DoctorFixture&);
    void (*repair)(doctor_detail::DoctorRun&, const DoctorFixture&, const fs::path&,
                   const LockFileGuard::Identity&);
  };
  const auto global = [](doctor_detail::DoctorRun& run, const DoctorFixture&, const fs::path& lock,
                         const LockFileGuard::Identity& judged) {
    EXPECT_OK(doctor_detail::repair_stale_lock(run, lock, judged, lock.parent_path(),
                                               doctor_detail::kGlobalLockTexts));
  };
  const Case cases[] = {
      {"registry lock",
       [](const DoctorFixture& fx) { return fx.managed / ".unicode-registry.lock"; }, global},
      {"install lock", [](const DoctorFixture& fx) { return fx.fonts / ".tallowick-install.lock"; },
       global},
      {"build lock", [](const DoctorFixture& fx) { return fx.build_lock; },
       [](doctor_detail::DoctorRun& run, const DoctorFixture& fx, const fs::path& lock,
          const LockFileGuard::Identity& judged) {
         EXPECT_OK(doctor_detail::repair_stale_lock(run, lock, judged, fx.project_dir,
                                                    doctor_detail::kProjectLockTexts));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DoctorFixture fx;
    doctor_detail::DoctorRun run;
    run.repair = true;
    run.fonts_dir = fx.fonts;
    run.managed_dir = fx.managed;
    const fs::path lock = c.lock(fx);
    // A lock of an older version (no kernel lock) whose owner has ended.
    write_file(lock, lock_file_line(gone_process_id(), 1));
    DoctorFixture::age(lock, 700s);
    const auto judged = judge_stale_lock(lock, doctor_detail::kDoctorLockStaleAfter);
    ASSERT_TRUE(judged);

    // Before the doctor removes it, a live process takes it over.
    ASSERT_TRUE(remove_stale_lock_file(lock));
    Result<std::optional<LockFileGuard>> taken = try_create_lock_file(lock);
    ASSERT_OK(taken);
    ASSERT_TRUE(taken->has_value());
    const std::string live_line = read_file(lock);

    c.repair(run, fx, lock, *judged);
    if (!fs::exists(lock)) {
      ADD_FAILURE() << "the live lock was removed";
      continue;
    }
    EXPECT_EQ(read_file(lock), live_line);
    EXPECT_EQ(lock_file_owner(lock), LockOwner::Alive);
    EXPECT_EQ(run.findings, std::vector<DoctorFinding>{});
    EXPECT_EQ(run.repaired, 0u);
  }
}

}  // namespace
}  // namespace tallowick::testing
