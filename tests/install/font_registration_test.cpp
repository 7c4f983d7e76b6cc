/*
 * Checks the steps that make an installed font known to the system: registering it, refreshing the
 * font cache and writing the fontconfig file. The platform is passed as an argument, so the
 * branches for Linux, macOS and Windows all run on one machine, with fake programs recording their
 * calls. The fontconfig tests put metadata records into the managed directory, from which the
 * family names are collected, rendered as XML and written. If no usable family is left, the file
 * is removed instead.
 */
#include "install/font_registration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/install_metadata.h"
#include "support/fake_programs.h"
#include "support/install_test_fonts.h"
#include "support/result_matchers.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {
namespace fs = std::filesystem;
using testing::FakePrograms;

using Calls = std::vector<std::vector<std::string>>;

TEST(FontRegistration, PlatformSwitch) {
  testing::HermeticHome home;
  FakePrograms fakes(FakePrograms::PathMode::Replace);
  fakes.add("reg.exe");
  // The font file is not created, so the success on Linux shows that registering and unregistering
  // there do not depend on it.
  fs::path font = home.work() / "absent.ttf";

  EXPECT_TRUE(register_font(font, Platform::Linux));
  EXPECT_TRUE(unregister_font(font, Platform::Linux));
  auto reg = register_font(font, Platform::MacOs);
  ASSERT_FALSE(reg);
  EXPECT_EQ(reg.error().chain(),
            std::vector<std::string>{"CoreText font registration is only available on macOS"});
  auto unreg = unregister_font(font, Platform::MacOs);
  ASSERT_FALSE(unreg);
  EXPECT_EQ(unreg.error().chain(),
            std::vector<std::string>{"CoreText font unregistration is only available on macOS"});
  // The fake exists so that a wrong call to it would be recorded instead of going unnoticed.
  EXPECT_TRUE(fakes.calls("reg.exe").empty());
}

TEST(FontRegistration, CacheRefreshRunsThePlatformsProgram) {
  testing::HermeticHome home;
  FakePrograms fakes(FakePrograms::PathMode::Replace);
  fakes.add("fc-cache");
  fakes.add("powershell");

  // On macOS the refresh succeeds without running either program. It comes first, while both call
  // lists are still empty.
  ASSERT_TRUE(refresh_font_cache(home.user_fonts(), Platform::MacOs));
  EXPECT_TRUE(fakes.calls("fc-cache").empty());
  EXPECT_TRUE(fakes.calls("powershell").empty());

  ASSERT_TRUE(refresh_font_cache(home.user_fonts(), Platform::Linux));
  EXPECT_EQ(fakes.calls("fc-cache"), (Calls{{"-f", home.user_fonts().string()}}));

  ASSERT_TRUE(refresh_font_cache(home.user_fonts(), Platform::Windows));
  // The text is compared as a whole, since PowerShell gets it as a single argument. The values at
  // its end follow the order of the declared parameters: 3000 is uTimeout, in milliseconds, which
  // keeps a window that does not answer from holding up the install for ever.
  const std::string script =
      "$sig='[DllImport(\"user32.dll\", SetLastError=true)] public static extern IntPtr "
      "SendMessageTimeout(IntPtr hWnd, uint Msg, UIntPtr wParam, string lParam, uint fuFlags, "
      "uint uTimeout, out UIntPtr lpdwResult);'; $type = Add-Type -MemberDefinition $sig -Name "
      "User32SendMessageTimeout -Namespace Tallowick -PassThru; $result=[UIntPtr]::Zero; "
      "[void]$type::SendMessageTimeout([IntPtr]0xffff, 0x001D, [UIntPtr]::Zero, $null, 2, 3000, "
      "[ref]$result)";
  // The length catches a space lost or doubled where the pieces of the literal join.
  EXPECT_EQ(script.size(), 438u);
  EXPECT_EQ(fakes.calls("powershell"), (Calls{{"-NoProfile", "-Command", script}}));
}

TEST(FontRegistration, CacheRefreshFailuresAreWorded) {
  testing::HermeticHome home;
  // No fake is added yet and the search path is replaced, so fc-cache cannot be found even on a
  // machine that has it.
  FakePrograms fakes(FakePrograms::PathMode::Replace);
  {
    SCOPED_TRACE("program missing");
    auto result = refresh_font_cache(home.user_fonts(), Platform::Linux);
    ASSERT_FALSE(result);
    // The second entry is the cause from starting the program. Its text is not compared, just its
    // presence.
    ASSERT_EQ(result.error().chain().size(), 2u);
    EXPECT_EQ(result.error().message(), "failed to run Linux font cache refresh (`fc-cache -f`)");
  }
  {
    SCOPED_TRACE("broadcast exits non-zero");
    // printf adds no line break, so the message ends right after "boom". The empty standard output
    // still gets its heading.
    fakes.add("powershell", "printf 'boom' >&2; exit 1");
    auto result = refresh_font_cache(home.user_fonts(), Platform::Windows);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().chain(),
              std::vector<std::string>{"Windows font change broadcast via PowerShell failed with "
                                       "status exit code: 1\nstdout:\n\nstderr:\nboom"});
  }
}

TEST(FontRegistration, EscapeXmlText) {
  // Each character is escaped once. Replacing '&' after '<' would turn "&lt;" into "&amp;lt;".
  EXPECT_EQ(escape_xml_text("A&B<1>"), "A&amp;B&lt;1&gt;");
  // Escaping lets the control character 0x01 through unchanged. Keeping such names out of the XML
  // is the task of is_xml_1_0_text.
  EXPECT_EQ(escape_xml_text("\"q\" 'a'\t\x01"), "&quot;q&quot; &apos;a&apos;\t\x01");
  EXPECT_TRUE(is_xml_1_0_text("Icons \xE2\x9C\x93\t"));
  // XML 1.0 allows tab, line feed and carriage return but no other character below 0x20, not even
  // in escaped form. The last case below fails because 0xFF cannot occur in UTF-8.
  EXPECT_FALSE(is_xml_1_0_text("bell\x07"));
  EXPECT_FALSE(is_xml_1_0_text("\xEF\xBF\xBE"));  // U+FFFE
  EXPECT_FALSE(is_xml_1_0_text("\xFF"));
}

// Writes one metadata record into the managed directory.
void write_record(const fs::path& managed, const std::string& file, const std::string& font_name,
                  const std::string& ttf) {
  // The font file need not exist, and the caller picks the record's file name because that name
  // decides whether the record is collected.
  InstalledFontMetadata m{.manifest_path = "/p/tallowick.toml",
                          .font_name = font_name,
                          .installed_ttf = ttf,
                          .version = "0.1.5",
                          .project_id = "id",
                          .install_key = "key",
                          .animation_snapshots = {}};
  fs::create_directories(managed);
  testing::write_file(managed / file, serialize_installed_font_metadata(m).value());
}

TEST(Fontconfig, RendersBothAliases) {
  // Both aliases list the same families in the order given, and fontconfig prefers earlier
  // entries, so the order of the input matters.
  EXPECT_EQ(render_fontconfig_conf({"demo-Icons", "A&B<1>"}),
            "<?xml version=\"1.0\"?>\n"
            "<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
            "<fontconfig>\n"
            "  <alias binding=\"same\">\n"
            "    <family>Tallowick</family>\n"
            "    <prefer>\n"
            "      <family>demo-Icons</family>\n"
            "      <family>A&amp;B&lt;1&gt;</family>\n"
            "    </prefer>\n"
            "  </alias>\n"
            "  <alias binding=\"same\">\n"
            "    <family>tallowick</family>\n"
            "    <prefer>\n"
            "      <family>demo-Icons</family>\n"
            "      <family>A&amp;B&lt;1&gt;</family>\n"
            "    </prefer>\n"
            "  </alias>\n"
            "</fontconfig>\n");
}

TEST(Fontconfig, FamiliesComeFromTheFontFilesAndMetadata) {
  testing::HermeticHome home;
  fs::path managed = home.managed_dir();
  fs::create_directories(managed);
  // This is the one font file that exists here. Its stored name "Stored" wins over "Meta name" in
  // its record, while the records of absent files fall back to their font_name.
  fs::path inside = testing::write_test_ttf(managed / "b.ttf", testing::font_with_family("Stored"));
  // Ordered by installed_ttf; one family through two files is listed twice.
  write_record(managed, ".tallowick-install-1.json", "Ignored", (managed / "a.ttf").string());
  write_record(managed, ".tallowick-install-2.json", "Dup", (managed / "c.ttf").string());
  write_record(managed, ".tallowick-install-3.json", "Dup", (managed / "d.ttf").string());
  write_record(managed, ".tallowick-install-4.json", "Meta name", inside.string());
  write_record(managed, ".tallowick-install-5.json", "   ", (managed / "e.ttf").string());
  write_record(managed, ".tallowick-install-6.json", "Bad\x01name", (managed / "f.ttf").string());
  testing::write_file(managed / ".tallowick-install-7.json", "{broken");
  write_record(managed, "not-metadata.json", "Nope", (managed / "g.ttf").string());

  auto families = collect_fontconfig_families(managed);
  ASSERT_OK(families);
  // By path, a.ttf gives "Ignored", b.ttf "Stored", and c.ttf and d.ttf "Dup" each, although the
  // record for b.ttf has the highest number of the four. The blank name, the name with a control
  // character, the broken record and the file without a metadata name are dropped without an
  // error.
  EXPECT_EQ(*families, (std::vector<std::string>{"Ignored", "Stored", "Dup", "Dup"}));
}

TEST(Fontconfig, WritesAndRemovesTheFile) {
  testing::HermeticHome home;
  fs::path conf = home.home() / ".config/fontconfig/conf.d/99-tallowick.conf";
  fs::path managed = home.managed_dir();
  ASSERT_EQ(fontconfig_conf_path().value(), conf);

  // Not Linux: nothing happens.
  write_record(managed, ".tallowick-install-a.json", "Alpha", (managed / "a.ttf").string());
  // There is a usable record, so the missing file is due to the platform alone. The call still
  // reports success.
  ASSERT_TRUE(write_fontconfig_conf(managed, Platform::Windows));
  EXPECT_FALSE(fs::exists(conf));

  ASSERT_TRUE(write_fontconfig_conf(managed, Platform::Linux));
  EXPECT_EQ(testing::read_file(conf), render_fontconfig_conf({"Alpha"}));

  // A blank family was the only one left: the file goes.
  fs::remove(managed / ".tallowick-install-a.json");
  write_record(managed, ".tallowick-install-b.json", " ", (managed / "b.ttf").string());
  ASSERT_TRUE(write_fontconfig_conf(managed, Platform::Linux));
  EXPECT_FALSE(fs::exists(conf));

  // No managed directory: an existing file is removed; a folder there is left alone.
  fs::remove_all(managed);
  // The old file goes whatever it contains; its text is not looked at first.
  testing::write_file(conf, "old");
  ASSERT_TRUE(write_fontconfig_conf(managed, Platform::Linux));
  EXPECT_FALSE(fs::exists(conf));
  fs::create_directories(conf);
  ASSERT_TRUE(write_fontconfig_conf(managed, Platform::Linux));
  EXPECT_TRUE(fs::is_directory(conf));
}

TEST(Fontconfig, ManagedPathThatIsNoFolderCannotBeListed) {
  testing::HermeticHome home;
  fs::path managed = home.managed_dir();
  // A missing managed directory counts as having no fonts, but a plain file in its place is an
  // error, because it cannot be listed.
  testing::write_file(managed, "not a folder");
  auto result = write_fontconfig_conf(managed, Platform::Linux);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "failed to read " + managed.string());
}

TEST(Fontconfig, PathFollowsXdgConfigHomeAndNeedsAHome) {
  testing::HermeticHome home;
  home.set("XDG_CONFIG_HOME", (home.root() / "cfg").string());
  EXPECT_EQ(fontconfig_conf_path().value(),
            home.root() / "cfg/fontconfig/conf.d/99-tallowick.conf");
  // A relative XDG_CONFIG_HOME is ignored, and the path falls back to .config in the home
  // directory.
  home.set("XDG_CONFIG_HOME", "relative");
  EXPECT_EQ(fontconfig_conf_path().value(),
            home.home() / ".config/fontconfig/conf.d/99-tallowick.conf");
  // XDG_CONFIG_HOME is still relative here, so it gives no path either. Both home variables have
  // to be unset, as either could supply the home directory.
  home.set("HOME", std::nullopt);
  home.set("USERPROFILE", std::nullopt);
  auto missing = write_fontconfig_conf(home.managed_dir(), Platform::Linux);
  ASSERT_FALSE(missing);
  EXPECT_EQ(
      missing.error().chain(),
      std::vector<std::string>{"cannot resolve user home directory from HOME or USERPROFILE"});
}

}  // namespace
}  // namespace tallowick
