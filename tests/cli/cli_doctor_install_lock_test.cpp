// `tallowick doctor --repair` run while an install is between copying its font
// into the managed directory and recording it. The install is the program's
// own, run in this process and caught at a known point: the registration of
// the copied font, which the Windows branch makes before the record is written
// (its font-resource call is replaceable). The repair must not remove the font,
// and the install's report must be true.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "install/font_install.h"
#include "install/install_metadata.h"
#include "install/install_paths.h"
#include "platform/windows_fonts.h"
#include "project/project.h"
#include "support/eventually.h"
#include "support/fake_programs.h"
#include "support/font_build_fixtures.h"
#include "support/result_matchers.h"
#include "support/run_tallowick.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::run_tallowick;

TEST(CliDoctorInstallLock, RepairLeavesTheFontOfAnInstallInProgress) {
  testing::HermeticHome home;
  testing::FakePrograms fakes;
  fakes.add("reg.exe");
  fakes.add("powershell");
  ASSERT_EQ(run_tallowick({"new-project", "p1"}).status, 0);
  const fs::path manifest = home.work() / "p1" / "tallowick.toml";
  testing::write_picture_png(home.work() / "p1" / "images" / "dot.png", {"#"}, 1);
  const testing::Ran built = run_tallowick({"use-project", "p1", "build", "--json"});
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  const fs::path built_ttf = json::parse(built.out)["data"]["ttf"].get<std::string>();
  Result<ProjectConfig> project = load_project(manifest);
  ASSERT_OK(project);

  // The install stops at the registration of its copied font until let go.
  std::atomic<bool> registering = false;
  std::promise<void> let_go;
  const std::shared_future<void> go = let_go.get_future().share();
  ScopedFontResourceCalls held({[&](const fs::path&) {
                                  registering = true;
                                  go.wait();
                                  return 1;
                                },
                                {}});
  std::atomic<bool> install_ended = false;
  std::optional<Result<FontInstallResult>> installed;
  std::jthread install([&] {
    installed = install_font(manifest, project->font_name, project->project_id, built_ttf, 1,
                             Platform::Windows);
    install_ended = true;
  });
  struct LetGo {
    std::promise<void>& promise;
    bool done = false;
    void operator()() {
      if (!std::exchange(done, true)) promise.set_value();
    }
    ~LetGo() { (*this)(); }
  } release{let_go};
  ASSERT_TRUE(testing::eventually([&] { return registering || install_ended; }));
  ASSERT_TRUE(registering) << "the install ended before it registered its font";

  // The repair waits for the install lock as installs do, and gives up as they
  // do while the install holds it.
  const testing::Ran repair = run_tallowick({"doctor", "--repair"});
  EXPECT_EQ(repair.status, 1) << repair.out;
  EXPECT_EQ(repair.err, "timed out waiting for font install metadata lock: " +
                            install_lock_path(home.user_fonts()).string() + "\n");

  release();
  install.join();
  ASSERT_TRUE(installed);
  ASSERT_OK(*installed);
  const fs::path font = (*installed)->installed_ttf;
  ASSERT_TRUE(fs::exists(font)) << "the install reports a font that is not there";
  EXPECT_EQ(testing::read_file(font), testing::read_file(built_ttf));
  Result<InstalledFontMetadata> record = deserialize_installed_font_metadata(testing::read_file(
      install_metadata_path(home.managed_dir(), project->project_id, project->font_name)));
  ASSERT_OK(record);
  EXPECT_EQ(fs::path(record->installed_ttf), font);

  // Once the install has ended, the repair finds nothing to mend.
  const testing::Ran again = run_tallowick({"doctor", "--repair", "--json"});
  ASSERT_EQ(again.status, 0) << again.err;
  const json report = json::parse(again.out)["data"];
  EXPECT_EQ(report["healthy"], true) << again.out;
  EXPECT_EQ(report["repaired"], 0) << again.out;
  EXPECT_TRUE(fs::exists(font));
}

}  // namespace
}  // namespace tallowick
