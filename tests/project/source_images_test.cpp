#include "project/source_images.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

TEST(SupportedImagePath, Extensions) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a.png", true},     {"a.PNG", true},       {"a.Png", true},      {"b/photo.jpeg", true},
      {"photo.JPG", true}, {"x.bmp", true},       {"x.gif", true},      {"x.webp", true},
      {"x.svg", true},     {"photo.avif", false}, {"photo.tif", false}, {".png", false},
      {"png", false},      {"a.png ", false},     {"a.", false},        {"a.tar.png", true},
      {"..png", true},     {"a.p\xFFg", false},   {"dir.png/x", false},
  };
  for (const auto& [path, supported] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(is_supported_image_path(path), supported);
  }
}

TEST(CollectSourceImages, ListsSupportedFilesInPathOrder) {
  testing::HermeticHome home;
  write_file("in/b.txt", "x");
  write_file("in/a.PNG", "x");
  write_file("in/sub/c.svg", "x");
  write_file("in/B.gif", "x");
  write_file("in/.png", "x");
  write_file("in/.hidden/d.webp", "x");
  fs::create_directories("in/folder.png");
  write_file("elsewhere/e.jpg", "x");
  write_file("linked-folder/f.bmp", "x");
  fs::create_symlink(home.work() / "elsewhere/e.jpg", "in/link.jpg");
  fs::create_directory_symlink(home.work() / "linked-folder", "in/linked");
  ASSERT_EQ(::mkfifo("in/pipe.png", 0600), 0);
  const Result<std::vector<fs::path>> images = collect_source_images("in");
  ASSERT_TRUE(images.has_value()) << images.error().full_text();
  EXPECT_EQ(*images, (std::vector<fs::path>{"in/.hidden/d.webp", "in/B.gif", "in/a.PNG",
                                            "in/link.jpg", "in/linked/f.bmp", "in/sub/c.svg"}));
}

TEST(CollectSourceImages, SingleFileInputIsItsOwnListing) {
  testing::HermeticHome home;
  write_file("one.png", "x");
  EXPECT_EQ(collect_source_images("one.png").value(), std::vector<fs::path>{"one.png"});
}

TEST(CollectSourceImages, Failures) {
  testing::HermeticHome home;
  fs::create_directories("empty");
  write_file("notes/readme.txt", "x");
  fs::create_directories("dangling");
  fs::create_symlink("nowhere.png", "dangling/bad.png");
  fs::create_directories("loop");
  fs::create_directory_symlink(".", "loop/again");
  // Two links back: walking every path through them would never end.
  write_file("loops/sub/x.png", "x");
  fs::create_directory_symlink("..", "loops/sub/up");
  fs::create_directory_symlink(".", "loops/sub/here");
  // A link to the folder above the input folder leads back into it.
  write_file("outer/in/y.png", "x");
  fs::create_directory_symlink("..", "outer/in/parent");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"missing", "input_dir does not exist: missing"},
      {"empty", "no supported images found in empty"},
      {"notes", "no supported images found in notes"},
      {"dangling",
       "failed while scanning dangling: dangling/bad.png: No such file or directory (os error 2)"},
      {"loop",
       "failed while scanning loop: file system loop found: loop/again points to an "
       "ancestor loop"},
      {"outer/in",
       "failed while scanning outer/in: file system loop found: "
       "outer/in/parent/in/parent points to an ancestor outer/in/parent"},
  };
  for (const auto& [dir, message] : cases) {
    SCOPED_TRACE(dir);
    const auto r = collect_source_images(dir);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().full_text(), message);
  }
  // Whichever of the two links the listing meets first ends it.
  const auto loops = collect_source_images("loops");
  ASSERT_FALSE(loops.has_value());
  EXPECT_TRUE(loops.error().full_text() ==
                  "failed while scanning loops: file system loop found: loops/sub/here points "
                  "to an ancestor loops/sub" ||
              loops.error().full_text() ==
                  "failed while scanning loops: file system loop found: loops/sub/up points to "
                  "an ancestor loops")
      << loops.error().full_text();
}

}  // namespace
}  // namespace tallowick
