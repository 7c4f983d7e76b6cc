// Small projects on disk for the terminal UI's state tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/font_build_fixtures.h"
#include "support/temp_home.h"
#include "tui/model/placed_files.h"

namespace tallowick::testing {

// Writes folder/tallowick.toml with images in "images" and output in "build",
// glyph size 16, threshold 128, start U+F0000, then `tail` (more TOML).
inline std::filesystem::path write_tui_manifest(const std::filesystem::path& folder,
                                                const std::string& font_name,
                                                const std::string& tail = "") {
  std::filesystem::create_directories(folder);
  const std::filesystem::path manifest = folder / "tallowick.toml";
  write_file(manifest, "input_dir = \"images\"\nout_dir = \"build\"\nfont_name = \"" + font_name +
                           "\"\nglyph_size = 16\nthreshold = 128\ncodepoint_start = \"U+F0000\"\n" +
                           tail);
  return manifest;
}

// A small picture that decodes and has ink, different for each `variant`.
inline void write_tui_image(const std::filesystem::path& path, int variant = 0) {
  std::filesystem::create_directories(path.parent_path());
  if (variant % 2 == 0) {
    write_picture_png(path, {"..#..", ".###.", "#####", "..#..", "..#.."}, 2);
  } else {
    write_picture_png(path, {"#...", ".#..", "..#.", "...#"}, 3);
  }
}

// The files `keys` names below `images` as an import that just placed them
// hands them to a workflow, with what `manifest` records of them now.
inline std::vector<AddedFile> placed_now(const std::filesystem::path& manifest,
                                         const std::filesystem::path& images,
                                         const std::vector<std::string>& keys) {
  return identify_added_files(manifest, images, keys, records_before_import(manifest));
}

}  // namespace tallowick::testing
