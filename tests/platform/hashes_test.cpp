/*
 * Checks the hash helpers against fixed digests, known vectors and, for siphash13, a second
 * implementation written here with selectable round counts. That reference is itself pinned to a
 * SipHash-2-4 vector, so comparing siphash13 with it at 1 and 3 rounds rests on more than two
 * pieces of code agreeing. The tests share no state and may run in any order.
 */
#include "platform/hashes/hashes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace platform::hashes;

// SipHash-c-d written from the paper's definition: pad the message with zero
// bytes to one byte short of a multiple of eight, append the length mod 256,
// read little-endian words, c SipRounds per word, then d SipRounds.
std::uint64_t reference_siphash(int c, int d, std::uint64_t k0, std::uint64_t k1,
                                const std::string& message) {
  // Valid for b from 1 to 63 only, since a shift by 64 is undefined; the rounds below use 13 to
  // 32.
  auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  std::uint64_t v[4] = {k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull,
                        k0 ^ 0x6c7967656e657261ull, k1 ^ 0x7465646279746573ull};
  auto sip_round = [&] {
    v[0] += v[1]; v[2] += v[3];
    v[1] = rotl(v[1], 13); v[3] = rotl(v[3], 16);
    v[1] ^= v[0]; v[3] ^= v[2];
    v[0] = rotl(v[0], 32);
    v[2] += v[1]; v[0] += v[3];
    v[1] = rotl(v[1], 17); v[3] = rotl(v[3], 21);
    v[1] ^= v[2]; v[3] ^= v[0];
    v[2] = rotl(v[2], 32);
  };
  // A 15-byte message needs no zeros and becomes two words once the length byte is added; an
  // 8-byte one grows to 15 and then 16; an empty one still yields one full word.
  std::vector<unsigned char> padded(message.begin(), message.end());
  while (padded.size() % 8 != 7) padded.push_back(0);
  padded.push_back(static_cast<unsigned char>(message.size() % 256));
  for (std::size_t w = 0; w < padded.size(); w += 8) {
    std::uint64_t m = 0;
    // Goes from the highest byte down, so bytes 00 to 07 give 0x0706050403020100 whatever the
    // host's byte order.
    for (int i = 7; i >= 0; --i) m = (m << 8) | padded[w + static_cast<std::size_t>(i)];
    v[3] ^= m;
    for (int i = 0; i < c; ++i) sip_round();
    v[0] ^= m;
  }
  v[2] ^= 0xff;
  for (int i = 0; i < d; ++i) sip_round();
  return v[0] ^ v[1] ^ v[2] ^ v[3];
}

TEST(Hashes, ReferenceSipHashMatchesThePapersSipHash24Vector) {
  // Appendix A of the paper: key 00..0f, message 00..0e.
  std::string message;
  for (int i = 0; i < 15; ++i) message += static_cast<char>(i);
  EXPECT_EQ(reference_siphash(2, 4, 0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull, message),
            0xa129ca6149be45e5ull);
}

TEST(Hashes, SipHash13MatchesTheReferenceForEveryTailLength) {
  // Lengths 0 to 17 reach every remainder modulo 8 at least twice, with zero, one and two full
  // words before the tail.
  for (std::size_t length = 0; length <= 17; ++length) {
    std::string message;
    // Starts at 0xf0 so that early bytes have the high bit set, which would expose sign extension
    // of char; the fourth value, 0x105, wraps to 0x05.
    for (std::size_t i = 0; i < length; ++i) message += static_cast<char>(0xf0 + i * 7);
    SCOPED_TRACE(length);
    EXPECT_EQ(siphash13(0, 0, message), reference_siphash(1, 3, 0, 0, message));
    EXPECT_EQ(siphash13(0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull, message),
              reference_siphash(1, 3, 0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull, message));
  }
}

struct WorkspaceKeyCase {
  std::string identity_path;
  std::string fnv_hex;
  std::string legacy_hex;
};

TEST(Hashes, WorkspaceCacheKeyHashes) {
  const WorkspaceKeyCase cases[] = {
      {"/home/user/projects/demo", "67a7917e3d9674ca", "88e6f21b3a7d34ed"},
      {"/srv/My Project", "a6d39e3dbba78c8b", "fc53002b61bdc7be"},
      {"/", "af63a24c860189fe", "cf1d3eb93fcb5a7a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identity_path);
    EXPECT_EQ(hex16(fnv1a_64(c.identity_path)), c.fnv_hex);
    // The legacy value covers the path plus one 0xff byte, while the FNV value above covers the
    // bare path.
    EXPECT_EQ(hex16(siphash13(0, 0, c.identity_path + '\xff')), c.legacy_hex);
  }
}

struct FnvCase {
  std::string input;
  std::uint32_t h32;
  std::uint64_t h64;
};

TEST(Hashes, FnvPublishedVectors) {
  const FnvCase cases[] = {
      {"", 0x811c9dc5u, 0xcbf29ce484222325ull},
      {"a", 0xe40c292cu, 0xaf63dc4c8601ec8cull},
      {"foobar", 0xbf9cf968u, 0x85944171f73967e8ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(fnv1a_32(c.input), c.h32);
    EXPECT_EQ(fnv1a_64(c.input), c.h64);
  }
  EXPECT_EQ(hex16(fnv1a_64("")), "cbf29ce484222325");
}

TEST(Hashes, HexIsFixedWidthLowercase) {
  EXPECT_EQ(hex16(0), "0000000000000000");
  EXPECT_EQ(hex16(0xABCull), "0000000000000abc");
  EXPECT_EQ(hex16(~0ull), "ffffffffffffffff");
  EXPECT_EQ(hex8(0x2a), "0000002a");
}

TEST(Hashes, Sha256Hex) {
  EXPECT_EQ(sha256_hex("abc").value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("").value(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Hashes, ContentFingerprintCountsBytesNotCharacters) {
  EXPECT_EQ(content_fingerprint(""), "c_811c9dc5:0");
  // The number after the colon is the input length, here 6, and the part before it equals
  // stable_hash of the same input.
  EXPECT_EQ(content_fingerprint("foobar"), "c_bf9cf968:6");
  // "é" is two bytes in UTF-8.
  EXPECT_EQ(content_fingerprint("\xC3\xA9"), stable_hash("\xC3\xA9") + ":2");
  EXPECT_EQ(stable_hash("a"), "c_e40c292c");
}

}  // namespace
