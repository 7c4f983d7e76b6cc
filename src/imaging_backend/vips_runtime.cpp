#include "imaging_backend/vips_runtime.h"

#include <mutex>
#include <string>
#include <vips/vips8>

namespace tallowick {

const char* ensure_vips() {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    if (VIPS_INIT("tallowick") != 0) {
      const char* text = vips_error_buffer();
      failure = text && *text ? text : "failed to start the image library";
      vips_error_clear();
      return;
    }
    // Sources are decoded one per thread by the caller's own pool: keep vips from
    // starting a pool of its own per picture, and from caching whole pictures.
    vips_concurrency_set(1);
    // Decoder warnings are the library's chatter on standard error; failures
    // reach the caller as errors, so the warnings are dropped.
    g_log_set_handler(
        "VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
  });
  return failure.empty() ? nullptr : failure.c_str();
}

}  // namespace tallowick
