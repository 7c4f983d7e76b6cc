// One glyph produced from a source image, before thresholding: the record the
// build's steps hand to one another and the terminal UI lists.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "project/manifest.h"

namespace tallowick {

// Where a grid tile sits in its grid.
struct GlyphComposition {
  uint64_t rows = 0;  // logical rows R
  uint64_t cols = 0;  // emitted columns, 2 x the logical columns
  uint64_t row = 0;   // 0-based
  uint64_t col = 0;   // emitted column, 0-based
  BleedLevel horizontal_bleed = BleedLevel::Weak;
  BleedLevel vertical_bleed = BleedLevel::Off;

  bool operator==(const GlyphComposition&) const = default;
};

struct ProcessedGlyph {
  std::filesystem::path source_path;  // as listed by the caller
  // The glyph's key in the glyph lock and the glyph map: the source key, or
  // for a grid tile its tile key (source key + "#compose:" + position).
  std::string source_file;
  std::string source_key;                       // the source image's key, also for tiles
  std::string glyph_name;                       // unique among the glyphs of one call
  std::vector<uint8_t> coverage;                // width x height, row-major, 0..255
  std::string image_fingerprint;                // "fnv1a64:" + 16 lower-case hex digits
  std::optional<GlyphComposition> composition;  // grid tiles only
  uint32_t width = 0;
  uint32_t height = 0;

  bool operator==(const ProcessedGlyph&) const = default;
};

}  // namespace tallowick
