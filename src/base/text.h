// Text helpers shared by every area: UTF-8 decoding and checking, white space.
#pragma once

#include <cstddef>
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

// True for the characters with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// The text without leading and trailing Unicode white space.
std::string_view trim_unicode_whitespace(std::string_view text);

// Text fit to send to a terminal: every control character (C0, DEL, C1) becomes
// U+FFFD, except line feeds and tabs when `keep_layout` is set; so a name, path
// or error can never move the cursor, recolour or retitle the terminal. Other
// bytes, malformed UTF-8 included, pass unchanged.
std::string terminal_safe_text(std::string_view text, bool keep_layout = true);

}  // namespace tallowick
