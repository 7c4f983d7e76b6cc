/*
 * Reads a project from disk into the state the session shows, and runs the font install and
 * uninstall tasks. A load turns the manifest path into one under the held folder, reads the
 * config, sources and build outputs there, and afterwards turns the resulting paths and errors
 * back into the names the project goes by. Fonts, samples, maps and locks that are absent become
 * empty values, while a config or source scan that fails ends the load. A switch opens the folder
 * before reading and then checks that it still stands at its path.
 */
#include "tui/model/project_state.h"

#include <string>
#include <utility>
#include <vector>

#include "base/path_text.h"
#include "base/text.h"
#include "font_build/build_driver.h"
#include "font_build/glyph_lock.h"
#include "font_build/glyph_outputs.h"
#include "font_build/project_activity.h"
#include "install/font_install.h"
#include "install/font_uninstall.h"
#include "install/glyph_lock_records.h"
#include "install/install_paths.h"
#include "install/installed_fonts.h"
#include "media/media_files.h"
#include "platform/file_facts.h"
#include "platform/file_io.h"
#include "project/codepoint.h"
#include "project/error_contexts.h"
#include "project/held_path_texts.h"
#include "project/pipeline_debug.h"
#include "tui/model/images_watch.h"
#include "tui/model/open_project.h"

namespace tallowick {
namespace fs = std::filesystem;
namespace {

bool names_regular_file(const fs::path& path) {
  const Result<FileFacts> facts = file_facts(path);
  return facts && facts->kind == FileKind::Regular;
}

// The text without trailing Unicode white space.
std::string_view trim_trailing_whitespace(std::string_view text) {
  // `end` stays just past the last character that is not white space, while `pos` runs on: "ab \n"
  // leaves it at 2, and a text of white space alone leaves it at 0.
  std::size_t end = 0;
  std::size_t pos = 0;
  char32_t c = 0;
  while (pos < text.size()) {
    if (!utf8_next(text, pos, c)) return text;  // not UTF-8: nothing to trim safely
    if (!is_unicode_whitespace(c)) end = pos;
  }
  return text.substr(0, end);
}

std::optional<std::string> sample_text_of(std::string_view bytes) {
  // Converted before trimming, because the trim gives up on text that is not UTF-8. The trim
  // returns only a view, so the result is copied within the same expression.
  std::string text(trim_trailing_whitespace(lossy_utf8(bytes)));
  if (text.empty()) return std::nullopt;
  return text;
}

// The bytes of a regular file; nothing for anything else (the read never
// blocks on a FIFO) or a failed read.
std::optional<std::string> read_regular_file(const fs::path& path) {
  Result<std::string> bytes = read_file_bytes(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

// Built from the folder name alone, with no disk access, so the images and build folders it names
// need not exist.
ProjectConfig inactive_workspace_config(const fs::path& folder) {
  ProjectConfig config;
  config.root = folder;
  config.project_id = "inactive-workspace";
  config.input_dir = folder / "images";
  config.out_dir = folder / "build";
  config.font_name = "No active project";
  config.glyph_size = 64;
  config.codepoint_start = 0x100000;
  config.threshold = 64;
  return config;
}

Result<ProjectConfig> load_project_with_overrides(const fs::path& manifest_path,
                                                  const LaunchOverrides& overrides) {
  return load_project(manifest_path, overrides.input_dir, std::nullopt, overrides.threshold,
                      overrides.glyph_size, overrides.codepoint_start);
}

FontArtifacts read_font_artifacts(const ProjectConfig& config) {
  BuildReport outputs;
  outputs.ttf_path = ttf_output_path(config);
  outputs.bdf_path = bdf_output_path(config);
  // Only the two fonts decide whether the project counts as built.
  if (!names_regular_file(outputs.ttf_path) || !names_regular_file(outputs.bdf_path)) return {};
  // From here on paths are filled in whether or not anything is there. A map that is missing or
  // does not parse leaves glyph_count at its default, and a missing or blank sample leaves
  // sample_text unset.
  outputs.map_path = config.out_dir / "glyph-map.json";
  outputs.sample_path = config.out_dir / "glyph-sample.txt";
  outputs.previews_dir = config.out_dir / "previews";
  if (const auto map_text = read_regular_file(outputs.map_path)) {
    if (const auto entries = deserialize_glyph_map(*map_text))
      outputs.glyph_count = entries->size();
  }
  FontArtifacts artifacts;
  if (const auto sample = read_regular_file(outputs.sample_path)) {
    artifacts.sample_text = sample_text_of(*sample);
  }
  artifacts.outputs = std::move(outputs);
  return artifacts;
}

// Gathers candidates in order of preference, recorded installs before legacy paths, and returns
// the first that is a regular file. A lookup that fails adds no candidate and is not reported.
std::optional<fs::path> find_installed_ttf(const fs::path& manifest_path,
                                           std::string_view font_name,
                                           std::string_view project_id) {
  std::vector<fs::path> candidates;
  auto add = [&](fs::path path) {
    // A path already listed keeps its earlier, preferred place.
    for (const fs::path& listed : candidates) {
      if (listed == path) return;
    }
    candidates.push_back(std::move(path));
  };
  if (auto recorded = find_project_installed_ttfs(manifest_path, font_name, project_id)) {
    for (fs::path& path : *recorded) add(std::move(path));
  }
  // The path for `qualify` true is listed first, so it wins when both legacy files exist.
  for (const bool qualify : {true, false}) {
    if (auto legacy = legacy_installed_ttf_path(manifest_path, font_name, qualify)) {
      add(std::move(*legacy));
    }
  }
  for (fs::path& candidate : candidates) {
    if (names_regular_file(candidate)) return std::move(candidate);
  }
  return std::nullopt;
}

// An absent lock and one that does not load both give an empty map, so a caller cannot tell them
// apart.
std::map<std::string, uint32_t> read_glyph_lock_codepoints(const ProjectConfig& config) {
  std::map<std::string, uint32_t> codepoints;
  if (!names_regular_file(config.root / kGlyphLockFileName)) return codepoints;
  const Result<LoadedGlyphLock> loaded = load_glyph_lock(config.root, config, false);
  if (!loaded) return codepoints;
  for (const GlyphLockEntry& entry : loaded->lock.entries) {
    if (!entry.active) continue;
    if (const auto cp = parse_codepoint_start(entry.codepoint)) {
      // emplace keeps the first codepoint when two active entries name the same source file; an
      // entry whose codepoint does not parse is skipped.
      codepoints.emplace(entry.source_file, *cp);
    }
  }
  return codepoints;
}

Result<FontTaskOutcome> build_and_install_font(const fs::path& manifest_path,
                                               const LaunchOverrides& overrides) {
  // Held, and checked against the folder the session opened, for the whole
  // build and install, which read and write through this very folder.
  const ProjectWorkHold hold = TRY(hold_session_project(
      manifest_path.has_parent_path() ? manifest_path.parent_path() : fs::path("."), "install"));
  const ProjectConfig config = TRY(load_project_with_overrides(manifest_path, overrides));
  // Checked on the config loaded with the overrides, before a family name is chosen or anything is
  // built.
  if (config.glyph_size == 0) return fail("glyph_size must be > 0");
  const std::string family = TRY(install_family_name(manifest_path, config.font_name, true));
  // The sample is read, and the font copied, from this very build.
  std::string sample;
  ProjectFontInstall done = TRY(build_and_install_project_font(
      hold, config, manifest_path, family,
      [&](const BuildReport& report, const ProjectConfig&) -> Status {
        // Read through the held folder, while a failure names the path given in the report.
        sample = TRY_WRAP(read_file_bytes(hold.reach(report.sample_path)),
                          context_failed_to_read_path, report.sample_path);
        return {};
      }));
  // Only done.report is moved from, so done.installed can still be read after it.
  return FontTaskOutcome{FontTaskOutcome::Installed{done.installed.installed_ttf,
                                                    sample_text_of(sample), std::move(done.report),
                                                    done.installed.first_install}};
}

Result<FontTaskOutcome> uninstall_installed_font(const fs::path& ttf_path, std::string_view label) {
  const FontUninstallResult removed = TRY(uninstall_project_font(ttf_path));
  // A font that was already gone counts as success and differs only in its message.
  std::string message = removed.outcome == UninstallOutcome::AlreadyAbsent
                            ? "font already absent: " + std::string(label)
                            : "uninstalled " + std::string(label);
  return FontTaskOutcome{FontTaskOutcome::Done{std::move(message)}};
}

HeldProjectPaths::HeldProjectPaths(const fs::path& manifest_path, const NoFollowFolder* folder)
    : root_(manifest_path.parent_path()) {
  // The folder a bare manifest name lies in is the working folder.
  reached_ = root_.empty() ? fs::path(".") : root_;
  // Without a folder `held_` stays false, and reach, show and shown hand back what they are given
  // unchanged.
  if (folder != nullptr) {
    reached_ = folder->reach();
    held_ = true;
  }
}

fs::path HeldProjectPaths::reach(const fs::path& path) const {
  if (!held_) return path;
  const std::optional<fs::path> below = lexically_below(root_, path);
  if (!below) return path;
  // With root "/work/demo" held and reached as "/held", "/work/demo/build" becomes "/held/build".
  // The root itself is a case of its own, since joining "." would leave a trailing "/." on the
  // path.
  return *below == "." ? reached_ : reached_ / *below;
}

// The inverse of reach, changing the path in place: with "/held" standing for "/work/demo",
// "/held/build/a.ttf" becomes "/work/demo/build/a.ttf". A path outside the held folder, such as an
// images folder elsewhere, keeps its name.
void HeldProjectPaths::show(fs::path& path) const {
  if (!held_) return;
  const fs::path below = path.lexically_relative(reached_);
  if (below.empty() || *below.begin() == "..") return;
  path = below == "." ? root_ : root_ / below;
}

void HeldProjectPaths::show(ProjectConfig& config) const {
  show(config.root);
  show(config.input_dir);
  show(config.out_dir);
}

void HeldProjectPaths::show(FontArtifacts& artifacts) const {
  if (!artifacts.outputs) return;
  BuildReport& outputs = *artifacts.outputs;
  // These are the paths read_font_artifacts fills in. One added there must be listed here too, or
  // the session would show it by its route through the held folder.
  for (fs::path* path : {&outputs.bdf_path, &outputs.ttf_path, &outputs.map_path,
                         &outputs.sample_path, &outputs.previews_dir}) {
    show(*path);
  }
}

Error HeldProjectPaths::shown(const Error& error) const {
  if (!held_) return error;
  return named_as_shown(error, reached_, root_.empty() ? fs::path(".") : root_);
}

namespace {

// The project of `manifest_path` loaded, its sources rescanned and its build
// outputs read, all through `paths`; the state named by the project's paths.
// With `debug_mode`, the rescan's debug log starts first, in `folder` (the
// folder held) where there is one.
Result<LoadedProjectState> load_state_through(const HeldProjectPaths& paths,
                                              const fs::path& manifest_path,
                                              const LaunchOverrides& overrides, bool debug_mode,
                                              const NoFollowFolder* folder) {
  const auto shown_error = [&](const Error& error) { return paths.shown(error); };
  ProjectConfig config =
      TRY_WRAP(load_project_with_overrides(paths.reach(manifest_path), overrides), shown_error);
  // A translated copy for the scan to name the folder by; config.input_dir itself must keep the
  // path through the held folder.
  fs::path shown_input_dir = config.input_dir;
  paths.show(shown_input_dir);
  if (debug_mode) start_debug_session(manifest_path.parent_path(), "tui.reload_glyphs", folder);
  SourceRescan rescan =
      TRY_WRAP(scan_and_compose_held_sources(config, shown_input_dir), shown_error);
  LoadedProjectState state =
      assemble_loaded_state(manifest_path, std::move(config), std::move(rescan));
  // Translated only now, because assemble_loaded_state reads the font outputs through the config's
  // paths. Done earlier, that read would go to whatever stands at the project's path instead of
  // the held folder.
  paths.show(state.config);
  for (GlyphEntry& entry : state.glyph_entries) paths.show(entry.source_path);
  paths.show(state.font_artifacts);
  return state;
}

}  // namespace

Result<ProjectSwitchState> load_project_switch_state(const fs::path& manifest_path,
                                                     const LaunchOverrides& overrides) {
  // Opened before the read, and read through: the session shows, and writes
  // into, only the folder it read.
  const fs::path root =
      manifest_path.has_parent_path() ? manifest_path.parent_path() : fs::path(".");
  std::optional<OpenedProjectFolder> opened = opened_project_folder_at(root);
  // Null when no folder could be opened: the load then uses the plain paths, and the check for a
  // replaced folder is skipped.
  const NoFollowFolder* folder = opened ? opened->folder.get() : nullptr;
  // Kept as a Result until the folder has been checked, so that a replaced folder is reported
  // rather than whatever error reading the old one gave.
  Result<LoadedProjectState> loaded = load_state_through(HeldProjectPaths(manifest_path, folder),
                                                         manifest_path, overrides, false, folder);
  // Another folder took the name meanwhile: what was read is not the project
  // there now, which the user asked for.
  if (folder != nullptr && !folder->is_entry_at(root)) {
    return fail(project_replaced_text(root, "loaded"));
  }
  ProjectSwitchState switched;
  switched.manifest_path = manifest_path;
  switched.state = TRY(std::move(loaded));
  // Set after the assignment above, which replaces the whole state and would drop it.
  switched.state.opened = std::move(opened);
  return switched;
}

Result<LoadedProjectState> load_held_project_state(const ProjectWorkHold& hold,
                                                   const fs::path& manifest_path,
                                                   const LaunchOverrides& overrides,
                                                   bool debug_mode) {
  // The folder belongs to the caller's hold, so `opened` is not set here, nor is the folder
  // compared with its path after the read.
  return load_state_through(HeldProjectPaths(manifest_path, hold.folder()), manifest_path,
                            overrides, debug_mode, hold.folder());
}

LoadedProjectState assemble_loaded_state(const fs::path& manifest_path, ProjectConfig config,
                                         SourceRescan rescan) {
  LoadedProjectState state;
  // The config is still needed for this and the next lookup, so it is moved into the state last.
  // Its paths must be ones that can be read as they stand.
  state.font_artifacts = read_font_artifacts(config);
  state.installed_ttf = find_installed_ttf(manifest_path, config.font_name, config.project_id);
  state.glyph_entries = std::move(rescan.glyph_entries);
  state.images_signature = rescan.images_signature;
  state.glyph_lock_codepoints = std::move(rescan.glyph_lock_codepoints);
  state.config = std::move(config);
  return state;
}

}  // namespace tallowick
