// A stop while a round's tool runs keeps the round: the words the model sent
// before its call, the call and what it gave as it stood (what a command
// printed before the stop), the card closed under its stopped title, and the
// next turn told what happened, what the command printed included. A command
// in the terminal and an edit waiting at its approval card, stopped by the
// person or by the program's way out.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "app_shell/window_registry.hpp"
#include "host_chat_turn/current_versions/tavrin_deposits.hpp"
#include "host_chat_turn/side_calls/side_call_trace.hpp"
#include "house_tools/routes/live_receipt_families.hpp"
#include "house_tools/routes/live_routes.hpp"
#include "loop_harness.hpp"
#include "platform/runtime/spawn.hpp"
#include "support/paths_fixture.hpp"
#include "terminal/core/core.hpp"
#include "terminal/windows/window_cores.hpp"

namespace {

using namespace std::chrono_literals;
using loop_test::call_chunk;
using loop_test::finish_chunk;
using loop_test::LoopHarness;
using loop_test::one_call;
using loop_test::text_chunk;
using platform::Json;
using support::FakeModelServer;

constexpr std::string_view WORDS = "Updating the comment.";

Json no_side_trace(std::string_view, std::string_view, std::string_view, const std::vector<llm::ChatMessage>&,
                   std::string_view, const llm::LlmUsage&, std::string_view, const std::optional<std::string>&) {
  return Json::object();
}

// The program's routes and receipt families, a window terminal whose
// commands run for real, and the window ready.
terminal::core::SharedTerminalCore bind_program(LoopHarness& h) {
  house_tools::mutations::MutationServices mutations;
  mutations.lanes = h.lanes->supervisor();
  mutations.brain = std::make_shared<paths_test::FixedBrainFolders>(h.turn.home.root() / "brain-data");
  mutations.check_search_path = "";
  mutations.probe_search_path = "";
  h.turn.app.state->manage(std::make_shared<house_tools::dispatch::DispatchRoutes>(
      house_tools::routes::live_dispatch_routes({.mint_side_call_trace = &no_side_trace, .mutations = mutations})));
  h.turn.app.state->manage<house_tools::receipts::ReceiptFamilies>(
      std::make_shared<house_tools::routes::LiveReceiptFamilies>());
  h.turn.app.state->manage<host_chat_turn::current_versions::CurrentVersionsDeposits>(
      std::make_shared<host_chat_turn::current_versions::TavrinCurrentVersionsDeposits>());
  terminal::config::TerminalConfig config;
  config.timings.stop_grace = 300ms;
  auto core = terminal::core::make_shared_core(std::move(config));
  {
    auto windows = h.turn.app.state->get<app_shell::AppRegistry>()->windows.lock();
    (**windows)["main"].terminal_core = core;
  }
  EXPECT_TRUE(h.turn.invoke("main", "virelo_host_turn_ready",
                            Json{{"request", {{"ready", true}, {"workspaceRoot", h.root.string()}}}}));
  return core;
}

FakeModelServer::Reply words_then_call(const std::string& id, const std::string& name, const Json& arguments) {
  return FakeModelServer::Reply::sse(
      {text_chunk(std::string(WORDS)), call_chunk(0, id, name, arguments.dump()), finish_chunk("tool_calls")});
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds guard = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + guard;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// The last tool event the window's card of `id` got.
Json card_of(LoopHarness& h, std::string_view id) {
  Json card = Json::object();
  for (const Json& delta : h.feed_deltas()) {
    if (delta.value("kind", "") != "tool_results") continue;
    for (const Json& event : delta["events"]) {
      if (event.value("id", "") == id) card = event;
    }
  }
  return card;
}

Json stored_row(const Json& turn, std::string_view type, std::string_view call_id) {
  for (const Json& row : turn.value("rawEvents", Json::array())) {
    if (row.value("type", "") == type && row.value("toolCallId", "") == call_id) return row;
  }
  return Json::object();
}

bool has_assistant_words(const Json& turn) {
  for (const Json& row : turn.value("rawEvents", Json::array())) {
    if (row.value("role", "") == "assistant" && row.value("content", "") == WORDS) return true;
  }
  return false;
}

struct Case {
  const char* what;
  const char* tool;
  Json arguments;
  const char* stopped_title;
  bool program_closes;
};

TEST(TurnStopKeepsRoundIntegration, AStopDuringAToolCallKeepsTheRoundAndTellsTheNextTurn) {
  const Json edit_notes{{"edits", Json::array({Json{{"path", "notes.txt"},
                                                    {"exact_text_to_replace", "old comment"},
                                                    {"replacement_text", "new comment"}}})}};
  // Prints a line the command's own text does not hold.
  const Json sleep_long{{"command", "echo printed-$((40 + 2)); touch begun; sleep 30"}};
  const Case cases[] = {
      {"a long command, the person's Stop", "terminal_run", sleep_long, "Terminal stopped", false},
      {"a long command, the program closing", "terminal_run", sleep_long, "Terminal stopped", true},
      {"an edit at its approval card, the person's Stop", "files_make_edits", edit_notes, "Apply stopped", false},
      {"an edit at its approval card, the program closing", "files_make_edits", edit_notes, "Apply stopped", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopHarness h{host_chat_turn::loop::LoopServices{}, false, true};
    const auto core = bind_program(h);
    std::ofstream(h.root / "notes.txt") << "// old comment\n";
    const bool edit = std::string_view(c.tool) == "files_make_edits";
    // An edit is read first, as the agent must.
    if (edit) h.server.push(one_call("call_read", "workspace_read_files", Json{{"paths", {"notes.txt"}}}));
    h.server.push(words_then_call("call_cut", c.tool, c.arguments));
    ASSERT_TRUE(h.start("Fix the comment"));

    // Stopped while the command runs, or while the approval card waits.
    ASSERT_TRUE(wait_for([&] {
      for (const auto& event : h.events()) {
        if (edit && event.name == turn_bus::REQUEST_EVENT &&
            event.payload.value("action", "") == "host_turn_file_edit_approval") {
          return true;
        }
      }
      if (edit) return false;
      auto locked = core->lock();
      return locked && !(*locked)->list_live_board_sessions_for_thread(loop_test::THREAD).empty() &&
             std::filesystem::exists(h.root / "begun");
    })) << "the call never started: " << card_of(h, "call_cut").dump();
    // What the command printed before its mark reaches the reader.
    if (!edit) std::this_thread::sleep_for(200ms);
    if (c.program_closes) platform::runtime::set_program_closing(true);
    ASSERT_TRUE(h.stop());
    auto seal = h.seal(20s);
    platform::runtime::set_program_closing(false);
    ASSERT_TRUE(seal);
    EXPECT_EQ(seal->value("status", ""), "cancelled");
    const std::string why = c.program_closes ? "Stopped because the program was closed." : "Stopped by user.";

    // The card closed under its stopped title, not its running one.
    const Json card = card_of(h, "call_cut");
    EXPECT_EQ(card.value("status", ""), "stopped") << card.dump();
    EXPECT_EQ(card.value("label", ""), c.stopped_title) << card.dump();

    // The stored turn holds the words and the call with its stopped result.
    ASSERT_TRUE(h.wait_window_unbound());
    auto stored = h.stored_turn();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->value("status", ""), "cancelled");
    EXPECT_TRUE(has_assistant_words(*stored)) << stored->dump();
    EXPECT_EQ(stored_row(*stored, "tool_call", "call_cut").value("name", ""), c.tool) << stored->dump();
    const Json result = stored_row(*stored, "tool_result", "call_cut");
    EXPECT_EQ(result.value("status", ""), "stopped") << stored->dump();
    EXPECT_EQ(result.value("error", result.value("result", "")), why) << result.dump();
    // A command keeps what it printed before the stop.
    if (!edit) EXPECT_NE(result.value("result", "").find("printed-42"), std::string::npos) << result.dump();
    // The person is told why the turn ended.
    EXPECT_EQ(stored->value("error", "Stopped by you."),
              c.program_closes ? "Stopped because the program was closed." : "Stopped by you.");
    EXPECT_EQ(seal->value("error", "Stopped by you."), stored->value("error", "Stopped by you."));
    if (edit) {
      std::ifstream notes(h.root / "notes.txt");
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(notes), {}), "// old comment\n");
    }

    // The next turn's request recalls the round.
    const std::size_t before = h.wake_requests().size();
    h.server.push(loop_test::speech_reply("Picking up again."));
    ASSERT_TRUE(h.start("Go on", Json{{"turnId", "turn_loop_2"}}));
    ASSERT_TRUE(h.seal(20s, "turn_loop_2"));
    const auto requests = h.wake_requests();
    ASSERT_GT(requests.size(), before);
    const std::string sent = requests[before].body["messages"].dump();
    EXPECT_NE(sent.find(WORDS), std::string::npos) << sent;
    EXPECT_NE(sent.find("[StoppedToolCalls]"), std::string::npos) << sent;
    EXPECT_NE(sent.find(std::string("- ") + c.tool), std::string::npos) << sent;
    EXPECT_NE(sent.find(why), std::string::npos) << sent;
    if (!edit) EXPECT_NE(sent.find("printed-42"), std::string::npos) << sent;
  }
}

// A long command, deep in the workspace, whose every round failed before the
// person stopped it, or before the program's way out ended it (it ends every
// session of the process, not through the window's core): the receipt says
// it was stopped (it said "failed" with our own signal's exit code 143) and
// ends with what the command last printed, also when that was too much for
// the receipt to show whole (it showed nothing, and nothing condenses output
// after a stop), and the next turn's request carries the stop and those last
// lines, however long the command and its folder (they crowded the output out
// of the recalled line).
TEST(TurnStopKeepsRoundIntegration, AStoppedLongCommandTellsTheNextTurnWhatItLastPrinted) {
  const std::filesystem::path deep =
      "services/payments-gateway/integration/soak-tests/upstream-replay/fixtures/eu-west-1/nightly";
  struct Case {
    const char* what;
    int rounds;
    bool program_closes;
  };
  const Case cases[] = {
      {"the person's Stop", 40, false},
      {"the program closing", 40, true},
      // About 48,000 characters, more than a receipt shows whole.
      {"the person's Stop after more output than a receipt shows", 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string rounds = std::to_string(c.rounds);
    const std::string command = "cd " + deep.string() + " && for round in $(seq 1 " + rounds +
                                "); do echo \"soak round $round: upstream refused the connection\"; done; touch "
                                "begun; sleep 30";
    ASSERT_GT(command.size(), 185u);
    LoopHarness h{host_chat_turn::loop::LoopServices{}, false, true};
    const auto core = bind_program(h);
    std::filesystem::create_directories(h.root / deep);
    h.server.push(words_then_call("call_soak", "terminal_run", Json{{"command", command}}));
    ASSERT_TRUE(h.start("Soak the gateway"));
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(h.root / deep / "begun"); }))
        << "the command never started: " << card_of(h, "call_soak").dump();
    std::this_thread::sleep_for(200ms);
    if (c.program_closes) {
      platform::runtime::set_program_closing(true);
      // As the way out does: every turn told to stop, every session ended.
      ASSERT_TRUE(h.stop());
      terminal::windows::stop_every_session(300ms);
    } else {
      ASSERT_TRUE(h.stop());
    }
    auto seal = h.seal(20s);
    platform::runtime::set_program_closing(false);
    ASSERT_TRUE(seal);
    ASSERT_TRUE(h.wait_window_unbound());
    const std::string why = c.program_closes ? "Stopped because the program was closed." : "Stopped by user.";
    const std::string last = "soak round " + rounds + ": upstream refused the connection";
    const std::string before_last =
        "soak round " + std::to_string(c.rounds - 1) + ": upstream refused the connection";

    auto stored = h.stored_turn();
    ASSERT_TRUE(stored);
    const Json result = stored_row(*stored, "tool_result", "call_soak");
    EXPECT_EQ(result.value("status", ""), "stopped") << result.dump();
    EXPECT_EQ(result.value("error", ""), why) << result.dump();
    for (const std::string& receipt : {result.value("result", ""), card_of(h, "call_soak").value("result", "")}) {
      EXPECT_NE(receipt.find("status: stopped"), std::string::npos) << receipt.substr(0, 2000);
      EXPECT_EQ(receipt.find("status: failed"), std::string::npos) << receipt.substr(0, 2000);
      EXPECT_EQ(receipt.find("exit_code: 143"), std::string::npos) << receipt.substr(0, 2000);
      EXPECT_NE(receipt.find(last), std::string::npos) << receipt.substr(0, 2000);
    }

    const std::size_t asked = h.wake_requests().size();
    h.server.push(loop_test::speech_reply("Picking up again."));
    ASSERT_TRUE(h.start("Go on", Json{{"turnId", "turn_loop_2"}}));
    ASSERT_TRUE(h.seal(20s, "turn_loop_2"));
    const auto requests = h.wake_requests();
    ASSERT_GT(requests.size(), asked);
    std::string recall;
    for (const Json& message : requests[asked].body["messages"]) {
      const std::string content = message.value("content", "");
      const auto at = content.find("[StoppedToolCalls]");
      if (at != std::string::npos) recall = content.substr(at, content.find("\n\n[", at) - at);
    }
    ASSERT_FALSE(recall.empty()) << requests[asked].body.dump().substr(0, 4000);
    EXPECT_NE(recall.find(why), std::string::npos) << recall;
    EXPECT_NE(recall.find(last), std::string::npos) << recall;
    EXPECT_NE(recall.find(before_last), std::string::npos) << recall;
    // Bounded: the last lines, not the whole of what it printed.
    EXPECT_EQ(recall.find("soak round 1: "), std::string::npos) << recall;
    EXPECT_LT(recall.size(), 3000u) << recall;
  }
}

}  // namespace

namespace {

// What the model's request said for the call `id`.
std::string told_for(const FakeModelServer::Request& request, std::string_view id) {
  for (const Json& message : request.body.value("messages", Json::array())) {
    if (message.value("role", "") == "tool" && message.value("tool_call_id", "") == id) {
      const Json& content = message["content"];
      return content.is_string() ? content.get<std::string>() : content.dump();
    }
  }
  return {};
}

// The person stops the agent's command from the Terminal panel while the
// turn waits on it (the panel's stop: the window's core, no chat lane). The
// turn goes on, and everything tells it as the person's stop: the card, the
// stored call and the model's next request say stopped and by whom, keep
// what the command last printed, and never carry the code of our own signal
// (the card read "done" and, now and then, "exit_code: 143"). Run a few
// times: the signal's code came through only now and then.
TEST(TurnStopKeepsRoundIntegration, ACommandStoppedFromTheTerminalPanelReadsAsThePersonsStop) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    LoopHarness h{host_chat_turn::loop::LoopServices{}, false, true};
    const auto core = bind_program(h);
    const std::string command = "for i in $(seq 1 30); do echo tick-$i; done; touch begun; sleep 30";
    h.server.push(words_then_call("call_panel", "terminal_run", Json{{"command", command}}));
    h.server.push(loop_test::speech_reply("The ticker was stopped."));
    ASSERT_TRUE(h.start("Start the ticker"));
    std::string session_id;
    ASSERT_TRUE(wait_for([&] {
      auto locked = core->lock();
      if (!locked) return false;
      const auto faces = (*locked)->list_live_session_faces();
      if (faces.empty() || !std::filesystem::exists(h.root / "begun")) return false;
      session_id = faces.front().session_id;
      return true;
    })) << "the command never started: " << card_of(h, "call_panel").dump();
    // What the command printed before its mark reaches the reader.
    std::this_thread::sleep_for(200ms);
    {
      auto locked = core->lock();
      ASSERT_TRUE(locked);
      ASSERT_TRUE((*locked)->stop_maybe_lane(session_id, std::nullopt));
    }
    auto seal = h.seal(20s);
    ASSERT_TRUE(seal);
    EXPECT_EQ(seal->value("status", ""), "turn_complete") << seal->dump();

    const Json card = card_of(h, "call_panel");
    EXPECT_EQ(card.value("status", ""), "stopped") << card.dump();
    EXPECT_EQ(card.value("label", ""), "Terminal stopped") << card.dump();
    EXPECT_EQ(card.value("error", ""), "Stopped by user.") << card.dump();

    const auto requests = h.wake_requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string told = told_for(requests[1], "call_panel");
    EXPECT_TRUE(told.starts_with("Stopped by user.\n")) << told;
    EXPECT_NE(told.find("status: stopped"), std::string::npos) << told;
    EXPECT_NE(told.find("tick-30"), std::string::npos) << told;
    EXPECT_EQ(told.find("exit_code"), std::string::npos) << told;

    ASSERT_TRUE(h.wait_window_unbound());
    auto stored = h.stored_turn();
    ASSERT_TRUE(stored);
    const Json result = stored_row(*stored, "tool_result", "call_panel");
    EXPECT_EQ(result.value("status", ""), "stopped") << result.dump();
    EXPECT_EQ(result.value("error", ""), "Stopped by user.") << result.dump();
    EXPECT_NE(result.value("result", "").find("status: stopped"), std::string::npos) << result.dump();
    EXPECT_EQ(result.value("result", "").find("exit_code"), std::string::npos) << result.dump();
  }
}

}  // namespace
