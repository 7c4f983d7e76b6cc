// 64-bit FNV-1a, for content fingerprints and short stable names.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tallowick {

inline constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;

// FNV-1a over `bytes`, continuing from `hash` (the offset basis to start).
uint64_t fnv1a64(std::span<const uint8_t> bytes, uint64_t hash = kFnvOffsetBasis);
uint64_t fnv1a64(std::string_view bytes, uint64_t hash = kFnvOffsetBasis);

}  // namespace tallowick
