// Full Unicode upper-case mapping of one character.
#pragma once

#include <string>

namespace tallowick {

// The upper case of `c`, which may be more than one character (ß gives SS).
// Mappings that depend on language or context are not applied.
std::u32string full_upper_case(char32_t c);

}  // namespace tallowick
