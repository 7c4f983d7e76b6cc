// Every kind of source a user brings into a project, by the command line and
// by a drop in the terminal UI, through the built program and the real ffmpeg:
// the project is held by the command or the session while the source comes in
// (the pictures are written through the folder held), and the next build
// draws what came in.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/process.h"
#include "support/fake_programs.h"
#include "support/font_build_checks.h"
#include "support/held_projects.h"
#include "support/media_test_images.h"
#include "support/places.h"
#include "support/temp_home.h"
#include "support/tmux_driver.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::HermeticHome;
using testing::TmuxDriver;

// Where this process reaches the folder it holds: a path that means nothing
// to anyone else, never shown.
constexpr const char* kHeldPaths = "/proc/self/fd";

// A 16 x 16 picture of a black X on white.
RgbaImage an_x() {
  RgbaImage image = testing::solid_rgba(16, 16, {255, 255, 255, 255});
  for (uint32_t i = 0; i < 16; ++i) {
    testing::set_pixel(image, i, i, {0, 0, 0, 255});
    testing::set_pixel(image, 15 - i, i, {0, 0, 0, 255});
  }
  return image;
}

bool write_as(const fs::path& path, const char* format) {
  testing::write_image(path, an_x(), format);
  return fs::is_regular_file(path);
}

// A one-frame AVIF of a black box on white, made by the real ffmpeg.
bool make_boxed_avif(const fs::path& path) {
  const Result<ProcessOutput> made = run_process(
      {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
       "color=c=white:size=16x16,drawbox=x=4:y=2:w=6:h=12:color=black:t=fill", "-frames:v", "1",
       "-c:v", "libaom-av1", "-still-picture", "1", "-f", "avif", path.string()});
  return made && made->success();
}

// A GIF frame of a black box on white, a column further right in each frame.
testing::GifFrameSpec gif_box_frame(uint16_t n) {
  testing::GifFrameSpec frame = testing::gif_fill_frame(16, 16, 1);
  for (uint16_t y = 2; y < 14; ++y) {
    for (uint16_t x = 2 + n; x < 8 + n; ++x) frame.indices[y * 16 + x] = 0;
  }
  return frame;
}

struct SourceKind {
  const char* what;
  const char* file;
  bool animation;
  bool (*make)(const fs::path&);
};

const SourceKind kSourceKinds[] = {
    {"PNG", "x.png", false, [](const fs::path& p) { return write_as(p, "png"); }},
    {"JPEG", "x.jpg", false, [](const fs::path& p) { return write_as(p, "jpeg"); }},
    {"GIF", "x.gif", false, [](const fs::path& p) { return write_as(p, "gif"); }},
    {"WebP", "x.webp", false, [](const fs::path& p) { return write_as(p, "webp"); }},
    {"BMP", "x.bmp", false, [](const fs::path& p) { return write_as(p, "bmp"); }},
    {"SVG", "x.svg", false,
     [](const fs::path& p) {
       testing::write_file(p,
                           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">"
                           "<rect x=\"2\" y=\"2\" width=\"8\" height=\"12\"/></svg>");
       return true;
     }},
    {"AVIF", "Shot.avif", false, make_boxed_avif},
    {"animation from a GIF", "spin.gif", true,
     [](const fs::path& p) {
       std::vector<testing::GifFrameSpec> frames;
       for (uint16_t i = 0; i < 3; ++i) frames.push_back(gif_box_frame(i));
       testing::write_file(p, testing::gif_bytes(16, 16, frames));
       return true;
     }},
    {"animation from a video", "walk.mkv", true,
     [](const fs::path& p) { return testing::make_video(p, 3, 16); }},
};

enum class Front { CommandLine, Drop };

struct KindCase {
  std::string what;
  SourceKind kind;
  Front front;
};

void PrintTo(const KindCase& c, std::ostream* out) { *out << c.what; }

std::vector<KindCase> kind_cases() {
  std::vector<KindCase> cases;
  for (const SourceKind& kind : kSourceKinds) {
    cases.push_back({std::string(kind.what) + " by the command line", kind, Front::CommandLine});
    cases.push_back({std::string(kind.what) + " dropped", kind, Front::Drop});
  }
  return cases;
}

class EverySourceKind : public testing::InPlace<std::tuple<testing::Place, KindCase>> {
 protected:
  const KindCase& kind_case() const { return std::get<1>(GetParam()); }

  // `use-project demo create glyph|animated-glyph --input <source>`.
  void import_by_the_command_line(const fs::path& source) const {
    std::vector<std::string> args{"use-project", "demo", "create"};
    if (kind_case().kind.animation) {
      args.insert(args.end(), {"animated-glyph", "--input", source.string(), "--fps", "4"});
    } else {
      args.insert(args.end(), {"glyph", "--input", source.string()});
    }
    const testing::Ran created = run(args);
    EXPECT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(created.err, "");
    EXPECT_EQ(created.out.find(kHeldPaths), std::string::npos) << created.out;
  }

  // The path pasted into a session open on the project: a picture on its
  // Home page, media in the animated creation workflow, which makes the
  // animation of its frames.
  void import_by_a_drop(const HermeticHome& home, const fs::path& source) const {
    TmuxDriver::Options options;
    options.working_dir = home.work();
    options.argv = {TALLOWICK_BINARY};
    options.columns = 160;
    options.rows = 50;
    TmuxDriver tmux(options);
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.wait_for("[active]")) << tmux.capture();
    if (!kind_case().kind.animation) {
      tmux.paste(source.string());
      ASSERT_TRUE(tmux.wait_for(
          "drop import: 1 added, 0 renamed, 0 already present, 0 unsupported, 0 missing"))
          << tmux.capture();
    } else {
      tmux.send_keys({"3"});
      ASSERT_TRUE(tmux.wait_for("PICK/PASTE MEDIA HERE")) << tmux.capture();
      tmux.paste(source.string());
      ASSERT_TRUE(tmux.wait_for("Media added: 3 ✓")) << tmux.capture();
      tmux.send_keys({"Enter"});
      ASSERT_TRUE(tmux.wait_for(" Frames: 1/3 ")) << tmux.capture();
      tmux.send_keys({"Enter"});
      ASSERT_TRUE(tmux.wait_for("Configuring standard animation (frames: 3)")) << tmux.capture();
      tmux.send_keys({"Right", "Enter"});
      ASSERT_TRUE(tmux.wait_for("created animation `")) << tmux.capture();
    }
    EXPECT_EQ(tmux.capture().find(kHeldPaths), std::string::npos) << tmux.capture();
    tmux.send_keys({"q"});
    EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.capture();
  }
};

TEST_P(EverySourceKind, ImportsIntoTheHeldProjectAndBuildsIntoInk) {
  const KindCase& c = kind_case();
  HermeticHome home;
  const fs::path source = home.root() / "drops" / c.kind.file;
  fs::create_directories(source.parent_path());
  ASSERT_TRUE(c.kind.make(source)) << "could not make " << source;
  ASSERT_EQ(run({"new-project", "demo"}).status, 0);
  const fs::path images = home.work() / "demo" / "images";

  if (c.front == Front::CommandLine) {
    import_by_the_command_line(source);
  } else {
    import_by_a_drop(home, source);
  }
  if (HasFatalFailure()) return;
  // Only whole pictures of the project's own stand there: no temporary file.
  const std::vector<std::string> placed = testing::entry_names(images);
  if (c.kind.animation) {
    ASSERT_EQ(placed.size(), 3u) << ::testing::PrintToString(placed);
    for (const std::string& name : placed) EXPECT_TRUE(name.ends_with(".png")) << name;
  } else {
    const std::string expected = c.kind.what == std::string("AVIF") ? "Shot.png" : c.kind.file;
    EXPECT_EQ(placed, std::vector<std::string>{expected});
  }

  const testing::Ran built = run({"use-project", "demo", "build", "--json"});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(built.out.find(kHeldPaths), std::string::npos) << built.out;
  const json report = json::parse(built.out)["data"];
  const fs::path ttf = report["ttf"].get<std::string>();
  const uint32_t start = static_cast<uint32_t>(
      std::stoul(report["codepoint_start"].get<std::string>().substr(2), nullptr, 16));
  const int count = report["glyph_count"].get<int>();
  EXPECT_EQ(count, c.kind.animation ? 3 : 1);
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    const testing::RenderOutcome drawn = testing::freetype_render(ttf, 16, start + i);
    ASSERT_TRUE(drawn.glyph) << drawn.error;
    EXPECT_GT(testing::crop_to_ink(drawn.glyph->bitmap).width, 0u)
        << testing::bitmap_picture(drawn.glyph->bitmap);
  }
}

// A dropped AVIF picture whose conversion leaves nothing to place (an ffmpeg
// that ends well but writes nothing) fails, and the session's status names
// the picture by the project's path, never by the way only the session
// reaches the folder it holds.
TEST(DroppedSourceFailure, NamesThePictureByTheProjectsPath) {
  if (!TmuxDriver::available()) GTEST_SKIP() << "tmux is needed for the terminal tests";
  HermeticHome home;
  testing::FakePrograms fakes;
  fakes.add("ffmpeg", "exit 0");
  const fs::path source = home.root() / "drops" / "pic.avif";
  testing::write_file(source, "an AVIF picture");
  ASSERT_EQ(testing::run_tallowick({"new-project", "demo"}).status, 0);
  TmuxDriver::Options options;
  options.working_dir = home.work();
  options.argv = {TALLOWICK_BINARY};
  options.env = {{"PATH", fakes.bin().string() + ":/usr/bin:/bin"}};
  options.columns = 200;
  TmuxDriver tmux(options);
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.wait_for("[active]")) << tmux.capture();
  tmux.paste(source.string());
  const fs::path images = fs::weakly_canonical(home.work() / "demo" / "images");
  EXPECT_TRUE(tmux.wait_for("failed to place converted AVIF at " + (images / "pic.png").string()))
      << tmux.capture();
  EXPECT_EQ(tmux.capture().find(kHeldPaths), std::string::npos) << tmux.capture();
  EXPECT_EQ(testing::entry_names(images), std::vector<std::string>{});
  tmux.send_keys({"q"});
  EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.capture();
}

INSTANTIATE_TEST_SUITE_P(Places, EverySourceKind,
                         ::testing::Combine(::testing::ValuesIn(testing::kHeldSessionPlaces),
                                            ::testing::ValuesIn(kind_cases())),
                         testing::place_case_row_name<KindCase>);

}  // namespace
}  // namespace tallowick
