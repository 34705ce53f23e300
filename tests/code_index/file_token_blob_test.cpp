#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "code_index/concern/file_token_blob.hpp"

namespace {

using code_index::concern::decode_file_tokens;
using code_index::concern::encode_file_tokens;

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Lists read back as written: tokens that share beginnings of every length
// (none, part, all of the one before), long tokens and large counts.
TEST(FileTokenList, ReadsBackWhatWasWritten) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"a"},
      {"parse", "parse_config", "parser", "parses", "zeta"},
      {"x", "xx", "xxx", std::string(300, 'x')},
      {"caf\xc3\xa9", "caf\xc3\xa9s", "\xe2\x82\xac"},
  };
  for (const auto& tokens : cases) {
    std::vector<std::int64_t> tf;
    for (std::size_t i = 0; i < tokens.size(); ++i) tf.push_back(i % 2 ? 1 : std::int64_t{1} << (7 * i + 1));
    const std::string encoded = encode_file_tokens(tokens, tf);
    auto decoded = decode_file_tokens(bytes_of(encoded));
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(decoded->size(), tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      EXPECT_EQ((*decoded)[i].token, tokens[i]);
      EXPECT_EQ((*decoded)[i].tf, tf[i]);
    }
  }
}

// A damaged list is an error, not a read past its end.
TEST(FileTokenList, ADamagedListIsAnError) {
  const std::vector<std::string> tokens = {"alpha", "alphabet"};
  const std::vector<std::int64_t> tf = {2, 3};
  const std::string whole = encode_file_tokens(tokens, tf);
  // Cut anywhere but between its two entries.
  const std::size_t between = encode_file_tokens(std::vector<std::string>{"alpha"}, std::vector<std::int64_t>{2}).size();
  for (std::size_t cut = 1; cut < whole.size(); ++cut) {
    if (cut == between) continue;
    EXPECT_FALSE(decode_file_tokens(bytes_of(whole.substr(0, cut)))) << "cut at " << cut;
  }
  // The first token cannot share a beginning with one before it.
  EXPECT_FALSE(decode_file_tokens(bytes_of(std::string("\x02\x01x\x01", 4))));
  // A length past the end of the list.
  EXPECT_FALSE(decode_file_tokens(bytes_of(std::string("\x00\x7f" "ab\x01", 5))));
}

}  // namespace
