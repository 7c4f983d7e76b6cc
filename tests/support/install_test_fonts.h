// Small TrueType fonts for the install tests, made at run time with fontTools
// (/usr/bin/python3). Each glyph is a filled square so fontconfig and FreeType
// see outlines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

namespace tallowick::testing {

struct TestFontName {
  int platform_id;
  int encoding_id;
  int language_id;
  int name_id;
  std::string text;
};

struct TestFontRecipe {
  std::string family = "Test Family";
  std::vector<uint32_t> codepoints = {0xF0000, 0xF0001};
  // When not empty, the naming table holds exactly these records (fontTools keeps
  // them sorted by platform, encoding, language and name id).
  std::vector<TestFontName> names;
};

inline TestFontRecipe font_with_family(std::string family,
                                       std::vector<uint32_t> codepoints = {0xF0000, 0xF0001}) {
  TestFontRecipe recipe;
  recipe.family = std::move(family);
  recipe.codepoints = std::move(codepoints);
  return recipe;
}
inline TestFontRecipe font_with_names(std::vector<TestFontName> names) {
  TestFontRecipe recipe;
  recipe.names = std::move(names);
  return recipe;
}

// The font's bytes; throws when fontTools fails. Results are cached per recipe.
std::string make_test_ttf(const TestFontRecipe& recipe = {});
// Writes the font to `path` and returns the path.
std::filesystem::path write_test_ttf(const std::filesystem::path& path,
                                     const TestFontRecipe& recipe = {});

}  // namespace tallowick::testing
