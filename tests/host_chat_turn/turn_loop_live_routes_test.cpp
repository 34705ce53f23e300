// A scripted turn over the routes and receipt families the program binds:
// the model runs `make` on a project with a compile error through the agent
// terminal, in the chat window's own terminal core, and the next request
// carries the terminal receipt with the compiler's marker.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app_shell/window_registry.hpp"
#include "code_index/map/tree_cache.hpp"
#include "host_chat_turn/current_versions/tavrin_deposits.hpp"
#include "host_chat_turn/loop/code_index_map_mint.hpp"
#include "host_chat_turn/side_calls/side_call_trace.hpp"
#include "house_tools/routes/live_receipt_families.hpp"
#include "house_tools/routes/live_routes.hpp"
#include "loop_harness.hpp"
#include "terminal/core/core.hpp"
#include "workspace_files/paths/canonical.hpp"
#include "workspace_files/tree/generations.hpp"
#include "workspace_files/watcher/window_root.hpp"

namespace {

using loop_test::LoopHarness;
using loop_test::one_call;
using platform::Json;
using support::FakeModelServer;

host_chat_turn::loop::LoopServices live_services() {
  host_chat_turn::loop::LoopServices services;
  services.routes = house_tools::routes::live_dispatch_routes(
      {.mint_side_call_trace = &host_chat_turn::side_calls::mint_structured_side_call_trace});
  services.families = std::make_shared<house_tools::routes::LiveReceiptFamilies>();
  return services;
}

void give_window_a_terminal(LoopHarness& h) {
  terminal::config::TerminalConfig config;
  config.timings.quiet_for_input = std::chrono::milliseconds(250);
  config.timings.reader_drain_limit = std::chrono::milliseconds(3000);
  const char* path = std::getenv("PATH");
  config.login_path = [login = std::string(path ? path : "/usr/bin:/bin")] { return std::optional(login); };
  auto registry = h.turn.app.state->get<app_shell::AppRegistry>();
  ASSERT_TRUE(registry);
  auto windows = registry->windows.lock();
  ASSERT_TRUE(windows);
  (**windows)["main"].terminal_core = terminal::core::make_shared_core(std::move(config));
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(TurnLoopLiveRoutesIntegration, ACompileErrorFromMakeReachesTheNextWakeAsAMarker) {
  LoopHarness h(live_services());
  give_window_a_terminal(h);
  write_file(h.root / "main.c", "int main(void) {\n  return undeclared_thing;\n}\n");
  write_file(h.root / "Makefile", "all:\n\tgcc -c main.c -o main.o\n");

  h.server.push(one_call("call_make", "terminal_run", Json{{"command", "make"}}));
  h.server.push(loop_test::speech_reply("The build fails in main.c."));
  ASSERT_TRUE(h.start("Build the project"));
  auto seal = h.seal(std::chrono::seconds(30));
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "turn_complete") << seal->dump(2);

  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string second = requests[1].body["messages"].dump();
  EXPECT_NE(second.find("main.c:2"), std::string::npos) << second;
  EXPECT_NE(second.find("undeclared_thing"), std::string::npos) << second;
  EXPECT_FALSE(std::filesystem::exists(h.root / "main.o"));

  auto stored = h.stored_turn();
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->dump().find("The build fails in main.c."), std::string::npos);
}

// More output than the model is shown: the terminal tool asks the turn's own
// model for a summary, and the next wake carries that summary.
TEST(TurnLoopLiveRoutesIntegration, LargeTerminalOutputIsCondensedByTheTurnsModel) {
  LoopHarness h(live_services());
  give_window_a_terminal(h);
  const Json condense_call{
      {"id", "c1"},
      {"type", "function"},
      {"function", {{"name", "terminal_output_condense"}, {"arguments", Json{{"answer", "nine thousand numbers"}}.dump()}}}};
  const Json condense_reply{
      {"model", loop_test::MODEL},
      {"choices", Json::array({{{"message", {{"role", "assistant"}, {"tool_calls", Json::array({condense_call})}}},
                                {"finish_reason", "tool_calls"}}})}};

  h.server.push(one_call("call_seq", "terminal_run", Json{{"command", "seq 1 9000"}}));
  h.server.push(FakeModelServer::Reply::whole(200, condense_reply.dump()));
  h.server.push(loop_test::speech_reply("Nine thousand numbers."));
  ASSERT_TRUE(h.start("Count to nine thousand"));
  auto seal = h.seal(std::chrono::seconds(30));
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "turn_complete") << seal->dump(2);

  const auto all = h.server.requests();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_FALSE(all[1].streamed());
  EXPECT_EQ(all[1].body["model"], loop_test::MODEL);
  const auto wakes = h.wake_requests();
  ASSERT_EQ(wakes.size(), 2u);
  const std::string second = wakes[1].body["messages"].dump();
  EXPECT_NE(second.find("nine thousand numbers"), std::string::npos) << second;
  EXPECT_EQ(second.find("\\n8999\\n"), std::string::npos);
}

// The model names files outside the chat's folder: by "..", by an absolute
// path and through a symlink inside the folder that leads out. None of the
// outside text reaches the next request or the window; the file inside is
// still read and its body is in the next request.
TEST(TurnLoopLiveRoutesIntegration, ReadsThatLeadOutOfTheFolderBringNothingBack) {
  LoopHarness h(live_services());
  h.turn.app.state->manage<host_chat_turn::current_versions::CurrentVersionsDeposits>(
      std::make_shared<host_chat_turn::current_versions::TavrinCurrentVersionsDeposits>());
  const std::filesystem::path outside = h.root.parent_path() / "outside-secret.txt";
  write_file(outside, "OUTSIDE-SECRET-TEXT\n");
  write_file(h.root / "inside.txt", "inside text\n");
  std::filesystem::create_symlink(outside, h.root / "link.txt");

  const Json paths = Json::array({"../outside-secret.txt", outside.string(), "link.txt", "inside.txt"});
  h.server.push(one_call("call_read", "workspace_read_files", Json{{"paths", paths}}));
  h.server.push(loop_test::speech_reply("Read what I could."));
  ASSERT_TRUE(h.start("Read these"));
  auto seal = h.seal(std::chrono::seconds(30));
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "turn_complete") << seal->dump(2);

  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string second = requests[1].body["messages"].dump();
  EXPECT_EQ(second.find("OUTSIDE-SECRET-TEXT"), std::string::npos) << second;
  EXPECT_NE(second.find("inside text"), std::string::npos) << second;
  std::string fed;
  for (const auto& event : h.events()) fed += event.payload.dump();
  EXPECT_EQ(fed.find("OUTSIDE-SECRET-TEXT"), std::string::npos);
}

// The agent reads a file of its folder: the body is in the next request.
TEST(TurnLoopLiveRoutesIntegration, AReadFileIsInTheNextRequest) {
  LoopHarness h(live_services());
  h.turn.app.state->manage<host_chat_turn::current_versions::CurrentVersionsDeposits>(
      std::make_shared<host_chat_turn::current_versions::TavrinCurrentVersionsDeposits>());
  std::filesystem::create_directories(h.root / "src");
  write_file(h.root / "src" / "greeting.ts", "export const greeting = \"hello from the file\";\n");
  h.server.push(one_call("call_read", "workspace_read_files", Json{{"paths", {"src/greeting.ts"}}}));
  h.server.push(loop_test::speech_reply("It says hello."));
  ASSERT_TRUE(h.start("What does the greeting say?"));
  auto seal = h.seal(std::chrono::seconds(30));
  ASSERT_TRUE(seal);
  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string second = requests[1].body["messages"].dump();
  EXPECT_NE(second.find("hello from the file"), std::string::npos) << second;
}

// The model context of every wake of a five-round turn over the program's
// own routes, against a golden file: each round appended whole with its
// file bodies (a chat turn keeps its file rounds whole), a body marked
// superseded once a later round shows the same file, and the actions-taken
// note last. Run with VV_UPDATE_GOLDEN=1 to rewrite the file.
TEST(TurnLoopLiveRoutesIntegration, FiveRoundContextsMatchTheGoldenFile) {
  LoopHarness h(live_services());
  h.turn.app.state->manage<host_chat_turn::current_versions::CurrentVersionsDeposits>(
      std::make_shared<host_chat_turn::current_versions::TavrinCurrentVersionsDeposits>());
  std::filesystem::create_directories(h.root / "src");
  write_file(h.root / "src" / "greeting.ts", "export const greeting = \"hello\";\n");
  write_file(h.root / "src" / "farewell.ts", "export const farewell = \"bye\";\n");
  h.server.push(one_call("call_1", "workspace_query", Json{{"query", "greeting"}}));
  h.server.push(one_call("call_2", "workspace_read_files", Json{{"paths", {"src/greeting.ts"}}}));
  h.server.push(one_call("call_3", "workspace_query", Json{{"query", "farewell"}}));
  h.server.push(one_call("call_4", "workspace_read_files", Json{{"paths", {"src/farewell.ts"}}}));
  h.server.push(loop_test::speech_reply("Both are constants."));
  ASSERT_TRUE(h.start("How do the greeting and the farewell differ?"));
  auto seal = h.seal(std::chrono::seconds(30));
  ASSERT_TRUE(seal);
  ASSERT_EQ(seal->value("status", ""), "turn_complete") << seal->dump(2);

  Json wakes = Json::array();
  for (const auto& request : h.wake_requests()) {
    Json messages = Json::array();
    // The system prompt and the world are their own tests; the rounds are
    // what this one is about.
    for (const Json& message : request.body["messages"]) {
      if (message.value("role", "") == "system" && &message != &request.body["messages"].back()) continue;
      Json kept = message;
      // The words said for a silent first round are picked at random.
      if (kept.value("role", "") == "assistant" && kept["content"].is_string() && kept.contains("tool_calls")) {
        kept["content"] = "<speech>";
      }
      messages.push_back(std::move(kept));
    }
    wakes.push_back(messages);
  }
  std::string text = wakes.dump(2);
  const auto replace_all = [&text](const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  };
  replace_all(h.root.string(), "<root>");
  // The clock line of the actions-taken note.
  for (std::size_t at = text.find("(User's current date/time is: "); at != std::string::npos;
       at = text.find("(User's current date/time is: ", at + 1)) {
    const std::size_t end = text.find(".)", at);
    if (end == std::string::npos) break;
    text.replace(at, end + 2 - at, "(User's current date/time is: <now>.)");
  }
  const std::filesystem::path golden =
      std::filesystem::path(VV_TEST_SOURCE_DIR) / "golden" / "five_round_turn_contexts.json";
  if (std::getenv("VV_UPDATE_GOLDEN") != nullptr) {
    std::filesystem::create_directories(golden.parent_path());
    std::ofstream(golden, std::ios::binary) << text << "\n";
  }
  std::ifstream in(golden, std::ios::binary);
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(text + "\n", expected.str());
}

// Waits a bounded time for the folder's watch to have reported every change
// it heard of; false when nothing follows the folder or it never settles.
bool folder_reported(const std::filesystem::path& root, std::chrono::milliseconds guard) {
  const auto deadline = std::chrono::steady_clock::now() + guard;
  while (!workspace_files::tree::watched_tree_stamp(root)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A turn that the peer server or the command line runs works in a folder no
// window watches, and follows the folder's changes itself: a file that a
// terminal command wrote is in the next wake's map at once, and tool rounds
// that change nothing walk neither the folder nor the one attached to the chat.
TEST(TurnLoopLiveRoutesIntegration, InAFolderNoWindowWatchesACommandsFileShowsAtOnceAndQuietRoundsDoNotWalk) {
  // The model's first byte may wait on the folder's report below: a minute
  // scaled to 6 s, where the report comes within a batch's quiet time.
  auto services = live_services();
  services.stream.tuning.time_divisor = 10;
  LoopHarness h(std::move(services));
  workspace_files::watcher::WindowWatcherServices watch;
  watch.services.timing.batch_quiet = std::chrono::milliseconds(20);
  h.turn.app.state->manage(std::make_shared<workspace_files::watcher::WindowWatcherServices>(std::move(watch)));
  h.turn.app.state->manage<host_chat_turn::loop::WorkspaceMapMint>(
      std::make_shared<host_chat_turn::loop::CodeIndexWorkspaceMapMint>());
  give_window_a_terminal(h);
  std::filesystem::create_directories(h.root / "src");
  for (int i = 0; i < 6; ++i) {
    write_file(h.root / "src" / ("module_" + std::to_string(i) + ".ts"), "export const v = " + std::to_string(i) + ";\n");
  }
  const auto attached = h.root.parent_path() / "attached";
  std::filesystem::create_directories(attached / "lib");
  write_file(attached / "lib" / "shared.ts", "export const shared = 1;\n");
  ASSERT_TRUE(h.lanes->bind_chat(loop_test::THREAD, h.root.string()));
  ASSERT_TRUE(h.lanes->attach_folder(loop_test::THREAD, attached.string(), false));
  const auto root = workspace_files::paths::canonical_workspace_path(h.root);
  ASSERT_TRUE(root) << root.error();
  ASSERT_FALSE(workspace_files::tree::is_tree_watched(*root));

  // At each wake: how many walks the mints before it made. From the third
  // wake on, the model answers only once the folder's watch has reported
  // the command's file, so the rounds after it start from a settled folder.
  auto& cache = code_index::map::map_tree_cache();
  std::mutex mutex;
  std::vector<std::uint64_t> walks_at_wake;
  bool settled = true;
  h.server.on(
      [&](const FakeModelServer::Request& request) {
        if (!request.streamed() || !request.has_tools()) return false;
        std::lock_guard lock(mutex);
        if (walks_at_wake.size() >= 2 && settled) {
          settled = workspace_files::tree::is_tree_watched(*root) && folder_reported(*root, std::chrono::seconds(3));
        }
        walks_at_wake.push_back(cache.walks());
        return false;  // only looks; the pushed replies answer
      },
      FakeModelServer::Reply::whole(500, "unused"));
  h.server.push(one_call("call_write", "terminal_run",
                         Json{{"command", "printf 'export const shell = 1;\\n' > src/$(printf from_%s shell).ts"}}));
  for (int round = 0; round < 4; ++round) {
    h.server.push(one_call("call_read_" + std::to_string(round), "workspace_read_files",
                           Json{{"paths", Json::array({"src/module_1.ts"})}}));
  }
  h.server.push(loop_test::speech_reply("Done."));
  ASSERT_TRUE(h.start("Write a file from the shell, then read"));
  auto seal = h.seal(std::chrono::seconds(30));
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "turn_complete") << seal->dump(2);
  EXPECT_TRUE(std::filesystem::exists(h.root / "src" / "from_shell.ts"));

  const auto wakes = h.wake_requests();
  ASSERT_EQ(wakes.size(), 6u);
  const std::string first = wakes[0].body["messages"].dump();
  const std::string second = wakes[1].body["messages"].dump();
  EXPECT_NE(first.find("/src (6 files)"), std::string::npos) << first;
  EXPECT_EQ(first.find("from_shell.ts"), std::string::npos) << first;
  EXPECT_NE(second.find("/src (7 files)"), std::string::npos) << second;
  EXPECT_NE(second.find("/src/from_shell.ts"), std::string::npos) << second;
  EXPECT_NE(second.find("shared.ts"), std::string::npos) << "the attached folder is mapped too";

  std::lock_guard lock(mutex);
  EXPECT_TRUE(settled) << "the folder's changes were never reported";
  ASSERT_EQ(walks_at_wake.size(), 6u);
  // The fourth wake's mint is the first after the report and may walk once;
  // the two after it keep that walk.
  EXPECT_EQ(walks_at_wake[5] - walks_at_wake[3], 0u);
}

}  // namespace
