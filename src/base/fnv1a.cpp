/*
 * Computes 64-bit FNV-1a; the text overload forwards to the byte one, so equal bytes hash alike in
 * both.
 */
#include "base/fnv1a.h"

namespace tallowick {

uint64_t fnv1a64(std::span<const uint8_t> bytes, uint64_t hash) {
  for (uint8_t b : bytes) {
    hash ^= b;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

uint64_t fnv1a64(std::string_view bytes, uint64_t hash) {
  return fnv1a64(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), hash);
}

}  // namespace tallowick
