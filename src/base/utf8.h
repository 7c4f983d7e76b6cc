// UTF-8 encoding of single code points.
#pragma once

#include <string>

namespace tallowick {

// Appends the UTF-8 form of `cp` (one to four bytes). The caller passes a code
// point below 0x110000; surrogates are encoded as they are.
void append_utf8(std::string& out, char32_t cp);

}  // namespace tallowick
