/*
 * Checks SipHasher13 against known values, then checks that the hash depends on the bytes alone
 * and not on how they are split among update calls.
 */
#include "base/siphash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tallowick {
namespace {

// The published SipHash-1-3 vectors: key 00 01 .. 0f, messages 00 01 .. n-1.
TEST(SipHasher13, MatchesReferenceVectors) {
  // The index is the message length, so the first entry is for no input and the last for 16 bytes,
  // two full eight-byte words.
  const std::vector<uint64_t> expected = {
      0xabac0158050fc4dcULL, 0xc9f49bf37d57ca93ULL, 0x82cb9b024dc7d44dULL, 0x8bf80ab8e7ddf7fbULL,
      0xcf75576088d38328ULL, 0xdef9d52f49533b67ULL, 0xc50d2b50c59f22a7ULL, 0xd3927d989bb11140ULL,
      0x369095118d299a8eULL, 0x25a48eb36c063de4ULL, 0x79de85ee92ff097fULL, 0x70c118c1f94dc352ULL,
      0x78a384b157b4d9a2ULL, 0x306f760c1229ffa7ULL, 0x605aa111c0f95d34ULL, 0xd320d86d2a519956ULL,
      0xcc4fdd1a7d908b66ULL,
  };
  std::string message;
  for (std::size_t n = 0; n < expected.size(); ++n) {
    SCOPED_TRACE(n);
    // The key bytes 00 to 0f as two little-endian words, which is why the digits appear reversed.
    SipHasher13 hasher(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL);
    hasher.update(message);
    EXPECT_EQ(hasher.finish(), expected[n]);
    // Appended after the check, so that round n hashes exactly n bytes.
    message.push_back(static_cast<char>(n));
  }
}

TEST(SipHasher13, PiecesHashLikeTheWhole) {
  std::string whole;
  for (int i = 0; i < 41; ++i) whole.push_back(static_cast<char>(i * 7));
  SipHasher13 at_once;
  at_once.update(whole);
  // Both ends are included, so an empty first piece and an empty second piece are tried as well.
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    SipHasher13 pieces;
    pieces.update(whole.substr(0, cut));
    pieces.update(whole.substr(cut));
    EXPECT_EQ(pieces.finish(), at_once.finish());
  }
  // A number is its eight little-endian bytes, wherever the stream stands.
  for (std::size_t lead = 0; lead < 9; ++lead) {
    SCOPED_TRACE(lead);
    // Leads of 0 to 8 bytes place the number at each offset within an eight-byte word.
    SipHasher13 as_number, as_bytes;
    as_number.update(whole.substr(0, lead));
    as_bytes.update(whole.substr(0, lead));
    as_number.update_u64(0x0102030405060708ULL);
    as_bytes.update(std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
    EXPECT_EQ(as_number.finish(), as_bytes.finish());
  }
  SipHasher13 empty;
  EXPECT_EQ(empty.finish(), 0xd1fba762150c532cULL);  // zero keys, no input
}

}  // namespace
}  // namespace tallowick
