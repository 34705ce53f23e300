/*
 * Pins how the turn commands' JSON arguments become typed records and how the reply is written
 * back. The first test sends calls through the real command router and compares the complete
 * refusal texts, then sends a few well-formed calls the same way. The next two feed JSON straight
 * to the record readers to see which values survive, which spellings are accepted and what an
 * absent field becomes. The last one checks the reply's exact text, since key order and left-out
 * keys are part of it.
 */
#include <gtest/gtest.h>

#include <string>

#include "turn_bus/records/turn_control_records.hpp"
#include "turn_bus/records/turn_request_records.hpp"
#include "app_shell/command_params.hpp"
#include "turn_fixture.hpp"

namespace {

using turn_bus::records::HostChatTurnCancelToolRequest;
using turn_bus::records::HostChatTurnStartRequest;
using turn_bus::records::HostChatTurnStopRequest;
using turn_bus::records::HostChatTurnWireReply;
using turn_bus::records::HostTurnLlmOverlay;
using turn_bus::records::HostTurnReadyRequest;
using turn_bus::records::HostTurnReplyRequest;
using platform::Json;

// One refused call. The reason holds only the reader's part of the message; the test puts the
// common prefix with the command's name in front of it.
struct RefusalCase {
  std::string command;
  std::string args;  // JSON text of the call's arguments
  std::string reason;
};

TEST(TurnRecords, RouterRefusesMalformedRecordsWithTheReadersReason) {
  // The real start, stop and cancel-tool commands: refusals come before any body runs.
  turn_test::TurnApp app;
  const std::string start = "virelo_host_chat_turn_start";
  // A record may also be sent as an array, with its fields in a fixed order. The start record has
  // 13 of them; this text fills all 13 with acceptable values and adds a 14th, so that only the
  // length can be at fault.
  const std::string thirteen_plus_one = R"(["t","","",null,null,null,null,null,null,null,null,[],false,1])";
  // The rows also fix which spellings count. chatId and chat_id are other names for threadId, so
  // sending one next to threadId is a duplicate, while thread_id is not known and leaves the field
  // missing. A duplicate is reported under the field's main name, not the one that was sent.
  // Fields such as text, mode and attachedPaths may be left out but may not be null.
  const RefusalCase cases[] = {
      {start, R"({"request":{"thread_id":"t"}})", "missing field `threadId`"},
      {start, R"({"request":{"threadId":"t","chat_id":"u"}})", "duplicate field `threadId`"},
      {start, R"({"request":{"chatId":"t","threadId":"u"}})", "duplicate field `threadId`"},
      {start, R"({"request":{"threadId":"t","text":null}})", "invalid type: null, expected a string"},
      {start, R"({"request":{"threadId":"t","mode":null}})", "invalid type: null, expected a string"},
      {start, R"({"request":{"threadId":"t","attachedPaths":null}})", "invalid type: null, expected a sequence"},
      {start, R"({"request":{"threadId":"t","attachedPaths":["a",1]}})",
       "invalid type: integer `1`, expected a string"},
      {start, R"({"request":{"threadId":"t","interrupt":"true"}})",
       "invalid type: string \"true\", expected a boolean"},
      {start, R"({"request":{"threadId":"t","llm":"openrouter"}})",
       "invalid type: string \"openrouter\", expected struct HostTurnLlmOverlay"},
      {start, R"({"request":{"threadId":"t","llm":{"baseUrl":"x","endpoint":"y"}}})", "duplicate field `endpoint`"},
      {start, R"({"request":{"threadId":"t","llm":{"openrouter_provider":{},"openRouterProvider":{}}}})",
       "duplicate field `openRouterProvider`"},
      {start, R"({"request":{"threadId":"t","llm":[null,null,null,null,null,null,null]}})",
       "invalid length 7, expected fewer elements in array"},
      {start, R"({"request":[]})", "invalid length 0, expected struct HostChatTurnStartRequest with 13 elements"},
      {start, R"({"request":)" + thirteen_plus_one + "}", "invalid length 14, expected fewer elements in array"},
      {start, R"({"request":"t"})", "invalid type: string \"t\", expected struct HostChatTurnStartRequest"},
      {"virelo_host_chat_turn_stop", R"({"request":[]})",
       "invalid length 0, expected struct HostChatTurnStopRequest with 2 elements"},
      {"virelo_host_chat_turn_stop", R"({"request":["t","u","v"]})",
       "invalid length 3, expected fewer elements in array"},
      {"virelo_host_chat_turn_stop", R"({"request":{"thread_id":"t"}})", "missing field `threadId`"},
      {"virelo_host_chat_turn_cancel_tool", R"({"request":{"threadId":"t"}})", "missing field `callId`"},
      {"virelo_host_chat_turn_cancel_tool", R"({"request":{}})", "missing field `threadId`"},
      {"virelo_host_chat_turn_cancel_tool", R"({"request":["t"]})",
       "invalid length 1, expected struct HostChatTurnCancelToolRequest with 2 elements"},
      {"virelo_host_turn_reply", R"({"request":{"requestId":"r"}})", "missing field `payload`"},
      {"virelo_host_turn_reply", R"({"request":{"request_id":"r","payload":1}})", "missing field `requestId`"},
      {"virelo_host_turn_reply", R"({"request":true})",
       "invalid type: boolean `true`, expected struct HostTurnReplyRequest"},
      {"virelo_host_turn_ready", R"({"request":{"ready":false}})", "missing field `workspaceRoot`"},
      {"virelo_host_turn_ready", R"({"request":["/w",true]})", "invalid type: string \"/w\", expected a boolean"},
      {"virelo_host_turn_ready", R"({"request":{"ready":"true","workspaceRoot":"/w"}})",
       "invalid type: string \"true\", expected a boolean"},
      {"virelo_host_turn_ready", R"({"request":[true]})",
       "invalid length 1, expected struct HostTurnReadyRequest with 2 elements"},
      {"virelo_house_tool_seating_set", R"({"request":[true,true,true,true]})",
       "invalid length 4, expected fewer elements in array"},
      {"virelo_house_tool_seating_set", R"({"request":{"browser":"no"}})",
       "invalid type: string \"no\", expected a boolean"},
      {"virelo_house_tool_seating_set", R"({"request":5})",
       "invalid type: integer `5`, expected struct HouseToolSeatingSetRequest"},
  };
  // A call that gets through would leave no error to read, so the ASSERT ends the test there and
  // names the command and its arguments.
  for (const auto& c : cases) {
    auto reply = app.invoke("main", c.command, Json::parse(c.args));
    ASSERT_FALSE(reply.has_value()) << c.command << " " << c.args;
    EXPECT_EQ(reply.error(), "invalid args `request` for command `" + c.command + "`: " + c.reason) << c.args;
  }
  // Here the overlay is the command's own argument and not a field of a request, so the message
  // names `llm` in place of `request`.
  auto provider = app.invoke("main", "virelo_host_provider_set", Json::parse(R"({"llm":"openrouter"})"));
  ASSERT_FALSE(provider.has_value());
  EXPECT_EQ(provider.error(),
            "invalid args `llm` for command `virelo_host_provider_set`: invalid type: string \"openrouter\", "
            "expected struct HostTurnLlmOverlay");
  // Well-formed records pass the same road; the start command's own body
  // then answers with its own refusal (this app has no chat lanes).
  auto started = app.invoke("main", start, Json::parse(R"({"request":["t"]})"));
  // The call has to fail, but not with the prefix that marks a malformed record. That shows the
  // one-element array was read, with the other twelve fields left at their defaults.
  ASSERT_FALSE(started.has_value());
  EXPECT_FALSE(started.error().starts_with("invalid args")) << started.error();
  // These use the allowed gaps: null for an optional turn id, an empty but present workspace root,
  // and an array shorter than its record. The same commands appear in the table above with input
  // just past these limits.
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"virelo_host_chat_turn_stop", R"({"request":{"threadId":"t","turnId":null}})"},
           {"virelo_host_turn_ready", R"({"request":[true,""]})"},
           {"virelo_house_tool_seating_set", R"({"request":[false]})"},
       }) {
    EXPECT_TRUE(app.invoke("main", command, Json::parse(args)).has_value()) << command << " " << args;
  }
}

// Runs a record's reader directly, without the router and its message prefix. If the reader
// refuses, the test is marked failed and goes on with a default record, so the checks after it can
// fail as well; the first message is the one to look at.
template <class R>
R read(const char* text) {
  auto record = R::json_reader().read_value(Json::parse(text));
  if (!record) ADD_FAILURE() << text << ": " << record.error();
  return record.value_or(R{});
}

// Reading does not tidy anything: " t " keeps its spaces, and trimming is left to the code that
// uses the record. A key the record does not know, such as type here, is passed over without a
// refusal.
TEST(TurnRecords, StartRecordKeepsValuesAsSentAndTellsAbsentFromPresent) {
  auto minimal = read<HostChatTurnStartRequest>(R"({"threadId":" t ","type":"host_chat_turn_start"})");
  EXPECT_EQ(minimal.thread_id, " t ");
  EXPECT_EQ(minimal.text, "");
  EXPECT_EQ(minimal.mode, "");
  // One check for all optional fields: a single one that was wrongly set makes the whole
  // expression true.
  EXPECT_FALSE(minimal.job_id || minimal.workspace_root || minimal.llm || minimal.images || minimal.turn_id ||
               minimal.assistant_live_id || minimal.model_content || minimal.wake_tool_prefs);
  EXPECT_TRUE(minimal.attached_paths.empty());
  EXPECT_FALSE(minimal.interrupt);

  EXPECT_EQ(read<HostChatTurnStartRequest>(R"({"chat_id":"t"})").thread_id, "t");
  // For an optional field null means the same as leaving it out, but false and an empty array are
  // values and must be kept. The caller can so tell "no preference sent" from "an empty preference
  // sent".
  auto loose = read<HostChatTurnStartRequest>(
      R"({"threadId":"t","jobId":null,"llm":null,"images":false,"wakeToolPrefs":[],"attachedPaths":[]})");
  EXPECT_FALSE(loose.job_id || loose.llm);
  EXPECT_EQ(loose.images, Json(false));
  EXPECT_EQ(loose.wake_tool_prefs, Json::array());
  EXPECT_FALSE(read<HostChatTurnStartRequest>(R"({"threadId":"t","images":null})").images);

  auto with_llm = read<HostChatTurnStartRequest>(
      R"({"threadId":"t","llm":{"base_url":"http://x","openRouterProvider":{"sort":"price"}}})");
  ASSERT_TRUE(with_llm.llm);
  // base_url was sent and is found in endpoint. The two are names of one field, which is also why
  // the table above reports them as duplicates of each other.
  EXPECT_EQ(with_llm.llm->endpoint, "http://x");
  EXPECT_EQ(with_llm.llm->open_router_provider, Json::parse(R"({"sort":"price"})"));
  // The overlay may stop after any position: two elements set the provider and the model, and an
  // empty array sets nothing. The start record, in contrast, refuses an empty array, because its
  // first field is required.
  auto positional = read<HostTurnLlmOverlay>(R"(["openrouter","m"])");
  EXPECT_EQ(positional.provider, "openrouter");
  EXPECT_EQ(positional.model, "m");
  EXPECT_FALSE(read<HostTurnLlmOverlay>("[]").provider);
}

TEST(TurnRecords, ControlRecordsReadObjectsAndPositions) {
  auto stop = read<HostChatTurnStopRequest>(R"(["t"])");
  EXPECT_EQ(stop.thread_id, "t");
  EXPECT_FALSE(stop.turn_id);
  auto reply = read<HostTurnReplyRequest>(R"({"requestId":"r","payload":null})");
  // The payload has to be present but may be null, so null is kept as an answer and not taken for
  // a missing field.
  EXPECT_TRUE(reply.payload.is_null());
  EXPECT_EQ(read<HostTurnReplyRequest>(R"(["r",[1,{"a":"b"}]])").payload, Json::parse(R"([1,{"a":"b"}])"));
  auto ready = read<HostTurnReadyRequest>(R"([true,"/w"])");
  EXPECT_TRUE(ready.ready);
  EXPECT_EQ(ready.workspace_root, "/w");
  // thread_id is just an unknown key in this record and is passed over. It does not clash with
  // threadId, as chat_id does in the start record.
  auto cancel = read<HostChatTurnCancelToolRequest>(R"({"threadId":"t","callId":"c","thread_id":"x"})");
  EXPECT_EQ(cancel.call_id, "c");
}

TEST(TurnRecords, WireReplyWritesKeysInOrderAndLeavesUnsetOnesOut) {
  // The text is compared instead of the parsed value, so the order of the keys is checked as well.
  // An accepted start has an empty assistant text and an empty list of receipts, and no error key.
  auto started = HostChatTurnWireReply::started("thread-1", "turn_1");
  EXPECT_EQ(platform::dump_compact(started.to_ordered_json()),
            R"({"ok":true,"status":"started","threadId":"thread-1","turnId":"turn_1","assistantText":"",)"
            R"("turnReceipt":{"mutationReceipts":[]}})");
  // Shows how unset fields differ: the turn id is left out, while the receipt is written as null.
  // An error and the current content appear only once they are set, each at its fixed place.
  HostChatTurnWireReply bare;
  bare.thread_id = "t";
  bare.error = "boom";
  bare.current_versions_content = "cv";
  EXPECT_EQ(platform::dump_compact(bare.to_ordered_json()),
            R"({"ok":false,"status":"","threadId":"t","assistantText":"","error":"boom","turnReceipt":null,)"
            R"("currentVersionsContent":"cv"})");
}

}  // namespace
