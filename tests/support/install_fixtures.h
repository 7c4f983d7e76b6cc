// A project folder with a manifest and a built font, ready for install tests.
#pragma once

#include <filesystem>
#include <string>

#include "support/install_test_fonts.h"
#include "support/temp_home.h"

namespace tallowick::testing {

struct InstallProject {
  std::filesystem::path root;      // the project folder
  std::filesystem::path manifest;  // root / tallowick.toml
  std::filesystem::path ttf;       // root / build / font.ttf

  // Writes the manifest (six required keys, the given font name) plus `tail`.
  InstallProject(const std::filesystem::path& folder, const std::string& font_name,
                 const std::string& tail = "")
      : root(folder), manifest(folder / "tallowick.toml"), ttf(folder / "build/font.ttf") {
    std::filesystem::create_directories(root / "build");
    write_file(manifest, "input_dir = \"images\"\nout_dir = \"build\"\nfont_name = \"" + font_name +
                             "\"\nglyph_size = 16\nthreshold = 128\ncodepoint_start = "
                             "\"U+F0000\"\nproject_id = \"pid\"\n" +
                             tail);
  }

  // Writes a built font whose family and code points vary with `variant`.
  std::string build(int variant = 0, const std::string& family = "Test Family") {
    std::string bytes = make_test_ttf(
        font_with_family(family, {0xF0000, static_cast<uint32_t>(0xF0001 + variant)}));
    write_file(ttf, bytes);
    return bytes;
  }
};

}  // namespace tallowick::testing
