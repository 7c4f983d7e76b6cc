// The built program run as users run it on one home: whatever uninstall-all-fonts
// did before or does meanwhile, every installed font's code points stay
// registered to its own project, so no two installed fonts ever share one.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/text.h"
#include "install/font_codepoints.h"
#include "install/install_metadata.h"
#include "install/install_paths.h"
#include "install/unicode_registry.h"
#include "support/fake_programs.h"
#include "support/font_build_fixtures.h"
#include "support/fuse_mount.h"
#include "support/install_place.h"
#include "support/run_tallowick.h"
#include "support/stoppable_run.h"
#include "support/temp_home.h"
#include "support/without_kernel_locks.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::HermeticHome;
using testing::KernelLocks;
using testing::Ran;
using testing::read_file;

std::string project_id_of(const fs::path& project) {
  return json::parse(read_file(project / "tallowick.lock"))["project_id"].get<std::string>();
}

// The code points of every installed font, by the project its record names.
std::map<std::string, std::set<uint32_t>> installed_codepoints(const HermeticHome& home) {
  std::map<std::string, std::set<uint32_t>> fonts;
  const std::vector<fs::path> records = list_install_metadata_paths(home.managed_dir()).value();
  for (const fs::path& path : records) {
    const InstalledFontMetadata record =
        deserialize_installed_font_metadata(read_file(path)).value();
    const std::set<uint32_t> codepoints = font_codepoints(read_file(record.installed_ttf));
    fonts[record.project_id.value_or("")].insert(codepoints.begin(), codepoints.end());
  }
  return fonts;
}

// Every installed font maps only code points of its own project's registered
// range (so, the ranges being disjoint, no two fonts share one).
::testing::AssertionResult every_installed_font_is_registered(const HermeticHome& home) {
  const fs::path registry_path = unicode_registry_path(home.managed_dir());
  const Result<UnicodeRegistryFile> registry =
      fs::exists(registry_path) ? load_unicode_registry(registry_path)
                                : Result<UnicodeRegistryFile>(UnicodeRegistryFile{1, {}});
  if (!registry) return ::testing::AssertionFailure() << registry.error().full_text();
  for (const auto& [id, codepoints] : installed_codepoints(home)) {
    const UnicodeRegistryRange* own = nullptr;
    for (const UnicodeRegistryRange& range : registry->assignments) {
      if (range.project_id == id) own = &range;
    }
    if (!own) return ::testing::AssertionFailure() << "no registry entry for installed " << id;
    const CodepointBounds bounds = parse_registry_range(*own).value();
    for (const uint32_t cp : codepoints) {
      if (cp < bounds.start || cp > bounds.end) {
        return ::testing::AssertionFailure()
               << id << " maps " << format_codepoint(cp) << " outside its registered range "
               << own->range_start << ".." << own->range_end;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// The projects' installed code points, by project name.
std::map<std::string, std::set<uint32_t>> installed_by_name(
    const HermeticHome& home, const std::vector<std::string>& projects) {
  const std::map<std::string, std::set<uint32_t>> by_id = installed_codepoints(home);
  std::map<std::string, std::set<uint32_t>> by_name;
  for (const std::string& name : projects) {
    if (!fs::exists(home.work() / name / "tallowick.lock")) continue;
    const auto found = by_id.find(project_id_of(home.work() / name));
    if (found != by_id.end()) by_name[name] = found->second;
  }
  return by_name;
}

// Projects a (U+100000) and c (U+100001) installed; every font uninstalled,
// which takes the registry along; c installed again, taking U+100001 back; a
// given one more picture and built and installed by `create`. a keeps
// U+100000, which its glyph lock holds, so the range it registers covers it
// (moving down past the noncharacters, as its own range would), and a new
// project d is not given it.
// Each kernel lock mode runs the program a dozen times: each is a test of its own.
class AProjectWithoutItsEntry : public ::testing::TestWithParam<KernelLocks> {};

TEST_P(AProjectWithoutItsEntry, RegistersARangeThatKeepsItsCodepoints) {
  const KernelLocks locks = GetParam();
  {
    SCOPED_TRACE(locks == KernelLocks::Taken ? "kernel locks" : "no kernel locks");
    HermeticHome home;
    testing::FakePrograms fakes;
    fakes.add("fc-cache");
    const auto run = [&](const std::vector<std::string>& args) {
      const Ran ran = testing::run_tallowick_in_child(args, locks);
      EXPECT_EQ(ran.status, 0) << args.back() << ": " << ran.out << ran.err;
      EXPECT_EQ(ran.err, "") << args.back();
    };
    const fs::path work = home.work();
    for (const char* name : {"a", "c", "d"}) run({"new-project", name});
    testing::write_picture_png(work / "a/images/a1.png", {"#."}, 1);
    testing::write_picture_png(work / "c/images/c1.png", {".#"}, 1);
    testing::write_picture_png(work / "d/images/d1.png", {"##"}, 1);
    testing::write_picture_png(work / "a2.png", {"#", "#"}, 1);
    run({"use-project", "a", "install-font"});
    run({"use-project", "c", "install-font"});
    ASSERT_EQ(installed_by_name(home, {"a", "c"}),
              (std::map<std::string, std::set<uint32_t>>{{"a", {0x100000}}, {"c", {0x100001}}}));
    run({"uninstall-all-fonts"});
    ASSERT_FALSE(fs::exists(home.managed_dir()));
    run({"use-project", "c", "install-font"});
    run({"use-project", "a", "create", "glyph", "--input", (work / "a2.png").string(), "--build",
         "--install"});
    run({"use-project", "d", "install-font"});

    EXPECT_EQ(installed_by_name(home, {"a", "c", "d"}),
              (std::map<std::string, std::set<uint32_t>>{
                  {"a", {0xFFFFD, 0x100000}}, {"c", {0x100001}}, {"d", {0x100002}}}));
    EXPECT_TRUE(every_installed_font_is_registered(home));
  }
}

INSTANTIATE_TEST_SUITE_P(InstalledCodepoints, AProjectWithoutItsEntry,
                         ::testing::Values(KernelLocks::Taken, KernelLocks::Refused),
                         [](const ::testing::TestParamInfo<KernelLocks>& row) {
                           return std::string(row.param == KernelLocks::Taken
                                                  ? "WithKernelLocks"
                                                  : "WithoutKernelLocks");
                         });

struct RangeGoneCase {
  std::string name;
  bool other_installed_meanwhile;
};
struct Place {
  std::string name;
  std::optional<testing::FuseKind> mount;
  KernelLocks locks;
  const char* id;  // the test's name
};
// Each place and case runs the program some eight times: each pair is a
// test of its own.
class AnInstallWhoseRangeWentMeanwhile
    : public ::testing::TestWithParam<std::tuple<Place, RangeGoneCase>> {};

// install-font of p2 stopped once its build has reserved p2's range and
// written the glyph lock (on a local disk, with and without kernel locks, and
// on FUSE and exFAT); meanwhile every font is uninstalled, and the
// registry with them (and, in one case, p3 is installed and given the
// code point that was p2's). Let go, the install registers p2's range again
// before it copies the font, or, its code point taken, installs nothing and
// says why.
TEST_P(AnInstallWhoseRangeWentMeanwhile, RegistersItAgainOrInstallsNothing) {
  const auto& [place, c] = GetParam();
  {
    const testing::InstallPlace at(place.mount);
    if (at.skip_reason()) GTEST_SKIP() << place.name << ": " << *at.skip_reason();
    const KernelLocks locks = place.locks;
    {
      SCOPED_TRACE(c.name + ", " + place.name);
      HermeticHome home;
      const auto run = [&](const std::vector<std::string>& args) {
        const Ran ran = testing::run_tallowick_in_child(args, locks);
        EXPECT_EQ(ran.status, 0) << args.back() << ": " << ran.out << ran.err;
        EXPECT_EQ(ran.err, "") << args.back();
      };
      const fs::path work = home.work();
      for (const char* name : {"p2", "p3"}) run({"new-project", name});
      testing::write_picture_png(work / "p2/images/b.png", {"#."}, 1);
      testing::write_picture_png(work / "p3/images/c.png", {".#"}, 1);

      testing::StoppableRun install({"use-project", "p2", "install-font"}, locks);
      ASSERT_TRUE(install.started());
      while (!fs::exists(work / "p2/tallowick.lock")) {
        ASSERT_TRUE(install.stop_at(work / "p2", DN_CREATE | DN_RENAME));
      }
      const std::string p2 = project_id_of(work / "p2");
      ASSERT_EQ(load_unicode_registry(unicode_registry_path(home.managed_dir())).value(),
                (UnicodeRegistryFile{1, {{p2, "U+100000", "U+100000"}}}));
      run({"uninstall-all-fonts"});
      ASSERT_FALSE(fs::exists(home.managed_dir()));
      if (c.other_installed_meanwhile) run({"use-project", "p3", "install-font"});
      const Ran installed = install.resume();
      if (!c.other_installed_meanwhile) {
        EXPECT_EQ(installed.status, 0) << installed.err;
        EXPECT_EQ(installed.err, "");
        run({"use-project", "p3", "install-font"});
        EXPECT_EQ(
            installed_by_name(home, {"p2", "p3"}),
            (std::map<std::string, std::set<uint32_t>>{{"p2", {0x100000}}, {"p3", {0x100001}}}));
      } else {
        const std::string p3 = project_id_of(work / "p3");
        EXPECT_EQ(installed.status, 1);
        EXPECT_EQ(installed.out, "");
        EXPECT_EQ(installed.err,
                  "font not installed: the code points of project " + p2 +
                      " cannot be registered to it; rebuild it with `--force-remap` to move it "
                      "to a free range, then install it: glyph lock/codepoint conflict: project " +
                      p2 + " uses codepoints owned by " + p3 + " (U+100000..U+100000)\n");
        EXPECT_EQ(installed_by_name(home, {"p2", "p3"}),
                  (std::map<std::string, std::set<uint32_t>>{{"p3", {0x100000}}}));
        std::vector<std::string> fonts;
        for (const std::string& name : testing::entry_names(home.managed_dir())) {
          if (name.ends_with(".ttf")) fonts.push_back(name);
        }
        EXPECT_EQ(fonts, std::vector<std::string>{"p3.ttf"});
      }
      EXPECT_TRUE(every_installed_font_is_registered(home));
    }
  }
}

// The test's name for a row: its place and its case.
std::string row_name(
    const ::testing::TestParamInfo<AnInstallWhoseRangeWentMeanwhile::ParamType>& row) {
  return std::string(std::get<0>(row.param).id) + (std::get<1>(row.param).other_installed_meanwhile
                                                       ? "AnotherInstalledMeanwhile"
                                                       : "EveryFontUninstalled");
}

INSTANTIATE_TEST_SUITE_P(
    InstalledCodepoints, AnInstallWhoseRangeWentMeanwhile,
    ::testing::Combine(
        ::testing::Values(Place{"local, kernel locks", std::nullopt, KernelLocks::Taken,
                                "LocalKernelLocks"},
                          Place{"local, no kernel locks", std::nullopt, KernelLocks::Refused,
                                "LocalNoKernelLocks"},
                          Place{"bindfs", testing::FuseKind::Bindfs, KernelLocks::Taken, "Bindfs"},
                          Place{"exFAT", testing::FuseKind::Exfat, KernelLocks::Taken, "Exfat"}),
        ::testing::Values(RangeGoneCase{"every font uninstalled", false},
                          RangeGoneCase{"every font uninstalled and another project installed",
                                        true})),
    row_name);

}  // namespace
}  // namespace tallowick
