/*
 * Decodes, checks, repairs, trims and escapes UTF-8 text. utf8_next is the strict decoder under
 * the validity check, the lossy conversions and the trimming; where it refuses a sequence,
 * malformed_length decides how many bytes one replacement covers. Both lossy forms run through
 * for_each_lossy and so agree on where characters begin and end. The terminal and quoting
 * functions scan raw bytes instead and let malformed input through.
 */
#include "base/text.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace tallowick {

bool utf8_next(std::string_view text, std::size_t& pos, char32_t& code_point) {
  if (pos >= text.size()) return false;
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t len = 0;
  char32_t cp = 0;
  if (lead < 0x80) {
    code_point = lead;
    ++pos;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    len = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4;
    cp = lead & 0x07;
  } else {
    return false;
  }
  // Checked before the loop, which reads the continuation bytes without testing the end of the
  // text.
  if (pos + len > text.size()) return false;
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(text[pos + k]);
    if ((c & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Indexed by sequence length: the smallest code point that needs that many bytes. C0 80 decodes
  // to 0, below 0x80, and is refused as overlong. `pos` and `code_point` are set only after this
  // test, so a failure leaves both alone.
  static constexpr std::array<char32_t, 5> kSmallest = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kSmallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  code_point = cp;
  pos += len;
  return true;
}

std::optional<std::size_t> utf8_invalid_offset(std::string_view text) {
  std::size_t pos = 0;
  char32_t cp = 0;
  while (pos < text.size()) {
    // Eight ASCII bytes at a time, the common case of long texts such as pastes.
    while (pos + 8 <= text.size()) {
      uint64_t word = 0;
      std::memcpy(&word, text.data() + pos, 8);
      // The mask picks the top bit of each byte, which is set only in non-ASCII ones. The decoder
      // below then takes one character before eight bytes are tried again.
      if (word & 0x8080808080808080ULL) break;
      pos += 8;
    }
    // The fast loop may have used up the text; utf8_next would return false there, and a
    // well-formed text would be reported as malformed.
    if (pos == text.size()) break;
    if (!utf8_next(text, pos, cp)) return pos;
  }
  return std::nullopt;
}

namespace {

// The length of the longest start of a well-formed UTF-8 sequence at `pos` (at
// least 1 byte), so a sequence that breaks off is replaced as one character.
std::size_t malformed_length(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t continuations = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // Stray continuation bytes, C0, C1 and F5 upwards match no branch and so have a length of 1.
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  }
  std::size_t length = 1;
  for (std::size_t k = 0; k < continuations && pos + length < text.size(); ++k) {
    const auto next = static_cast<unsigned char>(text[pos + length]);
    if (next < low || next > high) break;
    ++length;
    // Only the first continuation byte has a narrowed range. In ED A0 80 the A0 is above 9F, so
    // the lead stands alone and the three bytes become three replacements.
    low = 0x80;
    high = 0xBF;
  }
  return length;
}

// Calls `piece(start, length, code_point)` for every well-formed character and
// `piece(start, length, U+FFFD)` for every malformed stretch, in order.
template <typename Piece>
void for_each_lossy(std::string_view bytes, Piece piece) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    char32_t cp = 0;
    if (utf8_next(bytes, pos, cp)) {
      piece(start, pos - start, cp, true);
    } else {
      // The length is at least 1, so the loop moves on even where nothing can be decoded.
      pos = start + malformed_length(bytes, start);
      piece(start, pos - start, U'\uFFFD', false);
    }
  }
}

}  // namespace

std::string_view utf8_head(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[cut] is the first byte left out; if it continues a character, the cut moves back to that
  // character's lead. For 61 C3 A9 and a limit of 2, the cut moves from A9 to C3 and only "a"
  // remains.
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for_each_lossy(bytes, [&](std::size_t start, std::size_t length, char32_t, bool valid) {
    if (valid) {
      out.append(bytes, start, length);
    } else {
      out += "\xEF\xBF\xBD";
    }
  });
  return out;
}

std::u32string lossy_utf8_code_points(std::string_view bytes) {
  std::u32string out;
  for_each_lossy(bytes, [&](std::size_t, std::size_t, char32_t cp, bool) { out.push_back(cp); });
  return out;
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  // Leading: decode forward while the characters are blanks.
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    char32_t cp = 0;
    // A malformed sequence counts as text and ends the trimming.
    if (!utf8_next(text, next, cp) || !is_unicode_whitespace(cp)) break;
    begin = next;
  }
  // Trailing: step back to the start of each last character.
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t next = start;
    char32_t cp = 0;
    // The decoded character must finish exactly at `end`. For the bytes 20 80, stepping back
    // reaches the space, but it ends one byte early, so the stray 80 and the space before it are
    // kept.
    if (!utf8_next(text, next, cp) || next != end || !is_unicode_whitespace(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string terminal_safe_text(std::string_view text, bool keep_layout) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      if (keep_layout && (c == '\n' || c == '\t')) {
        out += static_cast<char>(c);
      } else {
        out += kReplacement;
      }
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += kReplacement;  // a C1 control, U+0080..U+009F
      // Skips the second byte of the pair, which would otherwise be copied as a stray continuation
      // byte.
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string quote_text(std::string_view text, const QuoteStyle& style) {
  std::string out = "\"";
  auto code = [&out, &style](unsigned value) {
    switch (style.code) {
      case QuoteStyle::Code::Braced:
        out += fmt::format("\\u{{{:x}}}", value);
        return;
      case QuoteStyle::Code::FourLowerHex:
        out += fmt::format("\\u{:04x}", value);
        return;
      case QuoteStyle::Code::FourUpperHex:
        out += fmt::format("\\u{:04X}", value);
        return;
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (style.escape_c1 && c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        // After a C2 lead the second byte equals the code point: C2 85 is (2 << 6) | 5, or 0x85.
        code(next);
        ++i;
        continue;
      }
    }
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\b':
        if (!style.name_backspace_and_form_feed) break;
        out += "\\b";
        continue;
      case '\f':
        if (!style.name_backspace_and_form_feed) break;
        out += "\\f";
        continue;
      case '\0':
        if (!style.name_nul) break;
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0x20 || (c == 0x7F && style.escape_delete)) {
      code(c);
    } else {
      // Bytes from 0x80 up arrive here one by one, so multi-byte characters are copied whole.
      out.push_back(static_cast<char>(c));
    }
  }
  out += '"';
  return out;
}

std::string format_codepoint(uint32_t value) { return fmt::format("U+{:04X}", value); }

std::optional<uint64_t> number_before_dash(std::string_view text) {
  uint64_t value = 0;
  const char* const stop = text.data() + text.size();
  const auto [end, parsed] = std::from_chars(text.data(), stop, value);
  // Parsing into an unsigned type accepts no sign, so "-5" fails, as does a number above 64 bits.
  // The test against `stop` must come before *end is read: "4120-x" gives 4120, "4120" alone gives
  // none.
  if (parsed != std::errc() || end == text.data() || end == stop || *end != '-') {
    return std::nullopt;
  }
  return value;
}

}  // namespace tallowick
