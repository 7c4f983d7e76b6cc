// Whether another process builds or installs a project, for the operations that
// must not remove or move a project under one (deleting, renaming). A build
// holds the project's build lock while it assigns code points and writes into a
// staging folder beside the output folder until it swaps that in; an install
// holds the build lock while it copies and records the font.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "install/font_install.h"
#include "platform/lock_file.h"

namespace tallowick {

// The refusal while a build or an install of the project in `root` runs;
// `action` ends it ("deleting a project"):
//   "a build of this project is running (build lock " + root/.tallowick-build.lock
//       + "); wait before " + action
std::string build_running_text(const std::filesystem::path& root, std::string_view action);

// Whether a build or an install of the project in `root`, whose output folder is
// `out_dir`, runs now (in this process or another).
bool build_running(const std::filesystem::path& root, const std::filesystem::path& out_dir);

// One attempt to keep builds and installs off the project in `root` while it is
// removed or moved: its build lock, taken without waiting (a stale one taken
// over) and held by the guard. Nullopt when a build or an install holds it or a
// build still writes its outputs beside `out_dir` (not looked for when the
// output folder is unknown). Failures as try_acquire_build_lock's.
Result<std::optional<LockFileGuard>> hold_off_builds(
    const std::filesystem::path& root, const std::optional<std::filesystem::path>& out_dir);

// hold_off_builds for the project of `manifest` (its output folder read from
// the manifest when it can be), before the command line deletes it; a build or
// an install running fails it with build_running_text(root, "deleting a project").
Result<LockFileGuard> hold_project_for_deletion(const std::filesystem::path& manifest);

// install_font under the build lock of the project in `root` (waited for as a
// build waits for it), so the project is neither deleted nor renamed while its
// font is copied and recorded.
Result<FontInstallResult> install_project_font_locked(const std::filesystem::path& root,
                                                      const std::filesystem::path& manifest_path,
                                                      std::string_view family,
                                                      std::string_view project_id,
                                                      const std::filesystem::path& built_ttf,
                                                      uint64_t glyph_count);

}  // namespace tallowick
