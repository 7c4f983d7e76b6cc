// Animation snapshots: a project's animations as the installed font sees them,
// stored in the install metadata so they can be shown with the font alone. Every
// frame becomes a block of text made of the private-use characters the build
// gave to the frame's glyphs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_reader.h"
#include "project/manifest.h"

namespace tallowick {

// One animation of an install, as written to the metadata file.
struct InstalledAnimationSnapshot {
  std::string name;
  AnimationType type = AnimationType::Standard;
  uint8_t fps = 0;
  std::optional<AnimationImportProcessingOptions> grayscale_processing;
  // The one effective threshold that all distinct frame sources share.
  std::optional<uint8_t> uniform_threshold;
  // True when the distinct frame sources do not share one threshold.
  bool variable_threshold = false;
  // One block per frame entry, in order.
  std::vector<std::string> frame_blocks;
  bool operator==(const InstalledAnimationSnapshot&) const = default;
};

// The terminal UI's twin: the same fields; an absent `frame_blocks` reads as empty.
struct InstalledAnimationSnapshotRecord {
  std::string name;
  AnimationType type = AnimationType::Standard;
  uint8_t fps = 0;
  std::optional<AnimationImportProcessingOptions> grayscale_processing;
  std::optional<uint8_t> uniform_threshold;
  bool variable_threshold = false;
  std::vector<std::string> frame_blocks;
  bool operator==(const InstalledAnimationSnapshotRecord&) const = default;
};

// The parts of a grid tile key "<source>#compose:<rows>x<cols>:<row>:<col>".
struct ComposeTileKey {
  std::string source;
  uint64_t rows = 0;
  uint64_t cols = 0;
  uint64_t row = 0;
  uint64_t col = 0;
  bool operator==(const ComposeTileKey&) const = default;
};

// A grid animation's blocks are cut off above this many tiles per frame
// (rows x emitted columns): a hostile manifest must not stall an install.
inline constexpr uint64_t kMaxSnapshotTilesPerFrame = 65536;

// The snapshots of every animation of the manifest, in manifest order. Never
// fails: an unreadable manifest or glyph map gives an empty list.
std::vector<InstalledAnimationSnapshot> collect_animation_snapshots(
    const std::filesystem::path& manifest_path);

// Splits a tile key; nullopt when it is not well formed.
std::optional<ComposeTileKey> parse_compose_tile_key(std::string_view key);
// The part of a glyph key before the first "#compose:", or the whole key.
std::string compose_key_source(std::string_view key);

// Writers into the record object being built; the metadata file is dumped with
// two-space indentation.
void serialize_animation_type(nlohmann::ordered_json& object, std::string_view key,
                              AnimationType type);
nlohmann::ordered_json serialize_installed_animation_snapshot(
    const InstalledAnimationSnapshot& snapshot);
nlohmann::ordered_json serialize_animation_import_processing_options(
    const AnimationImportProcessingOptions& options);

// Readers of one JSON value: an object (members by name, unknown names skipped,
// a repeated name refused) or an array of the fields in order. Failures carry
// the JSON reader's messages ("missing field `x`", "duplicate field `x`",
// "invalid type: ..., expected ...") with the position.
Result<InstalledAnimationSnapshot> deserialize_installed_animation_snapshot(const JsonValue& value);
Result<InstalledAnimationSnapshotRecord> deserialize_installed_animation_snapshot_record(
    const JsonValue& value);
Result<AnimationImportProcessingOptions> deserialize_animation_import_processing_options(
    const JsonValue& value);
Result<AnimationGrayscaleOptions> deserialize_animation_grayscale_options(const JsonValue& value);
// null gives none; any other value is read as AnimationImportProcessingOptions.
Result<std::optional<AnimationImportProcessingOptions>> deserialize_grayscale_processing(
    const JsonValue& value);
// "standard" or "grid".
Result<AnimationType> deserialize_animation_type(const JsonValue& value);

// The elements of a JSON array, each through the record reader; the first
// failing element ends the read (no partial list).
Result<std::vector<InstalledAnimationSnapshot>> visit_installed_animation_snapshot_seq(
    const JsonValue& array);
Result<std::vector<InstalledAnimationSnapshotRecord>> visit_installed_animation_snapshot_record_seq(
    const JsonValue& array);

}  // namespace tallowick
