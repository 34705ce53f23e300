/*
 * Packs one file's sorted tokens and their counts into a byte string by prefix compression, and
 * unpacks it again. Both encode_file_tokens overloads run the same template, and
 * decode_file_tokens reads the fields back in the order that template writes them. Each row is
 * rebuilt from the one before it, so a list can be read only from its start.
 */
#include "code_index/concern/file_token_blob.hpp"

#include <algorithm>
#include <optional>

namespace code_index::concern {

namespace {

// Seven bits to a byte, lowest first, the high bit set on each byte but the last: 300 becomes 0xAC
// 0x02.
void put_list_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Moves `at` past the number. Answers none when the bytes run out or a tenth byte still asks for
// more.
std::optional<std::uint64_t> take_list_varint(std::span<const std::uint8_t> bytes, std::size_t& at) {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (at >= bytes.size()) return std::nullopt;
    const std::uint8_t byte = bytes[at++];
    value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

template <class Token>
std::string encode(std::span<const Token> tokens, std::span<const std::int64_t> tf) {
  std::string out;
  std::string_view before;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string_view token = tokens[i];
    const std::size_t limit = std::min(before.size(), token.size());
    std::size_t shared = 0;
    while (shared < limit && before[shared] == token[shared]) ++shared;
    // After "import", "importer" is written as 6, 2, "er" and its count.
    put_list_varint(out, shared);
    put_list_varint(out, token.size() - shared);
    out.append(token.substr(shared));
    put_list_varint(out, static_cast<std::uint64_t>(tf[i]));
    before = token;
  }
  return out;
}

}  // namespace

std::string encode_file_tokens(std::span<const std::string_view> tokens, std::span<const std::int64_t> tf) {
  return encode(tokens, tf);
}

std::string encode_file_tokens(std::span<const std::string> tokens, std::span<const std::int64_t> tf) {
  return encode(tokens, tf);
}

platform::Result<std::vector<FileTokenRow>> decode_file_tokens(std::span<const std::uint8_t> bytes) {
  std::vector<FileTokenRow> rows;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto shared = take_list_varint(bytes, at);
    const auto rest = shared ? take_list_varint(bytes, at) : std::nullopt;
    // The first row has nothing to share with, so its shared length must be 0. The rest is
    // compared by subtraction because at + *rest could wrap around.
    if (!rest || *shared > (rows.empty() ? 0 : rows.back().token.size()) || *rest > bytes.size() - at) {
      return platform::fail("the index holds a damaged token list");
    }
    FileTokenRow row;
    if (*shared > 0) row.token.assign(rows.back().token, 0, *shared);
    row.token.append(reinterpret_cast<const char*>(bytes.data() + at), *rest);
    at += *rest;
    const auto tf = take_list_varint(bytes, at);
    if (!tf) return platform::fail("the index holds a damaged token list");
    row.tf = static_cast<std::int64_t>(*tf);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace code_index::concern
