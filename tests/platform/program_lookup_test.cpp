/*
 * Checks program lookup from its parts upwards: the names to try, the splitting of a PATH list,
 * then the searches built on both. The functions ending in With take the platform, the list and a
 * predicate in place of the file system, so Windows rules can be tested on any host, and the
 * recording predicates pin the order of the checks as well as the answer. The find_program family
 * may add extensions under Windows rules, while find_in_path takes a name exactly as given. The
 * tests of find_program and find_in_path use real files and the real PATH, which guard objects set
 * and later restore, so the order in which those are declared matters.
 */
#include "platform/program_lookup.h"

#include <gtest/gtest.h>

#include <set>

#include "support/fake_programs.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::FakePrograms;
using Names = std::vector<std::string>;

TEST(ProgramCandidates, WindowsAndLinuxRules) {
  struct Case {
    std::string program;
    Platform platform;
    // Unset and empty differ: unset falls back to .com, .exe, .bat and .cmd, while an empty string
    // leaves no extension and so no candidate at all.
    std::optional<std::string> pathext;
    // When true, a dot in the name does not count as an extension: "tool.v2" still becomes
    // "tool.v2.exe". When false, a name such as "reg.exe" is taken as it is.
    bool extensions_only;
    Names expected;
  };
  // The list " .EXE ;; .Cmd" is split at the semicolons, trimmed, rid of empty items and put in
  // lower case, which leaves .exe and .cmd in that order. The leading dot of ".hidden" does not
  // start an extension, and Linux ignores the list.
  std::vector<Case> cases = {
      {"ffmpeg", Platform::Linux, std::nullopt, false, {"ffmpeg"}},
      {"reg.exe", Platform::Linux, ".EXE", false, {"reg.exe"}},
      {"ffmpeg",
       Platform::Windows,
       std::nullopt,
       false,
       {"ffmpeg.com", "ffmpeg.exe", "ffmpeg.bat", "ffmpeg.cmd"}},
      {"ffmpeg", Platform::Windows, " .EXE ;; .Cmd", false, {"ffmpeg.exe", "ffmpeg.cmd"}},
      {"ffmpeg", Platform::Windows, "", false, {}},
      {"reg.exe", Platform::Windows, std::nullopt, false, {"reg.exe"}},
      {"winget", Platform::Windows, ".EXE", false, {"winget.exe"}},
      {".hidden", Platform::Windows, ".exe", false, {".hidden.exe"}},
      {"ffmpeg", Platform::Windows, ".exe;.CMD", true, {"ffmpeg.exe", "ffmpeg.cmd"}},
      {"tool.v2", Platform::Windows, ".exe", true, {"tool.v2.exe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.pathext.value_or("<unset>"));
    EXPECT_EQ(program_candidates(c.program, c.platform, c.pathext, c.extensions_only), c.expected);
  }
}

TEST(SplitPathList, PlatformRules) {
  using Paths = std::vector<fs::path>;
  // Empty items are dropped. A shell would read them as the working folder, which this lookup must
  // not search.
  EXPECT_EQ(split_path_list("/a::/b c:", Platform::Linux), (Paths{"/a", "/b c"}));
  EXPECT_EQ(split_path_list("", Platform::Linux), Paths{});
  // Quotes keep a semicolon inside one folder name and are then removed: C:\x;y is a single entry.
  EXPECT_EQ(split_path_list(R"(C:\a;;"C:\x;y";D:\b;)", Platform::Windows),
            (Paths{R"(C:\a)", R"(C:\x;y)", R"(D:\b)"}));
}

TEST(FindProgramWith, WindowsLookupTriesFoldersThenExtensionsInOrder) {
  // The paths mix separators because the folder from the list is joined to the name with the
  // host's slash. The set holds both an .exe and a .cmd in C:\two, so the order of the extensions
  // decides between them.
  std::set<fs::path> files = {R"(C:\two/ffmpeg.cmd)", R"(C:\two/ffmpeg.exe)", R"(C:\one/ffmpeg)",
                              R"(C:\one/reg.exe)"};
  std::vector<fs::path> tried;
  auto usable = [&](const fs::path& p) {
    // Recording before answering keeps the refused paths too, and they are what show the order.
    tried.push_back(p);
    return files.contains(p);
  };
  auto found = find_program_with("ffmpeg", Platform::Windows, R"(C:\one;C:\two)", " .EXE ;; .Cmd",
                                 false, usable);
  EXPECT_EQ(found, fs::path(R"(C:\two/ffmpeg.exe)"));
  // The bare name in C:\one is never tried.
  EXPECT_EQ(tried, (std::vector<fs::path>{R"(C:\one/ffmpeg.exe)", R"(C:\one/ffmpeg.cmd)",
                                          R"(C:\two/ffmpeg.exe)"}));

  // The name already has an extension, so the default list adds nothing to it.
  EXPECT_EQ(
      find_program_with("reg.exe", Platform::Windows, R"(C:\one)", std::nullopt, false, usable),
      fs::path(R"(C:\one/reg.exe)"));
  EXPECT_EQ(
      find_program_with("ffmpeg", Platform::Windows, std::nullopt, std::nullopt, false, usable),
      std::nullopt);
  // A rooted path needs no PATH and comes back unchanged. The predicate accepts everything, so an
  // added extension would show up in the result.
  EXPECT_EQ(find_program_with(R"(C:\one\ffmpeg)", Platform::Windows, std::nullopt, std::nullopt,
                              false, [](const fs::path&) { return true; }),
            fs::path(R"(C:\one\ffmpeg)"));
}

TEST(FindProgramWith, WindowsCandidatesFollowPathext) {
  struct Case {
    std::string name;
    std::string path;
    std::optional<std::string> pathext;
    std::vector<std::string> expected;
  };
  // Folders form the outer loop and extensions the inner one: two folders with four default
  // extensions give eight paths, all of C:\a before C:\b. In the third case ".com" is not applied,
  // since the name brings its own extension.
  std::vector<Case> cases{
      {"ffmpeg",
       "C:\\a;;C:\\b",
       std::nullopt,
       {"C:\\a/ffmpeg.com", "C:\\a/ffmpeg.exe", "C:\\a/ffmpeg.bat", "C:\\a/ffmpeg.cmd",
        "C:\\b/ffmpeg.com", "C:\\b/ffmpeg.exe", "C:\\b/ffmpeg.bat", "C:\\b/ffmpeg.cmd"}},
      {"ffmpeg", "d", " .EXE ;;.Cmd", {"d/ffmpeg.exe", "d/ffmpeg.cmd"}},
      {"ffmpeg.exe", "d", ".com", {"d/ffmpeg.exe"}},
      {".hidden", "d", ".exe", {"d/.hidden.exe"}},
      {"winget", "\"C:\\x;y\";e", ".exe", {"C:\\x;y/winget.exe", "e/winget.exe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " in " + c.path);
    std::vector<std::string> got;
    // Refusing every path forces the search to run to its end, so got holds the complete list of
    // candidates.
    EXPECT_EQ(find_program_with(c.name, Platform::Windows, c.path, c.pathext, false,
                                [&got](const fs::path& p) {
                                  got.push_back(p.string());
                                  return false;
                                }),
              std::nullopt);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(FindProgram, ResolvesAbsoluteFileAndPathEntries) {
  testing::HermeticHome home;
  testing::write_file(home.root() / "bin/ffmpeg", "#!/bin/sh\nexit 0\n");
  // Without an execute bit the file would be passed over, as "plain" is in the next test.
  fs::permissions(home.root() / "bin/ffmpeg", fs::perms(0755));
  home.set("PATH", (home.root() / "bin").string());
  EXPECT_EQ(find_program("ffmpeg"), home.root() / "bin/ffmpeg");
  EXPECT_EQ(find_program((home.root() / "bin/ffmpeg").string()), home.root() / "bin/ffmpeg");
  EXPECT_EQ(find_program("winget"), std::nullopt);
  // With PATH unset there is nothing to search, although the file is still in its folder.
  home.set("PATH", std::nullopt);
  EXPECT_EQ(find_program("ffmpeg"), std::nullopt);
}

TEST(FindProgram, LinuxLooksForExecutableRegularFilesByBareName) {
  testing::TempDir other;
  fs::create_directories(other / "tool");  // a folder of that name is skipped
  FakePrograms fakes(FakePrograms::PathMode::Replace);
  // Holds the folder with the decoy directory, an empty entry and then the fakes. Being declared
  // after the fakes, it is undone first, so they find the PATH they had set.
  testing::ScopedEnv path("PATH", (other / "").string() + "::" + fakes.bin().string());
  fakes.add_non_executable("plain");
  fs::path tool = fakes.add("tool");
  fakes.add("tool.exe");

  EXPECT_EQ(find_program("tool"), tool);
  EXPECT_EQ(find_program("plain"), std::nullopt);
  // On Linux ".exe" is just part of the name, so the file is found only when asked for in full.
  EXPECT_EQ(find_program("tool.exe"), fakes.bin() / "tool.exe");
  EXPECT_EQ(find_program("missing"), std::nullopt);
  // A relative name with a folder in it is not looked up, neither on PATH nor from the working
  // folder.
  EXPECT_EQ(find_program("bin/tool"), std::nullopt);
  EXPECT_EQ(find_program(tool.string()), tool);
  // An absolute path skips the search but not the check for an execute bit.
  EXPECT_EQ(find_program((fakes.bin() / "plain").string()), std::nullopt);
  EXPECT_EQ(find_program(""), std::nullopt);
}

TEST(FindProgram, UnsetPathFindsOnlyAbsolutePaths) {
  FakePrograms fakes;
  fs::path tool = fakes.add("tool");
  // Unset after the fake is made, so the program exists and only its full path can still lead to
  // it.
  testing::ScopedEnv path("PATH", std::nullopt);
  EXPECT_EQ(find_program("tool"), std::nullopt);
  EXPECT_EQ(find_program(tool.string()), tool);
}

}  // namespace
}  // namespace tallowick

namespace tallowick {
namespace {

namespace fs = std::filesystem;

TEST(FindInPathWith, ExactNamesUnderEachPlatformsListRules) {
  struct Case {
    std::string label;
    std::string name;
    Platform platform;
    std::optional<std::string> path;
    // The paths the predicate accepts. Several are bait: without a PATH, "clip.exe" itself is
    // listed, so a check of the bare name would succeed and fail the test.
    std::set<fs::path> files;
    std::optional<fs::path> expected;
    // Every path checked, in order, up to the first hit. An empty list means the name was turned
    // down before any file was looked at.
    std::vector<fs::path> tried;
  };
  // With C:clip.exe the drive has no root, so the name is joined to the folder like any other and
  // gives "C:\one/C:clip.exe". A UNC path counts as rooted and is checked alone, even when that
  // fails and PATH has folders left.
  const std::vector<Case> cases = {
      {"windows: no extension is ever added",
       "powershell",
       Platform::Windows,
       R"(C:\one;C:\two)",
       {R"(C:\one/powershell.exe)", R"(C:\two/powershell)"},
       fs::path(R"(C:\two/powershell)"),
       {R"(C:\one/powershell)", R"(C:\two/powershell)"}},
      {"windows: a name with an extension is taken as it is",
       "clip.exe",
       Platform::Windows,
       R"(C:\one)",
       {R"(C:\one/clip.exe)"},
       fs::path(R"(C:\one/clip.exe)"),
       {R"(C:\one/clip.exe)"}},
      {"windows: quotes group a folder holding ';', empty entries are skipped",
       "pwsh.exe",
       Platform::Windows,
       R"(;"C:\x;y";;D:\z;)",
       {R"(D:\z/pwsh.exe)"},
       fs::path(R"(D:\z/pwsh.exe)"),
       {R"(C:\x;y/pwsh.exe)", R"(D:\z/pwsh.exe)"}},
      {"windows: a drive path names the file itself",
       R"(C:\tools\clip.exe)",
       Platform::Windows,
       std::nullopt,
       {R"(C:\tools\clip.exe)"},
       fs::path(R"(C:\tools\clip.exe)"),
       {R"(C:\tools\clip.exe)"}},
      {"windows: so does a UNC path, and a missing one is not looked up on PATH",
       R"(\\server\share\clip.exe)",
       Platform::Windows,
       R"(C:\one)",
       {},
       std::nullopt,
       {R"(\\server\share\clip.exe)"}},
      {"windows: a drive without a root is a relative name",
       R"(C:clip.exe)",
       Platform::Windows,
       R"(C:\one)",
       {},
       std::nullopt,
       {R"(C:\one/C:clip.exe)"}},
      {"windows: no PATH finds nothing",
       "clip.exe",
       Platform::Windows,
       std::nullopt,
       {R"(clip.exe)"},
       std::nullopt,
       {}},
      {"linux: ':' list, empty entries skipped, bare name",
       "xclip",
       Platform::Linux,
       "::/usr/bin::/bin:",
       {"/bin/xclip", "xclip"},
       fs::path("/bin/xclip"),
       {"/usr/bin/xclip", "/bin/xclip"}},
      {"linux: an absolute name is checked alone",
       "/opt/xsel",
       Platform::Linux,
       "/bin",
       {"/opt/xsel"},
       fs::path("/opt/xsel"),
       {"/opt/xsel"}},
      {"linux: a relative name with a folder is never looked up",
       "bin/xsel",
       Platform::Linux,
       "/usr",
       {"/usr/bin/xsel"},
       std::nullopt,
       {}},
      {"linux: an empty PATH finds nothing",
       "wl-copy",
       Platform::Linux,
       "",
       {"wl-copy"},
       std::nullopt,
       {}},
      {"an empty name finds nothing", "", Platform::Linux, "/bin", {"/bin/"}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<fs::path> tried;
    auto found = find_in_path_with(c.name, c.platform, c.path, [&](const fs::path& p) {
      tried.push_back(p);
      // The answer comes only from the case's set, so files on the host cannot affect it.
      return c.files.contains(p);
    });
    EXPECT_EQ(found, c.expected);
    EXPECT_EQ(tried, c.tried);
  }
}

TEST(FindInPath, WindowsTakesAnyRegularFileAndLinuxAnExecutableOne) {
  // Made before the home, which sets PATH below: gone after it, the fakes put
  // back the PATH the test began with, not theirs.
  FakePrograms fakes(FakePrograms::PathMode::Replace);
  testing::HermeticHome home;
  // A folder bearing a program's name must not be taken, whichever platform's rules apply.
  fs::create_directories(fakes.bin() / "folder.exe");
  // Not executable, so this file tells the platforms apart: it is found under Windows rules and
  // refused under Linux ones.
  fs::path plain = fakes.add_non_executable("clip.exe");
  fs::path script = fakes.add("xclip");
  // The working folder holds programs too: an empty PATH entry must not find them.
  testing::write_file(home.work() / "xsel", "#!/bin/sh\n");
  // Made executable so that nothing but the skipping of empty entries can keep it from being
  // found.
  fs::permissions(home.work() / "xsel", fs::perms(0755));
  // Windows rules ask only for a regular file, so this one needs neither content nor an execute
  // bit.
  testing::write_file(home.work() / "pwsh.exe", "");

  struct Case {
    std::string path;
    std::string name;
    Platform platform;
    std::optional<fs::path> expected;
  };
  const std::string bin = fakes.bin().string();
  // The doubled separators at the front put empty entries before the real folder. If those stood
  // for the working folder, xsel and pwsh.exe would be found there.
  const std::vector<Case> cases = {
      {"::" + bin + ":", "xclip", Platform::Linux, script},
      {"::" + bin + ":", "clip.exe", Platform::Linux, std::nullopt},
      {"::" + bin + ":", "folder.exe", Platform::Linux, std::nullopt},
      {"::" + bin + ":", "xsel", Platform::Linux, std::nullopt},
      {"::" + bin + ":", script.string(), Platform::Linux, script},
      // Under the ';' rule the ':' list is one folder that does not exist.
      {"::" + bin + ":", "xclip", Platform::Windows, std::nullopt},
      {";;" + bin + ";", "clip.exe", Platform::Windows, plain},
      {";;" + bin + ";", "xclip", Platform::Windows, script},
      {";;" + bin + ";", "folder.exe", Platform::Windows, std::nullopt},
      {";;" + bin + ";", "pwsh.exe", Platform::Windows, std::nullopt},
      // PATH holding the one folder reads the same under both list rules.
      {bin, "xclip", Platform::Windows, script},
      {bin, "xclip", Platform::Linux, script},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.platform == Platform::Windows ? " (windows) in " : " (linux) in ") +
                 c.path);
    // Set anew for each case, because find_in_path takes the list from the environment and not as
    // an argument.
    home.set("PATH", c.path);
    EXPECT_EQ(find_in_path(c.name, c.platform), c.expected);
  }
  home.set("PATH", std::nullopt);
  EXPECT_EQ(find_in_path("xclip", Platform::Linux), std::nullopt);
  EXPECT_EQ(find_in_path("clip.exe", Platform::Windows), std::nullopt);
}

}  // namespace
}  // namespace tallowick
