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
#include <optional>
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
// aside a single pixel; told the size 0 x 0 then, it stops there. Where that
// size does not tell what the loader holds (a GIF's frames, a JPEG's
// coefficients), the picture's own bytes do: every data: URL of the document,
// and of the SVG documents it embeds in base64, is read when it is parsed.
// Each announcement is judged on the drawing thread by the document drawn
// there, from what the loader of that kind holds at its peak for that
// picture: a picture over the limit fails the drawing; one within it decodes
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
// that a loader here reads. Every other loader decodes what no header tells
// before it: a TIFF its samples and strips; an icon family its members; an
// animated cursor every frame; XPM and XBM their whole text, whatever size
// they are told. No picture of those kinds could be judged before it is
// decoded: they are not used, and a drawing that embeds one fails, naming it.
constexpr std::string_view kDrawnKinds[] = {"png", "jpeg", "gif", "bmp", "ico", "svg"};

// What a picture an SVG embeds holds at its peak while the drawing decodes
// it, read from its own bytes before any loader sees them, for the kinds
// whose loaders announce a size that does not tell it.
struct SizedPicture {
  std::string kind;    // the loader's name: "gif" or "jpeg"
  uint64_t width = 0;  // the size its loader announces
  uint64_t height = 0;
  uint64_t bytes = 0;           // what it holds at its peak
  uint64_t largest_width = 0;   // the largest of the sizes it decodes, named
  uint64_t largest_height = 0;  // when it exceeds the limit
};

// The pictures of a document and of the SVG documents it embeds in turn.
struct EmbeddedPictures {
  std::vector<SizedPicture> sized;
  std::string left_out;  // why the first picture not drawn is left out, if any
};

uint16_t le16_at(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
uint16_t be16_at(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) << 8 | static_cast<uint8_t>(b[at + 1]));
}

// A GIF: its logical screen is what the loader announces, composites into
// (RGBA) and the drawing copies; the loader holds besides a frame's colour
// indices, a byte a pixel, and the GIF's own bytes. Each frame's size is in
// its image descriptor, ahead of its data.
std::optional<SizedPicture> sized_gif(std::string_view b) {
  if (b.size() < 13 || (b.substr(0, 6) != "GIF87a" && b.substr(0, 6) != "GIF89a")) return {};
  SizedPicture out;
  out.kind = "gif";
  out.width = le16_at(b, 6);
  out.height = le16_at(b, 8);
  const auto colour_table = [](uint8_t flags) -> size_t {
    return flags & 0x80 ? size_t{3} << ((flags & 7) + 1) : 0;
  };
  size_t at = 13 + colour_table(static_cast<uint8_t>(b[10]));
  const auto skip_blocks = [&] {
    while (at < b.size() && b[at] != 0) at += 1 + static_cast<uint8_t>(b[at]);
    ++at;
  };
  uint64_t largest = 0;
  while (at < b.size()) {
    const auto introducer = static_cast<uint8_t>(b[at]);
    if (introducer == 0x21) {
      at += 2;
      skip_blocks();
    } else if (introducer == 0x2C && at + 10 <= b.size()) {
      const uint64_t w = le16_at(b, at + 5);
      const uint64_t h = le16_at(b, at + 7);
      if (w * h > largest) {
        largest = w * h;
        out.largest_width = w;
        out.largest_height = h;
      }
      at += 10 + colour_table(static_cast<uint8_t>(b[at + 9])) + 1;
      skip_blocks();
    } else if (introducer == 0x3B) {
      break;
    } else {
      ++at;  // the loader passes over a byte that starts nothing
    }
  }
  const uint64_t screen = saturating_mul(4, out.width * out.height);
  out.bytes = saturating_add(saturating_add(saturating_mul(2, screen), largest), b.size());
  if (out.width * out.height >= largest) {
    out.largest_width = out.width;
    out.largest_height = out.height;
  }
  return out;
}

// A JPEG: the loader decodes into RGB rows of 3 bytes a pixel (each row's
// start at a multiple of 4), through a few rows of each component at a time.
// A progressive JPEG, or one whose first scan holds fewer components than
// its frame, keeps every coefficient of every component (2 bytes each, 64 a
// block, blocks rounded up to whole units of the component's sampling) until
// it is decoded; they go before the drawing's copy (RGBA) is made. The frame
// marker, and the scan header after it, tell which.
std::optional<SizedPicture> sized_jpeg(std::string_view b) {
  if (b.size() < 4 || b.substr(0, 3) != "\xff\xd8\xff") return {};
  SizedPicture out;
  out.kind = "jpeg";
  bool framed = false;
  bool progressive = false;
  bool every_coefficient = true;  // until a scan header says otherwise
  uint32_t components = 0;
  uint32_t most_h = 1;
  uint32_t most_v = 1;
  std::vector<std::pair<uint32_t, uint32_t>> sampling;
  size_t at = 2;
  while (at + 4 <= b.size()) {
    if (static_cast<uint8_t>(b[at]) != 0xFF) {
      ++at;  // the decoder passes over bytes between markers
      continue;
    }
    const auto marker = static_cast<uint8_t>(b[at + 1]);
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker <= 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    const size_t length = be16_at(b, at + 2);
    const size_t body = at + 4;
    if (length < 2 || body + length - 2 > b.size()) break;
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame && !framed && length >= 8) {
      framed = true;
      progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
      out.height = be16_at(b, body + 1);
      out.width = be16_at(b, body + 3);
      components = static_cast<uint8_t>(b[body + 5]);
      for (uint32_t i = 0; i < components && body + 6 + 3 * i + 2 < b.size(); ++i) {
        const auto factors = static_cast<uint8_t>(b[body + 6 + 3 * i + 1]);
        const uint32_t h = std::max(1, factors >> 4);
        const uint32_t v = std::max(1, factors & 15);
        sampling.emplace_back(h, v);
        most_h = std::max(most_h, h);
        most_v = std::max(most_v, v);
      }
    } else if (marker == 0xDA && framed && length >= 3) {
      every_coefficient = progressive || static_cast<uint8_t>(b[body]) < components;
      break;
    } else if (marker == 0xD9) {
      break;
    }
    at = body + length - 2;
  }
  if (!framed) return {};
  const uint64_t w = out.width;
  const uint64_t h = out.height;
  const uint64_t rgb = saturating_mul(rounded_up(3 * w, 4), h);
  // Each component's rows of one band of blocks, on both sides of the colour
  // conversion, with room for the rows around them.
  uint64_t working = saturating_mul(saturating_mul(std::max<uint64_t>(components, 3), 4),
                                    saturating_mul(rounded_up(w, 32), 8 * most_v * 3));
  if (every_coefficient) {
    for (const auto& [ch, cv] : sampling) {
      const uint64_t blocks_w = rounded_up((((w * ch + most_h - 1) / most_h) + 7) / 8, ch);
      const uint64_t blocks_h = rounded_up((((h * cv + most_v - 1) / most_v) + 7) / 8, cv);
      working = saturating_add(working, saturating_mul(128, saturating_mul(blocks_w, blocks_h)));
    }
  }
  const uint64_t copy = saturating_mul(4, saturating_mul(w, h));
  out.bytes = saturating_add(saturating_add(rgb, std::max(working, copy)), b.size());
  out.largest_width = w;
  out.largest_height = h;
  return out;
}

// The kind of picture found by its first bytes, as the loaders find it when a
// data: URL gives no type: the loader's name, and the name of a kind without
// a loader here.
struct KindByBytes {
  std::string_view kind;
  std::string_view name;
};

KindByBytes kind_by_bytes(std::string_view b) {
  const auto starts = [&](std::string_view prefix) { return b.starts_with(prefix); };
  const auto riff = [&](std::string_view form) {
    return starts("RIFF") && b.size() >= 12 && b.substr(8, 4) == form;
  };
  if (starts("\x89PNG")) return {"png", "PNG"};
  if (starts("\xff\xd8\xff")) return {"jpeg", "JPEG"};
  if (starts("GIF8")) return {"gif", "GIF"};
  if (starts("BM")) return {"bmp", "BMP"};
  if (starts(std::string_view("\0\0\1\0", 4)) || starts(std::string_view("\0\0\2\0", 4))) {
    return {"ico", "ICO"};
  }
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) {
    return {"tiff", "TIFF"};
  }
  if (riff("WEBP")) return {"webp", "WebP"};
  if (riff("ACON")) return {"ani", "animated cursor"};
  if (starts("icns")) return {"icns", "Apple icon family"};
  if (starts("/* XPM */")) return {"xpm", "XPM"};
  if (starts("#define")) return {"xbm", "XBM"};
  if (b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6') return {"pnm", "PNM"};
  return {};
}

struct LoaderKind {
  std::string mime_type;
  std::string kind;         // the loader's name
  std::string description;  // the name it gives its kind
};

// Every picture type a loader here reads, by the media type a data: URL names.
std::vector<LoaderKind>& loader_kinds() {
  static std::vector<LoaderKind> kinds;
  return kinds;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool url_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(c | 0x20);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

constexpr int kDeepestEmbedding = 8;

void find_embedded_pictures(std::string_view text, int depth, EmbeddedPictures& out);

// One data: URL at `at` (just past "data:"): the picture it holds judged, or
// noted as left out, or searched in turn when it is an SVG document in base64
// (one written out is searched with the text around it).
void judge_data_url(std::string_view text, size_t at, int depth, EmbeddedPictures& out) {
  const size_t comma = text.find(',', at);
  if (comma == std::string_view::npos || comma - at > 256) return;
  const std::string_view header = text.substr(at, comma - at);
  if (std::ranges::any_of(header, [](char c) {
        return c == '"' || c == '\'' || c == '<' || c == '>' || c == '(' || c == ')';
      })) {
    return;  // no data: URL
  }
  const size_t semicolon = header.find(';');
  std::string mime_type = lower_ascii(header.substr(0, semicolon));
  while (!mime_type.empty() && url_space(mime_type.back())) mime_type.pop_back();
  while (!mime_type.empty() && url_space(mime_type.front())) mime_type.erase(0, 1);
  const bool in_base64 = lower_ascii(header).ends_with(";base64");
  // The picture's bytes, up to `most` of them: only those the judgement needs
  // are decoded. `whole` is cleared when they end where this reading cannot
  // tell that the URL ends (a reference to a character other than a space,
  // say): they are then not taken for all the loader is given.
  bool whole = true;
  const auto decoded = [&](size_t most) {
    std::string bytes;
    if (in_base64) {
      uint32_t bits = 0;
      int held = 0;
      for (size_t end = comma + 1; end < text.size() && bytes.size() < most; ++end) {
        char c = text[end];
        // An escaped character is read as itself, as the URL's reader reads it.
        if (c == '%' && end + 2 < text.size() && hex_value(text[end + 1]) >= 0 &&
            hex_value(text[end + 2]) >= 0) {
          c = static_cast<char>(hex_value(text[end + 1]) << 4 | hex_value(text[end + 2]));
          end += 2;
        }
        if (url_space(c)) continue;
        if (c == '&') {
          // The spaces of an attribute written as references: "&#10;", "&#xA;".
          const size_t close = text.find(';', end);
          if (close == std::string_view::npos || close - end > 8) {
            whole = false;
            break;
          }
          const std::string reference = lower_ascii(text.substr(end + 1, close - end - 1));
          if (reference != "#9" && reference != "#10" && reference != "#13" && reference != "#32" &&
              reference != "#x9" && reference != "#xa" && reference != "#xd" &&
              reference != "#x20") {
            whole = false;
            break;
          }
          end = close;
          continue;
        }
        const int value = base64_value(c);
        if (value < 0) {
          whole = c == '=' || c == '"' || c == '\'' || c == ')' || c == '#' || c == '<';
          break;
        }
        bits = bits << 6 | static_cast<uint32_t>(value);
        held += 6;
        if (held >= 8) {
          held -= 8;
          bytes += static_cast<char>(bits >> held & 0xFF);
        }
      }
      return bytes;
    }
    for (size_t end = comma + 1; end < text.size() && bytes.size() < most; ++end) {
      const char c = text[end];
      if (c == '"' || c == '\'' || c == '<' || c == '>' || c == ')' || c == '#' || url_space(c)) {
        break;
      }
      if (c == '&') whole = false;  // a reference, read as what it stands for
      if (c == '%' && end + 2 < text.size() && hex_value(text[end + 1]) >= 0 &&
          hex_value(text[end + 2]) >= 0) {
        bytes += static_cast<char>(hex_value(text[end + 1]) << 4 | hex_value(text[end + 2]));
        end += 2;
      } else {
        bytes += c;
      }
    }
    return bytes;
  };
  // The loader is the one of the type the URL names; with none named, the
  // one whose kind the picture's first bytes show.
  std::string kind;
  std::string name;
  if (mime_type.empty() || mime_type == "text/plain") {
    const KindByBytes found = kind_by_bytes(decoded(16));
    if (found.kind.empty()) return;  // no picture
    kind = found.kind;
    name = found.name;
  } else if (mime_type == "image/svg+xml") {
    kind = "svg";
  } else {
    name = mime_type;
    for (const LoaderKind& known : loader_kinds()) {
      if (known.mime_type == mime_type) kind = known.kind;
    }
    if (kind.empty() && !mime_type.starts_with("image/")) return;  // no picture
  }
  const auto loader = std::ranges::find_if(
      loader_kinds(), [&](const LoaderKind& known) { return known.kind == kind; });
  if (loader != loader_kinds().end()) name = loader->description;
  if (kind == "svg") {
    if (in_base64 && depth < kDeepestEmbedding) {
      find_embedded_pictures(decoded(SIZE_MAX), depth + 1, out);
    }
    return;
  }
  if (std::ranges::find(kDrawnKinds, kind) == std::end(kDrawnKinds)) {
    if (out.left_out.empty()) {
      out.left_out = "embedded " + name + " picture not drawn: " +
                     (loader != loader_kinds().end()
                          ? "pictures of its kind cannot be sized before they decode"
                          : "no picture loader here reads its kind");
    }
    return;
  }
  std::optional<SizedPicture> sized;
  if (kind == "gif") sized = sized_gif(decoded(SIZE_MAX));
  if (kind == "jpeg") sized = sized_jpeg(decoded(SIZE_MAX));
  if (sized && whole) out.sized.push_back(std::move(*sized));
}

// The entities a document declares for itself, by name, with their text as
// written.
using Entities = std::vector<std::pair<std::string_view, std::string_view>>;

Entities declared_entities(std::string_view text) {
  Entities out;
  for (size_t at = text.find("<!ENTITY"); at != std::string_view::npos;
       at = text.find("<!ENTITY", at + 8)) {
    size_t name = at + 8;
    while (name < text.size() && url_space(text[name])) ++name;
    size_t end = name;
    while (end < text.size() && !url_space(text[end]) && text[end] != '"' && text[end] != '\'') {
      ++end;
    }
    size_t quote = end;
    while (quote < text.size() && url_space(text[quote])) ++quote;
    // A parameter entity, or one whose text is outside: neither is read.
    if (name == end || text[name] == '%' || quote >= text.size() ||
        (text[quote] != '"' && text[quote] != '\'')) {
      continue;
    }
    const size_t close = text.find(text[quote], quote + 1);
    if (close == std::string_view::npos) break;
    out.emplace_back(text.substr(name, end - name), text.substr(quote + 1, close - quote - 1));
  }
  return out;
}

// `text` with its character references and its references to entities (XML's
// own and those the document declares) read as the text they stand for, as
// the document's reader reads them in its attributes and text. Entities are
// read `depth` deep, into at most `room` bytes.
std::string with_references_read(std::string_view text, const Entities& entities, int depth,
                                 size_t& room) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size(); ++at) {
    const size_t close = text[at] == '&' ? text.find(';', at) : std::string_view::npos;
    if (close == std::string_view::npos || close - at > 64) {
      out += text[at];
      continue;
    }
    const std::string_view name = text.substr(at + 1, close - at - 1);
    uint32_t code = 0;
    bool read = true;
    if (name == "amp") {
      code = '&';
    } else if (name == "lt") {
      code = '<';
    } else if (name == "gt") {
      code = '>';
    } else if (name == "quot") {
      code = '"';
    } else if (name == "apos") {
      code = '\'';
    } else if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      read = !digits.empty();
      for (const char c : digits) {
        const int value = hex ? hex_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        read = read && value >= 0 && code <= 0x10FFFF;
        code = code * (hex ? 16 : 10) + static_cast<uint32_t>(std::max(value, 0));
      }
      read = read && code <= 0x10FFFF;
    } else {
      read = false;
      const auto entity = std::ranges::find_if(
          entities, [&](const auto& declared) { return declared.first == name; });
      if (entity != entities.end() && depth < 8 && entity->second.size() <= room) {
        room -= entity->second.size();
        out += with_references_read(entity->second, entities, depth + 1, room);
        at = close;
        continue;
      }
    }
    if (!read) {
      out += text[at];
      continue;
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | code >> 18);
      out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
    at = close;
  }
  return out;
}

void find_embedded_pictures(std::string_view written, int depth, EmbeddedPictures& out) {
  // Searched as written too: a URL in a section read as plain text keeps its
  // references.
  size_t room = std::max<size_t>(written.size(), 1 << 20) * 4;
  for (const std::string& text :
       {std::string(written), with_references_read(written, declared_entities(written), 0, room)}) {
    for (size_t at = text.find("data:"); at != std::string::npos; at = text.find("data:", at + 5)) {
      judge_data_url(text, at + 5, depth, out);
    }
    if (written.find('&') == std::string_view::npos) break;
  }
}

// The most a picture of `kind` and width x height holds at once while the
// drawing decodes it, for kinds whose announced size bounds what their loader
// holds: its RGBA pixels, then the drawing's own copy of them. A JPEG whose
// bytes were not read before (its data: URL written in a way not searched)
// counts its coefficients as a progressive CMYK JPEG keeps them: 2 bytes
// each, 4 components at full resolution, in whole blocks of up to 32 x 32.
uint64_t announced_bytes(std::string_view kind, uint64_t width, uint64_t height) {
  const uint64_t rgba = saturating_mul(4, saturating_mul(width, height));
  if (kind == "jpeg") {
    const uint64_t coefficients =
        saturating_mul(8, saturating_mul(rounded_up(width, 32), rounded_up(height, 32)));
    return saturating_add(rgba, std::max(coefficients, rgba));
  }
  return saturating_mul(2, rgba);
}

struct PictureGuard {
  // The pictures the document drawn was found to embed.
  const EmbeddedPictures* pictures = nullptr;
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
  const auto refuse = [&](std::string text) {
    if (guard.refusal.empty()) guard.refusal = std::move(text);
    return Verdict::Stop;
  };
  // A picture read before the drawing is counted as its bytes tell: the
  // largest such picture of its kind and announced size.
  const SizedPicture* read = nullptr;
  if (guard.pictures) {
    for (const SizedPicture& picture : guard.pictures->sized) {
      if (picture.kind == kind && picture.width == width && picture.height == height &&
          (!read || picture.bytes > read->bytes)) {
        read = &picture;
      }
    }
  }
  if (!read && kind == "gif") {
    // Its frames could be of any size: it is not decoded unread.
    return refuse("embedded GIF picture of " + std::to_string(width) + "x" +
                  std::to_string(height) + " pixels not drawn: its frames could not be read");
  }
  const uint64_t bytes = read ? read->bytes : announced_bytes(kind, width, height);
  const std::string over = read ? budget_message(read->largest_width, read->largest_height)
                                : budget_message(width, height);
  const auto refuse_over = [&] { return refuse(over); };
  if (!fits_image_budget(width, height, 4) || bytes > kImageMemoryBudget) return refuse_over();
  guard.counted = saturating_add(guard.counted, bytes);
  if (saturating_add(guard.other_bytes, guard.counted) > kImageMemoryBudget) return refuse_over();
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

// Turns off the loaders of kinds not drawn, and notes every loader's media
// types.
void refuse_kinds_not_drawn() {
  GSList* formats = gdk_pixbuf_get_formats();
  for (GSList* item = formats; item; item = item->next) {
    auto* format = static_cast<GdkPixbufFormat*>(item->data);
    gchar* name = gdk_pixbuf_format_get_name(format);
    const std::string_view kind = name ? name : "";
    gchar* description = gdk_pixbuf_format_get_description(format);
    gchar** mime_types = gdk_pixbuf_format_get_mime_types(format);
    for (gchar** type = mime_types; type && *type; ++type) {
      loader_kinds().push_back(
          {lower_ascii(*type), std::string(kind), description ? description : std::string(kind)});
    }
    g_strfreev(mime_types);
    g_free(description);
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
  EmbeddedPictures pictures;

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
  find_embedded_pictures(std::string_view(reinterpret_cast<const char*>(bytes), size), 0,
                         document->pictures);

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
  // A picture left out is no drawing of the document.
  if (!document->pictures.left_out.empty()) return put_error(error, document->pictures.left_out);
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
  guard.pictures = &document->pictures;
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
