// The tweak step's preview coverage and its cache.
#include "tui/workflow/preview_bitmap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <variant>

#include "media/image_import.h"
#include "media/image_pipeline.h"
#include "platform/file_facts.h"
#include "project/source_images.h"
#include "tui/model/open_project.h"

namespace tallowick {
namespace {

// A cache holding more than this many entries is emptied before an insertion.
constexpr std::size_t kPreviewCacheLimit = 32;

bool contains(const std::vector<std::string>& keys, const std::string& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Whether `key` is a frame of the animation being made: its whole frame is
// then kept when fitting, as the animation build keeps it.
bool is_animation_frame(const TuiApp& app, const std::string& key) {
  const bool animated_kind = app.workflow_kind == HomeWorkflowKind::AnimatedGlyph ||
                             app.workflow_kind == HomeWorkflowKind::AnimatedGridGlyph;
  const bool animated_step = app.workflow_step == HomeWorkflowStep::AnimationConfiguration ||
                             ((app.workflow_step == HomeWorkflowStep::Import ||
                               app.workflow_step == HomeWorkflowStep::Tweak) &&
                              animated_kind);
  if (animated_step &&
      (contains(app.animation_frames, key) || app.animation_frame_set.contains(key))) {
    return true;
  }
  const auto* configure = std::get_if<AnimationSetupState::Configure>(&app.animation_setup.state);
  return configure != nullptr && contains(configure->setup.frames, key);
}

std::optional<PreviewModifiedNs> modified_ns(const FileFacts& facts) {
  if (facts.modified_seconds < 0) return std::nullopt;
  return static_cast<PreviewModifiedNs>(facts.modified_seconds) * 1'000'000'000u +
         facts.modified_nanos;
}

// The gray of every luma under the tweak values (the mapping depends on the
// luma alone, so it is worked out once per image).
std::array<uint8_t, 256> tweak_gray_table(int16_t brightness, int16_t contrast,
                                          uint16_t gamma_percent) {
  const float gamma = std::min(2.0f, std::max(0.5f, static_cast<float>(gamma_percent) / 100.0f));
  const float exponent = 1.0f / gamma;
  const float factor = static_cast<float>(contrast) / 100.0f + 1.0f;
  const float offset = static_cast<float>(brightness);
  std::array<uint8_t, 256> table{};
  for (int luma = 0; luma < 256; ++luma) {
    const float v = std::pow(static_cast<float>(luma) / 255.0f, exponent) * 255.0f;
    // std::round rounds half away from zero.
    const float out = std::round((v - 128.0f) * factor + 128.0f + offset);
    table[static_cast<std::size_t>(luma)] = static_cast<uint8_t>(std::clamp(out, 0.0f, 255.0f));
  }
  return table;
}

}  // namespace

void apply_tweak_grayscale(RgbaImage& image, int16_t brightness, int16_t contrast,
                           uint16_t gamma_percent) {
  const std::array<uint8_t, 256> table = tweak_gray_table(brightness, contrast, gamma_percent);
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    uint8_t* pixel = image.pixels.data() + i;
    const unsigned luma = (77u * pixel[0] + 150u * pixel[1] + 29u * pixel[2]) >> 8;
    pixel[0] = pixel[1] = pixel[2] = table[luma];
  }
}

std::optional<std::vector<uint8_t>> load_preview_bitmap(const TuiApp& app,
                                                        const std::filesystem::path& source) {
  const std::string key = project_relative_path(app.config.input_dir, source);
  const bool animation_frame = is_animation_frame(app, key);
  if (!is_supported_image_path(source)) return std::nullopt;
  // The picture of the project the session opened, wherever its folder stands
  // now: never the one of another project put at the name meanwhile.
  const std::filesystem::path reached = reach_in_opened_project(app, source);
  Result<FileFacts> facts = file_facts(reached);
  if (!facts || facts->kind != FileKind::Regular) return std::nullopt;

  PreviewKey cache_key;
  cache_key.modified_ns = modified_ns(*facts);
  cache_key.path = source;
  cache_key.size_bytes = facts->size_bytes;
  cache_key.glyph_size = app.config.glyph_size;
  cache_key.brightness = app.tweak_brightness;
  cache_key.contrast = app.tweak_contrast;
  cache_key.gamma_percent = app.tweak_gamma_percent;
  cache_key.grayscale = app.tweak_grayscale;
  cache_key.animation_frame = animation_frame;

  auto& entries = app.preview_cache.entries;
  if (auto hit = entries.find(cache_key); hit != entries.end()) return hit->second;

  Result<RgbaImage> image = load_source_rgba(reached, app.config.glyph_size);
  if (!image) return std::nullopt;
  if (app.tweak_grayscale) {
    apply_tweak_grayscale(*image, app.tweak_brightness, app.tweak_contrast,
                          app.tweak_gamma_percent);
  }
  Result<CoverageMap> fitted =
      fit_generic_coverage(*image, app.config.glyph_size,
                           animation_frame ? FitMode::PreserveFrame : FitMode::TrimContent);
  if (!fitted) return std::nullopt;
  if (entries.size() > kPreviewCacheLimit) entries.clear();
  entries.insert_or_assign(std::move(cache_key), fitted->data);
  return std::move(fitted->data);
}

}  // namespace tallowick
