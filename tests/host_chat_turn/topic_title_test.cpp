/*
 * Checks how a chat thread gets its short title from one model call. The first test covers the
 * text rules for the reply and for the user's message. The fixture then stores a thread, runs
 * run_topic_title against a fake model server and reads the title back from the store, covering
 * success, retry, timeout, refusal and the cases that need no call. The last test answers with a
 * flood and measures memory in a child process. Where no usable answer comes, the provisional
 * title must remain.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "host_chat_turn/titles/topic_title.hpp"
#include "llm/service_endpoints.hpp"
#include "support/fake_model_server.hpp"
#include "support/flood_server.hpp"
#include "support/peak_memory.hpp"
#include "support/test_endpoints.hpp"
#include "turn_fixture.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/thread_meta.hpp"
#include "workspace_brain/thread_reader.hpp"
#include "workspace_brain/turn_upsert.hpp"

namespace {

using namespace std::chrono_literals;
using host_chat_turn::titles::clip_user_text;
using host_chat_turn::titles::run_topic_title;
using host_chat_turn::titles::sanitize_topic_title;
using host_chat_turn::titles::TopicTitleSpawn;
using platform::Json;
using support::FakeModelServer;

TEST(TopicTitleText, SanitizeTable) {
  struct Case {
    std::string reply, title;
  };
  // Only the first line counts; quotes, backticks, the final full stop and doubled spaces go, and
  // what is left is cut to three words, so "Refactor the parser module now" loses two. The
  // placeholder names give an empty title, but the match is case-sensitive: "new chat" passes.
  for (const Case& c : std::vector<Case>{
           {"\"Login  Bug Fix.\"\nBecause the user asked", "Login Bug Fix"},
           {"  `'Refactor the parser module now'`  ", "Refactor the parser"},
           {"Dark mode\r\nmore", "Dark mode"},
           {"New Chat", ""},
           {"\"New Thread.\"", ""},
           {"new chat", "new chat"},
           {"...", ""},
       }) {
    EXPECT_EQ(sanitize_topic_title(c.reply), c.title) << c.reply;
  }
  EXPECT_EQ(clip_user_text("  " + std::string(4001, 'x') + " "), std::string(4000, 'x'));
  // The limit counts characters, not bytes: 3999 plus one "é" makes 4000 characters in 4001 bytes
  // of UTF-8. Cutting at byte 4000 would split the letter. The line above shows that outer spaces
  // are trimmed before counting.
  EXPECT_EQ(clip_user_text(std::string(3999, 'y') + "éé"), std::string(3999, 'y') + "é");
}

Json completion(std::string content) {
  return Json{{"choices", Json::array({Json{{"message", {{"role", "assistant"}, {"content", content}}}}})}};
}

class TopicTitleIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    llm::set_endpoints(support::model_server_endpoints(server));
    app.open_window("w1");
    auto database = workspace_brain::workspace_brain_sqlite_path_for_unbound();
    ASSERT_TRUE(database);
    spawn.brain_location = *database;
    spawn.thread_id = "thread-t";
    spawn.user_text = "the login form crashes when I press enter twice";
    spawn.model = "openai/gpt-5";
    spawn.api_key = "sk-test";
    spawn.endpoint = server.endpoint();
    spawn.window_label = "w1";
    const Json turn = {{"id", "turn_1"}, {"userMessage", {{"content", spawn.user_text}}}, {"rawEvents", Json::array()}};
    ASSERT_TRUE(workspace_brain::upsert_turn(*database, spawn.thread_id, turn));
    // Read back only after the turn is stored, because the store gives the thread its first title
    // then. The tests compare against this value instead of a fixed wording.
    spawn.provisional_title = title();
  }

  // Two layers are checked: whether loading worked and whether the thread exists. Both failures
  // come back as an empty string.
  std::string title() {
    auto thread = workspace_brain::load_thread(spawn.brain_location, spawn.thread_id);
    return thread && *thread ? (*thread)->value("title", "") : "";
  }

  std::vector<Json> notices() { return app.events_named("w1", host_chat_turn::titles::BRAIN_NOTIFY_EVENT); }

  turn_test::TurnApp app;
  FakeModelServer server;
  // Must stay below app, since members are initialised in declaration order and this one calls
  // app.handle().
  TopicTitleSpawn spawn{.app = app.handle()};
};

TEST_F(TopicTitleIntegration, AnsweredTitleIsStoredAndTheWindowTold) {
  server.push(FakeModelServer::Reply::whole(200, platform::dump_compact(completion("\"Login Crash Fix.\"\nmore"))));
  run_topic_title(spawn);
  EXPECT_EQ(title(), "Login Crash Fix");
  const auto sent = notices();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["action"], "thread_meta_updated");
  EXPECT_EQ(sent[0]["thread"]["title"], "Login Crash Fix");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const Json& body = requests[0].body;
  EXPECT_EQ(body["stream"], false);
  EXPECT_EQ(body["temperature"], 0);
  EXPECT_EQ(body["max_tokens"], 5000);
  EXPECT_EQ(body["messages"], Json::array({Json{{"role", "system"}, {"content", host_chat_turn::titles::TOPIC_TITLE_PROMPT}},
                                           Json{{"role", "user"}, {"content", spawn.user_text}}}));
}

TEST_F(TopicTitleIntegration, ARateLimitedCallIsRetriedWhenTheProviderSaid) {
  auto limited = FakeModelServer::Reply::whole(429, R"({"error":"slow down"})");
  limited.headers = {{"Retry-After", "2"}};
  server.push(std::move(limited));
  server.push(FakeModelServer::Reply::whole(200, platform::dump_compact(completion("Login Crash Fix"))));
  run_topic_title(spawn);
  EXPECT_EQ(title(), "Login Crash Fix");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The usual pause is 750 ms; only the header makes the gap this long.
  const auto gap = requests[1].raw.received_at - requests[0].raw.received_at;
  // The lower limit sits 100 ms under the requested two seconds to allow for timing jitter.
  EXPECT_GE(gap, 1900ms);
  EXPECT_LT(gap, 7s);
}

// The answer would arrive after 3 s, the limit is 300 ms, and the call must be back within 2 s.
// Returning that early shows it did not wait for the reply and then discard it.
TEST_F(TopicTitleIntegration, SlowModelIsAbandonedAndTheProvisionalTitleKept) {
  auto slow = FakeModelServer::Reply::chunks({});
  slow.then_delay(3s).then_bytes(platform::dump_compact(completion("Too Late")));
  server.push(slow);
  spawn.time_limit = 300ms;
  const auto started = std::chrono::steady_clock::now();
  run_topic_title(spawn);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(title(), spawn.provisional_title);
}

TEST_F(TopicTitleIntegration, FailedCallStoresTheProvisionalTitle) {
  // A standing rule rather than a single queued reply: a second attempt would be answered too, and
  // would show up in the request count below. Unlike the 429 above, a 401 ends the matter.
  server.on(FakeModelServer::any(), FakeModelServer::Reply::whole(401, R"({"error":{"message":"bad key"}})"));
  run_topic_title(spawn);
  EXPECT_EQ(title(), spawn.provisional_title);
  EXPECT_EQ(server.requests().size(), 1u);  // not retried
}

TEST_F(TopicTitleIntegration, RetitledThreadMakesNoCallAndBlankTextNoCall) {
  ASSERT_TRUE(workspace_brain::seal_topic_thread_title(spawn.brain_location, spawn.thread_id, "Chosen", spawn.provisional_title));
  // The stored title "Chosen" now differs from the provisional one the run was given. That marks
  // the thread as already titled, so the run must stop before asking the model and must not
  // overwrite it.
  spawn.provisional_title = "something else";
  run_topic_title(spawn);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(title(), "Chosen");

  TopicTitleSpawn blank = spawn;
  blank.thread_id = "thread-blank";
  blank.user_text = "   ";
  blank.provisional_title = "Provisional";
  const Json turn = {{"id", "turn_b"}, {"userMessage", {{"content", ""}}}, {"rawEvents", Json::array()}};
  ASSERT_TRUE(workspace_brain::upsert_turn(spawn.brain_location, blank.thread_id, turn));
  // With only spaces as user text there is nothing to ask the model, yet the run still has work to
  // do: it stores the provisional title it was given.
  run_topic_title(blank);
  EXPECT_TRUE(server.requests().empty());
  auto thread = workspace_brain::load_thread(spawn.brain_location, blank.thread_id);
  ASSERT_TRUE(thread && *thread);
  EXPECT_EQ((*thread)->value("title", ""), "Provisional");
}

}  // namespace

namespace {

// A model that floods its answer to the title call is read no further than
// a title can need: the call fails at once, the provisional title stays,
// and the process grows by a small multiple of that budget (it was read
// whole before, some 300 MB for a 200 MB reply).
TEST(TopicTitleFloodIntegration, AFloodedTitleReplyIsNotReadAndTheProvisionalTitleStays) {
  constexpr std::size_t FLOOD = 200 * support::MIB;
  // Runs apart from the other tests so that their memory use does not blur the peak. The outcome
  // comes back as one string, the bytes sent, a space and a verdict, and setup failures use the
  // same route with a short text.
  const support::PeakRun run = support::measure_in_child([&] {
    // Just under 64 KiB that begins like a proper completion but leaves the content string open,
    // so the reply offers no complete title at that point.
    const std::string piece = "{\"choices\":[{\"message\":{\"content\":\"" + std::string(64 * 1024 - 40, 'a');
    support::FloodServer server({piece}, FLOOD, support::FloodServer::Framing::Chunked, "application/json");
    llm::set_endpoints(support::closed_endpoints());
    turn_test::TurnApp app;
    app.open_window("w1");
    auto database = workspace_brain::workspace_brain_sqlite_path_for_unbound();
    if (!database) return std::string("no database");
    TopicTitleSpawn spawn{.app = app.handle()};
    spawn.brain_location = *database;
    spawn.thread_id = "thread-flood";
    spawn.user_text = "the login form crashes when I press enter twice";
    spawn.model = "openai/gpt-5";
    spawn.api_key = "sk-test";
    spawn.endpoint = server.base_url() + "/v1";
    spawn.window_label = "w1";
    const Json turn = {{"id", "turn_1"}, {"userMessage", {{"content", spawn.user_text}}}, {"rawEvents", Json::array()}};
    if (!workspace_brain::upsert_turn(*database, spawn.thread_id, turn)) return std::string("no turn");
    auto before = workspace_brain::load_thread(*database, spawn.thread_id);
    spawn.provisional_title = before && *before ? (*before)->value("title", "") : "";
    run_topic_title(spawn);
    auto after = workspace_brain::load_thread(*database, spawn.thread_id);
    const std::string title = after && *after ? (*after)->value("title", "") : "";
    return std::to_string(server.sent()) + " " + (title == spawn.provisional_title ? "provisional" : "changed:" + title);
  });
  ASSERT_TRUE(run.finished);
  std::printf("[ figures ] a %zu MiB answer to the title call: peak +%zu MiB in %lld ms; sent=%s\n", FLOOD / support::MIB,
              run.growth_bytes / support::MIB, static_cast<long long>(run.took.count()), run.report.c_str());
  // The first space is the right place to split, since a changed title may contain more of them. A
  // setup report such as "no turn" splits as well and then fails the comparison with
  // "provisional".
  const std::size_t space = run.report.find(' ');
  ASSERT_NE(space, std::string::npos) << run.report;
  EXPECT_EQ(run.report.substr(space + 1), "provisional");
  // Under 50 MiB of the 200 may leave the server. The margin is wide because it can send more than
  // the reader takes, with the rest held in socket buffers.
  EXPECT_LT(std::stoull(run.report.substr(0, space)), FLOOD / 4) << "the reply was read on past its budget";
  // The program around the call (its window, its store) and the budget a few times over.
  if (support::MEMORY_FIGURES_HOLD) EXPECT_LT(run.growth_bytes, 48 * support::MIB);
  EXPECT_LT(run.took, 30s);
}

}  // namespace
