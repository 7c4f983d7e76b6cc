// Edits of a project's manifest that both front ends make: per-source
// overrides, grid layouts, configuring a glyph or an animation, and deleting an
// animation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "base/error.h"
#include "project/manifest.h"

namespace tallowick {

// Succeeds when both are above 0, else "rows and cols must be > 0".
Status check_grid_dimensions(uint64_t rows, uint64_t cols);

// Sets (or with `clear_threshold` removes) the key's threshold override; invert
// true stores true, false removes the entry, none leaves it alone.
void apply_source_overrides(Manifest& manifest, const std::string& key,
                            std::optional<uint8_t> threshold, bool clear_threshold,
                            std::optional<bool> invert);

// The result of an animation or configure edit: the manifest as displayed and
// the name of what changed; an import also gives the frame rate and count.
struct AnimationSummary {
  std::string manifest;
  std::string name;
  std::optional<uint8_t> fps;           // left out when absent
  std::optional<uint64_t> frame_count;  // left out when absent
  bool operator==(const AnimationSummary&) const = default;
};

// The per-source overrides a configure sets. `threshold` and `clear_threshold`
// never both come set.
struct SourceOverrideEdit {
  std::optional<uint8_t> threshold;
  bool clear_threshold = false;
  std::optional<bool> invert;
};

// What a configure changes: one source's overrides, one source's overrides
// and grid layout, or an animation (its frame rate, its grid layout when it is
// a grid animation, and the overrides of all its frames).
struct ManifestConfiguration {
  struct Glyph {
    std::string source;
    SourceOverrideEdit overrides;
  };
  struct GridGlyph {
    std::string source;
    CompositionDef layout;
    SourceOverrideEdit overrides;
  };
  struct Animation {
    std::string name;
    std::optional<uint8_t> fps;
    SourceOverrideEdit overrides;
    std::optional<uint64_t> rows;  // rows and cols come both or neither
    std::optional<uint64_t> cols;
    std::optional<BleedLevel> horizontal_bleed;
    std::optional<BleedLevel> vertical_bleed;
  };
  std::variant<Glyph, GridGlyph, Animation> value;
};

// Applies a configure to the manifest in memory and returns the name of what it
// changed (the source key or the animation name); on failure the manifest may
// be partly changed and must not be saved. An animation edit changes the first
// animation of the name only.
Result<std::string> configure_manifest(Manifest& manifest,
                                       const ManifestConfiguration& configuration);

// Loads the manifest, configures it and saves it; nothing is saved on failure.
Result<AnimationSummary> configure_project(const std::filesystem::path& manifest_path,
                                           const ManifestConfiguration& configuration);

// Removes every animation named `name` and saves the manifest; fails with
// "animation not found: <name>" when there is none.
Result<AnimationSummary> delete_animation(const std::filesystem::path& manifest_path,
                                          const std::string& name);

}  // namespace tallowick
