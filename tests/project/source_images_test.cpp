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
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"missing", "input_dir does not exist: missing"},
      {"empty", "no supported images found in empty"},
      {"notes", "no supported images found in notes"},
      {"dangling",
       "failed while scanning dangling: dangling/bad.png: No such file or directory (os error 2)"},
  };
  for (const auto& [dir, message] : cases) {
    SCOPED_TRACE(dir);
    const auto r = collect_source_images(dir);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().full_text(), message);
  }
  const auto loop = collect_source_images("loop");
  ASSERT_FALSE(loop.has_value());
  EXPECT_EQ(loop.error().chain().front(), "failed while scanning loop");
}

}  // namespace
}  // namespace tallowick
