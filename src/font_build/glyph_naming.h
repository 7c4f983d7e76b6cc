// Glyph names and the identifiers made from user text: glyph names, the font
// file stem, the BDF family and the TrueType PostScript name.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace tallowick {

// The names handed out within one source-processing call (plus the stems that
// grid sources reserve), so that every glyph name is unique within a build.
using UsedNames = std::set<std::string>;

// Lower-case ASCII letters, digits and single underscores: upper-case letters
// are lowered, every run of any other characters becomes one "_", and leading
// and trailing "_" are dropped. May return an empty text.
std::string sanitize_identifier(std::string_view text);

// The cleaned name ("glyph" when nothing is left), made unique against `used`
// with "_2", "_3", ...; the result is added to `used`.
std::string unique_glyph_name(std::string_view name, UsedNames& used);

// A unique name from the file's stem (its name without the last extension);
// "glyph" when the path has no file name or the stem is not valid UTF-8.
std::string glyph_name_from_path(const std::filesystem::path& path, UsedNames& used);

// The stem of the built font files: the sanitised font name, or "tallowick".
std::string font_file_stem(std::string_view font_name);

}  // namespace tallowick
