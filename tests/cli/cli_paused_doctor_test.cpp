// `doctor --repair` stopped (Ctrl-Z, a debugger) while it holds the lock it
// repairs under, where the file system takes no kernel lock: stopped longer
// than a lock may age, its lock is taken over by a build or an install, and
// when it goes on it must neither write back what it read before nor remove
// what the other command made since.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "font_build/build_lock.h"
#include "font_build/glyph_lock.h"
#include "install/install_metadata.h"
#include "install/install_paths.h"
#include "project/manifest.h"
#include "support/fake_programs.h"
#include "support/font_build_fixtures.h"
#include "support/row_names.h"
#include "support/run_tallowick.h"
#include "support/stoppable_run.h"
#include "support/temp_home.h"
#include "support/without_kernel_locks.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::KernelLocks;
using testing::Ran;
using testing::read_file;
using testing::run_tallowick;

// The doctor's repair of a glyph lock, stopped where it holds the build lock
// and has read the registry and the glyph lock it rewrites: a build that adds
// a picture takes the lock over and completes. Let go, the doctor leaves the
// glyph lock as the build wrote it, reports the repair it could not make, and
// goes on.
TEST(CliPausedHolders, WithoutKernelLocksTheDoctorPausedInAGlyphLockRepairLeavesTheBuildsLock) {
  testing::HermeticHome home;
  ASSERT_EQ(run_tallowick({"new-project", "p1"}).status, 0);
  const fs::path p1 = home.work() / "p1";
  testing::write_picture_png(p1 / "images" / "a.png", {"#."}, 1);
  testing::write_picture_png(p1 / "images" / "c.png", {"##"}, 1);
  ASSERT_EQ(run_tallowick({"use-project", "p1", "build"}).status, 0);
  const fs::path registry = unicode_registry_path(home.managed_dir());
  const auto assigned = nlohmann::json::parse(read_file(registry))["assignments"][0];
  // The doctor drops the entry of a picture that is gone.
  fs::remove(p1 / "images" / "c.png");
  const fs::path glyph_lock = p1 / kGlyphLockFileName;
  const fs::path build_lock = p1 / kBuildLockFileName;

  testing::StoppableRun doctor({"doctor", "--repair", "--json", "--manifest", "p1/tallowick.toml"},
                               KernelLocks::Refused);
  ASSERT_TRUE(doctor.started());
  // The registry lock let go, then the glyph lock read under the build lock.
  ASSERT_TRUE(doctor.stop_at(home.managed_dir(), DN_DELETE));
  ASSERT_TRUE(doctor.stop_at(p1, DN_ACCESS));
  ASSERT_TRUE(fs::exists(build_lock));
  testing::write_picture_png(p1 / "images" / "b.png", {".#"}, 1);
  testing::set_file_times(build_lock, fs::file_time_type::clock::now() - 121s);
  const Ran build =
      testing::run_tallowick_in_child({"use-project", "p1", "build"}, KernelLocks::Refused);
  ASSERT_EQ(build.status, 0) << build.out << build.err;
  const std::string built = read_file(glyph_lock);
  ASSERT_NE(built.find("b.png"), std::string::npos) << built;

  const Ran ran = doctor.resume();
  EXPECT_EQ(ran.status, 0) << ran.err;
  const auto finding = [](const char* code, const char* severity, const char* status,
                          const std::string& message) {
    return std::string(R"({"code":")") + code + R"(","severity":")" + severity + R"(","status":")" +
           status + R"(","message":")" + message + R"("})";
  };
  EXPECT_EQ(
      ran.out,
      R"({"ok":true,"command":"doctor","version":"0.1.5","data":{"manifest":"p1/tallowick.toml",)"
      R"("project_id":")" +
          assigned["project_id"].get<std::string>() + R"(","install_dir":")" +
          home.managed_dir().string() + R"(","registry_path":")" + registry.string() +
          R"(","repair":true,"healthy":false,"warnings":1,"errors":1,"repaired":0,"findings":[)" +
          finding("registry_readable", "info", "ok",
                  "Unicode registry is readable with 1 assignment(s)") +
          "," +
          finding("install_metadata_consistent", "info", "ok",
                  "install metadata references existing TTF files") +
          "," +
          finding("installed_ttfs_tracked", "info", "ok",
                  "all installed TTF files are tracked by metadata") +
          "," +
          finding("project_sources_visible", "info", "ok",
                  "project has 1 source image(s) in p1/images") +
          "," +
          finding("glyph_lock_missing_source", "warning", "issue",
                  "source_file c.png is missing from p1/images") +
          "," +
          finding("glyph_lock_repair_failed", "error", "issue",
                  "failed to save repaired lock to p1/tallowick.lock") +
          "," +
          finding("registry_project_range_ok", "info", "ok",
                  "project owns Unicode range " + assigned["range_start"].get<std::string>() +
                      ".." + assigned["range_end"].get<std::string>()) +
          R"(]},"error":null})"
          "\n");
  EXPECT_EQ(read_file(glyph_lock), built);
}

// Which orphans the doctor removes.
struct Orphans {
  std::string name;
  bool fonts_gone;     // else the records are gone, and the fonts are the orphans
  std::string failed;  // the run's error, before the path of the orphan left
};

class WithoutKernelLocksTheDoctorPausedAmongItsRemovals : public ::testing::TestWithParam<Orphans> {
};

// The doctor's removals of orphan install files, stopped where it holds the
// install lock and has removed the first of two orphans: an install of the
// project whose orphan remains takes the lock over, and records its font (or
// copies it again). Let go, the doctor removes nothing more and the run ends
// naming the file it left; that font and its record stay together.
TEST_P(WithoutKernelLocksTheDoctorPausedAmongItsRemovals, RemovesNothingMore) {
  const Orphans& c = GetParam();
  testing::HermeticHome home;
  testing::FakePrograms fakes;
  fakes.add("fc-cache");
  struct Installed {
    std::string project;
    fs::path font;
    fs::path record;
  };
  std::vector<Installed> installs;
  for (const char* name : {"p1", "p2"}) {
    ASSERT_EQ(run_tallowick({"new-project", name}).status, 0);
    testing::write_picture_png(home.work() / name / "images" / "a.png", {"#."}, 1);
    const Ran ran = run_tallowick({"use-project", name, "install-font", "--json"});
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
    const auto data = nlohmann::json::parse(ran.out)["data"];
    const std::string id =
        load_manifest(home.work() / name / "tallowick.toml").value().project_id.value();
    installs.push_back({name, data["installed_ttf"].get<std::string>(),
                        install_metadata_path(home.managed_dir(), id,
                                              data["build"]["font_name"].get<std::string>())});
    ASSERT_TRUE(fs::exists(installs.back().font) && fs::exists(installs.back().record));
  }
  const auto orphan = [&](const Installed& i) { return c.fonts_gone ? i.record : i.font; };
  for (const Installed& i : installs) fs::remove(c.fonts_gone ? i.font : i.record);

  testing::StoppableRun doctor({"doctor", "--repair"}, KernelLocks::Refused);
  ASSERT_TRUE(doctor.started());
  // The first orphan removed, under the install lock.
  ASSERT_TRUE(doctor.stop_at(home.managed_dir(), DN_DELETE));
  const fs::path install_lock = install_lock_path(home.user_fonts());
  ASSERT_TRUE(fs::exists(install_lock));
  std::vector<Installed> left;
  for (const Installed& i : installs) {
    if (fs::exists(orphan(i))) left.push_back(i);
  }
  ASSERT_EQ(left.size(), 1u);
  testing::set_file_times(install_lock, fs::file_time_type::clock::now() - 121s);
  const Ran install = testing::run_tallowick_in_child(
      {"use-project", left[0].project, "install-font"}, KernelLocks::Refused);
  ASSERT_EQ(install.status, 0) << install.out << install.err;

  const Ran ran = doctor.resume();
  EXPECT_EQ(ran.status, 1) << ran.out;
  EXPECT_EQ(ran.err, c.failed + orphan(left[0]).string() + ": " +
                         testing::taken_over_text(kInstallLockLabel, install_lock) + "\n");
  EXPECT_TRUE(fs::exists(left[0].font));
  EXPECT_TRUE(fs::exists(left[0].record));
}

INSTANTIATE_TEST_SUITE_P(CliPausedHolders, WithoutKernelLocksTheDoctorPausedAmongItsRemovals,
                         ::testing::Values(Orphans{"orphan fonts: an install records one again",
                                                   false, "failed to remove orphan TTF "},
                                           Orphans{
                                               "orphan records: an install copies one's font again",
                                               true, "failed to remove orphan metadata "}),
                         [](const ::testing::TestParamInfo<Orphans>& row) {
                           const std::string& name = row.param.name;
                           return testing::row_name_of(name.substr(0, name.find(':')));
                         });

}  // namespace
}  // namespace tallowick
