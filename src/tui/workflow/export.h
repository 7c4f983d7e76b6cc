// "Export Test" of the tweak step: PNG images of what the current settings make
// of the workflow's sources, written into the project's test-images folder at
// one pixel per glyph pixel, so they can be inspected outside the terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tui/app/app.h"

namespace tallowick {

// Writes one image per chosen source (the first export_count frames of an
// animated workflow, the grid workflow's source, else the last imported
// source) and reports "exported N test image(s) to <folder>", or "no matching
// glyph coverage found for exported sources". Errors end the export at once;
// the files written before stay.
Status export_test_images(TuiApp& app);

// What a test image's name records.
struct TestImageName {
  bool composition = false;  // "composition" or "source"
  std::string source_key;
  bool grayscale = false;
  int16_t brightness = 0;
  int16_t contrast = 0;
  uint16_t gamma_percent = 100;
  uint8_t threshold = 0;
  bool invert = false;
  uint64_t stamp_ms = 0;
  uint64_t position = 1;  // 1-based place in the export
};

// "import_test_<kind>_<slug>_gray_<on|off>_b<p|m>N_c<p|m>N_gN_thNNN_invN_<stamp>_fNNN.png"
std::string test_image_file_name(const TestImageName& name);

}  // namespace tallowick
