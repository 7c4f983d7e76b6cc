// Bringing source files into a project when a glyph or an animation is
// created: still images copied in under free names, animation frames imported,
// ordered and named, and the manifest updated.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "media/image_import.h"
#include "project/manifest.h"
#include "project/manifest_edits.h"

namespace tallowick {

// Text with ASCII letters lower-cased and digit runs zero-padded to ten digits,
// and the input's byte length; ordered by text, then by length.
struct NaturalSortKey {
  std::string text;
  size_t length = 0;
  auto operator<=>(const NaturalSortKey&) const = default;
};
NaturalSortKey natural_sort_key(std::string_view text);

// The images folder of a manifest: its folder (or ".") joined with input_dir.
std::filesystem::path images_folder_of(const std::filesystem::path& manifest_path,
                                       const Manifest& manifest);

// Succeeds when the grayscale settings are in range (brightness and contrast
// -80..=80, gamma percent 50..=200), else names the first one out of range.
Status check_grayscale_options(const AnimationGrayscaleOptions& grayscale);

// Copies still images into the images folder (AVIF converted to PNG, grayscale
// applied when enabled) and returns their source keys in input order. Never
// replaces a file: a taken name moves on to name-2, name-3, ... A request to
// stop (shutdown_requested) fails it with shutdown_error before the next
// picture and removes the pictures it placed; a call that fails leaves those
// placed before the failure.
Result<std::vector<std::string>> import_static_source(
    const std::filesystem::path& images_folder, const std::vector<std::filesystem::path>& inputs,
    const AnimationImportProcessingOptions& grayscale);
// As above, the pictures it writes added to `placed`, which removes them when
// it goes on a stop unless the caller keeps them once recorded.
Result<std::vector<std::string>> import_static_source(
    const std::filesystem::path& images_folder, const std::vector<std::filesystem::path>& inputs,
    const AnimationImportProcessingOptions& grayscale, PlacedPictures& placed);

struct StaticImportRequest {
  std::vector<std::filesystem::path> inputs;
  uint8_t threshold = 64;
  bool invert = false;
  AnimationImportProcessingOptions grayscale;
  // A grid glyph: exactly one source is imported, and it gets this layout.
  std::optional<CompositionDef> grid;
};

// Imports still images into the project's images folder, records the
// threshold and invert overrides (and the grid layout) of each source, saves
// the manifest and returns the source keys in input order. An import stopped
// early removes the pictures it placed unless the manifest recording them was
// saved: the project is then as it was. One that fails leaves the pictures it
// placed before the failure (a grid import given more than one source, all of
// them) and the manifest as it was. `in_place`, when given, is set once the
// manifest is saved to whether the project's name still leads to the folder
// the import held and wrote into (another process may have moved it away).
Result<std::vector<std::string>> import_static_sources(const std::filesystem::path& manifest_path,
                                                       const StaticImportRequest& request,
                                                       bool* in_place = nullptr);

struct AnimationImportRequest {
  std::vector<std::filesystem::path> inputs;
  std::optional<std::string> name;
  bool grid = false;
  uint64_t rows = 0;
  uint64_t cols = 0;
  std::optional<BleedLevel> horizontal_bleed;
  std::optional<BleedLevel> vertical_bleed;
  uint8_t fps = 0;
  uint8_t threshold = 64;
  bool invert = false;
  AnimationImportProcessingOptions grayscale;
};

// Imports video, GIF or still frames, orders and names them, lays out grid
// frames (copying a source that already has another layout), appends the
// animation to the manifest and saves it. As import_static_sources, an import
// stopped early removes the frames and copies it placed; one that fails
// leaves them, without a manifest entry. `recorded_frames`, when given, is
// set to the frames the saved manifest records for the animation, so a caller
// that reports them need not read the manifest again by its path (another
// project may have taken the name since); `in_place` as for
// import_static_sources.
Result<AnimationSummary> import_animation_source(
    const std::filesystem::path& manifest_path, const AnimationImportRequest& request,
    std::vector<std::string>* recorded_frames = nullptr, bool* in_place = nullptr);

}  // namespace tallowick
