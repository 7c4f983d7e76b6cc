/*
 * Turns typed code-point text into a number and display names into slugs. Parsing trims and strips
 * prefixes first, then reads the digits, and only then checks the Unicode range, so a malformed
 * number is reported before an out-of-range one. Both functions work byte by byte and keep no
 * state between calls.
 */
#include "project/codepoint.h"

#include <fmt/format.h>

#include "base/text.h"

namespace tallowick {

namespace {

// Strips every leading copy of `prefix`.
void strip_all(std::string_view& text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An unsigned 32-bit hexadecimal number with an optional leading "+". The
// digits are read left to right, so whichever fault comes first is reported.
Result<uint32_t> parse_hex_u32(std::string_view digits) {
  if (digits.empty()) return fail("cannot parse integer from empty string");
  // Only one sign is dropped: "++41" fails on its second "+", and a lone "+" counts as an invalid
  // digit, not as empty text.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return fail("invalid digit found in string");
  uint64_t value = 0;
  for (char c : digits) {
    const int digit = hex_digit(c);
    if (digit < 0) return fail("invalid digit found in string");
    value = value * 16 + static_cast<uint64_t>(digit);
    // Checking after each digit keeps the next multiplication far inside 64 bits, however long the
    // input.
    if (value > 0xFFFFFFFFu) return fail("number too large to fit in target type");
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

Result<uint32_t> parse_codepoint_start(std::string_view text) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  if (trimmed.empty()) return fail("codepoint_start cannot be empty");
  std::string_view rest = trimmed;
  // Order matters: "U+0x41" gives 65, but "0xU+41" leaves "U+41", whose "U" is no digit.
  for (std::string_view prefix : {"U+", "u+", "0x", "0X"}) strip_all(rest, prefix);
  const uint32_t value =
      TRY_CONTEXT(parse_hex_u32(rest), "invalid codepoint_start: " + std::string(trimmed));
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return fail("codepoint_start is not a valid Unicode scalar value: " + std::string(trimmed));
  }
  return value;
}

std::string slugify(std::string_view text) {
  std::string out;
  bool in_separator_run = false;
  for (char c : text) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '0' && c <= '9';
    // Bytes of a multi-byte UTF-8 character match neither range, so "Été 2" becomes "_t_2", then
    // "t_2".
    if (letter || digit) {
      out += ascii_lower(c);
      in_separator_run = false;
    } else if (!in_separator_run) {
      out += '_';
      in_separator_run = true;
    }
  }
  const auto first = out.find_first_not_of('_');
  if (first == std::string::npos) return {};
  const auto last = out.find_last_not_of('_');
  return out.substr(first, last - first + 1);
}

}  // namespace tallowick
