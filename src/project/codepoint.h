// Reading code-point texts back, and slugs. (format_codepoint is in base/text.h.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tallowick {

// Reads a code-point text back: blanks around it are trimmed, then the prefixes
// "U+", "u+", "0x" and "0X" are stripped (each repeatedly, in that order), then
// an optional "+" and hexadecimal digits. The value must be a Unicode scalar
// value. Failures: "codepoint_start cannot be empty"; "invalid codepoint_start:
// <text>" over "cannot parse integer from empty string", "invalid digit found
// in string" or "number too large to fit in target type"; "codepoint_start is
// not a valid Unicode scalar value: <text>".
Result<uint32_t> parse_codepoint_start(std::string_view text);

// A file-name-safe form of a display name: ASCII letters lower-cased, digits
// kept, every run of other characters one "_", no "_" at either end. May be empty.
std::string slugify(std::string_view text);

}  // namespace tallowick
