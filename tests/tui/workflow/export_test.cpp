/*
 * Exports test images from a throwaway project and checks the outcome four ways: file names,
 * decoded pixels, the status line and the last export path. The fixture builds the project, the
 * tweak settings and a fixed wall clock, and its helpers derive the expected names and pictures
 * from that same state. Tests pick what is exported by setting the workflow step, kind and source
 * lists before they call the export. Grid tests first append tile entries, then edit them in place
 * to control which pixels are ink. The last test holds the failures, which must leave no files and
 * an unchanged status.
 */
#include "tui/workflow/export.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/channel.h"
#include "imaging/raster.h"
#include "platform/clock.h"
#include "support/doctor_tree_snapshot.h"
#include "support/font_build_fixtures.h"
#include "support/result_matchers.h"
#include "support/stoppable_run.h"
#include "support/temp_home.h"
#include "tui/workflow/creation.h"
#include "tui/workflow/preview_bitmap.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::FailsWith;
using Names = std::vector<std::string>;

// Milliseconds since the epoch. The fixture's clock returns this instant and the expected names
// carry it as their second to last part.
constexpr uint64_t kStamp = 1'765'000'000'123;

// Tile `row`, `col` (an emitted column) of a grid with `rows` x `cols` tiles.
GlyphComposition place(uint64_t rows, uint64_t cols, uint64_t row, uint64_t col) {
  GlyphComposition composition;
  composition.rows = rows;
  composition.cols = cols;
  composition.row = row;
  composition.col = col;
  return composition;
}

// The PNG file read back with the program's own decoder.
RgbaImage read_png(const fs::path& path) {
  const std::string bytes = testing::read_file(path);
  Result<RgbaImage> image = decode_image(
      std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), ImageFormat::Png);
  // A failed decode is recorded and an empty image returned, so the caller's comparison still runs
  // and fails instead of reading a missing value.
  EXPECT_TRUE(image) << path;
  return image ? *image : RgbaImage{};
}

// A canvas of width x height, transparent white with the listed pixels black.
RgbaImage canvas_with_ink(uint32_t width, uint32_t height,
                          const std::vector<std::pair<uint32_t, uint32_t>>& ink) {
  RgbaImage image{width, height, {}};
  for (uint32_t i = 0; i < width * height; ++i)
    image.pixels.insert(image.pixels.end(), {255, 255, 255, 0});
  for (auto [x, y] : ink) {
    // Pixels are stored row by row, four bytes each. On a 96 x 64 canvas the pixel (95, 63) starts
    // at byte (63 * 96 + 95) * 4 = 24572, the last four of 24576.
    uint8_t* pixel = image.pixels.data() + (uint64_t{y} * width + x) * 4;
    pixel[0] = pixel[1] = pixel[2] = 0;
    pixel[3] = 255;
  }
  return image;
}

// GCC 12 false positive at -O2: the cases' strings "may be used uninitialized" when destroyed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST(TestImageFileName, RecordsTheSettings) {
  struct Case {
    TestImageName name;
    std::string file;
  };
  // Each run of other characters in the key becomes one underscore, letters are lowered and outer
  // underscores dropped; a key with nothing left is called "frame". Signs are spelled m and p,
  // with zero as p. Threshold and position are padded to three digits, but 1234 keeps all four.
  // The value -32768 is there because its magnitude does not fit a signed 16-bit number.
  const std::vector<Case> cases = {
      {{false, "cats/Tabby Cat.png", true, -5, 10, 120, 64, false, kStamp, 1},
       "import_test_source_cats_tabby_cat_png_gray_on_bm5_cp10_g120_th064_inv0_1765000000123_"
       "f001.png"},
      {{true, "grid.png", false, -12, 0, 100, 7, true, 0, 12},
       "import_test_composition_grid_png_gray_off_bm12_cp0_g100_th007_inv1_0_f012.png"},
      {{false, "__/--/__", true, 100, -100, 50, 255, false, 5, 1234},
       "import_test_source_frame_gray_on_bp100_cm100_g50_th255_inv0_5_f1234.png"},
      {{false, "_a_", true, -32768, 32767, 200, 0, false, 1, 1},
       "import_test_source_a_gray_on_bm32768_cp32767_g200_th000_inv0_1_f001.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(test_image_file_name(c.name), c.file);
  }
}
#pragma GCC diagnostic pop

// A project on disk with two images and a session that opened it, the wall
// clock fixed at kStamp.
class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.config = testing::test_project(home_.work() / "proj", 16);
    folder_ = app_.config.root / "test-images";
    for (const char* name : {"a.png", "frames/f1.png", "frames/f2.png", "frames/f3.png"}) {
      testing::write_picture_png(app_.config.input_dir / name, {"..#..", ".###.", "#####"}, 2);
    }
    // The four numbers differ from each other, so two settings swapped in a name would show: they
    // give bm5, cp10, g120 and th064.
    app_.tweak_grayscale = true;
    app_.tweak_brightness = -5;
    app_.tweak_contrast = 10;
    app_.tweak_gamma_percent = 120;
    app_.tweak_threshold = 64;
  }

  std::string file_name(bool composition, const std::string& key, bool invert,
                        uint64_t position) const {
    // The expected name comes from the function under test, so comparing with it checks only which
    // settings, key and position the export passes on. The literal names in some tests pin the
    // text itself.
    return test_image_file_name({composition, key, app_.tweak_grayscale, app_.tweak_brightness,
                                 app_.tweak_contrast, app_.tweak_gamma_percent,
                                 app_.tweak_threshold, invert, kStamp, position});
  }

  // A missing folder and an empty one both give an empty list. A test that cares about the
  // difference has to check the folder itself.
  Names written() const { return fs::exists(folder_) ? testing::entry_names(folder_) : Names{}; }

  // The image a plain source's live preview gives.
  RgbaImage preview_image(const std::string& key, bool invert = false) const {
    const uint32_t size = app_.config.glyph_size;
    // The expected picture goes through the preview's own loading and thresholding, so a match
    // means that the export agrees with the preview under the current tweaks.
    auto coverage = load_preview_bitmap(app_, app_.config.input_dir / key);
    EXPECT_TRUE(coverage);
    auto image = coverage_preview_image(*coverage, size, size, app_.tweak_threshold, invert, key);
    EXPECT_TRUE(image);
    return *image;
  }

  // A 2 x 3 grid source "grid.png" of 16 x 32 tiles (six emitted columns).
  void add_grid(uint64_t rows = 2, uint64_t cols = 3) {
    CompositionDef def;
    def.rows = rows;
    def.cols = cols;
    app_.config.compositions["grid.png"] = def;
    // Only the definition takes `rows` and `cols`; the entries stay 2 x 6. That lets a test
    // declare an enormous grid without allocating its tiles.
    for (uint64_t row = 0; row < 2; ++row) {
      for (uint64_t col = 0; col < 6; ++col) {
        GlyphEntry tile;
        tile.source_key = "grid.png";
        tile.source_file = "grid.png#compose:" + std::to_string(row) + "x" + std::to_string(col);
        tile.composition = place(2, 6, row, col);
        tile.width = 16;
        tile.height = 32;
        tile.threshold = 100;
        // One coverage byte per pixel, 512 in a tile. All zero under a threshold of 100 means no
        // ink until a test sets some.
        tile.coverage.assign(16 * 32, 0);
        app_.glyph_entries.push_back(tile);
      }
    }
  }

  // Entries lie row by row, so tile(1, 5) is entry 11. This holds only if add_grid filled an empty
  // list, and the reference does not outlast a push_back that reallocates it.
  GlyphEntry& tile(uint64_t row, uint64_t col) { return app_.glyph_entries[row * 6 + col]; }

  testing::HermeticHome home_;
  // With the wall clock standing still, every export in a test gets the same stamp: names are
  // predictable, and exporting the same source again hits the same file.
  ScopedClock clock_{Clock{
      .now_wall =
          [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(kStamp)); },
      .now_monotonic = {},
      .sleep_for = {}}};
  TuiApp app_;
  fs::path folder_;
};

TEST_F(ExportTest, OutsideAWorkflowTheLastImportedSourceIsExported) {
  app_.imported_sources = {"frames/f1.png", "a.png"};
  // The override is found by the source's key and must show twice: as inv1 in the name and in the
  // pixels.
  app_.config.invert_overrides["a.png"] = true;
  ASSERT_OK(export_test_images(app_));
  const std::string name = file_name(false, "a.png", true, 1);
  EXPECT_EQ(name,
            "import_test_source_a_png_gray_on_bm5_cp10_g120_th064_inv1_1765000000123_f001.png");
  EXPECT_EQ(written(), Names{name});
  EXPECT_EQ(app_.last_export_path, folder_ / name);
  EXPECT_EQ(app_.status, "exported 1 test image(s) to " + folder_.string());
  const RgbaImage image = read_png(folder_ / name);
  EXPECT_EQ(image, preview_image("a.png", true));
  // Guards against a blank export matching a blank preview; the next check shows that the invert
  // flag really changed the picture.
  EXPECT_NE(image, canvas_with_ink(16, 16, {}));
  EXPECT_NE(image, preview_image("a.png", false));
}

// Export Test writes only into the project folder it held. Stopped by the
// kernel at the first entry it makes in the project (its test-images folder),
// while another terminal moves the project away and makes a new one of its
// name with a test-images folder of its own, or swaps it with such a project:
// let go, the picture lands in the folder held and the project now at the
// name is left as it was.
TEST_F(ExportTest, TheTestImagesLandInTheFolderHeld) {
  app_.imported_sources = {"a.png"};
  const fs::path root = app_.config.root;
  const fs::path other = home_.work() / "other";
  testing::write_picture_png(other / "images/a.png", {"#.#", ".#.", "#.#"}, 2);
  testing::write_file(other / "test-images/notes.txt", "the other project's own");
  for (const bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "swapped with another project" : "moved away and remade");
    // The folder must be absent at the start. The second row would otherwise find the first row's
    // folder, and the loop below would end at an earlier entry than the one it waits for.
    fs::remove_all(folder_);
    testing::StoppableRun exporting([&] { return export_test_images(app_) ? 0 : 1; });
    ASSERT_TRUE(exporting.started());
    // Past the record of its work that its hold makes: at its test-images folder.
    do {
      ASSERT_TRUE(exporting.stop_at(root, DN_CREATE));
    } while (!fs::exists(folder_));
    const fs::path held = home_.work() / "held";
    // A rename moves the name, not the directory: a descriptor already open on it still leads to
    // the held project, while a lookup by path now finds the other one.
    fs::rename(root, held);
    if (swapped) {
      fs::rename(other, root);
    } else {
      fs::copy(other, root, fs::copy_options::recursive);
    }
    // Taken while the export is still stopped, so any difference afterwards was written by the
    // resumed export.
    const testing::TreeSnapshot at_name = testing::snapshot_tree(root);
    const testing::Ran ran = exporting.resume();
    EXPECT_EQ(ran.status, 0) << ran.err;
    const testing::TreeSnapshot after = testing::snapshot_tree(root);
    EXPECT_EQ(after, at_name) << testing::describe_tree_changes(at_name, after);
    EXPECT_EQ(testing::entry_names(held / "test-images"),
              Names{file_name(false, "a.png", false, 1)});
    // Back as they were for the next row.
    if (swapped) {
      // The swap used up the other project's own folder, so it is moved back; the copy made in the
      // other row is simply deleted.
      fs::rename(root, other);
    } else {
      fs::remove_all(root);
    }
    fs::rename(held, root);
  }
}

TEST_F(ExportTest, AnAnimatedWorkflowExportsItsFirstFramesUpToTheCount) {
  app_.workflow_step = HomeWorkflowStep::Tweak;
  app_.workflow_kind = HomeWorkflowKind::AnimatedGlyph;
  app_.animation_frames = {"frames/f1.png", "frames/f2.png", "frames/f3.png"};
  // More than there are frames: the export stops at three, and the status counts files written,
  // not the five asked for.
  app_.export_count = 5;
  ASSERT_OK(export_test_images(app_));
  EXPECT_EQ(written(), (Names{file_name(false, "frames/f1.png", false, 1),
                              file_name(false, "frames/f2.png", false, 2),
                              file_name(false, "frames/f3.png", false, 3)}));
  EXPECT_EQ(written().front(),
            "import_test_source_frames_f1_png_gray_on_bm5_cp10_g120_th064_inv0_1765000000123_"
            "f001.png");
  EXPECT_EQ(app_.status, "exported 3 test image(s) to " + folder_.string());

  // A second export in the same millisecond replaces the files; a count of 2
  // takes two frames.
  fs::remove_all(folder_);
  app_.export_count = 2;
  ASSERT_OK(export_test_images(app_));
  ASSERT_OK(export_test_images(app_));
  EXPECT_EQ(written(), (Names{file_name(false, "frames/f1.png", false, 1),
                              file_name(false, "frames/f2.png", false, 2)}));
  EXPECT_EQ(read_png(folder_ / written()[1]), preview_image("frames/f2.png"));
}

TEST_F(ExportTest, NothingToExportIsNoError) {
  struct Case {
    std::string label;
    HomeWorkflowStep step;
    HomeWorkflowKind kind;
    std::string status;
    bool folder;
  };
  using enum HomeWorkflowStep;
  using enum HomeWorkflowKind;
  // The first two rows do have an imported source, which shows that grid and animated workflows
  // look only at their own source or frames. The last row gets as far as making the folder before
  // it finds no coverage. It must stay last, because the folder remains for any row after it.
  const std::vector<Case> cases = {
      {"grid workflow without its source", Import, GridGlyph,
       "import at least one source image first", false},
      {"animated workflow without frames", Tweak, AnimatedGridGlyph,
       "import at least one source image first", false},
      {"no imported source", None, Glyph, "import at least one source image first", false},
      {"the source was deleted and has no glyph", Tweak, Glyph,
       "no matching glyph coverage found for exported sources", true},
  };
  app_.imported_sources = {"deleted.png"};
  // A marker value: an export that writes nothing must not replace the path of an earlier one.
  app_.last_export_path = "earlier.png";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    app_.workflow_step = c.step;
    app_.workflow_kind = c.kind;
    app_.imported_sources = c.step == None ? Names{} : Names{"deleted.png"};
    ASSERT_OK(export_test_images(app_));
    EXPECT_EQ(app_.status, c.status);
    EXPECT_EQ(fs::exists(folder_), c.folder);
    EXPECT_EQ(written(), Names{});
    EXPECT_EQ(app_.last_export_path, fs::path("earlier.png"));
  }

  // While frames are imported the export waits.
  auto [sender, receiver] = make_channel<MediaImportOutcome>();
  // A receiver in place marks an import as running. The source set next could be exported, so only
  // the import holds it back.
  app_.media_import_task.receiver.emplace(std::move(receiver));
  app_.imported_sources = {"a.png"};
  ASSERT_OK(export_test_images(app_));
  EXPECT_EQ(app_.status, "wait for frame import to finish before exporting");
  EXPECT_EQ(written(), Names{});
}

TEST_F(ExportTest, AGridSourceIsExportedAsItsTilesPutTogether) {
  add_grid();
  app_.workflow_step = HomeWorkflowStep::Tweak;
  app_.workflow_kind = HomeWorkflowKind::GridGlyph;
  app_.grid_source = "grid.png";
  // Ink in three tiles: a corner of the first, one under its own threshold,
  // and an inverted tile whose only non-ink pixel is its first.
  tile(0, 0).coverage[0] = 255;
  tile(0, 0).invert = false;
  // Sample 511, the tile's last. Coverage equal to the threshold counts as ink.
  tile(1, 5).coverage[31 * 16 + 15] = 150;
  tile(1, 5).threshold = 150;
  tile(0, 3).invert = true;
  // Coverage 1 reaches a threshold of 1, so the first pixel is ink and inverting clears it while
  // filling the other 511. Under the workflow's threshold of 64 it would come out black, so this
  // also shows that each tile's own threshold is used.
  tile(0, 3).threshold = 1;
  tile(0, 3).coverage.assign(16 * 32, 0);
  tile(0, 3).coverage[0] = 1;
  // A tile outside the grid is left out.
  GlyphEntry outside = tile(0, 0);
  outside.composition = place(2, 6, 2, 0);
  // Fully covered, so that if it were drawn it would add black pixels the expected canvas lacks.
  outside.coverage.assign(16 * 32, 255);
  app_.glyph_entries.push_back(outside);

  ASSERT_OK(export_test_images(app_));
  const std::string name = file_name(true, "grid.png", false, 1);
  EXPECT_EQ(name,
            "import_test_composition_grid_png_gray_on_bm5_cp10_g120_th064_inv0_1765000000123_"
            "f001.png");
  ASSERT_EQ(written(), Names{name});
  // Six columns of 16 and two rows of 32 make 96 x 64. The last pixel of tile (1, 5) lands at (95,
  // 63), and column 3 starts at x = 48.
  std::vector<std::pair<uint32_t, uint32_t>> ink = {{0, 0}, {16 * 5 + 15, 32 + 31}};
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      if (x != 0 || y != 0) ink.emplace_back(48 + x, y);
    }
  }
  EXPECT_EQ(read_png(folder_ / name), canvas_with_ink(96, 64, ink));
}

TEST_F(ExportTest, ACompositionWithoutInkFallsBackToItsSource) {
  add_grid();
  testing::write_picture_png(app_.config.input_dir / "grid.png", {"#.#", ".#."}, 4);
  app_.workflow_step = HomeWorkflowStep::Import;
  app_.workflow_kind = HomeWorkflowKind::GridGlyph;
  app_.grid_source = "grid.png";
  ASSERT_OK(export_test_images(app_));
  const std::string name = file_name(false, "grid.png", false, 1);
  ASSERT_EQ(written(), Names{name});
  EXPECT_EQ(read_png(folder_ / name), preview_image("grid.png"));

  // Without the file, the first tile's entry stands in (a composition image
  // named with that tile's invert flag).
  fs::remove(app_.config.input_dir / "grid.png");
  fs::remove_all(folder_);
  tile(0, 0).invert = true;
  // Zero coverage reaches a threshold of 0, so the whole tile is ink and inverting leaves it
  // blank. At 100 the inverted tile would be solid black, the composition would have ink and the
  // fallback would not be reached.
  tile(0, 0).threshold = 0;
  ASSERT_OK(export_test_images(app_));
  const std::string tile_name = file_name(true, "grid.png", true, 1);
  ASSERT_EQ(written(), Names{tile_name});
  EXPECT_EQ(read_png(folder_ / tile_name), canvas_with_ink(16, 32, {}));
}

TEST_F(ExportTest, AGlyphEntryStandsInForAMissingSourceFile) {
  GlyphEntry tile_entry;
  tile_entry.source_key = "gone.png";
  tile_entry.composition = place(1, 2, 0, 1);
  tile_entry.width = 2;
  tile_entry.height = 1;
  tile_entry.coverage = {255, 0};
  GlyphEntry plain = tile_entry;
  plain.composition.reset();
  plain.coverage = {0, 200};
  plain.threshold = 100;
  // The tile comes first, yet the plain entry is the one exported: its ink is at x = 1, where the
  // tile has none.
  app_.glyph_entries = {tile_entry, plain};
  app_.imported_sources = {"gone.png"};
  ASSERT_OK(export_test_images(app_));
  const std::string name = file_name(false, "gone.png", false, 1);
  ASSERT_EQ(written(), Names{name});
  EXPECT_EQ(read_png(folder_ / name), canvas_with_ink(2, 1, {{1, 0}}));
}

TEST_F(ExportTest, ErrorsEndTheExportAndKeepTheStatus) {
  struct Case {
    std::string label;
    uint64_t rows;
    uint64_t cols;
    std::string error;
  };
  // Tiles are 16 x 32 with two emitted columns per grid column. The first canvas would be
  // 3,200,000 pixels on each side, which fits the integers but not the budget. In the others, 2^62
  // columns times 32 and about 2^62 rows times 32 both pass 64 bits.
  const std::vector<Case> cases = {
      {"a canvas beyond the image budget", 100'000, 100'000,
       "composition too large to export for grid.png"},
      {"a width that overflows", 2, uint64_t{1} << 62, "composition width overflow"},
      {"a height that overflows", std::numeric_limits<uint64_t>::max() / 4, 3,
       "composition height overflow"},
  };
  app_.workflow_step = HomeWorkflowStep::Tweak;
  app_.workflow_kind = HomeWorkflowKind::GridGlyph;
  app_.grid_source = "grid.png";
  app_.status = "before";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // add_grid appends, so without this the tiles of earlier rows would pile up.
    app_.glyph_entries.clear();
    add_grid(c.rows, c.cols);
    EXPECT_THAT(export_test_images(app_), FailsWith(c.error));
    EXPECT_EQ(written(), Names{});
  }
  app_.glyph_entries.clear();
  add_grid();
  // Breaks one tile of an otherwise valid grid. The error names that tile by its zero-based row
  // and column and gives 16 * 32 = 512 as the expected size.
  tile(1, 2).coverage.resize(7);
  EXPECT_THAT(export_test_images(app_),
              FailsWith("tile coverage mismatch for grid.png#compose:1x2 (expected 512, got 7)"));
  EXPECT_EQ(app_.status, "before");
  EXPECT_EQ(app_.last_export_path, std::nullopt);

  // A supported file that does not decode is rendered as the build would, and
  // its failure is returned.
  app_.workflow_step = HomeWorkflowStep::None;
  app_.imported_sources = {"broken.png"};
  testing::write_file(app_.config.input_dir / "broken.png", "not a picture");
  auto exported = export_test_images(app_);
  ASSERT_FALSE(exported);
  EXPECT_EQ(written(), Names{});
  EXPECT_EQ(app_.status, "before");
}

}  // namespace
}  // namespace tallowick
