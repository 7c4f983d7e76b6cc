#include "media/grayscale.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "base/text.h"
#include "media/image_pipeline.h"
#include "media/media_files.h"
#include "platform/atomic_write.h"
#include "platform/file_io.h"
#include "project/error_contexts.h"

namespace tallowick {

namespace fs = std::filesystem;

std::array<uint8_t, 256> grayscale_lookup_table(const AnimationGrayscaleOptions& options) {
  float g = static_cast<float>(options.gamma_percent) / 100.0f;
  g = std::max(0.5f, g);
  g = std::min(2.0f, g);
  const float e = 1.0f / g;
  const float c = static_cast<float>(options.contrast) / 100.0f + 1.0f;
  const float b = static_cast<float>(options.brightness);
  std::array<uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    const float x = static_cast<float>(v) / 255.0f;
    const float p = powf(x, e);
    float y = p * 255.0f;
    y = y - 128.0f;
    y = y * c;
    y = y + 128.0f;
    y = y + b;
    const float r = std::clamp(roundf(y), 0.0f, 255.0f);
    table[static_cast<size_t>(v)] = static_cast<uint8_t>(r);
  }
  return table;
}

Status apply_grayscale_processing(const fs::path& path,
                                  const AnimationImportProcessingOptions& options) {
  auto decoded = [&]() -> Result<DecodedRasterImage> {
    std::vector<uint8_t> bytes =
        TRY_WRAP(read_file_byte_vector(path), context_failed_to_read_path, path);
    return decode_raster_image(path, std::move(bytes));
  }();
  if (!decoded) {
    return fail(std::move(decoded).error().context(
        fmt::format("failed to decode extracted frame {}", path.string())));
  }
  RgbaImage& image = decoded->image;
  const auto table = grayscale_lookup_table(options.grayscale);
  for (size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    uint8_t* p = &image.pixels[i];
    const uint32_t l = (77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8;
    p[0] = p[1] = p[2] = table[l];
  }

  // The grey picture is written into a temporary file of the kind the
  // import's copies use: named as an atomic write's and marked in use from
  // before any sweep could judge it, so that no listing takes it for a picture
  // and a later import or build removes it should this process die before the
  // rename. Its guard removes it on every failure.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  Result<TempFile> created = create_marked_temp_file(folder);
  if (!created) {
    return fail(context_failed_to_encode_grayscale_image(std::move(created).error(), folder));
  }
  TempFile draft = std::move(*created);
  // encode_image writes JPEG as RGB, dropping alpha; every other format keeps RGBA.
  auto encoded = encode_image(image, decoded->format);
  Status written =
      encoded ? draft.write_all(std::string_view(reinterpret_cast<const char*>(encoded->data()),
                                                 encoded->size()))
              : Status(encoded.error());
  if (!written) {
    return fail(context_failed_to_encode_grayscale_image(std::move(written).error(), draft.path()));
  }
  // The new file is readable by no more people than the one it replaces.
  narrow_permissions_to(draft.path(), path);
  const fs::path temporary = draft.path();
  if (Status replaced = draft.persist(path); !replaced) {
    return fail(
        context_failed_to_replace_grayscale_image(std::move(replaced).error(), temporary, path));
  }
  return {};
}

}  // namespace tallowick
