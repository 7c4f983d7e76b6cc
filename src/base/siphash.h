// SipHash-1-3 (one compression round per block, three finalisation rounds) over
// a stream of bytes: a fast 64-bit hash for telling whether something changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tallowick {

class SipHasher13 {
 public:
  explicit SipHasher13(uint64_t key0 = 0, uint64_t key1 = 0);

  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // Eight bytes, least significant first.
  void update_u64(uint64_t value);

  // The hash of everything fed so far; the hasher can go on being fed.
  uint64_t finish() const;

 private:
  void compress(uint64_t block);

  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;         // bytes not yet making a whole block, least significant first
  std::size_t tail_len_ = 0;  // 0..7
  uint64_t length_ = 0;       // every byte fed, modulo 2^64
};

}  // namespace tallowick
