/*
 * Makes small inputs for the font build's tests. The PNG writers all end in write_rgba_png, which
 * encodes the pixels and creates the folder, so pictures can be written before the project's
 * folders exist.
 */
#include "support/font_build_fixtures.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "imaging/raster.h"
#include "support/result_matchers.h"
#include "support/temp_home.h"

namespace tallowick::testing {

void write_rgba_png(const std::filesystem::path& path, uint32_t width, uint32_t height,
                    const std::vector<uint8_t>& rgba) {
  const auto png = encode_image(RgbaImage{width, height, rgba}, ImageFormat::Png);
  ASSERT_OK(png);
  std::filesystem::create_directories(path.parent_path());
  // The length is passed along because PNG data contains zero bytes.
  write_file(path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
}

void write_picture_png(const std::filesystem::path& path, const std::vector<std::string>& rows,
                       uint32_t scale) {
  // The first row sets the width, so the other rows must be at least as long. A lone row "#." at
  // scale 3 gives a 6 x 3 picture with columns 0 to 2 inked.
  const auto width = static_cast<uint32_t>(rows.empty() ? 0 : rows[0].size()) * scale;
  const auto height = static_cast<uint32_t>(rows.size()) * scale;
  write_ink_png(path, width, height,
                [&](uint32_t x, uint32_t y) { return rows[y / scale][x / scale] == '#'; });
}

void write_box_svg(const std::filesystem::path& path, int x, int y, int width, int height) {
  std::filesystem::create_directories(path.parent_path());
  write_file(path, fmt::format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" "
                               "height=\"100\"><rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" "
                               "fill=\"black\"/></svg>",
                               x, y, width, height));
}

// Only fills in the settings; no folder is created. The project id is fixed, so projects made here
// share it.
ProjectConfig test_project(const std::filesystem::path& root, uint32_t glyph_size) {
  ProjectConfig project;
  project.root = root;
  project.project_id = "0123456789abcdef0123456789abcdef";
  project.input_dir = root / "images";
  project.out_dir = root / "build";
  project.font_name = "Test Font";
  project.glyph_size = glyph_size;
  project.threshold = 128;
  project.codepoint_start = 0xF0000;
  return project;
}

}  // namespace tallowick::testing
