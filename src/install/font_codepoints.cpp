#include "install/font_codepoints.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H
#include FT_OUTLINE_H

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"

namespace tallowick {
namespace {

constexpr uint32_t kPuaStart = 0xF0000;
constexpr uint32_t kPuaEnd = 0x10FFFF;

uint16_t read_u16(std::string_view data, std::size_t at) {
  return static_cast<uint16_t>((static_cast<unsigned char>(data[at]) << 8) |
                               static_cast<unsigned char>(data[at + 1]));
}
uint32_t read_u32(std::string_view data, std::size_t at) {
  return (uint32_t{static_cast<unsigned char>(data[at])} << 24) |
         (uint32_t{static_cast<unsigned char>(data[at + 1])} << 16) |
         (uint32_t{static_cast<unsigned char>(data[at + 2])} << 8) |
         uint32_t{static_cast<unsigned char>(data[at + 3])};
}

// One FreeType library per thread, made on first use: faces of one library must
// not be created from several threads at once.
class FreeTypeLibrary {
 public:
  FreeTypeLibrary() {
    if (FT_Init_FreeType(&library_) != 0) library_ = nullptr;
  }
  ~FreeTypeLibrary() {
    if (library_) FT_Done_FreeType(library_);
  }
  FreeTypeLibrary(const FreeTypeLibrary&) = delete;
  FreeTypeLibrary& operator=(const FreeTypeLibrary&) = delete;
  FT_Library get() const { return library_; }

 private:
  FT_Library library_ = nullptr;
};

FT_Library freetype() {
  thread_local FreeTypeLibrary library;
  return library.get();
}

class Face {
 public:
  Face(std::string_view bytes, long index) {
    FT_Library library = freetype();
    if (!library || FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                                       static_cast<FT_Long>(bytes.size()), index, &face_) != 0) {
      face_ = nullptr;
    }
  }
  ~Face() {
    if (face_) FT_Done_Face(face_);
  }
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  FT_Face get() const { return face_; }

 private:
  FT_Face face_ = nullptr;
};

// One readable character-map subtable of a face, in table order.
struct Subtable {
  uint16_t platform_id;
  uint16_t encoding_id;
  uint16_t format;
  std::string_view data;  // from the subtable's start to the end of the cmap table
  FT_CharMap charmap;
};

// The face's subtables in table order, up to (not including) the first one the
// parser rejected. FreeType drops a subtable it cannot read from its charmap
// list and keeps the rest in table order, so the records of the raw table are
// matched against that list one by one.
std::vector<Subtable> readable_subtables(FT_Face face, std::string& cmap) {
  std::vector<Subtable> out;
  FT_ULong length = 0;
  if (FT_Load_Sfnt_Table(face, TTAG_cmap, 0, nullptr, &length) != 0 || length < 4) return out;
  cmap.assign(length, '\0');
  if (FT_Load_Sfnt_Table(face, TTAG_cmap, 0, reinterpret_cast<FT_Byte*>(cmap.data()), &length) !=
      0) {
    return out;
  }
  std::string_view table(cmap);
  uint16_t count = read_u16(table, 2);
  int next_charmap = 0;
  for (uint16_t i = 0; i < count; ++i) {
    std::size_t record = 4 + std::size_t{i} * 8;
    if (record + 8 > table.size()) break;
    uint16_t platform = read_u16(table, record);
    uint16_t encoding = read_u16(table, record + 2);
    uint32_t offset = read_u32(table, record + 4);
    if (offset == 0 || std::size_t{offset} + 2 > table.size()) break;
    uint16_t format = read_u16(table, offset);
    if (next_charmap >= face->num_charmaps) break;
    FT_CharMap charmap = face->charmaps[next_charmap];
    if (charmap->platform_id != platform || charmap->encoding_id != encoding ||
        FT_Get_CMap_Format(charmap) != format) {
      break;  // FreeType refused this record: it and the rest are not read
    }
    ++next_charmap;
    out.push_back({platform, encoding, format, table.substr(offset), charmap});
  }
  return out;
}

bool is_unicode_subtable(const Subtable& s) {
  if (s.platform_id == 0) return true;
  if (s.platform_id == 3 && s.encoding_id == 1) return true;
  return s.platform_id == 3 && s.encoding_id == 10 && (s.format == 12 || s.format == 13);
}

void add_pua_span(uint64_t first, uint64_t last, std::set<uint32_t>& out) {
  first = std::max<uint64_t>(first, kPuaStart);
  last = std::min<uint64_t>(last, kPuaEnd);
  for (uint64_t cp = first; cp <= last; ++cp) out.insert(out.end(), static_cast<uint32_t>(cp));
}

// The per-subtable step: formats 10, 12 and 13 are the only ones that reach
// beyond the Basic Multilingual Plane; they count every code point they list.
void collect_pua_codepoints(const Subtable& s, std::set<uint32_t>& out) {
  std::string_view d = s.data;
  if (s.format == 10) {
    if (d.size() < 20) return;
    uint64_t start = read_u32(d, 12);
    uint64_t count = read_u32(d, 16);
    count = std::min<uint64_t>(count, (d.size() - 20) / 2);
    if (count == 0) return;
    add_pua_span(start, std::min<uint64_t>(start + count - 1, 0xFFFFFFFFu), out);
  } else if (s.format == 12 || s.format == 13) {
    if (d.size() < 16) return;
    uint64_t groups = std::min<uint64_t>(read_u32(d, 12), (d.size() - 16) / 12);
    for (uint64_t g = 0; g < groups; ++g) {
      std::size_t at = 16 + static_cast<std::size_t>(g) * 12;
      uint32_t first = read_u32(d, at);
      uint32_t last = read_u32(d, at + 4);
      if (first <= last) add_pua_span(first, last, out);
    }
  }
}

// The number of faces: a collection's count, bounded by the offsets that fit in
// the file (a face without an offset cannot be read anyway); 1 for a single font.
uint32_t face_count(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(0, 4) != "ttcf") return 1;
  uint64_t declared = read_u32(bytes, 8);
  return static_cast<uint32_t>(std::min<uint64_t>(declared, (bytes.size() - 12) / 4));
}

// The glyph of `c` through the face's Unicode subtables, first that maps it.
FT_UInt lookup_glyph(FT_Face face, const std::vector<Subtable>& unicode, FT_ULong c) {
  for (const Subtable& s : unicode) {
    if (FT_Set_Charmap(face, s.charmap) != 0) continue;
    if (FT_UInt glyph = FT_Get_Char_Index(face, c); glyph != 0) return glyph;
  }
  return 0;
}

bool glyph_has_outline(FT_Face face, FT_UInt glyph) {
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) != 0) return false;
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return false;
  const FT_Outline& outline = face->glyph->outline;
  if (outline.n_contours <= 0 || outline.n_points <= 0) return false;
  FT_BBox box;
  FT_Outline_Get_CBox(&outline, &box);
  return box.xMax > box.xMin || box.yMax > box.yMin;
}

// Offers every code point of one subtable to the sample.
void scan_face_cmap_codepoints(FT_Face face, const std::vector<Subtable>& unicode,
                               const Subtable& subtable, CodepointSample& sample) {
  if (FT_Set_Charmap(face, subtable.charmap) != 0) return;
  std::vector<FT_ULong> codes;
  FT_UInt glyph = 0;
  for (FT_ULong c = FT_Get_First_Char(face, &glyph); glyph != 0;
       c = FT_Get_Next_Char(face, c, &glyph)) {
    codes.push_back(c);
  }
  for (FT_ULong c : codes) {
    if (c < 33 || (c >= 0xD800 && c <= 0xDFFF) || c > kPuaEnd) continue;
    FT_UInt found = lookup_glyph(face, unicode, c);
    if (found == 0 || !glyph_has_outline(face, found)) continue;
    uint32_t cp = static_cast<uint32_t>(c);
    if (sample.codepoints.contains(cp)) continue;
    if (sample.codepoints.size() >= sample.limit) {
      sample.truncated = true;
    } else {
      sample.codepoints.insert(cp);
    }
  }
}

}  // namespace

bool is_font_file(const std::filesystem::path& path) {
  // The last component: a trailing separator does not make an empty one.
  std::string name = path.filename().string();
  if (name.empty() && path.has_parent_path()) name = path.parent_path().filename().string();
  if (name.empty() || name == "..") return false;
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string extension = ascii_lower(name.substr(dot + 1));
  if (!utf8_valid(extension)) return false;
  return extension == "ttf" || extension == "otf" || extension == "ttc" || extension == "otc";
}

std::set<uint32_t> font_codepoints(std::string_view bytes) {
  std::set<uint32_t> out;
  const uint32_t faces = face_count(bytes);
  std::string cmap;
  for (uint32_t index = 0; index < faces; ++index) {
    Face face(bytes, static_cast<long>(index));
    if (!face.get()) continue;
    for (const Subtable& s : readable_subtables(face.get(), cmap)) {
      if (is_unicode_subtable(s)) collect_pua_codepoints(s, out);
    }
  }
  return out;
}

CodepointSample font_codepoint_sample(std::string_view bytes, std::size_t limit) {
  CodepointSample sample;
  sample.limit = limit;
  Face face(bytes, 0);
  if (!face.get()) return sample;
  std::string cmap;
  std::vector<Subtable> unicode;
  for (const Subtable& s : readable_subtables(face.get(), cmap)) {
    if (is_unicode_subtable(s)) unicode.push_back(s);
  }
  for (const Subtable& s : unicode) {
    scan_face_cmap_codepoints(face.get(), unicode, s, sample);
    if (sample.codepoints.size() >= limit && sample.truncated) break;
  }
  return sample;
}

}  // namespace tallowick
