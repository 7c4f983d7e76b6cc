// The result records that commands print, as text or as the `data` of the JSON
// envelope. Each record's JSON form has its keys in declaration order.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "install/installed_fonts.h"
#include "platform/env.h"
#include "project/manifest_edits.h"
#include "project/project_selection.h"

namespace tallowick {

using ordered_json = nlohmann::ordered_json;

// JSON text of a platform: "linux", "macos" or "windows".
std::string platform_json_text(Platform platform);

struct UninstallFontsReport {
  std::vector<std::string> uninstalled_families;
  bool operator==(const UninstallFontsReport&) const = default;
};

struct ToolUninstallSummary {
  Platform platform = Platform::Linux;
  std::string install_dir;
  bool already_absent = false;  // JSON outcome "already_absent", else "removed"
  uint64_t removed_ttf_count = 0;
  uint64_t removed_metadata_count = 0;
  uint64_t removed_state_file_count = 0;
  std::optional<std::string> binary_path;  // null when absent
  bool operator==(const ToolUninstallSummary&) const = default;
};

struct BuildSummary {
  std::string manifest;
  std::string input_dir;
  std::string out_dir;
  std::string font_name;
  uint64_t glyph_count = 0;
  uint8_t threshold = 0;
  uint64_t threshold_overrides = 0;  // how many, not the map
  uint32_t glyph_size = 0;
  std::string codepoint_start;  // "U+" and at least four upper-case hex digits
  std::string bdf;
  std::string ttf;
  std::string map;
  std::string sample;
  std::string previews;
  bool operator==(const BuildSummary&) const = default;
};

struct SampleReport {
  std::string manifest;
  std::string sample_path;
  std::string sample;
  bool operator==(const SampleReport&) const = default;
};

struct InstallSummary {
  BuildSummary build;
  Platform platform = Platform::Linux;
  std::string install_dir;
  std::string installed_ttf;
  uint64_t replaced_previous_ttf_count = 0;
  bool operator==(const InstallSummary&) const = default;
};

struct GridSummary {
  std::string manifest;
  std::string source_key;
  std::optional<uint64_t> rows;  // null when absent
  std::optional<uint64_t> cols;  // null when absent
  bool operator==(const GridSummary&) const = default;
};

struct CreationReport {
  ProjectListEntry project;
  std::string creation_kind;
  std::vector<std::string> imported_sources;
  std::optional<AnimationSummary> animation;  // left out when absent
  std::optional<GridSummary> grid;            // left out when absent
  std::vector<std::string> completed_stages;
  std::optional<BuildSummary> build;      // left out when absent
  std::optional<InstallSummary> install;  // left out when absent
  std::optional<std::string> sample;      // left out when absent
  bool operator==(const CreationReport&) const = default;
};

void to_json(ordered_json& j, const ProjectListWarning& r);
void to_json(ordered_json& j, const ProjectListEntry& r);
void to_json(ordered_json& j, const ProjectListReport& r);
void to_json(ordered_json& j, const InstalledFontListEntry& r);
void to_json(ordered_json& j, const InstalledFontsReport& r);
void to_json(ordered_json& j, const DeletedProject& r);
void to_json(ordered_json& j, const DeleteProjectsReport& r);
void to_json(ordered_json& j, const UninstallFontsReport& r);
void to_json(ordered_json& j, const ToolUninstallSummary& r);
void to_json(ordered_json& j, const BuildSummary& r);
void to_json(ordered_json& j, const SampleReport& r);
void to_json(ordered_json& j, const InstallSummary& r);
void to_json(ordered_json& j, const GridSummary& r);
void to_json(ordered_json& j, const AnimationSummary& r);
void to_json(ordered_json& j, const CreationReport& r);

// ANSI styles for standard output; every one is empty when it is not a terminal.
struct TextPalette {
  std::string green_bold, red_bold, yellow, red, green, cyan, bold, reset;

  static TextPalette with_colours(bool terminal);
  // Asks whether standard output is a terminal now.
  static TextPalette for_stdout();
};

}  // namespace tallowick
