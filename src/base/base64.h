// Base64 with the standard alphabet and '=' padding.
#pragma once

#include <string>
#include <string_view>

namespace tallowick {

// The base64 text of `bytes`: 'A'-'Z', 'a'-'z', '0'-'9', '+', '/', padded
// with '=' to a multiple of four characters, with no line breaks.
std::string base64_encode(std::string_view bytes);

}  // namespace tallowick
