#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/sorted_json_reader.hpp"
#include "support/brain_fixture.hpp"
#include "workspace_brain/feed_json_text.hpp"
#include "workspace_brain/feed_loader.hpp"
#include "workspace_brain/thread_save.hpp"
#include "workspace_brain/usage.hpp"

namespace {

using namespace brain_test;

// A chat that shows every kind of item and member the feed writes: texts
// with the turn's model, usage, tool count and completion time over their
// own metadata; calls answered once, twice or not at all; a result standing
// alone; a named tool message; images; arguments whose bulky text is
// counted instead of shown; lifted labels; observations with row members,
// lists and completed changes. Its strings hold what must be escaped.
const char* CHAT = R"({"id": "thread-g", "turns": [
  {"id": "g1", "model": "model-a", "toolCount": 2, "completedAt": "2026-01-02T03:04:05Z",
   "tokenUsage": {"prompt": 100, "completion": 20, "cached": 5, "cost": 0.25},
   "rawEvents": [
    {"id": "u", "type": "message", "role": "user", "content": "quote \" slash \\ tab \t nl \n bell \u0007 del \u007f",
     "images": [{"mime": "image/png", "path": "/tmp/shot.png"}], "createdAt": "2026-01-02T03:00:00Z"},
    {"id": "a1", "type": "message", "role": "assistant", "content": "caf\u00e9 \u2014 \ud83d\ude00",
     "metadata": {"zeta": [1, 2.5, {"b": null, "a": true}], "model": "own model", "alpha": "x"}},
    {"id": "c1", "type": "tool_call", "toolCallId": "k1", "name": "write_file", "status": "running",
     "args": {"path": "src/a.cpp", "content": "int main() {}\n", "nested": {"oldContent": "gone", "z": 1}},
     "metadata": {"label": "  Write a.cpp  ", "wireKind": " write "}},
    {"id": "c1:r", "type": "tool_result", "toolCallId": "k1", "status": "done", "result": "wrote 14 bytes",
     "metadata": {"label": "from result"},
     "observation": {"kind": "write", "summary": "wrote", "plannedItemId": "p-1", "exitCode": 0,
                     "matchCount": 3, "applied": true, "rejected": false,
                     "paths": ["src/a.cpp", "  ", "src/b.cpp"], "queries": ["main"],
                     "files": [{"path": "src/a.cpp", "contentChars": 14, "contentHash": "h1", "status": "ok"}],
                     "edits": [{"path": "src/a.cpp", "operation": "replace", "replacementChars": 2,
                                "oldContentChars": 3, "mode": "range", "editable_block_id": "b7"}],
                     "completed_changes": [{"path": "src/a.cpp", "operation": "create", "contentChars": 14,
                                            "disk_diff": "+int main() {}"},
                                           {"path": "src/c.cpp", "contentChars": 0}]}},
    {"id": "c2", "type": "tool_call", "toolCallId": "k2", "name": "grep"},
    {"id": "c2:r1", "type": "tool_result", "toolCallId": "k2", "status": "running", "result": "first"},
    {"id": "c2:r2", "type": "tool_result", "toolCallId": "k2", "error": "broke",
     "observation": {"kind": "grep", "searchedFiles": 9, "terminalStatus": "exited"}},
    {"id": "c3", "type": "tool_call", "toolCallId": "k3", "name": "run"},
    {"id": "o1", "type": "tool_result", "toolCallId": "nobody", "result": "alone", "status": "done"},
    {"id": "o2", "type": "tool_result", "error": "no call id at all"},
    {"id": "m", "type": "message", "name": "bash", "result": "named", "args": {"command": "ls"}},
    {"id": "s", "type": "system", "content": "system note"}]},
  {"id": "g2", "rawEvents": [
    {"id": "a2", "type": "message", "role": "assistant", "content": "no turn extras"},
    {"id": "e", "type": "message", "role": "assistant", "content": "hidden",
     "metadata": {"ephemeralForModel": true}}]}]})";

std::string golden_text() {
  std::ifstream in(fs::path(VV_TEST_SOURCE_DIR) / "fixtures" / "feed_items.json", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string golden = text.str();
  while (!golden.empty() && golden.back() == '\n') golden.pop_back();
  return golden;
}

class FeedText : public BrainTest {
 protected:
  // The chat, with cells another writer may leave (text that is not UTF-8,
  // numbers stored as reals, a path stored as a number).
  void store_recorded_chat() {
    ok(workspace_brain::upsert_thread(db_path(), {Json::parse(CHAT), std::nullopt, std::nullopt}));
    auto connection = raw(db_path());
    exec(connection, "UPDATE raw_events SET content = CAST(X'6F6B20C328206D6964E282AC20656E64F0' AS TEXT) "
                     "WHERE id = 's'");
    exec(connection, "UPDATE raw_event_observation_paths SET path = 2.5 WHERE path = 'src/b.cpp'");
    exec(connection, "UPDATE raw_event_observation_files SET content_chars = 1e20 WHERE path = 'src/a.cpp' "
                     "AND relation = 'files'");
    exec(connection, "UPDATE raw_event_observation_files SET path = 12 WHERE relation = 'edits'");
  }
};

// The window reads the feed as it always has: the loader's text for this
// chat is byte for byte the recorded one, cells another writer may leave
// (text that is not UTF-8, numbers stored as reals, a path stored as a
// number) included.
TEST_F(FeedText, FeedOfAChatIsTheRecordedText) {
  store_recorded_chat();

  const std::string feed = value_of(workspace_brain::load_feed(db_path(), "thread-g"));
  EXPECT_EQ(feed, golden_text());
}

// Loaded again, the finished turn's items come from what the first load
// kept, and the text is still the recorded one.
TEST_F(FeedText, FeedOfAChatIsTheRecordedTextWhenItsFinishedTurnIsKept) {
  store_recorded_chat();
  EXPECT_EQ(value_of(workspace_brain::load_feed(db_path(), "thread-g")), golden_text());
  auto connection = raw(db_path());
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM feed_turn_items WHERE turn_id = 'g1'"), 1);
  EXPECT_EQ(value_of(workspace_brain::load_feed(db_path(), "thread-g")), golden_text());
}

// A stored JSON text is copied into the feed as it is only when writing its
// value gives the same bytes; every other text is read and written again.
struct StoredJsonCase {
  const char* text;
  bool compacted;  // arguments are compacted, images are not
  bool copied;
};

const StoredJsonCase STORED_JSON_CASES[] = {
    {R"({"a":1,"b":[true,false,null,-7],"c":{"d":"q\"b\\n\n\t"},"e":""})", true, true},
    {"{\"path\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\",\"z\":\"\x7F\"}", true, true},
    {R"([{"contentChars":3,"path":"a"},0,123456789012345678])", true, true},
    {R"({"content":"bulky"})", false, true},
    {R"({"content":"bulky"})", true, false},
    {R"([{"nested":{"oldContent":"bulky"}}])", true, false},
    {R"({"b":1,"a":2})", true, false},
    {R"({"a":1,"a":2})", true, false},
    {R"({ "a":1})", true, false},
    {R"({"a":1.5})", true, false},
    {R"({"a":1e3})", true, false},
    {R"({"a":-0})", true, false},
    {R"({"a":007})", true, false},
    {R"({"a":1234567890123456789})", true, false},
    {R"({"a":"\u00e9"})", true, false},
    {R"({"a":"\/"})", true, false},
    {R"({"a\"b":1})", true, false},
    {"{\"a\":\"\xFF\"}", true, false},
    {R"({"a":1}x)", true, false},
    {R"({"a":nul})", true, false},
    {"", true, false},
    // Bytes no JSON writer gives back: a raw control, a UTF-16 surrogate, an
    // overlong or cut-off sequence, a code point past U+10FFFF, and nesting
    // deeper than the scan follows.
    {"{\"a\":\"\x01\"}", true, false},
    {"{\"a\":\"\xED\xA0\x80\"}", true, false},
    {"{\"a\":\"\xC0\xAF\"}", true, false},
    {"{\"a\":\"\xE2\x82\"}", true, false},
    {"{\"a\":\"\xF4\x90\x80\x80\"}", true, false},
    {R"({"a":"\ud800"})", true, false},
    {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]", true, false},
};

TEST(StoredJsonText, CopiedOnlyWhenWritingItsValueGivesTheSameBytes) {
  platform::SortedJsonReader reader;
  for (const StoredJsonCase& c : STORED_JSON_CASES) {
    const bool copied = workspace_brain::is_written_form(c.text, c.compacted ? workspace_brain::is_bulky : nullptr);
    EXPECT_EQ(copied, c.copied) << c.text;
    if (!copied) continue;
    auto value = reader.read(c.text);
    ASSERT_TRUE(value.has_value()) << c.text;
    const platform::OrderedJson written = c.compacted ? workspace_brain::compact_ui_payload(*value) : *value;
    EXPECT_EQ(platform::dump_compact(written), c.text);
  }
}

// Every string the feed writes is the JSON library's text for it, whichever
// byte needs a look and wherever it falls among the plain bytes around it
// (the writer skips plain bytes eight at a time), and whether the buffer
// is empty, already holds text or has to grow for it.
TEST(FeedJsonText, StringsAreWrittenAsTheJsonLibraryWritesThem) {
  const std::string needing_a_look[] = {"\"", "\\", "\n", "\t", std::string(1, '\0'), "\x01", "\x1f",
                                        "\xC3\xA9", "\xE2\x80\x94", "\xF0\x9F\x98\x80", "\xFF", "\xC3"};
  const std::string plain_bytes[] = {"", " ", "\x7f", "~!#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}"};
  const std::string before_it[] = {"", "[", std::string(40, 'p')};
  for (const std::string& look : needing_a_look) {
    for (const std::string& plain : plain_bytes) {
      for (std::size_t at = 0; at <= 17; ++at) {
        std::string text;
        while (text.size() < at) text += plain.empty() ? std::string("x") : plain;
        text.resize(at);
        text += look;
        text += std::string(at % 9, 'y');
        for (const std::string& held : before_it) {
          std::string out = held;
          workspace_brain::append_json_string(out, text);
          EXPECT_EQ(out, held + platform::dump_compact(Json(text)))
              << "look byte " << static_cast<int>(static_cast<unsigned char>(look[0])) << " at " << at;
        }
      }
    }
    // A long plain run with nothing to escape, and the same run with the
    // byte at its very end.
    const std::string run(1000, 'r');
    for (const std::string& text : {run, run + look}) {
      std::string out;
      workspace_brain::append_json_string(out, text);
      EXPECT_EQ(out, platform::dump_compact(Json(text)));
    }
  }
  // Strings written one after another into one buffer, which grows by
  // less than double its size at some of them.
  std::string out;
  std::string expected;
  for (std::size_t length = 0; length < 300; ++length) {
    const std::string text(length, static_cast<char>('a' + length % 26));
    workspace_brain::append_json_string(out, text);
    expected += platform::dump_compact(Json(text));
  }
  EXPECT_EQ(out, expected);
}

// Arguments another writer stored in another form show as their value.
TEST_F(FeedText, ArgumentsStoredInAnotherFormShowAsTheirValue) {
  ok(workspace_brain::upsert_thread(db_path(), {Json::parse(CHAT), std::nullopt, std::nullopt}));
  auto connection = raw(db_path());
  exec(connection, R"(UPDATE raw_events SET args_json = '{ "b": 1.50, "a": "\u00e9", "content": "xy" }' )"
                   "WHERE id = 'm'");
  const std::string feed = value_of(workspace_brain::load_feed(db_path(), "thread-g"));
  EXPECT_NE(feed.find("\"args\":{\"a\":\"\xC3\xA9\",\"b\":1.5,\"contentChars\":2}"), std::string::npos) << feed;
}

// An item shows its stored arguments unless there are none: NULL, null, an
// empty list or object, or text that is not JSON; copied or written again.
TEST_F(FeedText, ArgumentsShowUnlessThereAreNone) {
  ok(workspace_brain::upsert_thread(db_path(), {Json::parse(CHAT), std::nullopt, std::nullopt}));
  struct Case {
    const char* stored;  // SQL
    const char* shown;   // nullptr: no "args" member
  };
  const Case cases[] = {
      {"NULL", nullptr},       {"'null'", nullptr},      {"'{}'", nullptr},         {"'[]'", nullptr},
      {"' [ ] '", nullptr},    {"' null'", nullptr},     {"'{not json'", nullptr},  {"'false'", "false"},
      {"'0'", "0"},            {"'\"\"'", "\"\""},       {"'[null]'", "[null]"},    {"'{\"a\":1}'", "{\"a\":1}"},
      {"' { \"a\" : 1 }'", "{\"a\":1}"},
  };
  for (const Case& c : cases) {
    auto connection = raw(db_path());
    exec(connection, std::string("UPDATE raw_events SET args_json = ") + c.stored + " WHERE id = 'm'");
    const Json feed = Json::parse(value_of(workspace_brain::load_feed(db_path(), "thread-g")));
    const auto item = std::find_if(feed.begin(), feed.end(), [](const Json& each) { return each["id"] == "m"; });
    ASSERT_NE(item, feed.end());
    const Json* args = platform::find_member(*item, "args");
    if (c.shown == nullptr) {
      EXPECT_EQ(args, nullptr) << c.stored;
    } else {
      ASSERT_NE(args, nullptr) << c.stored;
      EXPECT_EQ(args->dump(), c.shown) << c.stored;
    }
  }
}

}  // namespace

// Arguments are the model's: a deeply nested text or bytes that are not
// UTF-8 still give a feed the page can read.
TEST_F(FeedText, HostileStoredArgumentsLeaveAReadableFeed) {
  ok(workspace_brain::upsert_thread(db_path(), {Json::parse(CHAT), std::nullopt, std::nullopt}));
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  const std::string cases[] = {"'" + deep + "'", "CAST(X'7B2261223A22FF227D' AS TEXT)", "CAST(X'5B22C0AF225D' AS TEXT)"};
  for (const std::string& stored : cases) {
    auto connection = raw(db_path());
    exec(connection, "UPDATE raw_events SET args_json = " + stored + " WHERE id = 'm'");
    auto feed = workspace_brain::load_feed(db_path(), "thread-g");
    ASSERT_TRUE(feed) << feed.error();
    EXPECT_TRUE(platform::parse_json(*feed).has_value()) << stored.substr(0, 40);
  }
}
