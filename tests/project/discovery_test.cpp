/*
 * Exercises the life of a project folder on a real file system: finding manifests, choosing the
 * one a command works on, creating a project and deleting it. Tests that touch the disk first
 * build a HermeticHome, and their relative paths then lie in its work folder, so it must come
 * before any of them. Expected values include exact error texts and the form of returned paths,
 * and many tests also check what is left on disk, since a refused or failed operation must not
 * leave traces or remove anything.
 */
#include "project/discovery.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "project/manifest.h"
#include "project/project.h"
#include "support/result_matchers.h"
#include "support/temp_home.h"
#include "support/without_kernel_locks.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The content is no valid manifest on purpose: searching and deleting go by the file's name and
// kind and do not parse it.
void make_project(const fs::path& folder) {
  fs::create_directories(folder);
  write_file(folder / "tallowick.toml", "x");
}

std::vector<fs::path> paths(std::initializer_list<const char*> items) {
  return {items.begin(), items.end()};
}

// Depth counts before the path: root/zeta (depth 1) comes ahead of root/beta/inner (depth 2),
// although beta sorts before zeta. Paths decide only within one depth.
TEST(Discovery, OrdersByDepthThenPathAndStopsAtDepthTwo) {
  testing::HermeticHome home;
  make_project("root");
  make_project("root/zeta");
  make_project("root/Alpha");
  make_project("root/beta/inner");         // depth 2: found
  make_project("root/beta/inner/deeper");  // depth 3: not found
  make_project("root/a/b/c");              // depth 3: not found
  make_project("root/zeta/images");        // nested in a project: found
  fs::create_directories("root/file-not-folder");
  fs::create_directory("root/file-not-folder/tallowick.toml");  // a folder, not a manifest
  EXPECT_EQ(discover_projects("root").value(),
            paths({"root/tallowick.toml", "root/Alpha/tallowick.toml", "root/zeta/tallowick.toml",
                   "root/beta/inner/tallowick.toml", "root/zeta/images/tallowick.toml"}));
}

TEST(Discovery, FolderLinksAreNotFollowedButManifestLinksCount) {
  testing::HermeticHome home;
  make_project("outside/p");
  fs::create_directories("root/q");
  // The link targets are absolute because a relative target would be resolved from the link's own
  // folder. outside/p lies beyond root, so the search could reach it only by following this link.
  fs::create_directory_symlink(home.work() / "outside/p", "root/link");
  make_project("target");
  fs::create_symlink(home.work() / "target/tallowick.toml", "root/q/tallowick.toml");
  EXPECT_EQ(discover_projects("root").value(), paths({"root/q/tallowick.toml"}));
  EXPECT_EQ(discover_projects("empty-missing").error().full_text(),
            "failed while searching for tallowick.toml in empty-missing: No such file or "
            "directory (os error 2)");
}

TEST(Discovery, UnlistableFolderBelowTheRootIsPassedOver) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  testing::HermeticHome home;
  make_project("root/open");
  fs::create_directories("root/closed");
  fs::permissions("root/closed", fs::perms::none);
  EXPECT_EQ(discover_projects("root").value(), paths({"root/open/tallowick.toml"}));
  fs::permissions("root", fs::perms::none);
  EXPECT_EQ(discover_projects("root").error().full_text(),
            "failed while searching for tallowick.toml in root: Permission denied (os error 13)");
  // The outer folder comes first: while root has no permissions, the path root/closed cannot be
  // resolved and the next call would throw.
  fs::permissions("root", fs::perms::owner_all);
  fs::permissions("root/closed", fs::perms::owner_all);
}

// A folder removed while the search runs (a build's staging folder, swapped in
// and removed) holds nothing to find; only the top folder must exist.
TEST(Discovery, FolderThatVanishesDuringTheSearchIsPassedOver) {
  testing::HermeticHome home;
  std::vector<fs::path> found;
  // Calling the search step directly at depths 1 and 2 gives the same situation as a folder that
  // vanished after being listed, without needing a race. A missing folder there is a success that
  // adds nothing.
  ASSERT_TRUE(search_project_manifests("root/gone", 1, found));
  ASSERT_TRUE(search_project_manifests("root/gone", 2, found));
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(discover_projects("gone").error().full_text(),
            "failed while searching for tallowick.toml in gone: No such file or directory (os "
            "error 2)");
}

TEST(ResolveManifestPath, Cases) {
  testing::HermeticHome home;
  // A path given explicitly comes back unchanged, even though nothing exists there; only without
  // one does the search run.
  EXPECT_EQ(resolve_manifest_path(fs::path("nowhere/tallowick.toml")).value(),
            fs::path("nowhere/tallowick.toml"));
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(resolve_manifest_path(std::nullopt).error().full_text(),
            "no tallowick project detected in " + cwd + " (run `tallowick new-project <name>`)");
  make_project("one");
  EXPECT_EQ(resolve_manifest_path(std::nullopt).value(), fs::current_path() / "one/tallowick.toml");
  // A second project makes the choice ambiguous, which is an error and not a pick of the first one
  // found.
  make_project("two");
  EXPECT_EQ(resolve_manifest_path(std::nullopt).error().full_text(),
            "multiple tallowick projects detected in " + cwd +
                " (use `tallowick use-project <project> ...`)");
}

TEST(CreateProject, WritesTheDefaultLayout) {
  testing::HermeticHome home;
  const Result<fs::path> made = create_project(".", "my-cool_font");
  ASSERT_OK(made);
  EXPECT_EQ(*made, fs::path("./my-cool_font/tallowick.toml"));
  EXPECT_TRUE(fs::is_directory("my-cool_font/images"));
  EXPECT_TRUE(fs::is_directory("my-cool_font/build"));
  const Manifest m = load_manifest(*made).value();
  // The id is not known beforehand, so it is read from the manifest and put into the text expected
  // below.
  ASSERT_TRUE(m.project_id.has_value());
  EXPECT_EQ(read_file(*made),
            "input_dir = \"images\"\nout_dir = \"build\"\n"
            "font_name = \"My Cool Font\"\nglyph_size = 64\nthreshold = 64\n"
            "codepoint_start = \"U+100000\"\nproject_id = \"" +
                *m.project_id + "\"\n");
  // Loading a project may write to its manifest, so the bytes are compared before and after.
  const std::string before = read_file(*made);
  const ProjectConfig config = load_project(*made).value();
  EXPECT_EQ(config.project_id, *m.project_id);
  EXPECT_EQ(read_file(*made), before) << "a new manifest needs no normalising";

  // A name with separators makes nested folders.
  EXPECT_EQ(create_project("", "group/sub").value(), fs::path("group/sub/tallowick.toml"));
}

// Words are split at hyphens, underscores and spaces, and only the first letter of each is raised,
// so "ABC" keeps its capitals. The name comes from the last path component, trailing slash or not.
// With no word left, or with bytes that are not UTF-8, the name falls back to "Tallowick".
TEST(CreateProject, FontNameFromFolder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"my-cool_font", "My Cool Font"},
      {"--abc", "Abc"},
      {"a__b", "A B"},
      {"ABC", "ABC"},
      {"-_ _-", "Tallowick"},
      {"stra\xC3\x9F"
       "e",
       "Stra\xC3\x9F"
       "e"},  // only word starts change
      {"\xC3\x9F"
       "x",
       "SSx"},                     // full mapping: one letter becomes two
      {"tab\there", "Tab\there"},  // a tab is no separator
      {"a b\xE2\x80\x83", "A B"},  // trailing em space is trimmed
      {"parent/name/", "Name"},
      {"bad\xFF", "Tallowick"},
  };
  for (const auto& [folder, name] : cases) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(font_name_from_folder(folder), name);
  }
}

TEST(CreateProject, Refusals) {
  testing::HermeticHome home;
  write_file("taken", "a file");
  fs::create_directory("folder");
  struct Case {
    std::string name;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", "project name cannot be empty"},
      {" \t\u3000", "project name cannot be empty"},
      {"taken", "project directory already exists: ./taken"},
      {"folder", "project directory already exists: ./folder"},
      {"/abs", "project name must be a relative path without `..` components: /abs"},
      {"../up", "project name must be a relative path without `..` components: ../up"},
      {"a/../../b", "project name must be a relative path without `..` components: a/../../b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<fs::path> r = create_project(".", c.name);
    ASSERT_FALSE(r.has_value());
    // Comparing the whole chain shows that the refusal has no system error beneath it: it is a
    // decision and not a failed call.
    EXPECT_EQ(r.error().chain(), std::vector<std::string>{c.message});
  }
  // These two would lie outside the parent folder, so a refusal that came only after creating
  // something would show here.
  EXPECT_FALSE(fs::exists("../up"));
  EXPECT_FALSE(fs::exists("/abs"));
}

// Four threads race for one name, in 20 rounds with a fresh name each. Exactly one may win, and
// the losers must get the same error as a caller who finds the folder already there, not some
// error from a half-finished creation.
TEST(CreateProject, ConcurrentCreationsOfOneNameOnlyOneSucceeds) {
  testing::HermeticHome home;
  for (int round = 0; round < 20; ++round) {
    const std::string name = fmt::format("p{}", round);
    // Each thread writes only its own slot, so no lock is needed; the slots are read after all
    // threads are joined. The preset error would show up below if a slot were never filled.
    std::vector<Result<fs::path>> results(4, Error("not run"));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
      // The index is captured by value, since the loop changes i while the threads run.
      threads.emplace_back([&, i] { results[i] = create_project(".", name); });
    }
    for (auto& t : threads) t.join();
    size_t successes = 0;
    for (const auto& r : results) {
      if (r) {
        ++successes;
      } else {
        EXPECT_EQ(r.error().full_text(), "project directory already exists: ./" + name);
      }
    }
    EXPECT_EQ(successes, 1u);
  }
}

// A regular file stands where a folder is needed, so nothing can be created below it. The message
// names the images folder under the requested name, even though the obstacle lies further up the
// path.
TEST(CreateProject, FolderCreationFailureNamesTheImagesFolder) {
  testing::HermeticHome home;
  write_file("blocker", "x");
  struct Case {
    std::string parent;
    std::string name;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"blocker", "p", "failed to create blocker/p/images: Not a directory (os error 20)"},
      {".", "blocker/p", "failed to create ./blocker/p/images: Not a directory (os error 20)"},
      {"blocker/deeper", "p",
       "failed to create blocker/deeper/p/images: Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parent + " " + c.name);
    const Result<fs::path> r = create_project(c.parent, c.name);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().full_text(), c.message);
  }
}

// The hidden name a project is made and deleted under keeps only the start of
// a long name: a name as long as the file system allows still works.
TEST(CreateProject, ANameAsLongAsTheSystemAllowsIsMadeAndDeleted) {
  testing::HermeticHome home;
  const long longest = ::pathconf(".", _PC_NAME_MAX);
  // Also stops the test when pathconf gives -1, its answer for no limit or an error. The loop
  // below would otherwise compare against a huge unsigned number.
  ASSERT_GT(longest, 70);
  // Two-byte letters, so a cut inside one would show.
  std::string name;
  while (name.size() + 2 <= static_cast<std::size_t>(longest)) name += "\xC3\xA9";
  // With a limit of 255 the name has 127 letters, or 254 bytes. The hidden name adds a dot, a
  // marker and numbers, so it can fit only if the name is cut, and the cut must fall between
  // letters.
  const Result<fs::path> made = create_project(".", name);
  ASSERT_OK(made);
  EXPECT_TRUE(fs::is_regular_file(*made));
  EXPECT_EQ(delete_project(*made).value(), fs::path(".") / name);
  // An empty listing also shows that no hidden folder from the creation or the deletion stayed
  // behind.
  EXPECT_EQ(testing::entry_names("."), std::vector<std::string>{});
}

// A folder is passed over only if its name has the full form: a dot, a project name, the creating
// or deleting marker, then the numbers. Everything below it is passed over as well, such as the
// inner project. Names that come close to the form remain ordinary folders, so a user's own
// project is not hidden by mistake.
TEST(Discovery, PassesOverTheFoldersAProjectIsMadeOrDeletedIn) {
  testing::HermeticHome home;
  make_project("kept");
  make_project(".kept.tallowick-creating-12-34-0");
  make_project(".gone.tallowick-deleting-56-78-1/inner");
  make_project(".tallowick-creating-12-34-0");  // no project name: not one of them
  make_project(".kept.tallowick-creating-x-1");  // no process id: not one either
  EXPECT_EQ(discover_projects(".").value(),
            paths({"./.kept.tallowick-creating-x-1/tallowick.toml",
                   "./.tallowick-creating-12-34-0/tallowick.toml", "./kept/tallowick.toml"}));
}

TEST(DeleteProject, RemovesTheFolderFromOutside) {
  testing::HermeticHome home;
  const fs::path manifest = create_project(".", "doomed").value();
  write_file("doomed/images/a.png", "x");
  // The result is the deleted folder as the manifest's path spelled it, with the leading "./"
  // kept.
  EXPECT_EQ(delete_project(manifest).value(), fs::path("./doomed"));
  EXPECT_FALSE(fs::exists("doomed"));
}

// The lock a deletion holds the project with, kept, lost before the folder is
// moved aside, or lost once it is (the lock inside it, followed there): held
// throughout, the project goes; lost, nothing goes, a folder moved aside goes
// back to its name, or beside it where the name was taken meanwhile, and the
// deletion fails with the lock's take-over text, naming the lock where it is
// then (and the folder's kept name).
TEST(DeleteProject, RemovesNothingOnceTheLockItHoldsIsTakenOver) {
  // The values name the moment of the loss. The last one also puts a new project under the old
  // name, so the folder moved aside cannot go back there.
  enum class Lost { Never, BeforeTheMove, AfterTheMove, AfterTheMoveAndTheNameTaken };
  for (const Lost lost :
       {Lost::Never, Lost::BeforeTheMove, Lost::AfterTheMove, Lost::AfterTheMoveAndTheNameTaken}) {
    SCOPED_TRACE(static_cast<int>(lost));
    testing::HermeticHome home;
    const fs::path manifest = create_project(".", "doomed").value();
    write_file("doomed/images/a.png", "x");
    Result<LockFileGuard> guard = acquire_lock_file("doomed/.tallowick-build.lock", "build");
    ASSERT_OK(guard);
    // Another process's lock stands where this one's was.
    const auto take_over = [&] {
      // The path is asked for at the moment of the loss, because the guard follows its lock when
      // the folder is moved: after the move it points into the folder set aside. Removing and
      // writing again puts a different file under the same name.
      const fs::path at = guard->path();
      fs::remove(at);
      write_file(at, "pid=1 created_unix_ms=1\n");
    };
    if (lost == Lost::BeforeTheMove) take_over();
    // The callback runs once the folder is set aside and before anything in it is removed, which
    // is the last point where a lost lock can still save the whole project. DeletionLock takes the
    // guard by pointer, so the guard must outlive the call.
    const Result<fs::path> r = delete_project(manifest, DeletionLock{&*guard, "build"}, [&] {
      if (lost == Lost::AfterTheMove || lost == Lost::AfterTheMoveAndTheNameTaken) take_over();
      // The move has left the name free, so this makes a new folder called doomed.
      if (lost == Lost::AfterTheMoveAndTheNameTaken) write_file("doomed/tallowick.toml", "new");
    });
    if (lost == Lost::Never) {
      EXPECT_EQ(r.value(), fs::path("./doomed"));
      // Checks for the folder set aside as well: an empty listing means that it is gone along with
      // the old name.
      EXPECT_EQ(testing::entry_names("."), std::vector<std::string>{});
      continue;
    }
    ASSERT_FALSE(r.has_value());
    const bool name_taken = lost == Lost::AfterTheMoveAndTheNameTaken;
    const fs::path folder = name_taken ? fs::path("./restored-doomed-1") : fs::path("doomed");
    // Run again, the command would delete the project that took the name: it
    // is not asked to be, only told what happened.
    EXPECT_EQ(
        r.error().chain(),
        std::vector<std::string>{
            name_taken ? "project folder ./doomed was deleted or replaced by another "
                         "process meanwhile; nothing was deleted; the folder it had moved "
                         "aside for deletion is kept at ./restored-doomed-1, since doomed "
                         "was taken meanwhile"
                       : testing::taken_over_text("build", folder / ".tallowick-build.lock")});
    EXPECT_EQ(read_file(folder / "images/a.png"), "x");
    EXPECT_TRUE(fs::is_regular_file(folder / "tallowick.toml"));
    // Besides the restored folder, no folder under a hidden name may remain.
    EXPECT_EQ(testing::entry_names("."),
              name_taken ? (std::vector<std::string>{"doomed", "restored-doomed-1"})
                         : std::vector<std::string>{"doomed"});
    if (name_taken) {
      EXPECT_EQ(read_file("doomed/tallowick.toml"), "new");
    }
    // The lock, another's, is left where it is.
    EXPECT_EQ(read_file(folder / ".tallowick-build.lock"), "pid=1 created_unix_ms=1\n");
    // Releasing must not remove a lock file that now belongs to another process, or a third one
    // could take a lock that is still held.
    guard->release();
    EXPECT_TRUE(fs::exists(folder / ".tallowick-build.lock"));
  }
}

// Each case sets its own current folder, since both the meaning of a relative manifest path and
// the check for standing inside the project depend on it. The bare name has no folder part, so the
// project there is the current folder itself.
TEST(DeleteProject, Refusals) {
  testing::HermeticHome home;
  make_project("p/inner");
  fs::create_directory("p/inner/images");
  write_file("p/other.toml", "x");
  const fs::path abs = fs::current_path();
  struct Case {
    std::string name;
    fs::path manifest;
    fs::path cwd;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing manifest", "q/tallowick.toml", abs, "project manifest not found: q/tallowick.toml"},
      {"a folder", "p/inner", abs, "project manifest not found: p/inner"},
      {"other file name", "p/other.toml", abs,
       "refusing to delete project: p/other.toml is not a tallowick.toml manifest"},
      {"from inside", abs / "p/inner/tallowick.toml", abs / "p/inner",
       "refusing to delete project root from inside that project directory"},
      {"from below", abs / "p/inner/tallowick.toml", abs / "p/inner/images",
       "refusing to delete project root from inside that project directory"},
      {"bare name", "tallowick.toml", abs / "p/inner",
       "refusing to delete project root from inside that project directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::current_path(c.cwd);
    const Result<fs::path> r = delete_project(c.manifest);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().chain(), std::vector<std::string>{c.message});
  }
  // The current folder belongs to the whole process and the last case left it inside p/inner, so
  // it is set back before the relative path below is used.
  fs::current_path(abs);
  EXPECT_TRUE(fs::exists("p/inner/tallowick.toml"));
}

TEST(DeleteProject, NeverRemovesTheHomeFolder) {
  testing::HermeticHome home;
  // The file has the right name and exists, so the refusal comes from the folder it stands in.
  write_file(home.home() / "tallowick.toml", "x");
  const Result<fs::path> r = delete_project(home.home() / "tallowick.toml");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().full_text(), "refusing to delete project directory " + home.home().string() +
                                       ": it is the home folder");
  EXPECT_TRUE(fs::exists(home.home() / "tallowick.toml"));
}

// "proj-two" begins with the text "proj", so comparing the paths as plain strings would take the
// current folder for one inside the project and refuse the deletion.
TEST(DeleteProject, InsideCheckComparesWholeComponents) {
  testing::HermeticHome home;
  make_project("proj");
  fs::create_directory("proj-two");
  fs::current_path("proj-two");
  EXPECT_EQ(delete_project("../proj/tallowick.toml").value(), fs::path("../proj"));
}

}  // namespace
}  // namespace tallowick
