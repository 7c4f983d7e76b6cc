// The two Home lists read from disk: the projects under the workspace folder,
// and the fonts this program installed for the user with their sample rows.
//
// Everything here only reads files; each scan rebuilds both lists from scratch.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tui/tui_app.h"

namespace tallowick {

// A project's glyphs by code point, from its glyph map and manifest.
using SampleGlyphMap = std::map<char32_t, SampleGlyphInfo>;

// Rebuilds `projects` and `installed_fonts`, then repairs the selections and
// the Home focus the new lists may have invalidated:
// - `selected_project`: the open project's entry when it is listed, else the
//   old index held within the list (0 for an empty list);
// - `selected_installed_font` and `installed_font_row` held within the list and
//   the selected font's sample and animation lines;
// - with no project listed: focus on the create input, `editing` off, and when
//   no project is open the status "no tallowick project in <workspace>";
// - otherwise a focus that points at nothing moves to the install button (a
//   project open) or the project list (none open).
// Only the project discovery's failure is returned, and then nothing has
// changed. A user fonts folder that cannot be found or a managed folder that
// cannot be listed empties the font list with the status "font scan warning:
// <message>"; unreadable metadata files and missing font files are passed over.
Status scan_installed_fonts(TuiApp& app);

// One Home entry per manifest path, in order: a manifest that loads is labelled
// with its font name as stored; one that does not gets the issue "malformed
// manifest" and the name of its folder with "_" and "-" made spaces, or
// "Unknown project" when that name is missing, not UTF-8 or blank.
std::vector<HomeProjectEntry> build_home_project_entries(
    const std::vector<std::filesystem::path>& manifest_paths);

// One summary per text, knowing nothing but the text: "Glyphs: unknown (" +
// ("grid" when the text holds a line feed, else "standard") + ", " + n + " glyph"
// + ("s" unless n is 1) + ", gray n/a, th n/a)", n counting the characters that
// are not Unicode white space; the row's text and detail are the text itself.
std::vector<SampleRow> fallback_sample_summaries(const std::vector<std::string>& texts);

// One summary per sample block: summarize_glyph_kinds when the glyph map is
// present and knows a character of the block, else the fallback summary.
std::vector<SampleRow> build_installed_font_samples(const std::vector<std::string>& blocks,
                                                    const std::optional<SampleGlyphMap>& glyphs);

// The sample a font file shows when its project cannot be read: up to 15
// characters of face 0 that a Unicode subtable maps to a glyph with an outline,
// U+0021 and up, in code-point order with no separator. Empty when the file
// cannot be read or is not a font.
std::string fallback_sample_text(const std::filesystem::path& ttf_path);

// The sample rows of one installed font as Home lists them: texts trimmed and
// blank rows dropped; every standard row (no line feed) merged into one leading
// row whose characters are each followed by three spaces (the trailing ones
// removed) and which keeps its label when it is alone, else reads "Glyphs: mixed
// (standard, N glyph(s), gray n/a, th T)", T being the one threshold all their
// labels end with or "var. threshold"; its detail is the label, a blank line and
// the text. The grid rows follow in their order.
std::vector<SampleRow> shape_sample_rows(std::vector<SampleRow> rows);

// What the project that installed `ttf_path` tells about the font, found through
// its install metadata in `managed_dir`; none when no project can be read. For
// now it always gives none, so every font shows the sample of its own file.
Result<std::optional<InstalledFontProjectInfo>> read_installed_font_project_info(
    const std::filesystem::path& managed_dir, const std::filesystem::path& ttf_path);

// The summary of one sample block whose glyphs the project knows, or none when
// no character of the block is in `glyphs`. For now it always gives none.
std::optional<SampleRow> summarize_glyph_kinds(std::string_view block,
                                               const SampleGlyphMap& glyphs);

}  // namespace tallowick
