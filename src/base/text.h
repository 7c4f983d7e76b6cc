// Text helpers shared by every area: UTF-8 decoding, checking and lossy
// conversion, white space, ASCII case, code-point texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallowick {

// Decodes the code point at `pos` and moves `pos` past it. Returns false (and
// leaves `pos` alone) at the end of the text or at a malformed sequence.
bool utf8_next(std::string_view text, std::size_t& pos, char32_t& code_point);

// The byte offset of the first malformed UTF-8 sequence, or nullopt when the
// whole text is well-formed (overlong forms and surrogates are malformed).
std::optional<std::size_t> utf8_invalid_offset(std::string_view text);
inline bool utf8_valid(std::string_view text) { return !utf8_invalid_offset(text); }

// The one lossy conversion of bytes to UTF-8 text: well-formed sequences are
// kept, and every maximal start of a well-formed sequence that breaks off (at
// least one byte) becomes one U+FFFD. "\xE2\x82-\xFF" reads "\uFFFD-\uFFFD".
std::string lossy_utf8(std::string_view bytes);
// The code points of the same conversion.
std::u32string lossy_utf8_code_points(std::string_view bytes);

// At most the first `max_bytes` bytes of `text`, cut before a UTF-8
// continuation byte, so that a character is never split.
std::string_view utf8_head(std::string_view text, std::size_t max_bytes);

// True for the characters with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// The text without leading and trailing Unicode white space.
std::string_view trim_unicode_whitespace(std::string_view text);

// Text fit to send to a terminal: every control character (C0, DEL, C1) becomes
// U+FFFD, except line feeds and tabs when `keep_layout` is set; so a name, path
// or error can never move the cursor, recolour or retitle the terminal. Other
// bytes, malformed UTF-8 included, pass unchanged.
std::string terminal_safe_text(std::string_view text, bool keep_layout = true);

// ASCII letters lower-cased; every other byte unchanged.
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);
// Equal once ASCII letters are lower-cased.
bool ascii_iequals(std::string_view a, std::string_view b);

// How quote_text writes control characters. Every style escapes '"' and '\'
// and names \n, \r and \t; the rest differs by where the quoted text goes.
struct QuoteStyle {
  bool name_backspace_and_form_feed = false;  // \b and \f by name
  bool name_nul = false;                      // \0 by name
  bool escape_delete = false;                 // U+007F escaped like the controls
  bool escape_c1 = false;                     // U+0080..U+009F (as UTF-8) escaped too
  enum class Code { Braced, FourLowerHex, FourUpperHex };
  Code code = Code::Braced;  // \u{1b}, \u001b or \u001B for the other controls
};
// JSON strings.
inline constexpr QuoteStyle kJsonQuoting{.name_backspace_and_form_feed = true,
                                         .code = QuoteStyle::Code::FourLowerHex};
// TOML basic strings.
inline constexpr QuoteStyle kTomlQuoting{.name_backspace_and_form_feed = true,
                                         .escape_delete = true,
                                         .code = QuoteStyle::Code::FourUpperHex};
// A text quoted inside a message.
inline constexpr QuoteStyle kMessageQuoting{.escape_delete = true};
// The debug form of a record's text field.
inline constexpr QuoteStyle kDebugQuoting{
    .name_nul = true, .escape_delete = true, .escape_c1 = true};

// The one string escaper: `text` between double quotes under `style`; every
// other byte is copied as it is.
std::string quote_text(std::string_view text, const QuoteStyle& style);

// "U+" and the value in upper-case hexadecimal, at least four digits: U+0041,
// U+F0000, U+10FFFF. Any value is formatted.
std::string format_codepoint(uint32_t value);

// The decimal number at the start of `text` when a '-' follows it (the owner's
// process id in names such as "<pid>-<more>"); none otherwise.
std::optional<uint64_t> number_before_dash(std::string_view text);

}  // namespace tallowick
