// The request parts of stored model-call traces: each trace reads back as it
// was written, whatever shape its request bodies have, and a part is kept
// exactly as long as some stored trace uses it, however the trace goes.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/brain_fixture.hpp"
#include "support/stored_traces.hpp"
#include "workspace_brain/thread_save.hpp"
#include "workspace_brain/trace_requests.hpp"
#include "workspace_brain/turn_upsert.hpp"

namespace {

using namespace brain_test;
using namespace workspace_brain;

Json message(const std::string& role, const std::string& content) { return {{"role", role}, {"content", content}}; }

const Json TOOLS = Json::array({{{"type", "function"}, {"function", {{"name", "workspace_query"}}}}});

Json wake_trace(int wake, const std::vector<Json>& messages) {
  return {{"actor", "coding"},
          {"iteration", wake},
          {"rawRequestBody", {{"model", "m"}, {"stream", true}, {"messages", messages}, {"tools", TOOLS}}},
          {"response", {{"model", "m"}, {"usage", {{"prompt_tokens", 10 * wake}}}}}};
}

Json turn_of(const std::string& id, std::vector<Json> traces) {
  return {{"id", id}, {"userMessage", "go"}, {"rawEvents", Json::array()}, {"modelCallTraces", std::move(traces)}};
}

class TraceRequestParts : public BrainTest {
 protected:
  std::set<std::string> stored_parts() {
    auto connection = raw(db_path());
    auto statement = connection.prepare("SELECT part_json FROM model_call_request_parts").value();
    std::set<std::string> parts;
    (void)statement.for_each_row(
        [&](const platform::sqlite::Statement& row) { parts.insert(row.column_text(0).value()); });
    return parts;
  }

  std::vector<Json> read_back(const std::string& turn_id) {
    auto connection = raw(db_path());
    return value_of(support::read_model_call_traces(connection, turn_id));
  }
};

// Odd traces come back unchanged too: a body without tools, a failed call's
// body beside the sent one, messages that are not a list, a body that is not
// an object, a trace that is not an object, and a message repeated within
// one request.
TEST_F(TraceRequestParts, EveryShapeOfTraceReadsBackAsWritten) {
  const std::vector<Json> traces = {
      wake_trace(1, {message("system", "rules"), message("user", "hi")}),
      {{"requestBody", {{"model", "m"}, {"messages", {message("user", "title this")}}}}},
      {{"rawRequestBody", {{"messages", {message("user", "a")}}}}, {"requestBody", {{"messages", Json::array()}}}},
      {{"rawRequestBody", {{"messages", "not a list"}, {"tools", {{"bad", true}}}}}},
      {{"rawRequestBody", "not an object"}},
      Json::array({1, 2}),
      {{"rawRequestBody", {{"messages", {message("user", "same"), message("user", "same")}}}}},
      {{"iteration", 9}},
  };
  ok(upsert_thread(db_path(), {{{"id", "thread-1"}, {"turns", {turn_of("turn-1", traces)}}}, std::nullopt, std::nullopt}));
  EXPECT_EQ(read_back("turn-1"), traces);
  // The same through the writer a live turn stores with.
  ok(upsert_turn(db_path(), "thread-1", turn_of("turn-2", traces)));
  EXPECT_EQ(read_back("turn-2"), traces);
}

TEST_F(TraceRequestParts, APartIsKeptWhileATraceUsesIt) {
  const Json rules = message("system", "rules");
  const Json first = message("user", "first question");
  const Json answer = message("assistant", "first answer");
  const Json second = message("user", "second question");
  const Json draft = message("user", "a draft only the first turn sent");
  const Json turn_a = turn_of("turn-a", {wake_trace(1, {rules, first, draft})});
  Json turn_b = turn_of("turn-b", {wake_trace(1, {rules, first, answer, second})});
  const auto parts_of = [](const std::vector<Json>& parts) {
    std::set<std::string> texts;
    for (const Json& part : parts) texts.insert(part.dump());
    return texts;
  };

  ok(upsert_thread(db_path(), {{{"id", "thread-1"}, {"turns", {turn_a, turn_b}}}, std::nullopt, std::nullopt}));
  EXPECT_EQ(stored_parts(), parts_of({rules, first, draft, answer, second, TOOLS}));

  // A turn the thread no longer has goes with its traces; what the other
  // turn still sends stays.
  ok(upsert_thread(db_path(), {{{"id", "thread-1"}, {"turns", {turn_b}}}, std::nullopt, std::nullopt}));
  EXPECT_EQ(stored_parts(), parts_of({rules, first, answer, second, TOOLS}));
  EXPECT_EQ(read_back("turn-b"), turn_b["modelCallTraces"].get<std::vector<Json>>());

  // A trace rewritten in place lets go of what it no longer sends.
  const Json shorter = message("user", "a shorter request");
  turn_b["modelCallTraces"][0] = wake_trace(1, {rules, shorter});
  ok(upsert_turn(db_path(), "thread-1", turn_b));
  EXPECT_EQ(stored_parts(), parts_of({rules, shorter, TOOLS}));
  EXPECT_EQ(read_back("turn-b"), turn_b["modelCallTraces"].get<std::vector<Json>>());

  // A deleted thread leaves no part behind.
  {
    auto connection = raw(db_path());
    exec(connection, "DELETE FROM threads");
  }
  EXPECT_EQ(stored_parts(), std::set<std::string>{});
  auto connection = raw(db_path());
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM model_call_request_part_uses"), 0);
}

}  // namespace
