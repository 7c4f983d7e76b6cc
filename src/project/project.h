// A loaded and validated project: the manifest read, checked and normalised.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "project/manifest.h"

namespace tallowick {

// What a caller set in place of the manifest's own settings: the command
// line's and the terminal UI's launch options, an install's family name.
// Kept with the project, so that the manifest read again later gives the
// project with the same settings in place.
struct ProjectOverrides {
  std::optional<std::filesystem::path> input_dir;
  std::optional<std::filesystem::path> out_dir;
  std::optional<uint8_t> threshold;
  std::optional<uint32_t> glyph_size;
  std::optional<std::string> codepoint_start;
  std::optional<std::string> font_name;
  bool operator==(const ProjectOverrides&) const = default;
};

struct ProjectConfig {
  // The manifest's folder as the manifest path spells it ("." when the path
  // has no parent, empty for a bare file name).
  std::filesystem::path root;
  std::string project_id;
  std::filesystem::path input_dir;  // resolved against root
  std::filesystem::path out_dir;    // resolved against root
  std::string font_name;
  uint32_t glyph_size = 0;
  uint8_t threshold = 0;
  uint32_t codepoint_start = 0;  // a Unicode scalar value
  std::map<std::string, uint8_t> threshold_overrides;
  std::map<std::string, bool> invert_overrides;
  std::map<std::string, CompositionDef> compositions;
  std::vector<AnimationDef> animations;  // names trimmed, bleeds filled, grayscale clamped
  // The manifest these settings were made from, as read and normalised, and
  // what was applied over it; no manifest for a project made otherwise. See
  // reload_project. A note of where the settings came from, not one of them:
  // two projects of the same settings are equal whichever manifest they were
  // read from (an edit that changes a setting in place leaves the note as it
  // was, and a later reload_project reads the manifest afresh).
  struct Source {
    std::optional<Manifest> manifest;
    ProjectOverrides overrides;
    bool operator==(const Source&) const { return true; }
  };
  Source source;
  bool operator==(const ProjectConfig&) const = default;
};

// Reads the manifest, resolves the folders, applies the overrides (which never
// reach the file), parses the code-point start, fills a missing project id and
// normalises the animations, validates compositions and animations, and writes
// the manifest back only when it filled in or trimmed something. A failed load
// writes nothing.
Result<ProjectConfig> load_project(
    const std::filesystem::path& manifest_path,
    std::optional<std::filesystem::path> input_dir_override = std::nullopt,
    std::optional<std::filesystem::path> out_dir_override = std::nullopt,
    std::optional<uint8_t> threshold_override = std::nullopt,
    std::optional<uint32_t> glyph_size_override = std::nullopt,
    std::optional<std::string> codepoint_start_override = std::nullopt);

// The project `loaded` as its manifest says now, read from
// `manifest_reached` (the manifest reached through a folder held), checked
// and normalised as load_project does, with `loaded`'s overrides applied and
// its root kept; nothing is written. A manifest that names no project id
// keeps `loaded`'s. `loaded` itself when the manifest says what it said at
// the load, and for a project not made from a manifest. Fails as
// load_project does on a manifest it cannot read.
Result<ProjectConfig> reload_project(const ProjectConfig& loaded,
                                     const std::filesystem::path& manifest_reached);

// An independent deep copy.
ProjectConfig clone_project_config(const ProjectConfig& config);

// A new project id: a random version-4 UUID as 32 lower-case hexadecimal
// digits without hyphens, from the system's cryptographic random source.
std::string generate_project_id();

}  // namespace tallowick
