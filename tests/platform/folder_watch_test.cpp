/*
 * Checks what a folder watch tells its caller when real changes are made on disk between polls.
 * Each test builds a tree, starts a watch on it, changes something and polls at once, with no
 * sleeping. A poll answers that nothing happened, that something in the tree changed, or that the
 * watched path no longer leads to the folder it started on.
 */
#include "platform/folder_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/inotify_limits.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::write_file;
using News = FolderWatch::News;

TEST(FolderWatch, EveryChangeInTheTreeIsNewsAndQuietIsNone) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
  };
  const std::vector<Case> cases = {
      {"a file added", [](const fs::path& d) { write_file(d / "new.png", "x"); }},
      {"a file removed", [](const fs::path& d) { fs::remove(d / "a.png"); }},
      {"a file renamed", [](const fs::path& d) { fs::rename(d / "a.png", d / "b.png"); }},
      {"a file rewritten", [](const fs::path& d) { write_file(d / "a.png", "longer"); }},
      {"a file touched",
       [](const fs::path& d) {
         testing::set_file_times(d / "a.png", fs::last_write_time(d / "a.png") - std::chrono::hours(1));
       }},
      {"a file in a folder below", [](const fs::path& d) { write_file(d / "sub/deep/c.png", "x"); }},
      {"a folder added", [](const fs::path& d) { fs::create_directory(d / "fresh"); }},
      {"a file in a folder reached through a link",
       [](const fs::path& d) { write_file(d / "../outside/o.png", "x"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own tree, because the changes remove or rename files that other cases
    // rely on.
    testing::TempDir temp;
    const fs::path dir = temp / "images";
    write_file(dir / "a.png", "x");
    fs::create_directories(dir / "sub/deep");
    fs::create_directories(temp / "outside");
    // The linked folder lies outside the watched one, and the last case writes to it by its real
    // path, so the change is noticed only if the watch follows links to folders.
    fs::create_directory_symlink(temp / "outside", dir / "linked");
    std::optional<FolderWatch> watch = FolderWatch::start(dir);
    if (!watch) TALLOWICK_SKIP_AT_INOTIFY_LIMIT(dir);
    ASSERT_TRUE(watch.has_value());
    // Making the tree before the start must not count as news. This also proves that the next
    // answer comes from the case's own change.
    EXPECT_EQ(watch->poll(), News::None);
    c.change(dir);
    EXPECT_EQ(watch->poll(), News::Changed);
    EXPECT_EQ(watch->poll(), News::None) << "the news is told once";
  }
}

TEST(FolderWatch, AFolderMadeAfterTheStartIsWatchedToo) {
  testing::TempDir temp;
  const fs::path dir = temp / "images";
  fs::create_directories(dir);
  std::optional<FolderWatch> watch = FolderWatch::start(dir);
  if (!watch) TALLOWICK_SKIP_AT_INOTIFY_LIMIT(dir);
  ASSERT_TRUE(watch.has_value());
  fs::create_directories(dir / "later");
  // This poll has two jobs: it reports the new folder and must leave it watched. The write below
  // comes after it, so the second news can come only from inside that folder.
  EXPECT_EQ(watch->poll(), News::Changed);
  write_file(dir / "later/a.png", "x");
  EXPECT_EQ(watch->poll(), News::Changed);
}

TEST(FolderWatch, TheFolderGoneOrMovedLosesTheWatchAndALinkLoopIsWatchedOnce) {
  {
    SCOPED_TRACE("removed");
    testing::TempDir temp;
    fs::create_directories(temp / "images");
    std::optional<FolderWatch> watch = FolderWatch::start(temp / "images");
    if (!watch) TALLOWICK_SKIP_AT_INOTIFY_LIMIT(temp / "images");
    ASSERT_TRUE(watch.has_value());
    fs::remove(temp / "images");
    EXPECT_EQ(watch->poll(), News::Lost);
  }
  {
    SCOPED_TRACE("moved");
    testing::TempDir temp;
    fs::create_directories(temp / "images");
    std::optional<FolderWatch> watch = FolderWatch::start(temp / "images");
    if (!watch) TALLOWICK_SKIP_AT_INOTIFY_LIMIT(temp / "images");
    ASSERT_TRUE(watch.has_value());
    // The folder itself lives on under its new name, so the loss has to be told from the path, not
    // from the folder being deleted.
    fs::rename(temp / "images", temp / "elsewhere");
    EXPECT_EQ(watch->poll(), News::Lost);
  }
  {
    // The watch holds on to the folder the path led to at the start.
    SCOPED_TRACE("the path leads to another folder");
    // In both rounds folder a is left untouched and only the entry at the watched path changes, so
    // watching a alone would show nothing.
    for (const bool replaced_by_folder : {false, true}) {
      SCOPED_TRACE(replaced_by_folder ? "a link replaced by a folder" : "a link pointed elsewhere");
      testing::TempDir temp;
      fs::create_directories(temp / "a");
      fs::create_directories(temp / "b");
      fs::create_directory_symlink(temp / "a", temp / "images");
      std::optional<FolderWatch> watch = FolderWatch::start(temp / "images");
      if (!watch) TALLOWICK_SKIP_AT_INOTIFY_LIMIT(temp / "images");
      ASSERT_TRUE(watch.has_value());
      EXPECT_EQ(watch->poll(), News::None);
      if (replaced_by_folder) {
        // Removes the link, not the folder it points to.
        fs::remove(temp / "images");
        fs::create_directories(temp / "images");
      } else {
        // A link cannot be created over an existing name, so the new one is made beside it and
        // renamed into place. The path then switches from a to b without ever being absent.
        fs::create_directory_symlink(temp / "b", temp / "next");
        fs::rename(temp / "next", temp / "images");
      }
      EXPECT_EQ(watch->poll(), News::Lost);
    }
  }
  {
    SCOPED_TRACE("a link to the folder itself");
    testing::TempDir temp;
    fs::create_directories(temp / "images");
    // The link leads back to its own folder, so images/loop/loop names images again. A walk that
    // followed links without remembering the folders it had visited would enter the same one over
    // and over.
    fs::create_directory_symlink(".", temp / "images/loop");
    std::optional<FolderWatch> watch = FolderWatch::start(temp / "images");
    if (!watch) TALLOWICK_SKIP_AT_INOTIFY_LIMIT(temp / "images");
    ASSERT_TRUE(watch.has_value());
    EXPECT_EQ(watch->poll(), News::None);
  }
  {
    SCOPED_TRACE("no folder");
    testing::TempDir temp;
    write_file(temp / "file", "x");
    // A path that is missing and one that names a regular file both give no watch at the start,
    // rather than a watch that is lost at its first poll.
    EXPECT_FALSE(FolderWatch::start(temp / "missing").has_value());
    EXPECT_FALSE(FolderWatch::start(temp / "file").has_value());
  }
}

}  // namespace
}  // namespace tallowick
