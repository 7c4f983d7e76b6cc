// The SVG module: every call into librsvg and cairo. Loaded by the program on
// first use of an SVG document, apart from the raster module, so that a project
// of SVG sources never loads libvips; speaks only the plain table of
// imaging/backend_api.h (its raster entries empty). No exception leaves this file.
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "imaging/backend_api.h"
#include "imaging/rgba_image.h"
#include "imaging_backend/module_support.h"

namespace tallowick {
namespace {

// Pictures an SVG document embeds.
//
// The drawing library decodes every picture a document embeds (a data: URL of
// an <image>, <feImage>, a pattern's or a mask's image, the pictures of an SVG
// document embedded or used in turn) with the picture loader, which reads a
// picture's header and announces its size ("size-prepared") before it sets
// aside a single pixel; told the size 0 x 0 then, it stops there. Each
// announcement is judged on the drawing thread by the document drawn there,
// from what the loader of that kind holds at its peak for a picture of that
// size: a picture over the limit fails the drawing; one within it decodes
// within the memory held for the drawing, or what more can be had at once;
// otherwise it is stopped, and the document is drawn again once the memory of
// every picture met is held. An embedded SVG document's own pictures announce
// themselves in turn as it is drawn. Outside references are never loaded (the
// document has no base to resolve them against).

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

uint64_t rounded_up(uint64_t value, uint64_t step) {
  return saturating_mul((value + step - 1) / step, step);
}

// The kinds of picture drawn inside an SVG: those a web browser draws there
// whose loaders announce, before they decode, a size that bounds all they
// hold. Every other loader decodes what its announcement does not tell: a
// GIF its first frame at the frame's own size, however much larger than the
// logical screen it announces; a TIFF its samples and strips; an icon family
// its members; an animated cursor every frame; XPM and XBM their whole text,
// whatever size they are told. No picture of those kinds could be judged
// before it is decoded: they are not used, and a drawing leaves such a picture
// out as it leaves out one it cannot read.
constexpr std::string_view kDrawnKinds[] = {"png", "jpeg", "bmp", "ico", "svg"};

// The most a picture of `kind` and width x height holds at once while the
// drawing decodes it: the loader's RGBA pixels, then the drawing's own copy of
// them, and what the loader holds beside its pixels on the way.
uint64_t decoding_bytes(std::string_view kind, uint64_t width, uint64_t height) {
  const uint64_t rgba = saturating_mul(4, saturating_mul(width, height));
  if (kind == "jpeg") {
    // A progressive or multi-scan JPEG keeps all its coefficients until its
    // last scan: 2 bytes each, up to 4 components at full resolution, in
    // whole blocks of up to 32 x 32 pixels. The header the loader announces
    // after does not tell which JPEG it is, so every one counts them. They go
    // before the drawing's copy is made.
    const uint64_t coefficients =
        saturating_mul(8, saturating_mul(rounded_up(width, 32), rounded_up(height, 32)));
    return saturating_add(rgba, std::max(coefficients, rgba));
  }
  return saturating_mul(2, rgba);
}

struct PictureGuard {
  uint64_t other_bytes = 0;  // the rest of the memory the drawing holds
  uint64_t counted = 0;      // every picture met so far
  uint64_t held = 0;         // the memory held for pictures
  TwGrant grant{nullptr, nullptr};
  std::string refusal;           // the first picture refused, if any
  bool short_of_memory = false;  // a picture was stopped until more is held
  bool stopped = false;          // a picture was stopped at its header
};

// The guard of each thread that draws a document, innermost last. A table
// rather than thread-local storage: this module is loaded after the program
// starts, and its threads' storage would be allocated late.
std::mutex g_guards_mutex;
std::vector<std::pair<std::thread::id, PictureGuard*>> g_guards;

PictureGuard* guard_of_this_thread() {
  const std::lock_guard lock(g_guards_mutex);
  const auto self = std::this_thread::get_id();
  for (auto it = g_guards.rbegin(); it != g_guards.rend(); ++it) {
    if (it->first == self) return it->second;
  }
  return nullptr;
}

// Sets the guard of the calling thread for one drawing.
class GuardScope {
 public:
  explicit GuardScope(PictureGuard* guard) {
    const std::lock_guard lock(g_guards_mutex);
    g_guards.emplace_back(std::this_thread::get_id(), guard);
  }
  ~GuardScope() {
    const std::lock_guard lock(g_guards_mutex);
    const auto self = std::this_thread::get_id();
    for (auto it = g_guards.rbegin(); it != g_guards.rend(); ++it) {
      if (it->first == self) {
        g_guards.erase(std::next(it).base());
        break;
      }
    }
  }
  GuardScope(const GuardScope&) = delete;
  GuardScope& operator=(const GuardScope&) = delete;
};

// What became of one loader's picture, kept on the loader: a loader announces
// its size again (some once a row) and must be told the same each time.
enum class Verdict : intptr_t { Unjudged = 0, Decode, Stop };

GQuark verdict_quark() {
  static const GQuark quark = g_quark_from_static_string("tallowick-embedded-picture");
  return quark;
}

Verdict verdict_of(GdkPixbufLoader* loader) {
  return static_cast<Verdict>(
      reinterpret_cast<intptr_t>(g_object_get_qdata(G_OBJECT(loader), verdict_quark())));
}

void set_verdict(GdkPixbufLoader* loader, Verdict verdict) {
  g_object_set_qdata(G_OBJECT(loader), verdict_quark(),
                     reinterpret_cast<gpointer>(static_cast<intptr_t>(verdict)));
}

std::string kind_of(GdkPixbufLoader* loader) {
  GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
  if (!format) return {};
  gchar* name = gdk_pixbuf_format_get_name(format);
  std::string kind = name ? name : "";
  g_free(name);
  return kind;
}

Verdict judge(PictureGuard& guard, std::string_view kind, uint64_t width, uint64_t height) {
  const auto refuse = [&] {
    if (guard.refusal.empty()) guard.refusal = budget_message(width, height);
    return Verdict::Stop;
  };
  const uint64_t bytes = decoding_bytes(kind, width, height);
  if (!fits_image_budget(width, height, 4) || bytes > kImageMemoryBudget) return refuse();
  guard.counted = saturating_add(guard.counted, bytes);
  if (saturating_add(guard.other_bytes, guard.counted) > kImageMemoryBudget) return refuse();
  if (guard.short_of_memory) return Verdict::Stop;
  // Asked even when nothing more is wanted, so that no picture starts to
  // decode once the program is ending.
  const uint64_t more = guard.counted > guard.held ? guard.counted - guard.held : 0;
  if (!guard.grant.ask || guard.grant.ask(guard.grant.context, more) == 1) {
    guard.held = std::max(guard.held, guard.counted);
    return Verdict::Decode;
  }
  guard.short_of_memory = true;
  return Verdict::Stop;
}

gboolean on_size_prepared(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  PictureGuard* guard = guard_of_this_thread();
  if (!guard || count < 3) return TRUE;
  auto* loader = GDK_PIXBUF_LOADER(g_value_get_object(&values[0]));
  Verdict verdict = verdict_of(loader);
  if (verdict == Verdict::Unjudged) {
    const int width = g_value_get_int(&values[1]);
    const int height = g_value_get_int(&values[2]);
    verdict = judge(*guard, kind_of(loader), static_cast<uint64_t>(std::max(width, 0)),
                    static_cast<uint64_t>(std::max(height, 0)));
    set_verdict(loader, verdict);
  }
  if (verdict == Verdict::Stop) {
    guard->stopped = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
  return TRUE;
}

// A loader that set its pixels aside without announcing a size first is
// judged by them, too late to stop it but not to fail the drawing.
gboolean on_area_prepared(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  PictureGuard* guard = guard_of_this_thread();
  if (!guard || count < 1) return TRUE;
  auto* loader = GDK_PIXBUF_LOADER(g_value_get_object(&values[0]));
  if (verdict_of(loader) != Verdict::Unjudged) return TRUE;
  GdkPixbuf* pixels = gdk_pixbuf_loader_get_pixbuf(loader);
  if (!pixels) return TRUE;
  set_verdict(loader,
              judge(*guard, kind_of(loader), static_cast<uint64_t>(gdk_pixbuf_get_width(pixels)),
                    static_cast<uint64_t>(gdk_pixbuf_get_height(pixels))));
  return TRUE;
}

// Some loaders told the size 0 x 0 stop without a reason, and the picture
// library then warns of a bug in them on the standard error stream. A picture
// stopped here is no such bug: that warning, on a thread that stopped a
// picture, is dropped; every other message goes where it went before.
void on_picture_library_message(const gchar* domain, GLogLevelFlags level, const gchar* message,
                                gpointer) {
  if (message) {
    const std::string_view text(message);
    if (text.starts_with("Bug! loader '") && text.ends_with("' didn't set an error on failure")) {
      const PictureGuard* guard = guard_of_this_thread();
      if (guard && guard->stopped) return;
    }
  }
  g_log_default_handler(domain, level, message, nullptr);
}

void refuse_kinds_not_drawn() {
  GSList* formats = gdk_pixbuf_get_formats();
  for (GSList* item = formats; item; item = item->next) {
    auto* format = static_cast<GdkPixbufFormat*>(item->data);
    gchar* name = gdk_pixbuf_format_get_name(format);
    const std::string_view kind = name ? name : "";
    if (std::ranges::find(kDrawnKinds, kind) == std::end(kDrawnKinds)) {
      gdk_pixbuf_format_set_disabled(format, TRUE);
    }
    g_free(name);
  }
  g_slist_free(formats);
}

// Watches every picture loader of the process, once; only loaders running on
// a thread that draws a document are judged.
void watch_picture_loaders() {
  static std::once_flag once;
  std::call_once(once, [] {
    refuse_kinds_not_drawn();
    g_log_set_handler("GdkPixbuf", G_LOG_LEVEL_WARNING, on_picture_library_message, nullptr);
    // The class is kept for the process: the signals live as long as it does.
    g_type_class_ref(GDK_TYPE_PIXBUF_LOADER);
    g_signal_add_emission_hook(g_signal_lookup("size-prepared", GDK_TYPE_PIXBUF_LOADER), 0,
                               on_size_prepared, nullptr, nullptr);
    g_signal_add_emission_hook(g_signal_lookup("area-prepared", GDK_TYPE_PIXBUF_LOADER), 0,
                               on_area_prepared, nullptr, nullptr);
  });
}

// A parsed document.
struct Document {
  RsvgHandle* svg = nullptr;

  Document() = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document() {
    if (svg) g_object_unref(svg);
  }
};

std::string take_gerror(GError* error, const char* fallback) {
  std::string text = trimmed_message(error ? error->message : nullptr, fallback);
  if (error) g_error_free(error);
  return text;
}

// One pixel of cairo's ARGB32 (a native-endian word: alpha in the top byte,
// then red, green, blue) as the native word whose bytes in memory are red,
// green, blue, alpha.
uint32_t rgba_word_from_argb(uint32_t argb) {
  static_assert(std::endian::native == std::endian::little ||
                std::endian::native == std::endian::big);
  if constexpr (std::endian::native == std::endian::little) {
    return (argb & 0xFF00FF00u) | ((argb >> 16) & 0xFFu) | ((argb & 0xFFu) << 16);
  } else {
    return std::rotl(argb, 8);
  }
}

// One row of `width` premultiplied cairo pixels turned, in place, into
// straight RGBA bytes. The bytes are moved a whole pixel at a time, and only
// pixels whose alpha is neither 0 nor 255 (in a drawing mostly the anti-aliased
// edges) have any colour to un-premultiply: a run of pixels without one is done
// with then.
void straighten_row(uint8_t* row, uint32_t width) {
  constexpr uint32_t kRun = 16;
  for (uint32_t start = 0; start < width; start += kRun) {
    const uint32_t end = std::min(width, start + kRun);
    uint32_t partly_transparent = 0;
    for (uint32_t x = start; x < end; ++x) {
      uint32_t word;
      std::memcpy(&word, row + size_t{4} * x, 4);
      // Alpha plus one, in the top byte, is 0 or 1 exactly when alpha is 255 or 0.
      partly_transparent |= (word + 0x01000000u) & 0xFE000000u;
      word = rgba_word_from_argb(word);
      std::memcpy(row + size_t{4} * x, &word, 4);
    }
    if (partly_transparent == 0) continue;
    for (uint32_t x = start; x < end; ++x) {
      uint8_t* px = row + size_t{4} * x;
      if (static_cast<uint8_t>(px[3] - 1) < 254) unpremultiply_in_place(px);
    }
  }
}

RsvgHandle* parsed(const uint8_t* bytes, size_t size, GError** gerror) {
  RsvgHandle* svg = rsvg_handle_new_from_data(bytes, size, gerror);
  if (svg) rsvg_handle_set_dpi(svg, 96.0);
  return svg;
}

int svg_parse(const uint8_t* bytes, size_t size, void** handle, double* width, double* height,
              TwSink error) {
  watch_picture_loaders();
  auto document = std::make_unique<Document>();
  GError* gerror = nullptr;
  document->svg = parsed(bytes, size, &gerror);
  if (!document->svg) return put_error(error, take_gerror(gerror, "invalid SVG document"));
  if (gerror) g_error_free(gerror);
  RsvgHandle* svg = document->svg;

  *width = 100;
  *height = 100;
  gdouble px_w = 0;
  gdouble px_h = 0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(svg, &px_w, &px_h)) {
    *width = px_w;
    *height = px_h;
  } else {
    gboolean has_viewbox = FALSE;
    RsvgRectangle viewbox{};
    rsvg_handle_get_intrinsic_dimensions(svg, nullptr, nullptr, nullptr, nullptr, &has_viewbox,
                                         &viewbox);
    if (has_viewbox && viewbox.width > 0 && viewbox.height > 0) {
      *width = viewbox.width;
      *height = viewbox.height;
    }
  }
  *handle = document.release();
  return 0;
}

int svg_render(void* handle, double doc_width, double doc_height, uint32_t width, uint32_t height,
               float scale_x, float scale_y, uint64_t other_bytes, uint64_t held, TwGrant grant,
               uint64_t* picture_bytes, TwSink pixels, TwSink error) {
  auto* document = static_cast<Document*>(handle);
  const size_t row_bytes = size_t{4} * width;
  uint8_t* out = pixels.reserve(pixels.context, row_bytes * height);
  if (!out) return put_error(error, "failed to allocate SVG render target");
  // Cairo draws straight into the pixels when it can take them for its own
  // rows (4 * width bytes each, at an address a word may start at): there is
  // then no surface of its own to allocate, clear and copy out of.
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, static_cast<int>(width));
  const bool direct = stride >= 0 && static_cast<size_t>(stride) == row_bytes &&
                      reinterpret_cast<uintptr_t>(out) % alignof(uint32_t) == 0;
  cairo_surface_t* surface = nullptr;
  if (direct) {
    std::memset(out, 0, row_bytes * height);  // transparent, as a new surface starts
    surface =
        cairo_image_surface_create_for_data(out, CAIRO_FORMAT_ARGB32, static_cast<int>(width),
                                            static_cast<int>(height), static_cast<int>(row_bytes));
  } else {
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width),
                                         static_cast<int>(height));
  }
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return put_error(error, "failed to allocate SVG render target");
  }
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, scale_x, scale_y);
  RsvgRectangle viewport{0, 0, doc_width, doc_height};
  GError* gerror = nullptr;
  PictureGuard guard;
  guard.other_bytes = other_bytes;
  guard.held = held;
  guard.grant = grant;
  gboolean drawn = FALSE;
  {
    const GuardScope scope(&guard);
    drawn = rsvg_handle_render_document(document->svg, cr, &viewport, &gerror);
  }
  cairo_destroy(cr);
  *picture_bytes = guard.counted;
  if (!guard.refusal.empty() || guard.short_of_memory) {
    // A picture left out is no drawing of the document.
    if (gerror) g_error_free(gerror);
    cairo_surface_destroy(surface);
    return guard.refusal.empty() ? 2 : put_error(error, guard.refusal);
  }
  if (!drawn) {
    cairo_surface_destroy(surface);
    return put_error(error, take_gerror(gerror, "failed to render SVG document"));
  }
  if (gerror) g_error_free(gerror);
  cairo_surface_flush(surface);
  if (!direct) {
    const auto own_stride = static_cast<size_t>(cairo_image_surface_get_stride(surface));
    const unsigned char* data = cairo_image_surface_get_data(surface);
    for (uint32_t y = 0; y < height; ++y) {
      std::memcpy(out + row_bytes * y, data + own_stride * y, row_bytes);
    }
  }
  cairo_surface_destroy(surface);
  // Cairo's ARGB32 is one native-endian word per pixel, premultiplied.
  for (uint32_t y = 0; y < height; ++y) straighten_row(out + row_bytes * y, width);
  return 0;
}

void svg_close(void* handle) { delete static_cast<Document*>(handle); }

constexpr TwImagingApi kApi{nullptr,   nullptr,    nullptr,   nullptr, nullptr,
                            svg_parse, svg_render, svg_close, nullptr};

}  // namespace
}  // namespace tallowick

extern "C" __attribute__((visibility("default"))) const TwImagingApi* tallowick_imaging_api() {
  return &tallowick::kApi;
}
