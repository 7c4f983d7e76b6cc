// Installs and uninstalls change the managed directory under the install lock:
// an install copies its font before it records it, an uninstall removes a font
// before its record. A repair waits for that lock, as installs do, before it
// removes what looks orphaned, and judges the files again once it holds it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "doctor_fixture.h"
#include "install/install_paths.h"
#include "platform/clock.h"
#include "platform/lock_file.h"
#include "support/result_matchers.h"

namespace tallowick::testing {
namespace {

namespace fs = std::filesystem;

TEST(DoctorInstallLock, RepairWaitsForWorkHalfDoneUnderTheInstallLock) {
  struct Case {
    const char* name;
    // The state the work has left when the doctor looks, and the rest of it.
    std::function<void(const DoctorFixture&)> half_done;
    std::function<void(const DoctorFixture&)> finish;
    // The managed directory afterwards.
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"an install between copying its font and recording it",
       [](const DoctorFixture& fx) { write_file(fx.managed / "p1.ttf", "ttf bytes of p1"); },
       [](const DoctorFixture& fx) {
         fx.write_metadata("p1", (fx.managed / "p1.ttf").string(), "P1");
       },
       {".tallowick-install-demo.json", ".tallowick-install-p1.json", ".unicode-registry.json",
        "demo.ttf", "p1.ttf"}},
      {"an uninstall between removing its font and its record",
       [](const DoctorFixture& fx) { fs::remove(fx.managed / "demo.ttf"); },
       [](const DoctorFixture& fx) { fs::remove(fx.managed / ".tallowick-install-demo.json"); },
       {".unicode-registry.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DoctorFixture fx;
    const std::vector<std::string> healthy = finding_lines(*fx.run(false));
    Result<LockFileGuard> work = acquire_lock_file(install_lock_path(fx.fonts), kInstallLockLabel);
    ASSERT_OK(work);
    c.half_done(fx);

    int waits = 0;
    // The doctor waits for the install lock: the work ends and lets it go.
    ScopedClock scoped(clock_acting_at_first_pause(
        [&] {
          c.finish(fx);
          work->release();
        },
        waits));
    Result<DoctorReport> report = fx.run(true);
    ASSERT_OK(report);
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(finding_lines(*report), healthy);
    EXPECT_EQ(report->repaired, 0u);
    EXPECT_EQ(entry_names(fx.managed), c.files);
    EXPECT_EQ(entry_names(fx.fonts), std::vector<std::string>{"tallowick"});
  }
}

}  // namespace
}  // namespace tallowick::testing
