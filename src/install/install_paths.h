// Where the machine-wide state of tallowick lives: the user fonts folder, the
// managed install directory inside it, the lock files and state files, and the
// folders that the private-use scan reads other fonts from.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/env.h"

namespace tallowick {

// Labels of the two lock files in their messages.
inline constexpr std::string_view kInstallLockLabel = "font install metadata";
inline constexpr std::string_view kRegistryLockLabel = "Unicode registry";

// The home folder: HOME, else USERPROFILE. A variable that is set counts even when
// empty. Neither set: "cannot resolve user home directory from HOME or USERPROFILE".
Result<std::filesystem::path> user_home_dir();

// The current user's fonts folder for the host platform. The folder is neither
// created nor examined.
//   Windows: LOCALAPPDATA (else home + "AppData/Local") + "Microsoft/Windows/Fonts".
//   Linux:   $XDG_DATA_HOME/fonts when that variable is an absolute path, else
//            home + ".local/share/fonts".
// The home folder is required in both cases, even when its value is not used.
Result<std::filesystem::path> user_fonts_dir();
Result<std::filesystem::path> user_fonts_dir(Platform platform);

// user fonts folder / "tallowick".
std::filesystem::path managed_install_dir(const std::filesystem::path& user_fonts);
// The managed install directory of the current user.
Result<std::filesystem::path> managed_install_dir();

// The family under which a project's font is installed. Without qualify the font
// name unchanged; with it the project folder's slug joined to the trimmed font
// name ("demo-Icons"), the trimmed font name alone when its slug equals the
// folder's, or the folder slug for a blank font name. Fails with "failed to
// resolve <manifest path>" when the project folder cannot be canonicalised.
Result<std::string> install_family_name(const std::filesystem::path& manifest_path,
                                        std::string_view font_name, bool qualify);

// The slug of the family, or "tallowick" when that is empty.
std::string managed_ttf_stem(std::string_view family);
// managed_ttf_stem(family) + ".ttf"
std::string installed_ttf_name(std::string_view family);

// user fonts folder / ".tallowick-install.lock" (beside the managed directory).
std::filesystem::path install_lock_path(const std::filesystem::path& user_fonts);
// managed directory / ".unicode-registry.lock"
std::filesystem::path registry_lock_path(const std::filesystem::path& managed_dir);
// managed directory / ".unicode-registry.json"
std::filesystem::path unicode_registry_path(const std::filesystem::path& managed_dir);
// managed directory / ".external-pua-cache.json"
std::filesystem::path external_pua_cache_path(const std::filesystem::path& managed_dir);

// The folders whose fonts count as "other fonts" for the private-use scan, in
// scan order. When WINDIR is set: WINDIR + "Fonts", then the user fonts folder.
// Otherwise on Windows "C:\Windows\Fonts" and the user fonts folder; on Linux
// /usr/share/fonts, /usr/local/share/fonts, the user fonts folder and ~/.fonts.
// Fails only when the user fonts folder cannot be resolved.
Result<std::vector<std::filesystem::path>> external_font_roots();
Result<std::vector<std::filesystem::path>> external_font_roots(Platform platform);

}  // namespace tallowick
