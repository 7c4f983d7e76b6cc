// Without kernel locks: an import stopped (Ctrl-Z) right after it wrote its
// new manifest under a temporary name, for long enough that its lock files
// are stale while that temporary is not yet (its locks were made or renewed
// before it), is overtaken by a second import, which takes back the first
// one's picture and records its own. Let go, the first import writes nothing
// more: the manifest stays the second import's, and the first fails.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/png_test_files.h"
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
using testing::run_tallowick;

bool has_entry_ending(const fs::path& folder, const std::string& ending) {
  for (const std::string& name : testing::entry_names(folder)) {
    if (name.ends_with(ending)) return true;
  }
  return false;
}

TEST(OvertakenManifestSave, TheImportPausedBeforeItsManifestTakesItsNameWritesNothing) {
  testing::HermeticHome home;
  ASSERT_EQ(run_tallowick({"new-project", "alpha"}).status, 0);
  const fs::path project = fs::canonical(home.work() / "alpha");
  testing::write_file(home.root() / "first.png", testing::small_picture_png(1));
  testing::write_file(home.root() / "second.png", testing::small_picture_png(2));

  testing::StoppableRun first(
      {"use-project", "alpha", "create", "glyph", "--input", (home.root() / "first.png").string()},
      KernelLocks::Refused);
  ASSERT_TRUE(first.started());
  // Its picture is placed and recorded for a take-back, and the new manifest
  // is written whole under its temporary name.
  do {
    ASSERT_TRUE(first.stop_at(project, DN_CREATE));
  } while (!(has_entry_ending(project, ".placed") && has_entry_ending(project, ".tmp")));
  const auto now = fs::file_time_type::clock::now();
  for (const std::string& name : testing::entry_names(project)) {
    if (!name.starts_with(".tallowick-")) continue;
    testing::set_file_times(project / name, name.ends_with(".tmp") ? now - 100s : now - 125s);
  }

  const Ran second = testing::run_tallowick_in_child(
      {"use-project", "alpha", "create", "glyph", "--input", (home.root() / "second.png").string()},
      KernelLocks::Refused);
  ASSERT_EQ(second.status, 0) << second.err;
  const std::string manifest = testing::read_file(project / "tallowick.toml");
  ASSERT_NE(manifest.find("\"second.png\""), std::string::npos) << manifest;

  const Ran resumed = first.resume();
  EXPECT_EQ(resumed.status, 1) << resumed.out;
  EXPECT_EQ(testing::read_file(project / "tallowick.toml"), manifest);
  EXPECT_EQ(testing::entry_names(project / "images"), std::vector<std::string>{"second.png"});
}

// The same for the machine's code-point registry: a build stopped right after
// it wrote the registry with its project's range under a temporary name, its
// registry lock stale by then, is overtaken by the build of another project,
// which reserves a range and records it. Let go, the first build writes
// nothing more: the other project's range stays recorded.
TEST(OvertakenRegistrySave, TheBuildPausedBeforeTheRegistryTakesItsNameWritesNothing) {
  testing::HermeticHome home;
  ASSERT_EQ(run_tallowick({"new-project", "alpha"}).status, 0);
  ASSERT_EQ(run_tallowick({"new-project", "beta"}).status, 0);
  ASSERT_EQ(run_tallowick({"new-project", "gamma"}).status, 0);
  testing::write_file(home.work() / "alpha" / "images" / "a.png", testing::small_picture_png(1));
  testing::write_file(home.work() / "beta" / "images" / "b.png", testing::small_picture_png(2));
  testing::write_file(home.work() / "gamma" / "images" / "c.png", testing::small_picture_png(3));
  // A first project's build makes the registry.
  ASSERT_EQ(run_tallowick({"use-project", "gamma", "build"}).status, 0);
  const fs::path managed = home.managed_dir();

  testing::StoppableRun first({"use-project", "alpha", "build"}, KernelLocks::Refused);
  ASSERT_TRUE(first.started());
  // The registry with its new range is written whole under a temporary name.
  const auto registry_written = [&] {
    for (const std::string& name : testing::entry_names(managed)) {
      if (name.ends_with(".tmp") &&
          testing::read_file(managed / name).find("\"assignments\"") != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  do {
    ASSERT_TRUE(first.stop_at(managed, DN_CREATE));
  } while (!registry_written());
  const auto now = fs::file_time_type::clock::now();
  testing::set_file_times(managed / ".unicode-registry.lock", now - 125s);
  for (const std::string& name : testing::entry_names(managed)) {
    if (name.ends_with(".tmp")) testing::set_file_times(managed / name, now - 100s);
  }

  const Ran second =
      testing::run_tallowick_in_child({"use-project", "beta", "build"}, KernelLocks::Refused);
  ASSERT_EQ(second.status, 0) << second.err;
  const std::string registry = testing::read_file(managed / ".unicode-registry.json");

  const Ran resumed = first.resume();
  EXPECT_EQ(resumed.status, 1) << resumed.out;
  EXPECT_EQ(testing::read_file(managed / ".unicode-registry.json"), registry);
}

}  // namespace
}  // namespace tallowick
