// The frames on the broker connection, byte for byte where the wire fixes
// them, and the reader of the broker's frames.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gateway/protocol/frames.hpp"

namespace {

using gateway::protocol::BrokerEnvelope;
using platform::Json;
namespace protocol = gateway::protocol;

TEST(GatewayFrames, TheHelloIsWrittenExactlyWithSortedKeysAndNoMissingSecret) {
  protocol::HelloFields fields{"t1", "Desk", "dev-secret", std::string("broker-secret"), "linux"};
  EXPECT_EQ(protocol::wrap_envelope(protocol::build_hello(fields, 4242), 1700000000123),
            R"({"brokerSecret":"broker-secret","capabilities":{"env":false,"files":true,"index":true,)"
            R"("terminal":true,"workspaceBrain":true},"createdAt":1700000000123,"deviceName":"Desk",)"
            R"("deviceSecret":"dev-secret","pid":4242,"platform":"linux","protocolVersion":1,"role":"cli",)"
            R"("tunnelId":"t1","type":"hello","v":1})");
  fields.broker_secret.reset();
  EXPECT_FALSE(protocol::build_hello(fields, 1).contains("brokerSecret"));
  fields.broker_secret = "";
  EXPECT_EQ(protocol::build_hello(fields, 1)["brokerSecret"], "");
}

TEST(GatewayFrames, TheResponseToAPingCommandIsTheGoldenText) {
  EXPECT_EQ(protocol::response_text("t1", std::nullopt, "m1", protocol::payload_text(protocol::ok("pong", "")),
                                    1700000000000),
            R"({"clientId":null,"createdAt":1700000000000,"messageId":"m1",)"
            R"("payload":{"extra":null,"text":"","type":"pong"},"tunnelId":"t1","type":"response","v":1})");
  const Json with_client =
      Json::parse(protocol::response_text("t1", std::string("c9"), "", protocol::payload_text(protocol::done("x"))));
  EXPECT_EQ(with_client["clientId"], "c9");
  EXPECT_EQ(with_client["messageId"], "");
}

// The response is written out without building its tree: it must still be,
// byte for byte, the tree's envelope, whatever its strings hold.
TEST(GatewayFrames, AWrittenOutResponseIsTheEnvelopeOfItsTree) {
  struct Case {
    std::string tunnel;
    std::optional<std::string> client;
    std::string message;
    protocol::DispatchResult result;
  };
  const std::vector<Case> cases = {
      {"t1", std::nullopt, "m1", protocol::ok("pong", "")},
      {"t\"1\\", std::string("c\n9"), "", protocol::error("tab\there, bell \x07, del \x7f, é ✓")},
      {"t1", std::string(""), "m", protocol::done("not UTF-8: \xff\xfe end")},
      {"t1", std::string("phone"), "m2",
       protocol::done("{}", Json{{"files", Json::array({Json{{"path", "a\u0001.txt"}, {"content", nullptr}}})},
                                 {"n", 3},
                                 {"f", 1.5}})},
  };
  for (const Case& c : cases) {
    const Json tree{{"type", "response"},
                    {"tunnelId", c.tunnel},
                    {"clientId", c.client ? Json(*c.client) : Json()},
                    {"messageId", c.message},
                    {"payload", {{"extra", c.result.extra}, {"text", c.result.text}, {"type", c.result.type}}}};
    EXPECT_EQ(protocol::response_text(c.tunnel, c.client, c.message, protocol::payload_text(c.result), 42),
              protocol::wrap_envelope(tree, 42))
        << c.result.text;
  }
}

TEST(GatewayFrames, StripAndWrapKeepWhatTheyMust) {
  EXPECT_EQ(protocol::strip_undefined(Json::parse(R"({"a":null,"b":[null,{"c":null,"d":1}]})")),
            Json::parse(R"({"b":[null,{"d":1}]})"));
  EXPECT_EQ(protocol::wrap_envelope(Json("x"), 5), R"({"createdAt":5,"v":1})");
  EXPECT_EQ(protocol::wrap_envelope(Json{{"v", 7}}, 5), R"({"createdAt":5,"v":7})");
  EXPECT_EQ(protocol::wrap_envelope(Json{{"createdAt", 1}}, 5), R"({"createdAt":1,"v":1})");
  EXPECT_GT(Json::parse(protocol::wrap_envelope(Json::object()))["createdAt"].get<std::int64_t>(), 1'600'000'000'000);
}

TEST(GatewayFrames, CommandsAreReadFromWhatTheBrokerSends) {
  struct Case {
    std::string text;
    std::string message_id;
    std::string type;
    std::optional<std::string> client;
    Json payload;
  };
  const std::vector<Case> cases = {
      {R"({"type":"command","message_id":"m1","client_id":"c1","payload":{"type":"ping","x":1}})", "m1", "ping", "c1",
       Json{{"type", "ping"}, {"x", 1}}},
      {R"({"type":"command","messageId":"m1","payload":{"type":"ping"}})", "", "ping", std::nullopt, Json{{"type", "ping"}}},
      {R"({"type":"command","payload":{"type":5}})", "", "", std::nullopt, Json{{"type", 5}}},
      {R"({"type":"command","payload":null,"message_id":null,"v":1,"createdAt":3})", "", "", std::nullopt, Json()},
  };
  for (const Case& c : cases) {
    auto envelope = protocol::read_envelope(c.text);
    ASSERT_TRUE(envelope) << c.text << ": " << envelope.error();
    auto command = protocol::into_command(std::move(*envelope));
    ASSERT_TRUE(command) << c.text;
    EXPECT_EQ(command->message_id, c.message_id) << c.text;
    EXPECT_EQ(command->command_type, c.type) << c.text;
    EXPECT_EQ(command->client_id, c.client) << c.text;
    EXPECT_EQ(command->payload, c.payload) << c.text;
  }
  EXPECT_FALSE(protocol::into_command(*protocol::read_envelope(R"({"type":"pong"})")));
}

TEST(GatewayFrames, FramesThatAreNotOneEnvelopeAreRefused) {
  for (const std::string text : {"not json", "[1]", R"({"message":"x"})", R"({"type":"command","client_id":3})",
                                 R"({"type":"a","type":"b"})", R"({"type":"ping"} trailing)"}) {
    EXPECT_FALSE(protocol::read_envelope(text)) << text;
  }
}

TEST(GatewayFrames, TheAcknowledgedHeartbeatHasAFloorAndWantsAWholeNumber) {
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {R"({"heartbeatIntervalMs":0})", 5000},     {R"({"heartbeatIntervalMs":1000})", 5000},
      {R"({"heartbeatIntervalMs":5000})", 5000},  {R"({"heartbeatIntervalMs":5001})", 5001},
      {R"({"heartbeatIntervalMs":20000})", 20000}, {R"({"heartbeatIntervalMs":-1})", std::nullopt},
      {R"({"heartbeatIntervalMs":"20000"})", std::nullopt}, {R"({"heartbeatIntervalMs":20000.0})", std::nullopt},
      {R"({"heartbeatIntervalMs":2e4})", std::nullopt},    {R"({})", std::nullopt},
  };
  for (const auto& [payload, expected] : cases) {
    auto envelope = protocol::read_envelope(R"({"type":"hello_ack","payload":)" + payload + "}");
    ASSERT_TRUE(envelope);
    EXPECT_EQ(protocol::ack_heartbeat_ms(*envelope, 5000), expected) << payload;
  }
}

TEST(GatewayFrames, AnErrorEnvelopeEndsWithItsMessageElseItsCode) {
  EXPECT_EQ(protocol::error_envelope_text(*protocol::read_envelope(R"({"type":"error","code":"x","message":"y"})")), "y");
  EXPECT_EQ(protocol::error_envelope_text(*protocol::read_envelope(R"({"type":"error","code":"x"})")), "x");
  EXPECT_EQ(protocol::error_envelope_text(*protocol::read_envelope(R"({"type":"error"})")), "Broker rejected connection");
}

}  // namespace
