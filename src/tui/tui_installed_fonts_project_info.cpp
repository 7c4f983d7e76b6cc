// What the project that installed a font tells about it. Until the Home page's
// installed-font panel reads the project's build output, nothing is found, so
// every installed font shows the sample read from its own file.
#include "tui/tui_installed_fonts.h"

namespace tallowick {

Result<std::optional<InstalledFontProjectInfo>> read_installed_font_project_info(
    const std::filesystem::path& /*managed_dir*/, const std::filesystem::path& /*ttf_path*/) {
  return std::optional<InstalledFontProjectInfo>();
}

std::optional<SampleRow> summarize_glyph_kinds(std::string_view /*block*/,
                                               const SampleGlyphMap& /*glyphs*/) {
  return std::nullopt;
}

}  // namespace tallowick
