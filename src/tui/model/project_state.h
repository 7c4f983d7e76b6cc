// What the terminal UI knows of a project beyond its manifest: which build
// outputs exist, which installed font file is its own, the code points its glyph
// lock gives its glyphs, and the three font jobs' bodies (build and install,
// uninstall, load for a switch). The jobs run on worker threads and touch only
// their inputs and the file system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/no_follow_folder.h"
#include "project/project.h"
#include "project/project_hold.h"
#include "tui/app/app.h"

namespace tallowick {

// The placeholder configuration while no project is open: root `folder`, id
// "inactive-workspace", images folder/"images", output folder/"build", font name
// "No active project", glyph size 64, start U+100000, threshold 64, nothing else.
// It is never written to disk.
ProjectConfig inactive_workspace_config(const std::filesystem::path& folder);

// load_project with the launch overrides (images folder, threshold, glyph size,
// code-point start); the output folder is never overridden.
Result<ProjectConfig> load_project_with_overrides(const std::filesystem::path& manifest_path,
                                                  const LaunchOverrides& overrides);

// The build outputs of `config`: present only when both the TrueType and the BDF
// font are regular files. The glyph count is the number of entries of
// glyph-map.json (0 when it cannot be read or parsed); the sample text is
// glyph-sample.txt without trailing white space, absent when unreadable or
// blank. Never fails; reads only regular files (a FIFO is never opened).
FontArtifacts read_font_artifacts(const ProjectConfig& config);

// The project's installed TrueType file: the first existing regular file among
// the install records of the project, then the legacy managed paths of the
// family with and then without the project prefix. Never fails.
std::optional<std::filesystem::path> find_installed_ttf(const std::filesystem::path& manifest_path,
                                                        std::string_view font_name,
                                                        std::string_view project_id);

// Source key -> code point of every active entry of the project's glyph lock
// (tallowick.lock in its root). Empty when there is no lock or it cannot be
// read or checked: the Glyphs list then shows no code points.
std::map<std::string, uint32_t> read_glyph_lock_codepoints(const ProjectConfig& config);

// Slot 1, install: loads the project, refuses a glyph size of 0 ("glyph_size
// must be > 0"), builds it without a remap, reads its sample file ("failed to
// read <path>") and installs the TrueType font under the prefixed family.
// Gives FontTaskOutcome::Installed.
Result<FontTaskOutcome> build_and_install_font(const std::filesystem::path& manifest_path,
                                               const LaunchOverrides& overrides);

// Slot 1, uninstall: removes the installed file and its records. Gives
// FontTaskOutcome::Done with "uninstalled <label>", or "font already absent:
// <label>" when the file was gone.
Result<FontTaskOutcome> uninstall_installed_font(const std::filesystem::path& ttf_path,
                                                 std::string_view label);

// A project's state as a worker hands it over: its configuration, the
// rescanned sources, and the build outputs and installed font read for it.
LoadedProjectState assemble_loaded_state(const std::filesystem::path& manifest_path,
                                         ProjectConfig config, SourceRescan rescan);

// A project's paths as its files are read through the project folder held
// open (by the session, or by a job), wherever that folder stands now, and
// back as the project names them: the state read and every text about it name
// the project's files by the project's paths, never by the way they were
// reached. Without a folder held, every path is reached as itself.
class HeldProjectPaths {
 public:
  // The project of `manifest_path` (its folder the manifest's parent; the
  // working folder for a bare name), held open as `folder` (may be null).
  HeldProjectPaths(const std::filesystem::path& manifest_path, const NoFollowFolder* folder);

  // Where `path` (the project folder, or a path below it without "..") is
  // reached through the folder held; any other path is itself.
  std::filesystem::path reach(const std::filesystem::path& path) const;
  // A path reached through the folder held (the folder, or below it) named
  // below the project's path; any other path is left as it is.
  void show(std::filesystem::path& path) const;
  // The folders of a configuration loaded through the folder held, and the
  // build outputs read for it, named by the project's paths.
  void show(ProjectConfig& config) const;
  void show(FontArtifacts& artifacts) const;
  // `error` with every mention of the folder held as reached named as the
  // project names it.
  Error shown(const Error& error) const;

 private:
  std::filesystem::path root_;     // as the manifest's path spells it: empty for a bare name
  std::filesystem::path reached_;  // the project folder as reached
  bool held_ = false;
};

// The project of `manifest_path` loaded again by a job that holds it, as slot
// 2 loads it, read through the folder `hold` holds wherever it stands now:
// nothing of another project put at the name meanwhile is read. With
// `debug_mode`, the rescan's debug log starts in that folder. The state, and
// failures, name the project's files by its paths.
Result<LoadedProjectState> load_held_project_state(const ProjectWorkHold& hold,
                                                   const std::filesystem::path& manifest_path,
                                                   const LaunchOverrides& overrides,
                                                   bool debug_mode);

// Slot 2: opens the project folder, then loads the project, rescans and
// composes its sources, and reads its build outputs, installed font and
// glyph-lock code points, all through that open folder. Once read (or once a
// read failed), the project's path must still lead to the folder opened:
// otherwise nothing of what was read is handed over, and the switch fails with
//   "project folder <folder> was deleted or replaced by another process
//   meanwhile; nothing was loaded"
// (the state and other failures name the project's files by its paths).
Result<ProjectSwitchState> load_project_switch_state(const std::filesystem::path& manifest_path,
                                                     const LaunchOverrides& overrides);

}  // namespace tallowick
