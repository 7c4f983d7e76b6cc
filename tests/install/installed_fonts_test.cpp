/*
 * Checks how install records, small JSON files in the managed directory, are read back and matched
 * to projects and font files. The Records helper writes real records into a temporary home, and
 * the lookup functions then scan that directory. Some lookups return the font paths named in the
 * records, while the target lookup returns the paths of the record files themselves. Results are
 * sorted before comparison except in the report, whose order is part of what is checked.
 */
#include "install/installed_fonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "install/install_metadata.h"
#include "support/result_matchers.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {
namespace fs = std::filesystem;

TEST(PathsMatch, ComponentWise) {
  struct Case {
    std::string a, b;
    bool match;
  };
  // Matching works on the written text: repeated separators and inner dots vanish and both slash
  // styles are equal, but case counts and a parent step is not resolved. A leading dot is kept, so
  // ./a differs from a. Two leading backslashes mark a network path and must not collapse into
  // one, whereas //a/b equals /a/b.
  std::vector<Case> cases = {
      {"/a/b/c.ttf", "/a//b/./c.ttf", true},
      {"/a/b/c.ttf", "\\a\\b\\c.ttf", true},
      {"C:\\Fonts\\x.ttf", "C:/Fonts/x.ttf", true},
      {"/a/b/", "/a/b", true},
      {"/a/b/c.ttf", "/a/b/C.ttf", false},
      {"/a/x/../b", "/a/b", false},
      {"a/b", "/a/b", false},
      {"D:/x", "C:/x", false},
      {"./a", "a", false},
      {"./a/./b/.", "./a/b", true},
      {".", ".", true},
      {"//a/b", "/a/b", true},
      {"\\\\srv\\share\\x.ttf", "\\\\srv\\share/x.ttf", true},
      {"\\\\srv\\share\\x.ttf", "\\srv\\share\\x.ttf", false},
      {"\\\\?\\UNC\\srv\\share\\x", "\\\\?\\UNC\\srv\\share\\x", true},
      {"\\\\?\\UNC\\srv\\share\\x", "\\\\?\\UNC\\srv\\other\\x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(paths_match(c.a, c.b), c.match);
  }
}

// Builds install records one at a time. The home member must stay declared before managed, whose
// initializer calls it.
struct Records {
  testing::HermeticHome home;
  fs::path managed = home.managed_dir();
  // Numbers the record files, so two records with the same contents do not overwrite each other.
  int next = 0;

  fs::path add(const std::string& manifest, const std::string& font_name, const std::string& ttf,
               std::optional<std::string> project_id = std::nullopt) {
    // The directory is created only here, which lets a test first look at a managed directory that
    // does not exist.
    fs::create_directories(managed);
    InstalledFontMetadata m{.manifest_path = manifest,
                            .font_name = font_name,
                            .installed_ttf = ttf,
                            .version = "0.1.5",
                            .project_id = project_id,
                            .install_key = std::nullopt,
                            .animation_snapshots = {}};
    fs::path file = managed / (".tallowick-install-" + std::to_string(next++) + ".json");
    testing::write_file(file, serialize_installed_font_metadata(m).value());
    return file;
  }
};

// Keeps the checks independent of the order in which records are found.
template <class T>
std::vector<T> sorted(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(InstalledFonts, ListsEveryReadableRecord) {
  Records r;
  // A missing managed directory gives an empty list, not an error.
  EXPECT_TRUE(list_installed_ttf_paths(r.managed).value().empty());
  r.add("m", "A", "/x/a.ttf");
  r.add("m", "B", "/x/a.ttf");
  r.add("m", "C", "/gone/c.ttf");
  testing::write_file(r.managed / ".tallowick-install-bad.json", "[]");
  // The shared path appears twice because the list has one item per record, and /gone/c.ttf
  // appears although no such file exists. The malformed record is skipped.
  EXPECT_EQ(sorted(list_installed_ttf_paths(r.managed).value()),
            (std::vector<fs::path>{"/gone/c.ttf", "/x/a.ttf", "/x/a.ttf"}));
}

// A record must match on both name and project. The name may be the prefixed family,
// renamed-Icons, or the plain Icons, with case significant; the project matches by id or by
// manifest path. So case-differs.ttf is left out although its id and manifest both match, and
// no-id.ttf is left out because it has only an old manifest path.
TEST(InstalledFonts, FindsTheProjectsOwnRecords) {
  Records r;
  fs::path now = r.home.work() / "renamed/tallowick.toml";
  testing::write_file(now, "");
  std::string canonical = fs::canonical(now).string();
  r.add("/old/demo/tallowick.toml", "renamed-Icons", "/f/by-id.ttf", "pid");
  r.add("/old/demo/tallowick.toml", "Icons", "/f/plain-name-by-id.ttf", "pid");
  r.add(canonical, "renamed-Icons", "/f/by-manifest.ttf");
  r.add("/elsewhere/tallowick.toml", "Icons", "/f/other-project.ttf", "other");
  r.add(canonical, "renamed-icons", "/f/case-differs.ttf", "pid");
  r.add("/old/demo/tallowick.toml", "renamed-Icons", "/f/no-id.ttf");

  auto found = find_project_installed_ttfs(now, "Icons", std::string_view("pid"));
  ASSERT_OK(found);
  EXPECT_EQ(sorted(*found), (std::vector<fs::path>{"/f/by-id.ttf", "/f/by-manifest.ttf",
                                                   "/f/plain-name-by-id.ttf"}));
  // Without an id only the manifest path can identify the project, so the two records from the old
  // folder drop out.
  EXPECT_EQ(find_project_installed_ttfs(now, "Icons", std::nullopt).value(),
            std::vector<fs::path>{"/f/by-manifest.ttf"});
}

TEST(InstalledFonts, FindsTargetsByAnyWrittenForm) {
  Records r;
  fs::path missing_dir = r.managed;
  // Unlike the listing above, this lookup reports a missing directory as an error.
  auto absent = find_project_install_targets(missing_dir, missing_dir / "a.ttf");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message(), "failed to read " + missing_dir.string());

  fs::create_directories(r.managed);
  fs::path ttf = r.managed / "a.ttf";
  testing::write_file(ttf, "x");
  fs::create_symlink(ttf, r.home.work() / "link.ttf");
  // This record spells the path differently, and the next one reaches the same file through a
  // symlink. Both must be found, or a record of the target would be overlooked.
  fs::path by_text = r.add("m", "A", r.managed.string() + "//./a.ttf");
  fs::path by_link = r.add("m", "B", (r.home.work() / "link.ttf").string());
  r.add("m", "C", (r.managed / "b.ttf").string());
  EXPECT_EQ(sorted(find_project_install_targets(r.managed, ttf).value()),
            sorted(std::vector<fs::path>{by_text, by_link}));
}

TEST(InstalledFonts, LegacyPath) {
  testing::HermeticHome home;
  fs::path manifest = home.work() / "demo/tallowick.toml";
  testing::write_file(manifest, "");
  // The family demo-Icons becomes demo_icons, in lower case with an underscore; without the prefix
  // only icons remains.
  EXPECT_EQ(legacy_installed_ttf_path(manifest, "Icons", true).value(),
            home.managed_dir() / "demo_icons.ttf");
  EXPECT_EQ(legacy_installed_ttf_path(manifest, "Icons", false).value(),
            home.managed_dir() / "icons.ttf");
}

TEST(InstalledFonts, ReportOrdersByFamilyAndWarns) {
  Records r;
  const fs::path manifest = r.home.work() / "p/tallowick.toml";
  testing::write_file(manifest, "");
  const fs::path ttf = r.managed / "b.ttf";
  const fs::path gone = r.managed / "gone.ttf";
  // B is added first but must come last in the report. Its manifest and font both exist, so it
  // carries no warnings.
  r.add(manifest.string(), "B", ttf.string(), "pid");
  r.add(manifest.string(), "A", gone.string());
  r.add("/nowhere/tallowick.toml", "A", ttf.string());
  testing::write_file(ttf, "ttf");
  const fs::path bad = r.managed / ".tallowick-install-bad.json";
  // An unreadable record gets no entry of its own; it becomes a warning on the report as a whole.
  testing::write_file(bad, "[]");

  auto report = installed_fonts_report();
  ASSERT_OK(report);
  EXPECT_EQ(
      report->installed_fonts,
      (std::vector<InstalledFontListEntry>{
          {"A",
           std::nullopt,
           ttf.string(),
           "/nowhere/tallowick.toml",
           {"project manifest is missing"}},
          {"A", std::nullopt, gone.string(), manifest.string(), {"installed artifact is missing"}},
          {"B", "pid", ttf.string(), manifest.string(), {}}}));
  // Fatal on purpose, since the next line indexes the first warning.
  ASSERT_EQ(report->warnings.size(), 1u);
  // A search limited to position 0 makes this a prefix check, leaving the parser's wording open.
  EXPECT_EQ(report->warnings[0].rfind(bad.string() + ": ", 0), 0u) << report->warnings[0];
}

}  // namespace
}  // namespace tallowick
