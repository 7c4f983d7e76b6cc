// The count of pictures on Home as the images-folder watch keeps it: link
// loops and folders that may not be opened are passed over and the rest
// counted, while a build's source listing still fails on them; a folder that
// cannot be counted at all is said to be so.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "project/source_images.h"
#include "support/temp_home.h"
#include "tui/home/count_row.h"
#include "tui/model/images_watch.h"
#include "tui/model/load.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::write_tui_image;
using testing::write_tui_manifest;

// The project "demo" with one picture, loaded as a session loads it, and the
// Home page's count row after each look of the main loop's watch.
class Project {
 public:
  Project() {
    write_tui_image(images / "a.png");
    // A picture beside the images folder, which a link to ".." must not bring in.
    write_tui_image(root / "elsewhere/outside.png", 1);
    Result<TuiApp> loaded = load_app_state(home.work(), write_tui_manifest(root, "Demo"), {});
    if (!loaded) {
      ADD_FAILURE() << loaded.error().full_text();
      return;
    }
    app = std::move(*loaded);
    now = app.images_scanned_at.value_or(Instant{});
  }

  // One look of the watch, its interval after the last, then the count row of
  // Home's "Current project" panel without its border and trailing spaces.
  std::string look() {
    now += kImagesCheckInterval;
    check_images_folder(app, now);
    return testing::count_row(app);
  }

  // Why a build of the project cannot list its sources ("" when it can).
  std::string build_listing_failure() const {
    const Result<std::vector<fs::path>> sources = collect_source_images(images);
    return sources ? "" : sources.error().full_text();
  }

  // "failed while scanning <images>: file system loop found: <link> points to
  // an ancestor <ancestor>", both given below the images folder ("" for itself).
  std::string loop_failure(const std::string& link, const std::string& ancestor) const {
    const auto at = [&](const std::string& below) {
      return below.empty() ? images.string() : (images / below).string();
    };
    return "failed while scanning " + images.string() + ": file system loop found: " + at(link) +
           " points to an ancestor " + at(ancestor);
  }

  testing::HermeticHome home;
  const fs::path root = home.work() / "demo";
  const fs::path images = root / "images";
  TuiApp app;
  Instant now;
};

TEST(ImagesCount, LinkLoopsArePassedOverAndThePicturesCounted) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& root, const fs::path& images)> make;
    int count;  // once b.png is added
    // Where the build's source listing meets the loop, below the images folder.
    const char* link;
    const char* ancestor;
  };
  const std::vector<Case> cases = {
      {"a link to the images folder itself",
       [](const fs::path&, const fs::path& images) {
         fs::create_directory_symlink(".", images / "again");
       },
       2, "again", ""},
      {"a link to the project folder above it",
       [](const fs::path&, const fs::path& images) {
         fs::create_directory_symlink("..", images / "up");
       },
       2, "up/images/up", "up"},
      {"a linked folder whose own link leads back",
       [](const fs::path& root, const fs::path& images) {
         write_tui_image(root / "set/s.png", 1);
         fs::create_directory_symlink(images, root / "set/back");
         fs::create_directory_symlink(root / "set", images / "set");
       },
       3, "set/back", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project p;
    EXPECT_EQ(p.look(), "  Glyphs: 1");
    c.make(p.root, p.images);
    p.look();
    write_tui_image(p.images / "b.png", 1);
    EXPECT_EQ(p.look(), "  Glyphs: " + std::to_string(c.count));
    EXPECT_EQ(p.build_listing_failure(), p.loop_failure(c.link, c.ancestor));
  }
}

TEST(ImagesCount, AFolderThatCannotBeCountedIsSaidToBeSoUntilItCanBe) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& images)> spoil;
    std::string row;
    std::function<void(const fs::path& images)> mend;
  };
  const std::vector<Case> cases = {
      {"the images folder gone",
       [](const fs::path& images) { fs::rename(images, images.parent_path() / "gone"); },
       "  Glyphs: images folder not found",
       [](const fs::path& images) { fs::rename(images.parent_path() / "gone", images); }},
      {"a dangling link in it",
       [](const fs::path& images) { fs::create_symlink("nowhere.png", images / "lost.png"); },
       "  Glyphs: images folder unreadable",
       [](const fs::path& images) { fs::remove(images / "lost.png"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project p;
    EXPECT_EQ(p.look(), "  Glyphs: 1");
    c.spoil(p.images);
    EXPECT_EQ(p.look(), c.row);
    EXPECT_EQ(p.look(), c.row) << "and at the next look, with no news";
    c.mend(p.images);
    write_tui_image(p.images / "b.png", 1);
    EXPECT_EQ(p.look(), "  Glyphs: 2");
  }
}

// Gives a folder its permissions back when the case ends, so that it can be
// removed whatever the case did.
class Unlock {
 public:
  explicit Unlock(fs::path dir) : dir_(std::move(dir)) {}
  ~Unlock() {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, ec);
  }
  Unlock(const Unlock&) = delete;
  Unlock& operator=(const Unlock&) = delete;

 private:
  fs::path dir_;
};

// Whether this process is refused a folder that may not be read.
bool permissions_refuse() {
  testing::TempDir scratch;
  const fs::path locked = scratch / "locked";
  fs::create_directory(locked);
  const Unlock unlock(locked);
  fs::permissions(locked, fs::perms::none);
  std::error_code ec;
  const fs::directory_iterator listing(locked, ec);
  return static_cast<bool>(ec);
}

TEST(ImagesCount, FoldersThatMayNotBeRead) {
  if (!permissions_refuse()) {
    GTEST_SKIP() << "folders without permissions are still read here (running as root)";
  }
  struct Case {
    const char* name;
    const char* folder;  // below the images folder; "" for the folder itself
    std::string row;     // while it may not be read
  };
  const std::vector<Case> cases = {
      {"a folder in the images folder", "locked", "  Glyphs: 1"},
      {"the images folder itself", "", "  Glyphs: images folder unreadable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project p;
    const bool below = *c.folder != '\0';
    const fs::path locked = below ? p.images / c.folder : p.images;
    write_tui_image(locked / "c.png", 1);
    EXPECT_EQ(p.look(), "  Glyphs: 2");
    {
      const Unlock unlock(locked);
      fs::permissions(locked, fs::perms::none);
      EXPECT_EQ(p.look(), c.row);
      if (below) {
        write_tui_image(p.images / "b.png", 1);
        EXPECT_EQ(p.look(), "  Glyphs: 2");
        EXPECT_EQ(p.build_listing_failure(), "failed while scanning " + p.images.string() + ": " +
                                                 locked.string() +
                                                 ": Permission denied (os error 13)");
        fs::remove(p.images / "b.png");
      }
    }
    write_tui_image(p.images / "d.png", 1);
    EXPECT_EQ(p.look(), "  Glyphs: 3");
  }
}

}  // namespace
}  // namespace tallowick
