// Windows font registration: a value in the per-user Fonts registry key (through
// reg.exe) keeps the font across log-ons, and a GDI font resource makes it
// available to running programs at once. Both are undone by the unregistration.
// The programs run through the process runner and the GDI calls through the
// replaceable layer of platform/windows_fonts.h, so this branch runs anywhere.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tallowick {

inline constexpr std::string_view kWindowsFontsRegistryKey =
    "HKCU\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";

// The registry value name of a font file: its family name (read_font_family_name)
// + " (TrueType)".
Result<std::string> font_registry_value_name(const std::filesystem::path& font);

// Runs "reg.exe" with the arguments; worded as run_external_command words it.
Status run_reg_exe(const std::vector<std::string>& args, std::string_view label);

// Canonicalises the path ("failed to resolve installed font <path>"), adds the
// registry value (REG_SZ, the canonical path) and the font resource. When Windows
// rejects the resource the value is deleted again and the call fails with
// "Windows rejected font resource <canonical path>".
Status register_windows_font(const std::filesystem::path& font);

// Withdraws the font resource (always) and deletes the registry value named after
// the file's family, when the file can be read and the value exists. Call it while
// the file still exists.
Status unregister_windows_font(const std::filesystem::path& font);

}  // namespace tallowick
