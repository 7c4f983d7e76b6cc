// Building one loaded project into its output folder: glyphs from the sources,
// stable code points through the glyph lock and the machine-wide registry, then
// the previews, the glyph map, the BDF and TrueType fonts and the sample text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/lock_file.h"
#include "project/project.h"
#include "project/project_hold.h"

namespace tallowick {

struct BuildReport {
  std::filesystem::path bdf_path;
  std::filesystem::path ttf_path;
  std::filesystem::path map_path;      // output folder + "glyph-map.json"
  std::filesystem::path sample_path;   // output folder + "glyph-sample.txt"
  std::filesystem::path previews_dir;  // output folder + "previews"
  uint64_t glyph_count = 0;            // standard glyphs, grid tiles and extra glyphs together
  // What the build kept of the output folder it replaced: each entry it does
  // not write that reached that folder during the build, in the words it says
  // so with (see StagingFolder::swap_into), naming the files where they are
  // at the build's end (see moved_to).
  std::vector<std::string> kept_entries;
  // Holds the folders those notes name where they stay under a staging name,
  // so they are where the notes say for as long as the report is kept.
  std::shared_ptr<void> kept_holds;
  // Where the project folder stood at the build's end when another process
  // had moved it away from the project's path during the build, after its
  // last look at the name: the outputs are in that folder (see where_built).
  // The paths above name them by the project's paths.
  std::optional<std::filesystem::path> moved_to;

  bool operator==(const BuildReport&) const = default;
};

// The sources are listed and rendered and a staging folder is made beside the
// output folder; then, under the project's build lock, held until the outputs
// are in place, the manifest is read again through the folder held and the
// sources are listed again (and rendered again when either changed meanwhile:
// a settings change that landed while the build waited, such as a threshold,
// a grid or the font's name, is in its outputs), the code points assigned,
// the glyph lock written, the outputs written into the staging folder and put
// in the output folder's place. The outputs there always come whole from one
// build, made of the pictures the project held, and the settings its manifest
// gave, when that build took its lock: a picture imported later is built by
// the next build, which waits for this one to place its outputs. The glyph lock
// marks inactive only entries of pictures that are not in the project: the
// entry of a picture that landed after the build listed its own keeps its
// state. `force_remap` starts from an empty glyph lock (every glyph gets a
// fresh code point). Without it no code point the glyph lock holds ever
// moves: when the project's range can neither grow in place nor move to a
// window that keeps them all, the build fails under the advice to rerun with
// `--force-remap`, and the glyph lock, the registry and the output folder
// stay as they were.
//
// Before the output folder is emptied the build refuses, deleting nothing, when
// that folder is or contains the project folder, the input folder or the
// manifest, or is the filesystem root or the home folder.
//
// The whole build keeps the project's work hold (see project_activity.h), so
// the project is neither deleted nor renamed under it; a project folder gone
// or moved all the same fails the build before it writes into the project or
// reserves code points: "project folder <root> was deleted or moved during the
// build". That is checked again once the build lock is taken, since a folder
// put in the project's place would have the lock found by its name. The glyph
// lock is read and written, the sources listed and read, the staging folder
// made and the outputs written into it, in the folder held, wherever it is
// now: a build never reads or writes a folder that has taken its project's
// name. Texts name those files by the project's paths. A folder moved once
// the build has last looked at the name (as it puts the outputs in place)
// keeps the outputs, and the report tells where it stands (moved_to).
Result<BuildReport> build_project(const ProjectConfig& project, bool force_remap);

// A build whose build lock is still held, for a caller that must read the
// outputs of exactly this build (an install copying its font) before any other
// build of the project puts its own in their place; dropping `build_lock` lets
// other builds go on.
struct HeldBuild {
  BuildReport report;
  LockFileGuard build_lock;
  // Every code point the glyph lock keeps, as this build wrote it.
  std::set<uint32_t> kept_codepoints;
  // The project as built: its settings as the manifest gave them once the
  // build held its build lock.
  ProjectConfig project;
};

// build_project under the work hold `hold` of the caller (an install), on
// `project` as loaded, returning with the build lock still held; `hold` must
// outlive the result, whose build lock is reached through the folder held.
// The folder held must not be another project than the one loaded: where its
// manifest, read through the folder held, names another project id, another
// project took the name between the load and the hold, and nothing is read or
// written:
//   project_replaced_text(root, "built")
Result<HeldBuild> build_project_keeping_lock(const ProjectWorkHold& hold,
                                             const ProjectConfig& project, bool force_remap);

// Where the build of `project` that made `report` left what `path` names (the
// project's root or a path below it, as the project loaded names them): the
// same place in the folder the project was moved to during the build
// (report.moved_to). Any other path, and every path of a project that stayed
// in place, is itself.
std::filesystem::path where_built(const BuildReport& report, const ProjectConfig& project,
                                  const std::filesystem::path& path);

// True when the error or any cause in its chain contains "cannot reserve".
bool is_cannot_reserve_error(const Error& error);

// "codepoint range overflow: start U+XXXX with N glyphs".
Error codepoint_range_overflow_error(uint32_t start, uint64_t glyph_count);

}  // namespace tallowick
