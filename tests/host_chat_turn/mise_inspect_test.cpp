// The preparation answer's files read before the first wake: the widened
// path list, the read's completion, and a scripted turn in which the read is
// seated exactly as the same read asked for by the model would be.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "code_index/store/build.hpp"
#include "code_index/store/database.hpp"
#include "host_chat_turn/current_versions/tavrin_deposits.hpp"
#include "host_chat_turn/loop/code_index_map_mint.hpp"
#include "host_chat_turn/side_calls/mise_agent/inspect_mint.hpp"
#include "host_chat_turn/side_calls/side_call_trace.hpp"
#include "house_tools/dispatch/workspace_tool_runner.hpp"
#include "house_tools/routes/live_receipt_families.hpp"
#include "house_tools/routes/live_routes.hpp"
#include "loop_harness.hpp"
#include "support/temp_home.hpp"
#include "workspace_brain/file_locations.hpp"

namespace {

using host_chat_turn::side_calls::mise_agent::close_inspect_paths;
using host_chat_turn::side_calls::mise_agent::inspect_completion;
using loop_test::LoopHarness;
using platform::Json;
using support::FakeModelServer;

// Creates missing parent folders first, so a test can name a nested path in a fresh workspace.
// Binary mode keeps the bytes as given, and the temporary stream closes at the end of its
// statement, so the text is written out before the caller goes on.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Compares the arguments as raw text rather than as parsed JSON, so a change in spacing or path
// order fails here even where the meaning stays the same.
TEST(MiseInspectMint, TheReadIsOneCompactWorkspaceReadOfThePathsInOrder) {
  struct Case {
    std::vector<std::string> paths;
    std::string arguments;
  };
  const std::vector<Case> cases = {
      {{"a.ts", "b.ts", "c.ts"}, R"({"paths":["a.ts","b.ts","c.ts"]})"},
      {{"src/\"quoted\" name.ts", "docs/é.md"}, R"({"paths":["src/\"quoted\" name.ts","docs/é.md"]})"},
      // A stray byte in a name from the index never makes the read unwritable.
      {{std::string("bad\xff.ts")}, "{\"paths\":[\"bad\xEF\xBF\xBD.ts\"]}"},
  };
  for (const Case& c : cases) {
    const llm::ToolsCompletion completion = inspect_completion("vendor/model-x", c.paths, "");
    // An assertion that ends the test, because the next line indexes the first call and would read
    // past the end of an empty list.
    ASSERT_EQ(completion.tool_calls.size(), 1u);
    const llm::ToolCall& call = completion.tool_calls[0];
    EXPECT_EQ(call.id, "call_mise_inspect");
    EXPECT_EQ(call.type, "function");
    EXPECT_EQ(call.function.name, "workspace_read_files");
    EXPECT_EQ(call.function.arguments, c.arguments);
    EXPECT_EQ(call.thought_signature, std::nullopt);
    EXPECT_EQ(completion.model, "vendor/model-x");
    EXPECT_EQ(completion.finish_reason, "tool_calls");
    // The completion holds the call alone: no text, no reasoning and no tokens counted, since no
    // model produced it.
    EXPECT_TRUE(completion.content.empty());
    EXPECT_TRUE(completion.reasoning.empty());
    EXPECT_EQ(completion.reasoning_details, std::nullopt);
    EXPECT_EQ(completion.usage.total_tokens, 0u);
  }
}

// The paths are deliberately unsorted, and just src/b.ts exists on disk. Getting z, b, a back
// shows that without an index the list is neither sorted nor filtered by what the folder holds.
TEST(MiseInspectMint, PathsComeBackUnchangedWithoutAnIndexToWidenThem) {
  support::TempHome home{"mise-inspect"};
  const support::TempDir workspace{"mise-inspect-ws"};
  write_file(workspace.path() / "src" / "b.ts", "export const b = 1;\n");
  const std::vector<std::string> paths = {"src/z.ts", "src/b.ts", "src/a.ts"};
  struct Case {
    std::optional<std::string> root;
    std::vector<std::string> paths;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, paths, paths},
      {std::string(" \t\n"), paths, paths},
      {workspace.text(), paths, paths},  // not indexed yet
      {workspace.text(), {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(close_inspect_paths(c.root, c.paths), c.expected) << c.root.value_or("(none)");
  }
}

// cart.ts imports price.ts and nothing imports other.ts, so the expected pair proves both halves:
// the import is added after the file that was asked for, and an unrelated indexed file stays out.
TEST(MiseInspectMint, AnIndexedWorkspaceAddsTheFilesThePathsImport) {
  support::TempHome home{"mise-inspect"};
  const support::TempDir workspace{"mise-inspect-ws"};
  write_file(workspace.path() / "src" / "cart.ts", "import { price } from './price';\nexport const total = price;\n");
  write_file(workspace.path() / "src" / "price.ts", "export const price = 1;\n");
  write_file(workspace.path() / "src" / "other.ts", "export const other = 2;\n");
  // close_inspect_paths receives just the root and has to find the index by itself, so the test
  // builds it under the cache folder derived from that root, with the store's own file name. Built
  // anywhere else, the paths would come back unwidened.
  auto cache = workspace_brain::workspace_block_cache_dir_for_root(workspace.path());
  ASSERT_TRUE(cache);
  ASSERT_TRUE(code_index::store::build_workspace_index(
      workspace.path(), *cache / std::string(code_index::store::INDEX_FILE_NAME)));
  // The root as the turn carries it, with the blanks a request may add; the
  // paths come back in the workspace's prompt form.
  EXPECT_EQ(close_inspect_paths(" " + workspace.text() + " ", {"src/cart.ts"}),
            (std::vector<std::string>{"/src/cart.ts", "/src/price.ts"}));
}

// Routes and families are both set here, which keeps the LoopHarness constructor from filling in
// its refusing routes and stub families; reads in these turns therefore reach real files. The flag
// decides whether the workspace map is made ahead of the preparation call.
host_chat_turn::loop::LoopServices live_services(bool map_before_preparation) {
  host_chat_turn::loop::LoopServices services;
  services.routes = house_tools::routes::live_dispatch_routes(
      {.mint_side_call_trace = &host_chat_turn::side_calls::mint_structured_side_call_trace});
  services.families = std::make_shared<house_tools::routes::LiveReceiptFamilies>();
  services.workspace_map_before_preparation = map_before_preparation;
  return services;
}

// Needs a built harness, because it registers into that harness's application state, and is called
// before start in each test so that the turn finds both services there.
void install_program_services(LoopHarness& h) {
  h.turn.app.state->manage<host_chat_turn::current_versions::CurrentVersionsDeposits>(
      std::make_shared<host_chat_turn::current_versions::TavrinCurrentVersionsDeposits>());
  h.turn.app.state->manage<host_chat_turn::loop::WorkspaceMapMint>(
      std::make_shared<host_chat_turn::loop::CodeIndexWorkspaceMapMint>());
}

// Scripts the preparation answer as one streamed tool call. The files value is passed through
// unchanged, so a case can also send an empty array.
FakeModelServer::Reply mise_reply(const Json& files) {
  const Json arguments{{"files_to_load", files}, {"ui_work", "n/a"}, {"user_expects", "the greeting explained"}};
  return FakeModelServer::Reply::sse({loop_test::call_chunk(0, "mise_1", "agent_mise_en_place", arguments.dump()),
                                      loop_test::finish_chunk("tool_calls"), support::usage_event(7, 1)});
}

// The wording and length of the ask matter: this text, 124 characters with its dots, gets a
// preparation call, while the 27-character question used further down gets none under the same
// services. Shortening it could take the preparation out of the tests that rely on it.
const std::string LONG_ASK =
    "Explain what the greeting module says and where it is used in this project, please. " + std::string(40, '.');

// The messages of a request that belong to the round of `call_id`: the
// assistant message that carries the call and the tool results that answer it.
std::vector<Json> round_of(const Json& body, const std::string& call_id) {
  std::vector<Json> round;
  for (const Json& message : body["messages"]) {
    // Searches the dumped calls as text, so the round is found even when the message carries
    // several calls. Messages keep their request order, which puts the assistant message at index
    // 0 and the tool result at index 1.
    const bool carries = message.contains("tool_calls") && message["tool_calls"].dump().find(call_id) != std::string::npos;
    const bool answers = message.value("tool_call_id", "") == call_id;
    if (carries || answers) round.push_back(message);
  }
  return round;
}

TEST(MiseInspectTurn, TheNamedFilesAreSeatedBeforeTheFirstWakeAsTheModelsOwnReadWouldBe) {
  // The turn whose preparation names the file: the first wake already has it.
  LoopHarness prepared(live_services(true));
  install_program_services(prepared);
  write_file(prepared.root / "src" / "greeting.ts", "export const greeting = \"hello from the file\";\n");
  // The rule answers the request that forces the preparation tool, which leaves the pushed speech
  // for the first real wake.
  prepared.server.on(FakeModelServer::forced_tool("agent_mise_en_place"), mise_reply({"src/greeting.ts"}), 1);
  prepared.server.push(loop_test::speech_reply("It says hello."));
  ASSERT_TRUE(prepared.start(LONG_ASK));
  auto seal = prepared.seal(std::chrono::seconds(30));
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("assistantText", ""), "It says hello.");
  // wake_requests also counts the preparation call, since it is streamed with more than one
  // message. Index 0 is therefore the preparation and index 1 the first wake.
  const auto requests = prepared.wake_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].forced_tool(), std::optional<std::string>("agent_mise_en_place"));
  const std::vector<Json> seated = round_of(requests[1].body, "call_mise_inspect");
  ASSERT_EQ(seated.size(), 2u) << requests[1].body["messages"].dump();
  EXPECT_EQ(seated[0].value("role", ""), "assistant");
  // Named in the path-key form of the file bodies that hang in the wire.
  EXPECT_EQ(seated[0]["tool_calls"][0]["function"].value("arguments", ""), R"({"paths":["/src/greeting.ts"]})");
  EXPECT_NE(seated[1].dump().find("hello from the file"), std::string::npos) << seated[1].dump();

  // The live feed tells the window which files were read, before any wake.
  std::optional<Json> inspect_payload;
  for (const auto& event : prepared.events()) {
    if (event.name == turn_bus::FEED_EVENT && event.payload["delta"].value("kind", "") == "mise_inspect") {
      inspect_payload = event.payload;
    }
  }
  ASSERT_TRUE(inspect_payload);
  EXPECT_EQ((*inspect_payload)["wakeIndex"], 0);
  EXPECT_EQ((*inspect_payload)["delta"]["paths"], Json::array({"/src/greeting.ts"}));
  EXPECT_EQ((*inspect_payload)["delta"]["triageMode"], "mise");
  EXPECT_EQ((*inspect_payload)["delta"]["transportToolCalls"][0]["id"], "call_mise_inspect");

  // The same read asked for by the model on its first wake lands in its
  // next request as the same messages.
  LoopHarness asked(live_services(false));
  install_program_services(asked);
  write_file(asked.root / "src" / "greeting.ts", "export const greeting = \"hello from the file\";\n");
  // Uses the id and the slash-led path that the seated read carries, so the two rounds can be
  // compared for equality. With no preparation in this turn, the first wake takes this reply and
  // the second takes the speech.
  asked.server.push(loop_test::one_call("call_mise_inspect", "workspace_read_files",
                                        Json{{"paths", Json::array({"/src/greeting.ts"})}}));
  asked.server.push(loop_test::speech_reply("It says hello."));
  ASSERT_TRUE(asked.start("What does the greeting say?"));
  ASSERT_TRUE(asked.seal(std::chrono::seconds(30)));
  const auto own = asked.wake_requests();
  ASSERT_EQ(own.size(), 2u);
  const std::vector<Json> own_round = round_of(own[1].body, "call_mise_inspect");
  ASSERT_EQ(own_round.size(), 2u);
  // The tool results must match as whole messages, but for the assistant messages just the calls
  // are compared, so their other fields may differ.
  EXPECT_EQ(seated[1], own_round[1]);
  EXPECT_EQ(seated[0]["tool_calls"], own_round[0]["tool_calls"]);
}

// The workspace reads of the program, with a hook that runs as a read starts.
class HookedReads final : public house_tools::dispatch::WorkspaceToolRunner {
 public:
  HookedReads(std::shared_ptr<const house_tools::dispatch::WorkspaceToolRunner> inner, std::function<void()> on_read)
      : inner_(std::move(inner)), on_read_(std::move(on_read)) {}
  platform::Result<house_tools::dispatch::ToolResult> run_tool(
      std::string_view tool_name, const Json& arguments, const house_tools::dispatch::RunContext& context,
      const workspace_files::paths::ChatBinding& binding) const override {
    // Runs to completion before the real read begins, so a stop sent from the hook has returned by
    // the time the file is opened.
    on_read_();
    return inner_->run_tool(tool_name, arguments, context, binding);
  }

 private:
  std::shared_ptr<const house_tools::dispatch::WorkspaceToolRunner> inner_;
  std::function<void()> on_read_;
};

TEST(MiseInspectTurn, AStopWhileTheFilesAreReadEndsTheTurnWithNothingSeated) {
  host_chat_turn::loop::LoopServices services = live_services(true);
  // The hook has to exist before the harness, because the services are moved into the harness's
  // constructor. It captures this pointer by reference and so sees the address assigned later;
  // until then the null check makes it do nothing. Declared ahead of the harness, the pointer also
  // outlives it.
  LoopHarness* running = nullptr;
  // The old route is copied into the wrapper before the assignment replaces it, so the wrapper
  // forwards to the real reads and not to itself.
  services.routes->workspace = std::make_shared<HookedReads>(services.routes->workspace, [&running] {
    if (running != nullptr) (void)running->stop();
  });
  LoopHarness h(std::move(services));
  running = &h;
  install_program_services(h);
  write_file(h.root / "src" / "greeting.ts", "export const greeting = \"hello from the file\";\n");
  h.server.on(FakeModelServer::forced_tool("agent_mise_en_place"), mise_reply({"src/greeting.ts"}), 1);
  h.server.push(loop_test::speech_reply("Never asked."));
  ASSERT_TRUE(h.start(LONG_ASK));
  auto seal = h.seal(std::chrono::seconds(30));
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "cancelled");
  // Only the preparation call reached the model.
  EXPECT_EQ(h.wake_requests().size(), 1u);
  // Checked after the seal, when the turn has ended, so a count of zero does not merely mean that
  // the feed item had yet to arrive.
  const auto kinds = h.feed_kinds();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "mise_inspect"), 0);
}

// Each case takes away one condition for the read and leaves the other two in place, so a failure
// points at the condition named in the message.
TEST(MiseInspectTurn, NoReadWithoutNamedFilesOrAReadToolOnOffer) {
  struct Case {
    const char* name;
    bool map_before_preparation;
    bool reads_routed;
    Json files;
  };
  // Without the early map the call cannot know the workspace has files, so it
  // names none, whatever the model sends.
  const std::vector<Case> cases = {
      {"map after the preparation", false, true, Json::array({"src/greeting.ts"})},
      {"no files named", true, true, Json::array()},
      {"reads not offered", true, false, Json::array({"src/greeting.ts"})},
  };
  for (const Case& c : cases) {
    host_chat_turn::loop::LoopServices services = live_services(c.map_before_preparation);
    // Just the workspace route is cleared. The harness substitutes refusing routes when the whole
    // routes pointer is null, so this gap survives its constructor.
    if (!c.reads_routed) services.routes->workspace = nullptr;
    LoopHarness h(std::move(services));
    install_program_services(h);
    write_file(h.root / "src" / "greeting.ts", "export const greeting = \"hello from the file\";\n");
    h.server.on(FakeModelServer::forced_tool("agent_mise_en_place"), mise_reply(c.files), 1);
    h.server.push(loop_test::speech_reply("Done."));
    ASSERT_TRUE(h.start(LONG_ASK)) << c.name;
    ASSERT_TRUE(h.seal(std::chrono::seconds(30))) << c.name;
    const auto requests = h.wake_requests();
    // Two requests show that the preparation call did run and a normal wake followed, so the
    // missing read is not explained by a skipped preparation.
    ASSERT_EQ(requests.size(), 2u) << c.name;
    EXPECT_TRUE(round_of(requests[1].body, "call_mise_inspect").empty()) << c.name;
    const auto kinds = h.feed_kinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "mise_inspect"), 0) << c.name;
  }
}

}  // namespace
