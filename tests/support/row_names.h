// Names of the rows of a parameterized test, made from the texts that
// describe them: "create glyph --build" is CreateGlyphBuild.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace tallowick::testing {

// The words of `what` (its letters and digits; an apostrophe joins), each
// begun in capitals.
inline std::string row_name_of(std::string_view what) {
  std::string name;
  bool word_start = true;
  for (const char c : what) {
    if (c == '\'') continue;  // "sweeper's" is one word
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      word_start = true;
      continue;
    }
    name.push_back(word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
    word_start = false;
  }
  return name;
}

}  // namespace tallowick::testing
