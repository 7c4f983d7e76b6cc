/*
 * Preview keys are hashed by folding their fields in a fixed order into a running value that
 * starts from the cache's random seed.
 */
#include "tui/app/app.h"

#include <random>
#include <string_view>

namespace tallowick {
namespace {

// splitmix64: mixes the seed into every field so that keys chosen from outside
// cannot be lined up in one bucket.
uint64_t mix(uint64_t h, uint64_t value) {
  h ^= value + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h += 0x9e3779b97f4a7c15ULL;
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
  return h ^ (h >> 31);
}

}  // namespace

std::size_t PreviewKeyHash::operator()(const PreviewKey& key) const {
  uint64_t h = seed;
  if (key.modified_ns) {
    // mix takes 64 bits, so the 128-bit time goes in as two halves.
    h = mix(h, static_cast<uint64_t>(*key.modified_ns));
    h = mix(h, static_cast<uint64_t>(*key.modified_ns >> 64));
  }
  h = mix(h, std::hash<std::string_view>{}(key.path.native()));
  h = mix(h, key.size_bytes);
  h = mix(h, key.glyph_size);
  h = mix(h, static_cast<uint16_t>(key.brightness));
  h = mix(h, static_cast<uint16_t>(key.contrast));
  h = mix(h, key.gamma_percent);
  // Each flag has its own bit, so both set gives 3.
  h = mix(h, (key.grayscale ? 1u : 0u) | (key.animation_frame ? 2u : 0u));
  return static_cast<std::size_t>(h);
}

// Two 32-bit draws fill the seed, which must stay fixed while entries are stored, as they are
// found by their hash.
PreviewCache::PreviewCache()
    : entries(0, PreviewKeyHash{(static_cast<uint64_t>(std::random_device{}()) << 32) ^
                                std::random_device{}()}) {}

}  // namespace tallowick
