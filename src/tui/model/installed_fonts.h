// The two Home lists read from disk: the projects under the workspace folder,
// and the fonts this program installed for the user with their sample rows.
//
// Everything here only reads files; each scan rebuilds both lists from scratch.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "install/animation_snapshots.h"
#include "install/glyph_lock_records.h"
#include "install/install_metadata.h"
#include "project/manifest.h"
#include "tui/app/app.h"
#include "tui/model/codepoints.h"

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

// What the project that installed `ttf_path` tells about the font. The install
// record is the first metadata file of `managed_dir`, in listing order, that
// names the font (as written, or both canonicalised), whose manifest loads and
// whose build folder holds a glyph-sample.txt that is a regular file of UTF-8
// text and not blank; none when no record qualifies. Then:
// - each animation snapshot of the record gives its line "Animation: <name>
//   (<kind>, <fps> fps, <n> frames, <gray>, th <threshold>)", its frames (the
//   current build's texts for that animation name when it has any, else the
//   texts stored at install time) with its frame rate, and its details text;
// - each paragraph of the sample (split at blank lines) that is not a frame
//   shown above, less the characters of those frames, gives one sample row,
//   summarised from the glyph map when it can be read.
// The glyph map is read only when it is a regular file; when it cannot be
// read, the frames stored at install time show and the rows get the summary
// that knows nothing but the text. Only a failure to list `managed_dir` is an
// error ("failed to read <dir>", "failed to read entry in <dir>").
Result<std::optional<InstalledFontProjectInfo>> read_installed_font_project_info(
    const std::filesystem::path& managed_dir, const std::filesystem::path& ttf_path);

// The install records of a managed folder that read, in listing order, each
// with the canonical form of its font path (none when that cannot be
// resolved). The scan reads them once for all its fonts instead of once per font.
struct InstallRecordView {
  InstalledFontMetadataRecord record;
  std::optional<std::filesystem::path> canonical_ttf;
};
// Fails only when `managed_dir` cannot be listed ("failed to read <dir>",
// "failed to read entry in <dir>").
Result<std::vector<InstallRecordView>> read_install_records(
    const std::filesystem::path& managed_dir);

// read_installed_font_project_info over records read beforehand.
std::optional<InstalledFontProjectInfo> read_installed_font_project_info(
    const std::vector<InstallRecordView>& records, const std::filesystem::path& ttf_path);

// The summary of one sample block whose glyphs the project knows, or none when
// no character of the block is in `glyphs`. The known glyphs are the block's
// characters that `glyphs` holds, in order, repeats counted; the label reads
// <title> + " (" + <kind> + ", gray n/a, th " + <threshold> + ")" with the one
// threshold of the known glyphs or "var. threshold":
// - a block with a line feed: title "Grid: " + the source of the first known
//   glyph's tile key, kind "grid, " + rows + "x" + emitted columns; when its key
//   is no tile key, the key itself and the block's line count + "x1";
// - otherwise "Glyph: " + the name of the one known glyph, or "Glyphs: " + the
//   first three names joined by ", " (+ ", +N more"), kind "standard, " + the
//   count + " glyph(s)".
// The detail is the label, a blank line and the block.
std::optional<SampleRow> summarize_glyph_kinds(std::string_view block,
                                               const SampleGlyphMap& glyphs);

// ---- Frame texts of animations and sample blocks ----------------------------------

// A grid frame of more tiles than this (rows x emitted columns) reads
// "[missing:<frame key>]" instead of being built: the scan runs on the UI
// thread and a manifest's grid size has no bound.
inline constexpr uint64_t kMaxSampleTilesPerFrame = kMaxSnapshotTilesPerFrame;
// Grid frames of one font are built up to this many tiles in all; later grid
// frames read "[missing:<frame key>]" too.
inline constexpr uint64_t kMaxSampleTilesPerFont = uint64_t{1} << 18;

// The frame texts of every animation of a manifest, in order, with its name.
std::vector<AnimationFrameTexts> collect_sample_rows(const std::vector<AnimationDef>& animations,
                                                     const GlyphMapIndex& glyph_map);

// The frame texts of one animation, one per frame key F:
// - standard: F's character, or "[missing:F]";
// - grid of R rows (1 when absent) and C columns (1 when absent): R lines of
//   2 x C characters joined by line feeds, one per tile key
//   F#compose:<R>x<2C>:<row>:<column>, a space for a tile that does not resolve.
// Grid frames take their tiles from `tile_budget`; a frame over
// kMaxSampleTilesPerFrame, or over what is left of the budget, reads "[missing:F]".
std::vector<std::string> build_sample_rows(const AnimationDef& animation,
                                           const GlyphCodepointResolver& glyphs,
                                           uint64_t& tile_budget);

// The lines rows [row_begin, row_end) of the grid frame `frame_key` with
// `rows` rows and `emitted_cols` tiles per line.
std::vector<std::string> grid_frame_lines(std::string_view frame_key, uint64_t rows,
                                          uint64_t emitted_cols,
                                          const GlyphCodepointResolver& glyphs, uint64_t row_begin,
                                          uint64_t row_end);

// Appends to `line` one character per column [col_begin, col_end) of row `row`:
// the tile's character, or a space when the tile does not resolve.
void append_tile_characters(std::string& line, std::string_view frame_key, uint64_t rows,
                            uint64_t emitted_cols, uint64_t row,
                            const GlyphCodepointResolver& glyphs, uint64_t col_begin,
                            uint64_t col_end);

// One record per glyph-map entry whose code-point text reads, in order, with
// the threshold of its source (the base source of a tile key): the override
// when there is one, else `threshold`.
std::vector<SampleGlyphInfo> parse_sample_codepoints(
    const std::vector<MappingEntry>& entries,
    const std::map<std::string, uint8_t>& threshold_overrides, uint8_t threshold);

// The sample blocks less what the animation rows show, in order: a block whose
// trimmed text is one of `frame_texts` is dropped; from the others every
// character of `frame_characters` is removed (white space stays), and a block
// left blank is dropped.
std::vector<std::string> filter_sample_blocks(const std::vector<std::string>& blocks,
                                              const std::set<std::string>& frame_texts,
                                              const std::set<char32_t>& frame_characters);

}  // namespace tallowick
