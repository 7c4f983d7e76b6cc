// End to end on the real fontconfig: an installed font reaches fc-list and wins
// fc-match for a private-use character; after the uninstall both forget it.
// fc-cache takes about 2 s per run, so this stays a single test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "font_build/truetype_writer.h"
#include "install/font_install.h"
#include "install/font_registration.h"
#include "install/font_uninstall.h"
#include "platform/process.h"
#include "support/install_fixtures.h"
#include "support/result_matchers.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {
namespace fs = std::filesystem;

std::string run(const std::vector<std::string>& argv) {
  auto output = run_process(argv);
  if (!output || !output->success()) return "<failed>";
  return output->stdout_text;
}

TEST(FontconfigForReal, InstallAndUninstallReachFontconfig) {
  testing::HermeticHome home;
  const std::string family = "Tallowick Probe Glyphs";
  testing::InstallProject demo(home.work() / "probe", "Probe");
  // A font as the build writes it: one filled glyph at U+F0000.
  FontGlyph glyph{"g0", 0xF0000, GlyphBitmap{std::vector<uint8_t>(16 * 16, 1), 16, 16}};
  GlyphEdgeBleed bleed;
  auto bytes = encode_ttf(family, "pid", 16, std::span(&glyph, 1), std::span(&bleed, 1));
  ASSERT_OK(bytes);
  testing::write_file(demo.ttf, std::string(bytes->begin(), bytes->end()));

  auto installed = install_font(demo.manifest, "probe-Probe", "pid", demo.ttf, 2);
  ASSERT_OK(installed);
  EXPECT_EQ(installed->platform, Platform::Linux);
  EXPECT_EQ(installed->installed_ttf, home.user_fonts() / "tallowick/probe_probe.ttf");

  EXPECT_NE(run({"fc-list", ":", "family"}).find(family), std::string::npos);
  EXPECT_EQ(run({"fc-match", "-f", "%{family}", "monospace:charset=f0000"}), family);
  EXPECT_EQ(run({"fc-match", "-f", "%{family}", "tallowick"}), family);

  ASSERT_TRUE(uninstall_font({"probe-Probe"}));
  EXPECT_EQ(run({"fc-list", ":", "family"}).find(family), std::string::npos);
  EXPECT_NE(run({"fc-match", "-f", "%{family}", "monospace:charset=f0000"}), family);
  EXPECT_FALSE(fs::exists(home.home() / ".config/fontconfig/conf.d/99-tallowick.conf"));
}

}  // namespace
}  // namespace tallowick
