#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform::hashes {

inline constexpr std::uint32_t FNV1A_32_OFFSET = 0x811c9dc5u;
inline constexpr std::uint32_t FNV1A_32_PRIME = 0x01000193u;
inline constexpr std::uint64_t FNV1A_64_OFFSET = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t FNV1A_64_PRIME = 0x100000001b3ull;

// In this header for its table of cases.
std::uint32_t fnv1a_32(std::string_view bytes);
std::uint64_t fnv1a_64(std::string_view bytes);

// SipHash with one compression and three finalisation rounds. Callers that
// need a suffix byte (the older workspace key appends 0xFF) add it themselves.
std::uint64_t siphash13(std::uint64_t key0, std::uint64_t key1, std::string_view bytes);

// Lowercase hex digest. Fails only when libcrypto cannot provide SHA-256.
Result<std::string> sha256_hex(std::string_view bytes);

// Exactly 16 / 8 lowercase hex digits, zero-padded.
std::string hex16(std::uint64_t value);
// In this header for its test of the padding.
std::string hex8(std::uint32_t value);

// "c_" + hex8(fnv1a_32(bytes)): names file contents and index builds.
std::string stable_hash(std::string_view bytes);

// stable_hash(bytes) + ":" + the byte count, e.g. "c_811c9dc5:0" for "".
std::string content_fingerprint(std::string_view bytes);

}  // namespace platform::hashes
