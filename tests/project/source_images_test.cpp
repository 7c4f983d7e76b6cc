#include "project/source_images.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/result_matchers.h"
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
  ASSERT_OK(images);
  EXPECT_EQ(*images, (std::vector<fs::path>{"in/.hidden/d.webp", "in/B.gif", "in/a.PNG",
                                            "in/link.jpg", "in/linked/f.bmp", "in/sub/c.svg"}));
}

TEST(WalkSourceImages, VisitsRegularTargetsWithTheirFacts) {
  testing::HermeticHome home;
  write_file("in/a.png", "four");
  write_file("in/notes.txt", "x");
  write_file("in/photo.avif", "x");
  write_file("in/sub/b.SVG", "sixsix");
  write_file("target/t.gif", "twelve bytes");
  fs::create_symlink(home.work() / "target/t.gif", "in/link.gif");
  fs::create_symlink(home.work() / "target/t.gif", "in/link.txt");
  ASSERT_EQ(::mkfifo("in/pipe.png", 0600), 0);
  ASSERT_EQ(::mkfifo("in/sub/pipe.jpg", 0600), 0);
  fs::create_directories("in/empty.png");
  struct stat st {};
  ASSERT_EQ(::stat("in/a.png", &st), 0);

  std::vector<std::pair<fs::path, FileFacts>> seen;
  const Status walked = walk_source_images(
      "in", [&](const fs::path& p, const FileFacts& facts) { seen.emplace_back(p, facts); });
  ASSERT_OK(walked);

  std::vector<std::pair<fs::path, uint64_t>> sizes;
  for (const auto& [path, facts] : seen) {
    EXPECT_EQ(facts.kind, FileKind::Regular);
    sizes.emplace_back(path, facts.size_bytes);
  }
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<std::pair<fs::path, uint64_t>>{
                       {"in/a.png", 4}, {"in/link.gif", 12}, {"in/sub/b.SVG", 6}}));
  for (const auto& [path, facts] : seen) {
    if (path != "in/a.png") continue;
    EXPECT_EQ(facts.modified_seconds, st.st_mtim.tv_sec);
    EXPECT_EQ(facts.modified_nanos, static_cast<uint32_t>(st.st_mtim.tv_nsec));
  }
}

TEST(WalkSourceImages, FolderContentsFollowTheirFolder) {
  testing::HermeticHome home;
  write_file("in/x/1.png", "x");
  write_file("in/x/y/2.png", "x");
  write_file("in/z.png", "x");
  std::vector<fs::path> seen;
  ASSERT_TRUE(walk_source_images("in", [&](const fs::path& p, const FileFacts&) {
                seen.push_back(p);
              }).has_value());
  ASSERT_EQ(seen.size(), 3u);
  // Whatever order the listing gives, 1.png and 2.png come together.
  const auto one = std::find(seen.begin(), seen.end(), fs::path("in/x/1.png"));
  const auto two = std::find(seen.begin(), seen.end(), fs::path("in/x/y/2.png"));
  ASSERT_NE(one, seen.end());
  ASSERT_NE(two, seen.end());
  EXPECT_EQ(std::abs(one - two), 1);
}

TEST(WalkSourceImages, PassingOverLinkLoopsWalksTheRest) {
  testing::HermeticHome home;
  // Two links back: walking every path through them would never end.
  write_file("loops/sub/x.png", "x");
  fs::create_directory_symlink("..", "loops/sub/up");
  fs::create_directory_symlink(".", "loops/sub/here");
  // A link to the folder above the walked one leads back into it, and to the
  // pictures around it.
  write_file("outer/in/y.png", "x");
  write_file("outer/beside.png", "x");
  fs::create_directory_symlink("..", "outer/in/parent");
  // A linked folder whose own link leads back into the walked folder.
  write_file("ring/in/z.png", "x");
  write_file("ring/linked/w.png", "x");
  fs::create_directory_symlink("../linked", "ring/in/linked");
  fs::create_directory_symlink("../in", "ring/linked/back");
  const std::vector<std::pair<std::string, std::vector<fs::path>>> cases = {
      {"loops", {"loops/sub/x.png"}},
      {"outer/in", {"outer/in/y.png"}},
      {"ring/in", {"ring/in/linked/w.png", "ring/in/z.png"}},
  };
  for (const auto& [dir, images] : cases) {
    SCOPED_TRACE(dir);
    std::vector<fs::path> seen;
    ASSERT_OK(walk_source_images(
        dir, [&](const fs::path& p, const FileFacts&) { seen.push_back(p); },
        SourceWalk::PassOver));
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, images);
    EXPECT_FALSE(walk_source_images(dir, [](const fs::path&, const FileFacts&) {}).has_value())
        << "the strict walk fails on the same loop";
  }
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

namespace tallowick {
namespace {

// A walk reaches an entry after it lists the folder: what another process
// named or removed in between (the temporary file of a picture saved into the
// folder meanwhile, a folder deleted) is passed over, in either mode, and the
// rest is walked. The pictures listed after the first one visited are removed
// at that visit, together with a folder; the listing order is the file
// system's, so entries are added until some follow the first picture.
TEST(WalkSourceImages, PassesOverEntriesGoneBeforeTheyAreReached) {
  for (const SourceWalk mode : {SourceWalk::Strict, SourceWalk::PassOver}) {
    SCOPED_TRACE(mode == SourceWalk::Strict ? "strict" : "passing over");
    testing::HermeticHome home;
    const fs::path in = home.work() / "in";
    write_file(in / "a.png", "x");
    write_file(in / "b.png", "x");
    // The names in listing order, and whether one that goes follows a.png.
    const auto follows = [&] {
      bool after = false;
      for (const fs::directory_entry& entry : fs::directory_iterator(in)) {
        const std::string name = entry.path().filename().string();
        if (name == "a.png" || name == "b.png") after = true;
        if (after && name.starts_with(".tallowick-")) return true;
      }
      return false;
    };
    for (int n = 0; n < 64 && !follows(); ++n) {
      write_file(in / fmt::format(".tallowick-Tmp{:03}.tmp", n), "x");
      fs::create_directories(in / fmt::format(".tallowick-Dir{:03}.tmp/sub", n));
      write_file(in / fmt::format(".tallowick-Dir{:03}.tmp/sub/c.png", n), "x");
    }
    ASSERT_TRUE(follows());
    std::vector<std::string> visited;
    const Status walked = walk_source_images(
        in,
        [&](const fs::path& path, const FileFacts&) {
          if (visited.empty()) {
            for (const std::string& name : testing::entry_names(in)) {
              if (name.starts_with(".tallowick-")) fs::remove_all(in / name);
            }
          }
          visited.push_back(path.filename().string());
        },
        mode);
    ASSERT_TRUE(walked) << walked.error().full_text();
    // The pictures that stay, and at most the one of a folder that went, if
    // the walk met that folder first.
    std::sort(visited.begin(), visited.end());
    std::erase(visited, "c.png");
    EXPECT_EQ(visited, (std::vector<std::string>{"a.png", "b.png"}));
  }
}

}  // namespace
}  // namespace tallowick
