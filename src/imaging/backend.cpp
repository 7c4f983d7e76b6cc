/*
 * Finds and opens the image modules, hands out their function tables, and makes the sinks through
 * which a module fills a caller's vector or string. Each accessor runs the loader once behind its
 * own flag and keeps the outcome, failure included, so later calls repeat it without trying again.
 * Preloading goes through the same accessors and drops the result, which stays stored for the next
 * call.
 */
#include "imaging/backend.h"

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <new>

#include "platform/dynamic_library.h"

#ifndef TALLOWICK_IMAGING_MODULE_DIR
#define TALLOWICK_IMAGING_MODULE_DIR ""
#endif
#ifndef TALLOWICK_IMAGING_MODULE_NAME
#define TALLOWICK_IMAGING_MODULE_NAME "tallowick-imaging.so"
#endif
#ifndef TALLOWICK_SVG_MODULE_NAME
#define TALLOWICK_SVG_MODULE_NAME "tallowick-svg.so"
#endif

namespace tallowick {
namespace {

// Tries each candidate folder in order; the error names the first candidate
// that exists (the one the user meant), else the first one tried.
Result<const TwImagingApi*> load_module(std::string_view name) {
  std::vector<std::filesystem::path> candidates;
  if (auto self = current_executable_path()) {
    candidates.push_back(self->parent_path() / name);
  }
  if (std::string_view dir = TALLOWICK_IMAGING_MODULE_DIR; !dir.empty()) {
    candidates.push_back(std::filesystem::path(dir) / name);
  }
  std::optional<Error> first_error;
  std::optional<Error> existing_error;
  for (const auto& path : candidates) {
    // The lambda gives TRY and fail a scope of their own: a failed attempt ends only this
    // candidate, and the loop goes on to the next.
    auto loaded = [&]() -> Result<const TwImagingApi*> {
      void* library = TRY(open_dynamic_library(path));
      auto entry = reinterpret_cast<TwImagingEntry>(
          dynamic_library_symbol(library, TALLOWICK_IMAGING_ENTRY));
      if (!entry) return fail(fmt::format("no symbol {}", TALLOWICK_IMAGING_ENTRY));
      const TwImagingApi* api = entry();
      if (!api) return fail("the module gave no function table");
      return api;
    }();
    if (loaded) return loaded;
    Error error(fmt::format("failed to load the image library {}: {}", path.string(),
                            loaded.error().full_text()));
    std::error_code ec;
    // If the program's folder has no such file but the second folder holds one that will not load,
    // the second error is reported, not the first. The error_code overload keeps a path that
    // cannot be examined from throwing.
    if (!existing_error && std::filesystem::exists(path, ec)) existing_error = error;
    if (!first_error) first_error = std::move(error);
  }
  if (existing_error) return fail(*existing_error);
  if (first_error) return fail(*first_error);
  return fail(fmt::format("failed to load the image library {}: no folder to look in", name));
}

std::atomic<bool> g_raster_module_asked{false};

}  // namespace

Result<const TwImagingApi*> imaging_api() {
  static std::once_flag once;
  static Result<const TwImagingApi*> loaded = fail("image library not loaded");
  std::call_once(once, [] {
    // Set before the load, so it records the request even when the module fails to load.
    g_raster_module_asked = true;
    loaded = load_module(TALLOWICK_IMAGING_MODULE_NAME);
  });
  return loaded;
}

bool raster_module_asked_for() { return g_raster_module_asked; }

Result<const TwImagingApi*> svg_api() {
  static std::once_flag once;
  static Result<const TwImagingApi*> loaded = fail("image library not loaded");
  std::call_once(once, [] { loaded = load_module(TALLOWICK_SVG_MODULE_NAME); });
  return loaded;
}

void preload_module_for(const std::filesystem::path& source) {
  std::string ext = source.extension().string();
  // Folds only ASCII letters, whatever the locale: ".JPG" becomes ".jpg".
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (ext == ".svg") {
    (void)svg_api();
  } else if (ext == ".jpg" || ext == ".jpeg" || ext == ".gif" || ext == ".webp" || ext == ".bmp") {
    (void)imaging_api();
  }
}

// The sink keeps a pointer to `out`, which must outlive it; the memory it returns is valid only
// until the vector is next resized.
TwSink byte_sink(std::vector<uint8_t>& out) {
  return {&out, [](void* context, size_t size) -> uint8_t* {
            auto& bytes = *static_cast<std::vector<uint8_t>*>(context);
            try {
              bytes.resize(size);
            } catch (const std::bad_alloc&) {
              // The caller is across a C boundary, so a size that cannot be allocated is answered
              // with null instead of an exception.
              return nullptr;
            } catch (const std::length_error&) {
              return nullptr;
            }
            return bytes.data();
          }};
}

TwSink text_sink(std::string& out) {
  return {&out, [](void* context, size_t size) -> uint8_t* {
            auto& text = *static_cast<std::string*>(context);
            text.resize(size);
            return reinterpret_cast<uint8_t*>(text.data());
          }};
}

}  // namespace tallowick
