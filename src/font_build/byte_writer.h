// Big-endian stores into a growing byte buffer: the one place the font writers
// turn integers into bytes. One helper per integer width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tallowick {

using Bytes = std::vector<uint8_t>;

inline void put_u8(Bytes& out, uint8_t value) { out.push_back(value); }

inline void put_u16(Bytes& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

inline void put_i16(Bytes& out, int16_t value) { put_u16(out, static_cast<uint16_t>(value)); }

inline void put_u32(Bytes& out, uint32_t value) {
  put_u16(out, static_cast<uint16_t>(value >> 16));
  put_u16(out, static_cast<uint16_t>(value));
}

inline void put_i32(Bytes& out, int32_t value) { put_u32(out, static_cast<uint32_t>(value)); }

// Four ASCII bytes (a table tag or a vendor id).
inline void put_tag(Bytes& out, std::string_view tag) {
  for (size_t i = 0; i < 4; ++i) out.push_back(i < tag.size() ? static_cast<uint8_t>(tag[i]) : ' ');
}

inline void put_bytes(Bytes& out, const Bytes& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Zero bytes up to the next multiple of four.
inline void pad_to_4(Bytes& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

// Overwrites four bytes at `offset` (which must lie inside the buffer).
inline void store_u32_at(Bytes& out, size_t offset, uint32_t value) {
  out[offset] = static_cast<uint8_t>(value >> 24);
  out[offset + 1] = static_cast<uint8_t>(value >> 16);
  out[offset + 2] = static_cast<uint8_t>(value >> 8);
  out[offset + 3] = static_cast<uint8_t>(value);
}

}  // namespace tallowick
