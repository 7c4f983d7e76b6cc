// Summaries of the Home lists: project labels, and the sample rows of an
// installed font.
#include "tui/model/installed_fonts.h"

#include <set>
#include <utility>

#include "base/text.h"
#include "base/utf8.h"
#include "media/media_files.h"
#include "project/manifest.h"

namespace tallowick {

namespace {

constexpr std::string_view kUnknownProject = "Unknown project";

// The characters of `text` (invalid bytes read as U+FFFD).
std::vector<char32_t> characters(std::string_view text) {
  const std::string valid = utf8_valid(text) ? std::string(text) : lossy_utf8(text);
  std::vector<char32_t> out;
  std::size_t pos = 0;
  char32_t c = 0;
  while (utf8_next(valid, pos, c)) out.push_back(c);
  return out;
}

// Counts code points, not bytes: "é A" gives 2. A letter followed by a separate combining accent
// counts as two.
std::size_t non_white_space_count(std::string_view text) {
  std::size_t count = 0;
  for (char32_t c : characters(text)) count += is_unicode_whitespace(c) ? 0 : 1;
  return count;
}

std::string glyph_count_text(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " glyph" : " glyphs");
}

// The last name of `folder` as a path would give it, none for a folder that
// ends in ".." or has no name ("", "/", ".").
std::optional<std::string> folder_name(const std::filesystem::path& folder) {
  std::optional<std::string> last;
  // A trailing slash yields an empty last part, which is skipped, so "fonts/my_font/" still gives
  // "my_font". A ".." is kept as the last name, so that "a/.." gives none and not "a".
  for (const std::filesystem::path& part : folder.relative_path()) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    last = name;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

// "/w/my-font_two/tallowick.toml" gives "my font two". A bare "tallowick.toml" has no parent
// folder and gives the unknown label, as does a folder named "__", which is blank once its
// separators are replaced.
std::string label_from_folder(const std::filesystem::path& manifest_path) {
  std::optional<std::string> name = folder_name(manifest_path.parent_path());
  if (!name || !utf8_valid(*name)) return std::string(kUnknownProject);
  for (char& c : *name) {
    if (c == '_' || c == '-') c = ' ';
  }
  if (trim_unicode_whitespace(*name).empty()) return std::string(kUnknownProject);
  return *name;
}

// The text after the last "th " of a label, when there is one.
std::optional<std::string_view> threshold_tail(std::string_view label) {
  // Searches from the end because the text earlier in a label may contain "th " too. A label
  // ending in "th n/a)" gives "n/a)"; the 3 is the length of "th ".
  const std::size_t at = label.rfind("th ");
  if (at == std::string_view::npos) return std::nullopt;
  return label.substr(at + 3);
}

// The one threshold the labels end with, or "var. threshold".
std::string merged_threshold_text(const std::vector<SampleRow>& rows) {
  // The set holds views into the labels, so the rows must stay unchanged while it is in use. Equal
  // tails collapse into one: "n/a)" twice gives "n/a", while "128)" and "90)" give "var.
  // threshold". Labels without a tail are ignored, and if none has one the result is "var.
  // threshold" too.
  std::set<std::string_view> tails;
  for (const SampleRow& row : rows) {
    if (auto tail = threshold_tail(row.label)) tails.insert(*tail);
  }
  if (tails.size() != 1) return "var. threshold";
  std::string_view value = *tails.begin();
  while (!value.empty() && value.back() == ')') value.remove_suffix(1);
  return std::string(value);
}

// The texts joined by a space, then every character that is not white space
// followed by three spaces, white space dropped; trailing blanks removed.
std::string spaced_glyph_text(const std::vector<SampleRow>& rows) {
  std::string joined;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += rows[i].text;
  }
  std::string spaced;
  // The texts "AB" and "C" are joined as "AB C" and come out as "A   B   C"; the joining space is
  // dropped with the other white space.
  for (char32_t c : characters(joined)) {
    if (is_unicode_whitespace(c)) continue;
    append_utf8(spaced, c);
    spaced += "   ";
  }
  return std::string(trim_unicode_whitespace(spaced));
}

}  // namespace

std::vector<HomeProjectEntry> build_home_project_entries(
    const std::vector<std::filesystem::path>& manifest_paths) {
  std::vector<HomeProjectEntry> entries;
  entries.reserve(manifest_paths.size());
  for (const std::filesystem::path& path : manifest_paths) {
    HomeProjectEntry entry;
    entry.manifest_path = path;
    // Each path gets an entry in the given order, even when its manifest does not load. Whatever
    // the cause of that failure, the label comes from the folder and the issue text is the same.
    if (auto manifest = load_manifest(path)) {
      entry.label = std::move(manifest->font_name);
    } else {
      entry.label = label_from_folder(path);
      entry.issue = "malformed manifest";
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// "A B" gives "Glyphs: unknown (standard, 2 glyphs, gray n/a, th n/a)"; a line break anywhere in
// the text makes it "grid". The "th n/a)" ending is what threshold_tail later finds when rows are
// merged. An empty text still gets its row, so there is one row for each text.
std::vector<SampleRow> fallback_sample_summaries(const std::vector<std::string>& texts) {
  std::vector<SampleRow> rows;
  rows.reserve(texts.size());
  for (const std::string& text : texts) {
    const std::string_view kind = text.find('\n') != std::string::npos ? "grid" : "standard";
    SampleRow row;
    row.label = "Glyphs: unknown (" + std::string(kind) + ", " +
                glyph_count_text(non_white_space_count(text)) + ", gray n/a, th n/a)";
    row.text = text;
    row.detail = text;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<SampleRow> build_installed_font_samples(const std::vector<std::string>& blocks,
                                                    const std::optional<SampleGlyphMap>& glyphs) {
  std::vector<SampleRow> rows;
  rows.reserve(blocks.size());
  for (const std::string& block : blocks) {
    if (glyphs) {
      if (auto row = summarize_glyph_kinds(block, *glyphs)) {
        rows.push_back(std::move(*row));
        continue;
      }
    }
    // One text in means exactly one row out, so front() is valid. This covers both a missing glyph
    // map and a block that summarize_glyph_kinds gives no row for.
    rows.push_back(std::move(fallback_sample_summaries({block}).front()));
  }
  return rows;
}

// Reduces all single-line rows to one merged row placed first; the multi-line rows follow in their
// order with their own labels and details.
std::vector<SampleRow> shape_sample_rows(std::vector<SampleRow> rows) {
  std::vector<SampleRow> standard;
  std::vector<SampleRow> grid;
  for (SampleRow& row : rows) {
    // Trimmed before the line-break test, so "AB\n" becomes "AB" and counts as standard. The view
    // points into row.text, hence the copy before it is assigned back.
    std::string_view trimmed = trim_unicode_whitespace(row.text);
    if (trimmed.empty()) continue;
    row.text = std::string(trimmed);
    (row.text.find('\n') != std::string::npos ? grid : standard).push_back(std::move(row));
  }
  std::vector<SampleRow> shaped;
  if (!standard.empty()) {
    SampleRow merged;
    merged.text = spaced_glyph_text(standard);
    if (standard.size() == 1) {
      merged.label = std::move(standard.front().label);
    } else {
      // Rows "AB" and "C", both ending in "th n/a)", give "Glyphs: mixed (standard, 3 glyphs, gray
      // n/a, th n/a)". The count reads merged.text, which must therefore be filled first.
      merged.label = "Glyphs: mixed (standard, " +
                     glyph_count_text(non_white_space_count(merged.text)) + ", gray n/a, th " +
                     merged_threshold_text(standard) + ")";
    }
    merged.detail = merged.label + "\n\n" + merged.text;
    shaped.push_back(std::move(merged));
  }
  for (SampleRow& row : grid) shaped.push_back(std::move(row));
  return shaped;
}

}  // namespace tallowick
