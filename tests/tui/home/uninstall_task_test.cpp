// The uninstall starter over a real installed-font scan.
#include "tui/home/uninstall_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "install/install_metadata.h"
#include "platform/clock.h"
#include "support/cmap_test_fonts.h"
#include "support/eventually.h"
#include "support/result_matchers.h"
#include "support/temp_home.h"
#include "tui/jobs/slots.h"
#include "tui/jobs/workers.h"
#include "tui/model/installed_fonts.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::HermeticHome;
using testing::write_file;

// The install record the program writes, with `ttf` spliced in as raw bytes:
// the writer itself cannot hold a name that is not UTF-8.
std::string record_naming(const std::string& ttf) {
  InstalledFontMetadata metadata;
  metadata.manifest_path = "/nowhere/tallowick.toml";
  metadata.font_name = "Font";
  metadata.installed_ttf = "@TTF@";
  metadata.version = "0.1.5";
  std::string text = serialize_installed_font_metadata(metadata).value();
  text.replace(text.find("@TTF@"), 5, ttf);
  return text;
}

TEST(UninstallFromTheScan, AFontWhoseFileNameIsNotUtf8IsNeverListedSoNeverRemoved) {
  // An install record is JSON, which holds only UTF-8: a record naming a file
  // whose name is not UTF-8 (raw bytes, or a lone surrogate escape) does not
  // read, so the scan passes the font over and no uninstall can reach it. The
  // label "unknown.ttf" for such a name (see the starter's state test) is
  // therefore never shown for a scanned font; the neighbours still are.
  HermeticHome home;
  const fs::path managed = home.managed_dir();
  const std::string font = testing::build_pua_font({0xF0000, 0xF0001});
  const fs::path odd = managed / "b\xff.ttf";
  write_file(odd, font);
  write_file(managed / "ok.ttf", font);
  write_file(managed / ".tallowick-install-a.json", record_naming(odd.string()));
  write_file(managed / ".tallowick-install-b.json",
             record_naming((managed / "b\\udcff.ttf").string()));
  write_file(managed / ".tallowick-install-c.json", record_naming((managed / "ok.ttf").string()));

  TuiApp app;
  app.workspace_root = home.work();
  ASSERT_OK(scan_installed_fonts(app));
  ASSERT_EQ(app.installed_fonts.size(), 1u);
  EXPECT_EQ(app.installed_fonts[0].file_name, "ok.ttf");
  EXPECT_FALSE(app.status.has_value() && app.status->starts_with("font scan warning"));

  // The uninstall of the one listed font targets its own file.
  TuiJobFunctions jobs;
  jobs.uninstall_installed_font = [](const fs::path&,
                                     std::string_view name) -> Result<FontTaskOutcome> {
    return FontTaskOutcome{FontTaskOutcome::Done{"removed " + std::string(name)}};
  };
  ScopedJobFunctions scoped(jobs);
  app.selected_installed_font = 0;
  ASSERT_OK(start_font_uninstall_task(app));
  EXPECT_EQ(app.install_task.target, managed / "ok.ttf");
  testing::eventually([&] {
    poll_task_slots(app, clock().now_monotonic());
    return !app.install_task.busy();
  });
  EXPECT_EQ(app.status, "removed ok.ttf");
  EXPECT_TRUE(fs::exists(odd));
}

}  // namespace
}  // namespace tallowick
