// A model that floods a stream (answer, reasoning or tool-call arguments)
// costs this process a small multiple of the budget it may keep, and the
// call ends soon after the budget is reached, however much more it sends.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "llm/service_endpoints.hpp"
#include "llm/stream_completion.hpp"
#include "llm/stream_reader.hpp"
#include "support/flood_server.hpp"
#include "support/peak_memory.hpp"
#include "support/test_endpoints.hpp"

namespace llm {
namespace {

using support::MIB;

constexpr std::size_t FLOOD_BYTES = 200 * MIB;
constexpr std::size_t PIECE_BYTES = 64 * 1024;

std::string delta_line(const std::string& delta_json) {
  return "data: {\"choices\":[{\"delta\":" + delta_json + "}]}\n\n";
}

struct FloodCase {
  const char* name;
  std::vector<std::string> lines;
};

TEST(StreamBoundsIntegration, AFloodOfAnyKindIsReadWithinASmallMultipleOfItsBudget) {
  // Two pieces in turn: a piece equal to all of a call's arguments so far adds nothing.
  const std::string a(PIECE_BYTES, 'a');
  const std::string b(PIECE_BYTES, 'b');
  const auto call = [](const std::string& text) {
    return delta_line("{\"tool_calls\":[{\"index\":0,\"id\":\"c1\",\"function\":{\"name\":\"write\",\"arguments\":\"" +
                      text + "\"}}]}");
  };
  const std::vector<FloodCase> cases = {
      {"content", {delta_line("{\"content\":\"" + a + "\"}"), delta_line("{\"content\":\"" + b + "\"}")}},
      {"reasoning_content",
       {delta_line("{\"reasoning_content\":\"" + a + "\"}"), delta_line("{\"reasoning_content\":\"" + b + "\"}")}},
      {"tool-call arguments", {call(a), call(b)}},
      // Reasoning a provider sends back only in its encrypted form.
      {"encrypted reasoning details",
       {delta_line("{\"reasoning_details\":[{\"type\":\"reasoning.encrypted\",\"index\":0,\"data\":\"" + a + "\"}]}"),
        delta_line("{\"reasoning_details\":[{\"type\":\"reasoning.encrypted\",\"index\":0,\"data\":\"" + b + "\"}]}")}},
  };
  for (const FloodCase& c : cases) {
    SCOPED_TRACE(c.name);
    const support::PeakRun run = support::measure_in_child([&c] {
      support::FloodServer server(c.lines, FLOOD_BYTES, support::FloodServer::Framing::Chunked, "text/event-stream",
                                  "data: [DONE]\n\n");
      llm::Endpoints endpoints = support::closed_endpoints();
      endpoints.openrouter_base = server.base_url();
      set_endpoints(endpoints);
      const Json body = Json{{"model", "test/model"}, {"stream", true}, {"messages", Json::array()}};
      const platform::runtime::CancellationToken token;
      // The window's side: every increment is copied once, as an event would be.
      std::size_t to_window = 0;
      std::size_t largest = 0;
      const ToolsDeltaSink sink = [&](const ToolsStreamDelta& delta) {
        std::string copy;
        if (const auto* r = std::get_if<Reasoning>(&delta)) copy = r->text;
        if (const auto* s = std::get_if<Speech>(&delta)) copy = s->text;
        if (const auto* t = std::get_if<ToolCallDelta>(&delta)) copy = t->arguments;
        to_window += copy.size();
        largest = std::max(largest, copy.size());
      };
      auto out = stream_tools_chat_completions(body, "sk-test", "test/model", "https://site.test", "", token, sink,
                                               std::nullopt, StreamTuning{.time_divisor = 4});
      if (!out) return "error " + out.error() + " sent=0";
      std::size_t kept = out->content.size() + out->reasoning.size();
      for (const ToolCall& call : out->tool_calls) kept += call.function.arguments.size();
      if (out->reasoning_details) kept += platform::dump_compact(*out->reasoning_details).size();
      return "finish=" + out->finish_reason + " kept=" + std::to_string(kept) + " window=" +
             std::to_string(to_window) + " largest=" + std::to_string(largest) + " sent=" +
             std::to_string(server.sent());
    });
    ASSERT_TRUE(run.finished);
    std::printf("[ figures ] %s flood of %zu MiB: peak +%zu MiB in %lld ms; %s\n", c.name, FLOOD_BYTES / MIB,
                run.growth_bytes / MIB, static_cast<long long>(run.took.count()), run.report.c_str());
    EXPECT_TRUE(run.report.starts_with("finish=length kept=")) << run.report;
    const std::size_t kept = std::stoull(run.report.substr(run.report.find("kept=") + 5));
    EXPECT_LE(kept, 4 * MIB + 200);
    // Six times the budget: what is kept, the window's copies, the line
    // being read and the allocator's slack.
    if (support::MEMORY_FIGURES_HOLD) EXPECT_LT(run.growth_bytes, 6 * 4 * MIB) << run.report;
    EXPECT_LT(run.took, std::chrono::seconds(30));
    EXPECT_LT(std::stoull(run.report.substr(run.report.find("sent=") + 5)), FLOOD_BYTES / 4)
        << "the stream was read on past its budget";
  }
}

}  // namespace
}  // namespace llm
