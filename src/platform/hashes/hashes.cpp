/*
 * Computes two FNV-1a widths, a keyed SipHash and a SHA-256 digest over raw bytes, and renders
 * integers as fixed-width hex. The short content names build on the 32-bit FNV hash through the
 * hex helper. Only SHA-256 goes through libcrypto and can report failure; the others are plain
 * arithmetic with no shared state.
 */
#include "platform/hashes/hashes.hpp"

#include "platform/hashes/openssl_lifetime.hpp"

#include <openssl/evp.h>

#include <array>

namespace platform::hashes {
namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

// Fills from the right, so unused places keep their '0': 0x1f with 8 digits gives "0000001f". Bits
// beyond the requested digits would be dropped.
std::string to_hex(std::uint64_t value, int digits) {
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = HEX_DIGITS[value & 0xf];
    value >>= 4;
  }
  return out;
}

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }

  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// Needs n at most 8, as a larger shift would be undefined. Bytes 01 02 load as 0x0201 on any host,
// and n = 0 yields 0 without reading p.
std::uint64_t load_le64(const unsigned char* p, std::size_t n) {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < n; ++i) m |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return m;
}

}  // namespace

std::uint32_t fnv1a_32(std::string_view bytes) {
  std::uint32_t h = FNV1A_32_OFFSET;
  // Unsigned, since a sign-extended byte of 0x80 or above would flip the hash's upper bits too.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= FNV1A_32_PRIME;
  }
  return h;
}

std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t h = FNV1A_64_OFFSET;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= FNV1A_64_PRIME;
  }
  return h;
}

std::uint64_t siphash13(std::uint64_t key0, std::uint64_t key1, std::string_view bytes) {
  SipState s{key0 ^ 0x736f6d6570736575ull, key1 ^ 0x646f72616e646f6dull,
             key0 ^ 0x6c7967656e657261ull, key1 ^ 0x7465646279746573ull};
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le64(data + i, 8));
  // At most 7 tail bytes remain, leaving the top byte free for the length modulo 256. For 13
  // bytes, 8 go through the loop, 5 land here and the top byte is 13.
  const std::uint64_t last = (static_cast<std::uint64_t>(bytes.size() & 0xff) << 56) |
                             load_le64(data + whole, bytes.size() - whole);
  s.compress(last);
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

Result<std::string> sha256_hex(std::string_view bytes) {
  keep_openssl_until_exit();
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    return fail("SHA-256 is not available.");
  }
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += HEX_DIGITS[digest[i] >> 4];
    out += HEX_DIGITS[digest[i] & 0xf];
  }
  return out;
}

std::string hex16(std::uint64_t value) { return to_hex(value, 16); }

std::string hex8(std::uint32_t value) { return to_hex(value, 8); }

std::string stable_hash(std::string_view bytes) { return "c_" + hex8(fnv1a_32(bytes)); }

std::string content_fingerprint(std::string_view bytes) {
  return stable_hash(bytes) + ":" + std::to_string(bytes.size());
}

}  // namespace platform::hashes
