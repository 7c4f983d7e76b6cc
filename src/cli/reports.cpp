/*
 * Turns the result records into JSON through one to_json overload per record, which nlohmann's
 * library finds by the argument's type, and supplies the colour codes for text output. Each
 * overload first makes its target an empty object and then assigns the keys in the order they are
 * to be printed, since ordered_json keeps insertion order. Nested records, alone or in vectors, go
 * through the overload of their own type, so a key changed in one shows in each report that holds
 * it. An absent optional becomes null in some records and a missing key in others.
 */
#include "cli/reports.h"

#include "platform/terminal_io.h"

namespace tallowick {

namespace {

// Both branches name ordered_json so that the conditional has one type. An empty string that is
// set stays an empty JSON string; only an absent one becomes null.
ordered_json optional_text(const std::optional<std::string>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

// The test is for presence, not for the value, so a stored 0 is written as 0 and not as null.
template <class T>
ordered_json optional_number(const std::optional<T>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

}  // namespace

std::string platform_json_text(Platform platform) {
  switch (platform) {
    case Platform::Linux:
      return "linux";
    case Platform::MacOs:
      return "macos";
    case Platform::Windows:
      return "windows";
  }
  // Reached only when the value matches none of the cases above.
  return "linux";
}

void to_json(ordered_json& j, const ProjectListWarning& r) {
  j = ordered_json::object();
  j["code"] = r.code;
  j["manifest_path"] = r.manifest_path;
  j["message"] = r.message;
}

void to_json(ordered_json& j, const ProjectListEntry& r) {
  j = ordered_json::object();
  j["directory_name"] = r.directory_name;
  j["relative_path"] = r.relative_path;
  j["font_name"] = r.font_name;
  j["manifest_path"] = r.manifest_path;
  j["project_id"] = optional_text(r.project_id);
  j["warnings"] = r.warnings;
}

void to_json(ordered_json& j, const ProjectListReport& r) {
  j = ordered_json::object();
  j["workspace_dir"] = r.workspace_dir;
  j["projects"] = r.projects;
  j["warnings"] = r.warnings;
}

void to_json(ordered_json& j, const InstalledFontListEntry& r) {
  j = ordered_json::object();
  j["installed_family"] = r.installed_family;
  j["project_id"] = optional_text(r.project_id);
  j["ttf_path"] = r.ttf_path;
  j["manifest_path"] = r.manifest_path;
  j["warnings"] = r.warnings;
}

void to_json(ordered_json& j, const InstalledFontsReport& r) {
  j = ordered_json::object();
  j["installed_fonts"] = r.installed_fonts;
  j["warnings"] = r.warnings;
}

void to_json(ordered_json& j, const DeletedProject& r) {
  j = ordered_json::object();
  j["manifest"] = r.manifest;
  j["deleted_dir"] = r.deleted_dir;
}

void to_json(ordered_json& j, const DeleteProjectsReport& r) {
  j = ordered_json::object();
  j["deleted_projects"] = r.deleted_projects;
}

void to_json(ordered_json& j, const UninstallFontsReport& r) {
  j = ordered_json::object();
  j["uninstalled_families"] = r.uninstalled_families;
}

void to_json(ordered_json& j, const ToolUninstallSummary& r) {
  j = ordered_json::object();
  j["platform"] = platform_json_text(r.platform);
  j["install_dir"] = r.install_dir;
  // The counts below are written under both outcomes, so a reader finds the same keys whichever
  // word stands here.
  j["outcome"] = r.already_absent ? "already_absent" : "removed";
  j["removed_ttf_count"] = r.removed_ttf_count;
  j["removed_metadata_count"] = r.removed_metadata_count;
  j["removed_state_file_count"] = r.removed_state_file_count;
  j["binary_path"] = optional_text(r.binary_path);
}

void to_json(ordered_json& j, const BuildSummary& r) {
  j = ordered_json::object();
  j["manifest"] = r.manifest;
  j["input_dir"] = r.input_dir;
  j["out_dir"] = r.out_dir;
  j["font_name"] = r.font_name;
  j["glyph_count"] = r.glyph_count;
  // A uint8_t becomes a JSON number, not a character: 65 is written as 65, not as "A".
  j["threshold"] = r.threshold;
  j["threshold_overrides"] = r.threshold_overrides;
  j["glyph_size"] = r.glyph_size;
  j["codepoint_start"] = r.codepoint_start;
  j["bdf"] = r.bdf;
  j["ttf"] = r.ttf;
  j["map"] = r.map;
  j["sample"] = r.sample;
  j["previews"] = r.previews;
}

void to_json(ordered_json& j, const SampleReport& r) {
  j = ordered_json::object();
  j["manifest"] = r.manifest;
  j["sample_path"] = r.sample_path;
  j["sample"] = r.sample;
}

void to_json(ordered_json& j, const InstallSummary& r) {
  j = ordered_json::object();
  j["build"] = r.build;
  j["platform"] = platform_json_text(r.platform);
  j["install_dir"] = r.install_dir;
  j["installed_ttf"] = r.installed_ttf;
  j["replaced_previous_ttf_count"] = r.replaced_previous_ttf_count;
}

void to_json(ordered_json& j, const GridSummary& r) {
  j = ordered_json::object();
  j["manifest"] = r.manifest;
  j["source_key"] = r.source_key;
  j["rows"] = optional_number(r.rows);
  j["cols"] = optional_number(r.cols);
}

void to_json(ordered_json& j, const AnimationSummary& r) {
  j = ordered_json::object();
  j["manifest"] = r.manifest;
  j["name"] = r.name;
  // Unlike the grid's null rows and cols, an absent fps or frame_count leaves its key out, so a
  // reader has to test for the key.
  if (r.fps) j["fps"] = *r.fps;
  if (r.frame_count) j["frame_count"] = *r.frame_count;
}

void to_json(ordered_json& j, const CreationReport& r) {
  j = ordered_json::object();
  j["project"] = r.project;
  j["creation_kind"] = r.creation_kind;
  j["imported_sources"] = r.imported_sources;
  if (r.animation) j["animation"] = *r.animation;
  if (r.grid) j["grid"] = *r.grid;
  j["completed_stages"] = r.completed_stages;
  if (r.build) j["build"] = *r.build;
  if (r.install) j["install"] = *r.install;
  if (r.sample) j["sample"] = *r.sample;
}

// The codes are matched to the fields by position, green_bold first and reset last. All fields are
// strings, so reordering them in the struct would still compile but swap the styles. Without a
// terminal the fields stay empty, and the same format strings give plain text.
TextPalette TextPalette::with_colours(bool terminal) {
  if (!terminal) return {};
  return {"\x1b[1;32m", "\x1b[1;31m", "\x1b[33m", "\x1b[31m",
          "\x1b[32m",   "\x1b[36m",   "\x1b[1m",  "\x1b[0m"};
}

TextPalette TextPalette::for_stdout() { return with_colours(is_terminal(StandardStream::Output)); }

}  // namespace tallowick
