// Symbolic links where a build clears or replaces folders, run through the
// built program on disk: a link is never followed into what it leads to, and no
// file a build did not write is deleted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_tallowick.h"
#include "support/temp_home.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::HermeticHome;
using testing::read_file;
using testing::run_tallowick;
using testing::write_file;

// The project `p1` in the working folder, with one picture.
fs::path make_project(const HermeticHome& home) {
  const fs::path root = home.work() / "p1";
  testing::write_tui_manifest(root, "P1");
  testing::write_tui_image(root / "images/a.png");
  return root;
}

// A folder outside the project holding a user's files, at two depths.
void write_users_folder(const fs::path& dir) {
  write_file(dir / "keep.png", "a user's picture");
  write_file(dir / "deeper/keep.txt", "a user's notes");
}

void expect_users_folder_whole(const fs::path& dir) {
  EXPECT_EQ(read_file(dir / "keep.png"), "a user's picture");
  EXPECT_EQ(read_file(dir / "deeper/keep.txt"), "a user's notes");
}

// A project unpacked from elsewhere holds staging folders of a build whose
// process (4000000) does not run here, with links to a folder outside the
// project at any depth: the build removes the leftovers and each link itself,
// and what the links lead to stays whole.
TEST(BuildOutputLinks, LeftoverStagingFoldersAreRemovedWithoutFollowingTheirLinks) {
  HermeticHome home;
  const fs::path root = make_project(home);
  const fs::path outside = home.root() / "outside";
  write_users_folder(outside);
  struct Case {
    const char* what;
    fs::path leftover;
    fs::path link;  // inside the leftover
    fs::path to;
  };
  const std::vector<Case> cases = {
      {"previews a link to a folder", ".build.tallowick-build-4000000-1-0", "previews", outside},
      {"a font a link to a file", ".build.tallowick-build-4000000-1-1", "p1.ttf",
       outside / "keep.png"},
      {"a link deeper down", ".build.tallowick-build-4000000-1-2", "previews/more/deeper",
       outside / "deeper"},
      {"the folder aside after a swap", ".build.tallowick-build-4000000-1-3.old", "outside",
       outside},
  };
  for (const Case& c : cases) {
    fs::create_directories((root / c.leftover / c.link).parent_path());
    fs::create_symlink(c.to, root / c.leftover / c.link);
  }

  const testing::Ran ran = run_tallowick({"use-project", "p1", "build"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(ran.out.starts_with("tallowick: build complete\n")) << ran.out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / c.leftover)));
  }
  expect_users_folder_whole(outside);
}

// The output folder `p1/build` is a link to a folder of the user's: the link
// stays, the outputs land where it leads, beside a font no build wrote, which
// stays; a folder holding a file a build does not write is refused with the
// text a real one gets, nothing removed. On another file system as well.
TEST(BuildOutputLinks, AnOutputFolderThatIsALinkStaysOneAndKeepsTheUsersFiles) {
  HermeticHome home;
  const fs::path root = make_project(home);
  const fs::path link = root / "build";
  const std::vector<std::string> outputs = {"glyph-map.json", "glyph-sample.txt", "other-font.ttf",
                                            "p1.bdf",         "p1.ttf",           "previews"};

  const fs::path myfonts = home.home() / "myfonts";
  write_file(myfonts / "other-font.ttf", "not made by a build");
  fs::create_directory_symlink(myfonts, link);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first build" : "second build");
    const testing::Ran ran = run_tallowick({"use-project", "p1", "build"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), myfonts);
    EXPECT_EQ(testing::entry_names(myfonts), outputs);
    EXPECT_EQ(testing::entry_names(myfonts / "previews"), std::vector<std::string>{"a.png"});
    EXPECT_EQ(read_file(myfonts / "other-font.ttf"), "not made by a build");
  }

  // A file a build does not write: refused before anything is touched.
  write_file(myfonts / "notes.txt", "a user's notes");
  const testing::Ran refused = run_tallowick({"use-project", "p1", "build"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "refusing to clear build output folder " + link.string() + ": it holds " +
                             (link / "notes.txt").string() + ", which a build does not write\n");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(myfonts / "notes.txt"), "a user's notes");
  EXPECT_EQ(read_file(myfonts / "other-font.ttf"), "not made by a build");
  EXPECT_TRUE(fs::exists(myfonts / "p1.ttf"));

  // The folder the link leads to on another file system.
  struct stat tmp_facts {};
  struct stat shm_facts {};
  if (::stat(home.root().c_str(), &tmp_facts) != 0 || ::stat("/dev/shm", &shm_facts) != 0 ||
      tmp_facts.st_dev == shm_facts.st_dev || ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no writable /dev/shm on a file system other than the temporary folder's";
  }
  struct RemovedAtEnd {
    fs::path path;
    ~RemovedAtEnd() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } const elsewhere_folder{fs::path("/dev/shm") /
                           ("tallowick-links-" + std::to_string(::getpid()))};
  const fs::path& elsewhere = elsewhere_folder.path;
  write_file(elsewhere / "other-font.ttf", "not made by a build");
  fs::remove(link);
  fs::create_directory_symlink(elsewhere, link);
  const testing::Ran across = run_tallowick({"use-project", "p1", "build"});
  EXPECT_EQ(across.status, 0) << across.err;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(testing::entry_names(elsewhere), outputs);
  EXPECT_EQ(read_file(elsewhere / "other-font.ttf"), "not made by a build");
}

}  // namespace
}  // namespace tallowick
