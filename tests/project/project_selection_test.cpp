/*
 * Checks how projects are found by folder name, described, listed and deleted, using small
 * manifests written below a temporary working folder. Lookup, listing and deletion take no start
 * folder and work from the process's current one, so that folder is part of each test's setup.
 * Errors are compared as full text, which fixes the wording and the order of candidates too.
 * Deletion builds on the same lookup and is tested last, first for refusals that must leave the
 * disk alone and then for success.
 */
#include "project/project_selection.h"

#include <gtest/gtest.h>

#include "support/result_matchers.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::HermeticHome;

std::string manifest_text(const std::string& font) {
  // The font name is pasted in without escaping, so it must not contain quotes or backslashes, or
  // the manifest would no longer parse as intended.
  return "input_dir = \"images\"\nout_dir = \"build\"\nfont_name = \"" + font +
         "\"\nglyph_size = 64\nthreshold = 64\ncodepoint_start = \"U+100000\"\n";
}

void make_project(const fs::path& folder, const std::string& font) {
  fs::create_directories(folder);
  testing::write_file(folder / "tallowick.toml", manifest_text(font));
}

TEST(ProjectSelection, FilterMatchesWholeNameExactly) {
  // The name compared is that of the folder holding the manifest. Neither `Demo` nor `demo-2`
  // matches, and the bare file name has no folder to compare. Matches keep their input order.
  std::vector<fs::path> manifests{"/w/demo/tallowick.toml", "/w/Demo/tallowick.toml",
                                  "/w/demo-2/tallowick.toml", "/w/x/demo/tallowick.toml",
                                  "tallowick.toml"};
  EXPECT_EQ(filter_manifests_by_project_name(manifests, "demo"),
            (std::vector<fs::path>{"/w/demo/tallowick.toml", "/w/x/demo/tallowick.toml"}));
  EXPECT_TRUE(filter_manifests_by_project_name(manifests, "DEMO").empty());
}

TEST(ProjectSelection, DescribesCandidatesRelativeToWorkingFolder) {
  HermeticHome home;
  const fs::path w = home.work();
  make_project(w / "a/demo", "Icons");
  fs::create_directories(w / "b/demo");
  // The array is never closed, so parsing fails; the candidate is still described, with a
  // placeholder for its font.
  testing::write_file(w / "b/demo/tallowick.toml", "font_name = [");
  testing::write_file(w / "tallowick.toml", manifest_text("Root"));
  EXPECT_EQ(
      describe_project_candidates(
          {w / "a/demo/tallowick.toml", w / "b/demo/tallowick.toml", w / "tallowick.toml"}, w),
      (std::vector<std::string>{"a/demo (font: Icons, manifest: a/demo/tallowick.toml)",
                                "b/demo (font: <unreadable>, manifest: b/demo/tallowick.toml)",
                                ". (font: Root, manifest: tallowick.toml)"}));
}

TEST(ProjectSelection, FindsOneAmbiguousOrNone) {
  HermeticHome home;
  const fs::path w = home.work();
  make_project(w / "demo", "One");
  make_project(w / "x/demo", "Two");
  make_project(w / "solo", "Solo");
  // This project lies three folders down, one beyond the search depth of 2, while `x/demo` is just
  // within it.
  make_project(w / "a/b/deep", "Deep");
  EXPECT_EQ(find_project_by_name("solo"), w / "solo/tallowick.toml");
  auto ambiguous = find_project_by_name("demo");
  ASSERT_FALSE(ambiguous);
  EXPECT_EQ(ambiguous.error().full_text(),
            "project `demo` is ambiguous:\n  - demo (font: One, manifest: demo/tallowick.toml)\n"
            "  - x/demo (font: Two, manifest: x/demo/tallowick.toml)");
  // `deep` is out of reach and `Solo` differs from `solo` in case; both give the same error as a
  // name that does not exist.
  for (const char* name : {"deep", "Solo"}) {
    SCOPED_TRACE(name);
    auto missing = find_project_by_name(name);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full_text(),
              std::string("project `") + name + "` was not found within depth 2 of " + w.string());
  }
}

TEST(ProjectSelection, WorkingFolderProjectIsSelectableAndListed) {
  HermeticHome home;
  testing::write_file(home.work() / "tallowick.toml", manifest_text("Here"));
  // The working folder itself is searched as well, under its own folder name, `work`.
  EXPECT_EQ(find_project_by_name("work"), home.work() / "tallowick.toml");
  auto report = list_projects();
  ASSERT_OK(report);
  ASSERT_EQ(report->projects.size(), 1u);
  // The second field is empty for the working folder, where describe_project_candidates prints a
  // dot.
  EXPECT_EQ(report->projects[0],
            (ProjectListEntry{
                "work", "", "Here", (home.work() / "tallowick.toml").string(), std::nullopt, {}}));
}

TEST(ProjectSelection, UnreadableManifestBecomesWarning) {
  HermeticHome home;
  make_project(home.work() / "good", "Good");
  fs::create_directories(home.work() / "bad");
  testing::write_file(home.work() / "bad/tallowick.toml", "font_name = [");
  auto report = list_projects();
  // One broken manifest does not fail the listing; the good project is still reported next to the
  // warning.
  ASSERT_TRUE(report);
  EXPECT_EQ(report->workspace_dir, home.work().string());
  ASSERT_EQ(report->projects.size(), 1u);
  EXPECT_EQ(report->projects[0].relative_path, "good");
  ASSERT_EQ(report->warnings.size(), 1u);
  // A rfind from position 0 that returns 0 is a prefix test, which leaves the parser's own details
  // after the path open.
  EXPECT_EQ(report->warnings[0].code, "manifest_read_failed");
  EXPECT_EQ(report->warnings[0].message.rfind(
                "failed to parse " + (home.work() / "bad/tallowick.toml").string(), 0),
            0u);
}

TEST(DeleteProjects, ResolvesEveryNameBeforeDeletingAny) {
  HermeticHome home;
  const fs::path w = home.work();
  make_project(w / "one", "One");
  make_project(w / "two", "Two");
  struct Case {
    std::string label;
    fs::path cwd;
    std::vector<std::string> names;
    std::string error;
  };
  // `one` exists and comes first in every list, so deleting while still resolving names would
  // already have removed it when the error appears. In the last case the lookup starts in the
  // project's own folder, finds it there and is refused.
  for (const Case& c : std::vector<Case>{
           {"named twice", w, {"one", "two", "one"}, "duplicate project target: one"},
           {"one not found",
            w,
            {"one", "gone"},
            "project `gone` was not found within depth 2 of " + w.string()},
           {"from inside",
            w / "one",
            {"one"},
            "refusing to delete project root from inside that project directory"},
       }) {
    SCOPED_TRACE(c.label);
    fs::current_path(c.cwd);
    auto deleted = delete_projects(c.names);
    // The working folder is put back before the assertion, which returns from the test on failure
    // and would otherwise leave the process in another folder.
    fs::current_path(w);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().full_text(), c.error);
    EXPECT_TRUE(fs::exists(w / "one/tallowick.toml"));
  }

  auto deleted = delete_projects({"two", "one"});
  ASSERT_OK(deleted);
  // Results follow the order of the names given, so `two` comes first, and each pairs the manifest
  // with its project folder.
  EXPECT_EQ(
      deleted->deleted_projects,
      (std::vector<DeletedProject>{{(w / "two/tallowick.toml").string(), (w / "two").string()},
                                   {(w / "one/tallowick.toml").string(), (w / "one").string()}}));
  // The whole project folder must be gone, not just its manifest.
  EXPECT_FALSE(fs::exists(w / "one"));
  EXPECT_FALSE(fs::exists(w / "two"));
}

}  // namespace
}  // namespace tallowick
