// A server's answer larger than a message is allowed to be fails its call at
// once, saying so, however the server writes it (its id before the result
// or after, a line it ends or one it never does), and costs this process
// little more than the budget; an answer within the budget still gives the
// model its cut text, and a screenshot's caption and image reach it whole.
// The session serves on after any answer whose line ends.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>

#include "mcp/protocol/transport.hpp"
#include "mcp/session/registry.hpp"
#include "mcp/session/tool_call.hpp"
#include "mcp_test_servers.hpp"
#include "platform/text/base64.hpp"
#include "support/loopback_http_server.hpp"
#include "support/peak_memory.hpp"
#include "support/temp_home.hpp"

namespace {

using mcp::session::Registry;
using mcp::session::RegistryLimits;
using platform::Json;
using platform::Result;
using support::MIB;
using namespace std::chrono_literals;

const std::string TOO_LARGE_CALL = "tools/call: " + std::string(mcp::protocol::ANSWER_TOO_LARGE_TEXT);

struct AnswerCase {
  const char* name;
  Json arguments;
  bool answered;  // the model gets a (cut) text
  // The next call on the session is answered. A line that never ends takes
  // in whatever the server writes after it, so nothing more can be read.
  bool serves_on = true;
};

TEST(McpAnswerBoundsIntegration, AnAnswerPastTheMessageBudgetFailsItsCallAtOnce) {
  VV_REQUIRE_NODE(node);
  const std::vector<AnswerCase> cases = {
      {"100 MB, id first", {{"bytes", 100 * 1000 * 1000}}, false},
      {"100 MB, id last", {{"bytes", 100 * 1000 * 1000}, {"idLast", true}}, false},
      {"100 MB as structured content", {{"bytes", 100 * 1000 * 1000}, {"structured", true}, {"idLast", true}}, false},
      {"a line that never ends", {{"bytes", 100 * 1000 * 1000}, {"endless", true}}, false, false},
      {"3 MiB, within the budget", {{"bytes", 3 * MIB}}, true},
      {"3 MiB structured, within the budget", {{"bytes", 3 * MIB}, {"structured", true}}, true},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    const support::PeakRun run = support::measure_in_child([&] {
      // A call limit no answer here should come near: a dropped answer that
      // waited it out would fail the time bound below.
      Registry registry(RegistryLimits{.connect = 30'000ms, .call = 60'000ms});
      const auto config = mcp_test::fixture_config(node, "plain");
      auto connected = registry.ensure("big", config);
      if (!connected) return "connect failed: " + connected.error();
      const auto began = std::chrono::steady_clock::now();
      auto answer = registry.call("big", config, "big", c.arguments);
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
      std::string report = std::to_string(took.count()) + " ";
      report += answer ? "ok " + std::to_string(answer->size()) : "error " + answer.error();
      if (!c.serves_on) return report;
      auto after = registry.call("big", config, "echo", Json{{"text", "still here"}});
      report += after ? " | " + *after : " | " + after.error();
      return report;
    });
    ASSERT_TRUE(run.finished);
    std::printf("[ figures ] %s: peak +%zu MiB in %lld ms; %s\n", c.name, run.growth_bytes / MIB,
                static_cast<long long>(run.took.count()), run.report.substr(0, 200).c_str());
    const std::size_t space = run.report.find(' ');
    const long long call_ms = std::stoll(run.report.substr(0, space));
    const std::string rest = run.report.substr(space + 1);
    if (c.answered) {
      EXPECT_TRUE(rest.starts_with("ok ")) << rest;
      const std::size_t shown = std::stoull(rest.substr(3));
      EXPECT_GT(shown, mcp::session::RESULT_BUDGET_BYTES);
      EXPECT_LT(shown, mcp::session::RESULT_BUDGET_BYTES + 200);
    } else {
      EXPECT_TRUE(rest.starts_with("error " + TOO_LARGE_CALL)) << rest;
    }
    if (c.serves_on) EXPECT_TRUE(rest.ends_with(" | still here")) << rest;
    if (c.answered) {
      // A message within the budget, a few times over: the line, its tree,
      // the pretty copy and the model's text.
      if (support::MEMORY_FIGURES_HOLD) EXPECT_LT(run.growth_bytes, 48 * MIB);
    } else {
      // Within a second, and never much past the budget: the line is kept
      // only up to it. Reading 100 MB through a pipe is the wait.
      EXPECT_LT(call_ms, 1'000);
      if (support::MEMORY_FIGURES_HOLD) EXPECT_LT(run.growth_bytes, mcp::protocol::MESSAGE_BUDGET_BYTES + 16 * MIB);
    }
  }
}

// Bytes no compressor or pattern makes easy: a PNG's body looks like this.
std::string noise_bytes(std::size_t size) {
  std::mt19937_64 random(size);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

const std::string SHOT_CAPTION = "Screenshot of http://127.0.0.1/ \u2014 1920\u00d71080\nsecond line";

// What the model reads of a caption and a PNG: the text, then the image
// block with every byte of its base64.
std::string shown_shot(const std::string& base64) {
  return SHOT_CAPTION + "\n{\n  \"type\": \"image\",\n  \"data\": \"" + base64 +
         "\",\n  \"mimeType\": \"image/png\"\n}";
}

// "same", or where the answer first differs from what was expected.
std::string compare_whole(const Result<std::string>& answer, const std::string& expected) {
  if (!answer) return "error " + answer.error().substr(0, 200);
  if (*answer == expected) return "same";
  const auto [at, _] = std::ranges::mismatch(*answer, expected);
  return "differs at byte " + std::to_string(at - answer->begin()) + " of " + std::to_string(answer->size()) +
         " (expected " + std::to_string(expected.size()) + ")";
}

// A browser's screenshot tool answers with a caption and a PNG of several
// MB: the call succeeds with the caption and the whole image, byte for byte.
TEST(McpAnswerBoundsIntegration, AScreenshotAnswerReachesTheModelWholeWithItsText) {
  VV_REQUIRE_NODE(node);
  for (const std::size_t size : {std::size_t{3'500'000}, std::size_t{20'000'000}}) {
    SCOPED_TRACE(size);
    support::TempDir folder("vv-mcp-shot");
    const std::filesystem::path png = folder.path() / "shot.png";
    {
      std::ofstream out(png, std::ios::binary);
      out << noise_bytes(size);
    }
    std::string base64;
    {
      std::ifstream in(png, std::ios::binary);
      base64 = platform::text::base64_encode(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    const std::string expected = shown_shot(base64);
    const support::PeakRun run = support::measure_in_child([&] {
      Registry registry(RegistryLimits{.connect = 30'000ms, .call = 60'000ms});
      const auto config = mcp_test::fixture_config(node, "plain");
      auto answer = registry.call("shots", config, "shot", Json{{"text", SHOT_CAPTION}, {"path", png.string()}});
      std::string report = compare_whole(answer, expected);
      auto after = registry.call("shots", config, "echo", Json{{"text", "still here"}});
      return report + (after ? " | " + *after : " | " + after.error());
    });
    ASSERT_TRUE(run.finished);
    std::printf("[ figures ] a caption and a %zu-byte PNG over stdio: peak +%zu MiB in %lld ms; %s\n", size,
                run.growth_bytes / MIB, static_cast<long long>(run.took.count()), run.report.c_str());
    EXPECT_EQ(run.report, "same | still here");
    // The answer's tree, its pretty copy and the model's text, each about
    // the size of the base64, and not many more copies than that.
    if (support::MEMORY_FIGURES_HOLD) EXPECT_LT(run.growth_bytes, 5 * base64.size() + 16 * MIB);
  }
}

// A tiny image whose block carries 60 MB of text in a member of its own,
// and a 1-byte embedded file beside 60 MB of text: the text is cut at the
// budget with its note, the payload and the caption are kept.
TEST(McpAnswerBoundsIntegration, TextInsideABinaryBlockIsCutAtTheBudget) {
  VV_REQUIRE_NODE(node);
  support::TempDir folder("vv-mcp-padded");
  const std::filesystem::path png = folder.path() / "dot.png";
  std::ofstream(png, std::ios::binary) << "P";
  const std::string base64 = platform::text::base64_encode("P");
  struct Case {
    const char* name;
    Json arguments;
    std::string payload;
  };
  const Case cases[] = {
      {"an image with a 60 MB member", {{"pad", 60'000'000}}, "\"data\": \"" + base64 + "\""},
      {"a 1-byte blob beside 60 MB of text", {{"pad", 60'000'000}, {"as", "resource"}}, "\"blob\": \"" + base64 + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json arguments = c.arguments;
    arguments["text"] = SHOT_CAPTION;
    arguments["path"] = png.string();
    const support::PeakRun run = support::measure_in_child([&] {
      Registry registry(RegistryLimits{.connect = 30'000ms, .call = 60'000ms});
      auto answer = registry.call("padded", mcp_test::fixture_config(node, "plain"), "shot", arguments);
      if (!answer) return "error " + answer.error().substr(0, 200);
      const bool kept = answer->starts_with(SHOT_CAPTION + "\n{") && answer->find(c.payload) != std::string::npos &&
                        answer->find("\n[MCP result cut to fit: ") != std::string::npos;
      return std::string(kept ? "kept " : "lost ") + std::to_string(answer->size());
    });
    ASSERT_TRUE(run.finished);
    std::printf("[ figures ] %s: peak +%zu MiB in %lld ms; %s\n", c.name, run.growth_bytes / MIB,
                static_cast<long long>(run.took.count()), run.report.c_str());
    ASSERT_TRUE(run.report.starts_with("kept ")) << run.report;
    EXPECT_LT(std::stoull(run.report.substr(5)), mcp::session::RESULT_BUDGET_BYTES + 1024);
  }
}

// The same over streamable HTTP: a JSON answer and an event stream whose
// event passes the budget each fail the call at once, as too large. Its
// tools "shot-json" and "shot-events" answer with a caption and the PNG
// whose base64 it was given, as a JSON body and as one event.
class HttpBigServer {
 public:
  explicit HttpBigServer(std::string shot_base64 = {})
      : server_([shot_base64 = std::move(shot_base64)](const support::RecordedRequest& request,
                                                       support::ResponseWriter& out) {
          if (request.method == "DELETE") return out.respond(200, "");
          auto parsed = platform::parse_json(request.body);
          if (!parsed || !parsed->contains("id")) return out.respond(202, "");
          const Json& message = *parsed;
          const Json id = message["id"];
          const std::string method = message.value("method", "");
          const auto reply = [&](const Json& result) {
            out.respond(200, Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}.dump(),
                        {{"Content-Type", "application/json"}});
          };
          if (method == "initialize") {
            return reply({{"protocolVersion", message["params"]["protocolVersion"]},
                          {"capabilities", {{"tools", Json::object()}}},
                          {"serverInfo", {{"name", "big"}, {"version", "1"}}}});
          }
          if (method == "tools/list") {
            Json tools = Json::array();
            for (const char* name : {"json", "events", "shot-json", "shot-events"}) {
              tools.push_back({{"name", name}, {"inputSchema", {{"type", "object"}}}});
            }
            return reply({{"tools", tools}});
          }
          const std::string tool = message["params"].value("name", "");
          if (tool.starts_with("shot-")) {
            const Json shot{{"jsonrpc", "2.0"},
                            {"id", id},
                            {"result",
                             {{"content",
                               {{{"type", "text"}, {"text", SHOT_CAPTION}},
                                {{"type", "image"}, {"data", shot_base64}, {"mimeType", "image/png"}}}}}}};
            const bool events = tool == "shot-events";
            const std::string body = events ? "data: " + shot.dump() + "\n\n" : shot.dump();
            out.start_chunked(200, {{"Content-Type", events ? "text/event-stream" : "application/json"}});
            for (std::size_t at = 0; out.ok() && at < body.size(); at += 64 * 1024) out.write(body.substr(at, 64 * 1024));
            return out.finish();
          }
          const bool events = tool == "events";
          const std::string head = "{\"jsonrpc\":\"2.0\",\"id\":" + id.dump() +
                                   ",\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"";
          const std::string piece(64 * 1024, 'a');
          if (events) {
            out.start_chunked(200, {{"Content-Type", "text/event-stream"}});
            out.write("data: " + head);
          } else {
            out.start_chunked(200, {{"Content-Type", "application/json"}});
            out.write(head);
          }
          for (std::size_t sent = 0; out.ok() && sent < 100 * MIB; sent += piece.size()) out.write(piece);
          out.write(events ? "\"}]}}\n\n" : "\"}]}}");
          out.finish();
        }) {}
  mcp::config::McpServerConfig config() const { return mcp::config::Http{server_.url("/mcp")}; }

 private:
  support::LoopbackHttpServer server_;
};

TEST(McpAnswerBoundsIntegration, OverHttpAnAnswerPastTheBudgetFailsItsCallAtOnceToo) {
  for (const char* tool : {"json", "events"}) {
    SCOPED_TRACE(tool);
    const support::PeakRun run = support::measure_in_child([&] {
      HttpBigServer server;
      Registry registry(RegistryLimits{.connect = 30'000ms, .call = 60'000ms});
      auto answer = registry.call("big-http", server.config(), tool, Json::object());
      return answer ? "ok " + std::to_string(answer->size()) : "error " + answer.error();
    });
    ASSERT_TRUE(run.finished);
    std::printf("[ figures ] over HTTP, a 100 MiB answer as %s: peak +%zu MiB in %lld ms; %s\n", tool,
                run.growth_bytes / MIB, static_cast<long long>(run.took.count()), run.report.c_str());
    EXPECT_EQ(run.report, "error " + TOO_LARGE_CALL);
    EXPECT_LT(run.took, 1s);
    if (support::MEMORY_FIGURES_HOLD) EXPECT_LT(run.growth_bytes, mcp::protocol::MESSAGE_BUDGET_BYTES + 16 * MIB);
  }
}

// A screenshot's answer over streamable HTTP, as a JSON body and as one
// event, reaches the model whole with its caption.
TEST(McpAnswerBoundsIntegration, OverHttpAScreenshotAnswerReachesTheModelWholeToo) {
  const std::string base64 = platform::text::base64_encode(noise_bytes(20'000'000));
  const std::string expected = shown_shot(base64);
  for (const char* tool : {"shot-json", "shot-events"}) {
    SCOPED_TRACE(tool);
    const support::PeakRun run = support::measure_in_child([&] {
      HttpBigServer server(base64);
      Registry registry(RegistryLimits{.connect = 30'000ms, .call = 60'000ms});
      return compare_whole(registry.call("big-http", server.config(), tool, Json::object()), expected);
    });
    ASSERT_TRUE(run.finished);
    std::printf("[ figures ] over HTTP, a caption and a 20 MB PNG as %s: peak +%zu MiB in %lld ms; %s\n", tool,
                run.growth_bytes / MIB, static_cast<long long>(run.took.count()), run.report.c_str());
    EXPECT_EQ(run.report, "same");
  }
}

}  // namespace
