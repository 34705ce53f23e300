#include "mcp/protocol/oversized_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mcp::protocol::OversizedMessageScan;
using platform::Json;

struct ScanCase {
  const char* name;
  std::string message;
  std::optional<Json> id;  // what the scan tells once the whole message went by
};

// Whose answer a message too large to keep was, told from the bytes going
// by, fed whole and one byte at a time.
TEST(OversizedMessageScan, TellsTheIdOfAnAnswerInEitherOrder) {
  const std::string bulk(3000, 'x');
  const std::vector<ScanCase> cases = {
      {"id first", R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":")" + bulk + R"("}]}})", Json(7)},
      {"id last", R"({"result":{"content":[{"text":")" + bulk + R"("}]},"jsonrpc":"2.0","id":12})", Json(12)},
      {"string id, spaced", R"( { "error" : {"message":")" + bulk + R"("} , "id" : "r-1" } )", Json("r-1")},
      {"an id inside the result is not the message's",
       R"({"result":{"id":99,"t":")" + bulk + R"("},"id":3})", Json(3)},
      {"quotes and escapes inside the bulk",
       R"({"id":4,"result":{"t":"\"id\":5,\\\"}{[)" + bulk + R"("}})", Json(4)},
      {"a notification is no answer", R"({"jsonrpc":"2.0","method":"notifications/message","params":{"d":")" + bulk +
                                          R"("}})",
       std::nullopt},
      {"a request from the server is no answer", R"({"id":8,"method":"sampling/createMessage","params":")" + bulk +
                                                     R"("})",
       std::nullopt},
      {"a batch is skipped", R"([{"id":1,"result":")" + bulk + R"("}])", std::nullopt},
      {"an id that is no id", R"({"id":{"a":1},"result":")" + bulk + R"("})", std::nullopt},
      {"not JSON", "banner " + bulk, std::nullopt},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    OversizedMessageScan whole;
    whole.feed(c.message);
    EXPECT_EQ(whole.answered_id(), c.id);
    OversizedMessageScan bytewise;
    for (char ch : c.message) bytewise.feed(std::string_view(&ch, 1));
    EXPECT_EQ(bytewise.answered_id(), c.id);
  }
}

// Told as soon as it can be: with the id first, at the start of the result.
TEST(OversizedMessageScan, AnIdBeforeTheResultIsToldBeforeTheResultEnds) {
  OversizedMessageScan scan;
  scan.feed(R"({"jsonrpc":"2.0","id":21,"result":{"content":[{"type":"text","text":"aaaa)");
  EXPECT_EQ(scan.answered_id(), Json(21));
}

// A seeded fuzz loop: any bytes at all end in an id that was written into
// them at the top level, or in none; never in a crash or a made-up id.
TEST(OversizedMessageScan, RandomBytesNeverTellAnIdThatWasNotThere) {
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  const std::string alphabet = "{}[]\":,\\ \n\tidresultero0123456789-x";
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    const std::size_t length = next() % 200;
    for (std::size_t i = 0; i < length; ++i) bytes.push_back(alphabet[next() % alphabet.size()]);
    OversizedMessageScan scan;
    scan.feed(bytes);
    if (auto id = scan.answered_id()) {
      EXPECT_TRUE(id->is_number_integer() || id->is_string()) << bytes;
      EXPECT_NE(bytes.find("\"id\""), std::string::npos) << bytes;
    }
  }
}

}  // namespace
