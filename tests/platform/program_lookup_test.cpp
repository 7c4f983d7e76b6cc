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
    std::optional<std::string> pathext;
    bool extensions_only;
    Names expected;
  };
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
  EXPECT_EQ(split_path_list("/a::/b c:", Platform::Linux), (Paths{"/a", "/b c"}));
  EXPECT_EQ(split_path_list("", Platform::Linux), Paths{});
  EXPECT_EQ(split_path_list(R"(C:\a;;"C:\x;y";D:\b;)", Platform::Windows),
            (Paths{R"(C:\a)", R"(C:\x;y)", R"(D:\b)"}));
}

TEST(FindProgramWith, WindowsLookupTriesFoldersThenExtensionsInOrder) {
  std::set<fs::path> files = {R"(C:\two/ffmpeg.cmd)", R"(C:\two/ffmpeg.exe)", R"(C:\one/ffmpeg)",
                              R"(C:\one/reg.exe)"};
  std::vector<fs::path> tried;
  auto usable = [&](const fs::path& p) {
    tried.push_back(p);
    return files.contains(p);
  };
  auto found = find_program_with("ffmpeg", Platform::Windows, R"(C:\one;C:\two)", " .EXE ;; .Cmd",
                                 false, usable);
  EXPECT_EQ(found, fs::path(R"(C:\two/ffmpeg.exe)"));
  // The bare name in C:\one is never tried.
  EXPECT_EQ(tried, (std::vector<fs::path>{R"(C:\one/ffmpeg.exe)", R"(C:\one/ffmpeg.cmd)",
                                          R"(C:\two/ffmpeg.exe)"}));

  EXPECT_EQ(
      find_program_with("reg.exe", Platform::Windows, R"(C:\one)", std::nullopt, false, usable),
      fs::path(R"(C:\one/reg.exe)"));
  EXPECT_EQ(
      find_program_with("ffmpeg", Platform::Windows, std::nullopt, std::nullopt, false, usable),
      std::nullopt);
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
  fs::permissions(home.root() / "bin/ffmpeg", fs::perms(0755));
  home.set("PATH", (home.root() / "bin").string());
  EXPECT_EQ(find_program("ffmpeg"), home.root() / "bin/ffmpeg");
  EXPECT_EQ(find_program((home.root() / "bin/ffmpeg").string()), home.root() / "bin/ffmpeg");
  EXPECT_EQ(find_program("winget"), std::nullopt);
  home.set("PATH", std::nullopt);
  EXPECT_EQ(find_program("ffmpeg"), std::nullopt);
}

TEST(FindProgram, LinuxLooksForExecutableRegularFilesByBareName) {
  testing::TempDir other;
  fs::create_directories(other / "tool");  // a folder of that name is skipped
  FakePrograms fakes(FakePrograms::PathMode::Replace);
  testing::ScopedEnv path("PATH", (other / "").string() + "::" + fakes.bin().string());
  fakes.add_non_executable("plain");
  fs::path tool = fakes.add("tool");
  fakes.add("tool.exe");

  EXPECT_EQ(find_program("tool"), tool);
  EXPECT_EQ(find_program("plain"), std::nullopt);
  EXPECT_EQ(find_program("tool.exe"), fakes.bin() / "tool.exe");
  EXPECT_EQ(find_program("missing"), std::nullopt);
  EXPECT_EQ(find_program("bin/tool"), std::nullopt);
  EXPECT_EQ(find_program(tool.string()), tool);
  EXPECT_EQ(find_program((fakes.bin() / "plain").string()), std::nullopt);
  EXPECT_EQ(find_program(""), std::nullopt);
}

TEST(FindProgram, UnsetPathFindsOnlyAbsolutePaths) {
  FakePrograms fakes;
  fs::path tool = fakes.add("tool");
  testing::ScopedEnv path("PATH", std::nullopt);
  EXPECT_EQ(find_program("tool"), std::nullopt);
  EXPECT_EQ(find_program(tool.string()), tool);
}

}  // namespace
}  // namespace tallowick
