// "Export Test": the sources an export takes, the image of each (a grid
// source's tiles put together, else the source's own preview), and the files.
#include "tui/workflow/export.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/path_text.h"
#include "imaging/png_writer.h"
#include "imaging/rgba_image.h"
#include "media/image_pipeline.h"
#include "platform/atomic_write.h"
#include "platform/clock.h"
#include "project/codepoint.h"
#include "project/error_contexts.h"
#include "project/source_images.h"
#include "tui/model/open_project.h"
#include "tui/model/project_state.h"
#include "tui/workflow/creation.h"
#include "tui/workflow/preview_bitmap.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

// One image to write, with what its name records besides the settings.
struct ExportImage {
  RgbaImage image;
  bool composition = false;
  bool invert = false;
};

bool in_workflow(const TuiApp& app) {
  return app.workflow_step == HomeWorkflowStep::Import ||
         app.workflow_step == HomeWorkflowStep::Tweak;
}

// The keys an export renders: the first export_count frames of an animated
// workflow, the grid workflow's source, or else the last imported source.
std::vector<std::string> export_source_keys(const TuiApp& app) {
  if (in_workflow(app) && (app.workflow_kind == HomeWorkflowKind::AnimatedGlyph ||
                           app.workflow_kind == HomeWorkflowKind::AnimatedGridGlyph)) {
    const std::size_t count = std::min<std::size_t>(app.export_count, app.animation_frames.size());
    return {app.animation_frames.begin(),
            app.animation_frames.begin() + static_cast<std::ptrdiff_t>(count)};
  }
  if (in_workflow(app) && app.workflow_kind == HomeWorkflowKind::GridGlyph) {
    if (app.grid_source) return {*app.grid_source};
    return {};
  }
  if (app.imported_sources.empty()) return {};
  return {app.imported_sources.back()};
}

bool multiply_overflows(uint64_t a, uint64_t b, uint64_t& out) {
  return __builtin_mul_overflow(a, b, &out);
}

// The tiles of a grid source painted onto one canvas at their grid places, each
// under its own threshold and invert flag. None when the key is no grid source
// with tiles, or when no tile has ink (the plain source stands in then).
Result<std::optional<ExportImage>> composition_image(const TuiApp& app, const std::string& key) {
  const auto def = app.config.compositions.find(key);
  if (def == app.config.compositions.end() || def->second.rows == 0 || def->second.cols == 0) {
    return std::nullopt;
  }
  const uint64_t rows = def->second.rows;
  std::vector<const GlyphEntry*> tiles;
  for (const GlyphEntry& entry : app.glyph_entries) {
    if (entry.source_key == key && entry.composition) tiles.push_back(&entry);
  }
  if (tiles.empty()) return std::nullopt;

  const uint64_t tile_width = tiles.front()->width;
  const uint64_t tile_height = tiles.front()->height;
  uint64_t emitted_cols = 0;
  uint64_t width = 0;
  uint64_t height = 0;
  if (multiply_overflows(def->second.cols, 2, emitted_cols) ||
      multiply_overflows(tile_width, emitted_cols, width)) {
    return fail("composition width overflow");
  }
  if (multiply_overflows(tile_height, rows, height)) return fail("composition height overflow");
  // A canvas of the manifest's rows and columns could be far larger than any
  // picture this program holds; it gets the same budget as a decoded image.
  if (!fits_image_budget(width, height, 4)) {
    return fail("composition too large to export for " + key);
  }

  RgbaImage canvas{static_cast<uint32_t>(width), static_cast<uint32_t>(height), {}};
  canvas.pixels.resize(static_cast<std::size_t>(width * height) * 4, 255);
  for (std::size_t i = 3; i < canvas.pixels.size(); i += 4) canvas.pixels[i] = 0;
  bool painted = false;
  for (const GlyphEntry* tile : tiles) {
    const GlyphComposition& place = *tile->composition;
    if (place.row >= rows || place.col >= emitted_cols) continue;
    const uint64_t expected = uint64_t{tile->width} * tile->height;
    if (tile->coverage.size() != expected) {
      return fail("tile coverage mismatch for " + tile->source_file + " (expected " +
                  std::to_string(expected) + ", got " + std::to_string(tile->coverage.size()) +
                  ")");
    }
    uint64_t x0 = 0;
    uint64_t y0 = 0;
    if (multiply_overflows(place.col, tile_width, x0)) return fail("tile x offset overflow");
    if (multiply_overflows(place.row, tile_height, y0)) return fail("tile y offset overflow");
    for (uint64_t y = 0; y < tile->height; ++y) {
      for (uint64_t x = 0; x < tile->width; ++x) {
        const bool ink = (tile->coverage[y * tile->width + x] >= tile->threshold) != tile->invert;
        // A tile larger than the first one is cut at the canvas's edge.
        if (!ink || x0 + x >= width || y0 + y >= height) continue;
        uint8_t* pixel = canvas.pixels.data() + ((y0 + y) * width + (x0 + x)) * 4;
        pixel[0] = pixel[1] = pixel[2] = 0;
        pixel[3] = 255;
        painted = true;
      }
    }
  }
  if (!painted) return std::nullopt;
  return ExportImage{std::move(canvas), true, tiles.front()->invert};
}

// A source on its own: its live preview, else its glyph entry, else the file
// rendered as the build renders a glyph, read through `paths` (the project
// folder the export holds). None when none of them is there.
Result<std::optional<ExportImage>> plain_source_image(const TuiApp& app, const std::string& key,
                                                      const HeldProjectPaths& paths) {
  const uint32_t size = app.config.glyph_size;
  const auto override_it = app.config.invert_overrides.find(key);
  const bool invert = override_it != app.config.invert_overrides.end() && override_it->second;
  const fs::path path = app.config.input_dir / key;

  if (std::optional<std::vector<uint8_t>> preview = load_preview_bitmap(app, path)) {
    RgbaImage image =
        TRY(coverage_preview_image(*preview, size, size, app.tweak_threshold, invert, key));
    return ExportImage{std::move(image), false, invert};
  }

  const GlyphEntry* entry = nullptr;
  for (const GlyphEntry& candidate : app.glyph_entries) {
    if (candidate.source_key == key && !candidate.composition) {
      entry = &candidate;
      break;
    }
  }
  for (const GlyphEntry& candidate : app.glyph_entries) {
    if (entry != nullptr) break;
    if (candidate.source_key == key) entry = &candidate;
  }
  if (entry != nullptr) {
    RgbaImage image = TRY(coverage_preview_image(entry->coverage, entry->width, entry->height,
                                                 entry->threshold, entry->invert, key));
    return ExportImage{std::move(image), entry->composition.has_value(), entry->invert};
  }

  // The picture of the folder held, wherever it stands now: never the one of
  // another project put at the name meanwhile.
  const fs::path reached = paths.reach(path);
  std::error_code ec;
  if (fs::is_regular_file(reached, ec) && is_supported_image_path(path)) {
    const auto shown_error = [&](const Error& error) { return paths.shown(error); };
    CoverageMap rendered = TRY_WRAP(render_standard_glyph(reached, size, size, key), shown_error);
    RgbaImage image = TRY(coverage_preview_image(rendered.data, rendered.width, rendered.height,
                                                 app.tweak_threshold, invert, key));
    return ExportImage{std::move(image), false, invert};
  }
  return std::nullopt;
}

std::string signed_part(int16_t value) {
  if (value < 0) return fmt::format("m{}", -static_cast<int>(value));
  return fmt::format("p{}", value);
}

// Writes `image` to `path`, its failures naming it `shown`.
Status write_png(const fs::path& path, const fs::path& shown, const RgbaImage& image) {
  Result<std::vector<uint8_t>> encoded =
      encode_png_direct(image.width, image.height, 4, image.pixels);
  if (!encoded) return fail(context_failed_to_save_path(std::move(encoded).error(), shown));
  const std::string_view bytes(reinterpret_cast<const char*>(encoded->data()), encoded->size());
  if (Status written = write_file_atomically(path, bytes); !written) {
    return fail(context_failed_to_save_path(std::move(written).error(), shown));
  }
  return {};
}

}  // namespace

std::string test_image_file_name(const TestImageName& name) {
  std::string slug = slugify(name.source_key);
  const std::size_t first = slug.find_first_not_of('_');
  slug =
      first == std::string::npos ? "" : slug.substr(first, slug.find_last_not_of('_') - first + 1);
  if (slug.empty()) slug = "frame";
  return fmt::format("import_test_{}_{}_gray_{}_b{}_c{}_g{}_th{:03}_inv{}_{}_f{:03}.png",
                     name.composition ? "composition" : "source", slug,
                     name.grayscale ? "on" : "off", signed_part(name.brightness),
                     signed_part(name.contrast), name.gamma_percent, name.threshold,
                     name.invert ? 1 : 0, name.stamp_ms, name.position);
}

Status export_test_images(TuiApp& app) {
  if (app.media_import_task.busy()) {
    app.status = "wait for frame import to finish before exporting";
    return {};
  }
  const std::vector<std::string> keys = export_source_keys(app);
  if (keys.empty()) {
    app.status = "import at least one source image first";
    return {};
  }
  // The pictures go only into the project the session opened, held meanwhile.
  if (!project_still_opened(app)) return {};
  const ProjectWorkHold hold = TRY(hold_session_project(app.config.root, "export"));
  const fs::path folder = app.config.root / "test-images";
  TRY(hold.make_folder(folder));
  // Written into the folder held, wherever it stands now: never into a
  // project that took its name meanwhile.
  const fs::path held_folder = hold.reach(folder);
  // And the pictures it renders itself are read from that folder too.
  const HeldProjectPaths paths(app.manifest_path, hold.folder());
  const uint64_t stamp = unix_millis();

  uint64_t written = 0;
  std::optional<fs::path> first_path;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string& key = keys[i];
    std::optional<ExportImage> image = TRY(composition_image(app, key));
    if (!image) image = TRY(plain_source_image(app, key, paths));
    if (!image) continue;
    TestImageName name;
    name.composition = image->composition;
    name.source_key = key;
    name.grayscale = app.tweak_grayscale;
    name.brightness = app.tweak_brightness;
    name.contrast = app.tweak_contrast;
    name.gamma_percent = app.tweak_gamma_percent;
    name.threshold = app.tweak_threshold;
    name.invert = image->invert;
    name.stamp_ms = stamp;
    name.position = i + 1;
    const fs::path path = folder / test_image_file_name(name);
    TRY(write_png(held_folder / path.filename(), path, image->image));
    ++written;
    if (!first_path) first_path = path;
  }
  if (written == 0) {
    app.status = "no matching glyph coverage found for exported sources";
    return {};
  }
  app.last_export_path = first_path;
  app.status = "exported " + std::to_string(written) + " test image(s) to " + display_path(folder);
  return {};
}

}  // namespace tallowick
