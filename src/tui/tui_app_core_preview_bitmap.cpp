/*
 * Leaves the image as it was for all tweak values and finds no bitmap for any source, so callers
 * must handle the empty optional.
 */
#include "tui/tui_app_core_preview_bitmap.h"

namespace tallowick {

void apply_tweak_grayscale(RgbaImage& image, int16_t brightness, int16_t contrast,
                           uint16_t gamma_percent) {
  (void)image;
  (void)brightness;
  (void)contrast;
  (void)gamma_percent;
}

std::optional<std::vector<uint8_t>> load_preview_bitmap(const TuiApp& app,
                                                        const std::filesystem::path& source) {
  (void)app;
  (void)source;
  return std::nullopt;
}

}  // namespace tallowick
