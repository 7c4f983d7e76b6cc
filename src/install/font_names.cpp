/*
 * Reads the family name out of a font by letting FreeType open its bytes and walking the raw
 * naming table. The path version loads the file and hands the bytes to the in-memory version, so
 * both share one set of parse rules. A name record passes the platform check, then the UTF-16
 * decoder, then the blank check, and failing one of them ends the search. The FreeType handles
 * live in small owners that free them on every return.
 */
#include "install/font_names.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H

#include <fmt/format.h>

#include <optional>

#include "base/utf8.h"
#include "install/font_install_support.h"
#include "platform/file_io.h"
#include "project/error_contexts.h"

namespace tallowick {
namespace {

// FT_Error_String returns null when FreeType was built without its message table, so the number is
// printed instead: code 2 gives "FreeType error 0x02".
std::string freetype_error_text(FT_Error code) {
  const char* text = FT_Error_String(code);
  if (text != nullptr) return text;
  return fmt::format("FreeType error 0x{:02x}", static_cast<unsigned>(code));
}

// Big-endian UTF-16 to UTF-8; an odd last byte is ignored; nullopt on an unpaired
// surrogate.
std::optional<std::string> decode_utf16be(const unsigned char* data, size_t size) {
  std::string out;
  size_t units = size / 2;
  for (size_t i = 0; i < units; ++i) {
    uint32_t unit = (uint32_t{data[2 * i]} << 8) | data[2 * i + 1];
    uint32_t cp = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= units) return std::nullopt;
      uint32_t low = (uint32_t{data[2 * i + 2]} << 8) | data[2 * i + 3];
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra step of i then skips the low half, which would otherwise be rejected as unpaired.
      cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    }
    append_utf8(out, cp);
  }
  return out;
}

struct FreeTypeLibrary {
  FT_Library library = nullptr;
  ~FreeTypeLibrary() {
    if (library != nullptr) FT_Done_FreeType(library);
  }
};

struct FreeTypeFace {
  FT_Face face = nullptr;
  ~FreeTypeFace() {
    if (face != nullptr) FT_Done_Face(face);
  }
};

}  // namespace

Result<std::string> font_family_name_from_bytes(std::string_view bytes,
                                                const std::filesystem::path& path) {
  FreeTypeLibrary lib;
  if (FT_Error e = FT_Init_FreeType(&lib.library)) {
    return fail(
        context_failed_to_parse_font_metadata_from_path(Error(freetype_error_text(e)), path));
  }
  // Declared after lib so that it is destroyed first: FT_Done_FreeType also frees the library's
  // open faces, and closing the face after that would free it twice.
  FreeTypeFace face;
  // FreeType reads from this memory without copying it, so bytes must stay alive as long as the
  // face does.
  if (FT_Error e = FT_New_Memory_Face(lib.library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                                      static_cast<FT_Long>(bytes.size()), 0, &face.face)) {
    return fail(
        context_failed_to_parse_font_metadata_from_path(Error(freetype_error_text(e)), path));
  }
  auto no_family = [&] {
    return fail(fmt::format("font {} has no readable family name", path.string()));
  };
  FT_UInt count = FT_Get_Sfnt_Name_Count(face.face);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName name;
    // A record FreeType cannot return is passed over, unlike an undecodable family record, which
    // is an error.
    if (FT_Get_Sfnt_Name(face.face, i, &name) != 0) continue;
    if (name.name_id != 1) continue;
    bool decodable = name.platform_id == 0 ||
                     (name.platform_id == 3 && (name.encoding_id == 0 || name.encoding_id == 1));
    if (!decodable) return no_family();
    auto text = decode_utf16be(name.string, name.string_len);
    if (!text || install_support::is_blank(*text)) return no_family();
    return *text;
  }
  return no_family();
}

Result<std::string> read_font_family_name(const std::filesystem::path& path) {
  auto bytes =
      TRY_WRAP(read_file_bytes(path), context_failed_to_read_font_metadata_from_path, path);
  return font_family_name_from_bytes(bytes, path);
}

}  // namespace tallowick
