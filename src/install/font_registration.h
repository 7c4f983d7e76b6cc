// Telling the operating system and running programs about managed fonts: the
// per-platform registration switch, the font-cache refresh (fc-cache on Linux,
// the font-change broadcast on Windows), the Linux fontconfig file that maps the
// generic names "Tallowick" and "tallowick" to every managed family.
//
// Callers hold the install lock around every operation here.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/env.h"

namespace tallowick {

// Windows: register_windows_font; macOS: fails with "CoreText font registration is
// only available on macOS"; Linux: nothing to do (fontconfig finds the file).
Status register_font(const std::filesystem::path& font, Platform platform);
// Windows: unregister_windows_font; macOS: fails with "CoreText font
// unregistration is only available on macOS"; Linux: nothing to do.
Status unregister_font(const std::filesystem::path& font, Platform platform);

// Linux: runs "fc-cache -f <user fonts folder>"; Windows: broadcasts WM_FONTCHANGE
// through PowerShell (the folder is not used); macOS: nothing.
Status refresh_font_cache(const std::filesystem::path& user_fonts, Platform platform);

// The one-line PowerShell script of the Windows font-change broadcast.
extern const std::string_view kFontChangeBroadcastScript;
inline constexpr std::string_view kFontCacheRefreshLabelLinux =
    "Linux font cache refresh (`fc-cache -f`)";
inline constexpr std::string_view kFontCacheRefreshLabelWindows =
    "Windows font change broadcast via PowerShell";

// Where the Linux fontconfig file lives: $XDG_CONFIG_HOME when that is an
// absolute path, else the home folder (HOME, else USERPROFILE) + ".config", then
// "fontconfig/conf.d/99-tallowick.conf". The home folder is required either way.
Result<std::filesystem::path> fontconfig_conf_path();

// The fontconfig text for the family list, in the order given: the alias
// "Tallowick" then "tallowick", each preferring every family.
std::string render_fontconfig_conf(const std::vector<std::string>& families);

// The managed families, in the fontconfig file's order: one per readable
// metadata record with a non-blank font_name and installed_ttf (a later record
// with the same installed_ttf replaces an earlier one), ordered by installed_ttf.
// Each family is the one stored inside its TrueType file, or the record's
// font_name when the file cannot be read; a family with a character that XML 1.0
// forbids is left out. An absent managed directory gives an empty list.
Result<std::vector<std::string>> collect_fontconfig_families(
    const std::filesystem::path& managed_dir);

// Linux: writes the fontconfig file from the current metadata, or removes it when
// no family is left. Other platforms: nothing.
Status write_fontconfig_conf(const std::filesystem::path& managed_dir, Platform platform);

// Replaces the five XML special characters with their entities.
std::string escape_xml_text(std::string_view text);

// Whether every character of the text may appear in an XML 1.0 document.
bool is_xml_1_0_text(std::string_view text);

}  // namespace tallowick
