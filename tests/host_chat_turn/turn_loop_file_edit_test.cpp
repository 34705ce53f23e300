// A chat turn that reads a file and edits it, end to end: the start command,
// the dispatcher's routes and receipt families as the program binds them,
// the recording window answering the edit approval, the file on disk, the
// mutation journal and what the model is sent on the following wake.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>

#include "host_chat_turn/current_versions/tavrin_deposits.hpp"
#include "host_chat_turn/loop/workspace_map.hpp"
#include "host_chat_turn/resync/code_index_tools.hpp"
#include "host_chat_turn/tool_round/round_calls.hpp"
#include "house_tools/inspect/hold.hpp"
#include "house_tools/routes/live_receipt_families.hpp"
#include "house_tools/routes/live_routes.hpp"
#include "house_tools/wire/normalize.hpp"
#include "llm/stream_reader.hpp"
#include "loop_harness.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/trim.hpp"
#include "support/paths_fixture.hpp"
#include "tavrin/current_versions/deposit.hpp"
#include "workspace_brain/journal/mutation_journal.hpp"

namespace {

using loop_test::LoopHarness;
using loop_test::one_call;
using platform::Json;
using support::FakeModelServer;

constexpr std::string_view ORIGINAL = "const a = 1;\r\nconst b = 2;\r\nconst c = 3;\r\n";
constexpr std::string_view EDITED = "const a = 1;\r\nconst b = 20;\r\nconst c = 3;\r\n";

const Json B_TO_20{
    {"path", "src/calc.txt"}, {"exact_text_to_replace", "const b = 2;"}, {"replacement_text", "const b = 20;"}};

Json no_side_trace(std::string_view, std::string_view, std::string_view, const std::vector<llm::ChatMessage>&,
                   std::string_view, const llm::LlmUsage&, std::string_view, const std::optional<std::string>&) {
  return Json::object();
}

// The tool message that answers `call_id` in a request body; empty when none.
std::string tool_message_for(const Json& body, std::string_view call_id) {
  for (const Json& message : body.value("messages", Json::array())) {
    if (message.value("role", "") == "tool" && message.value("tool_call_id", "") == call_id) {
      return message["content"].is_string() ? message["content"].get<std::string>() : message["content"].dump();
    }
  }
  return "";
}

// Keeps the edited paths each wake's workspace map was minted with.
class RecordingMapMint final : public host_chat_turn::loop::WorkspaceMapMint {
 public:
  platform::Result<host_chat_turn::loop::WorkspaceMapMintResult> mint_workspace_map_result(
      const std::filesystem::path&, std::string_view, std::string_view,
      const host_chat_turn::loop::WorkspaceMapMintOpts& opts) const override {
    std::lock_guard lock(mutex_);
    if (!opts.attached_folder) edited_.push_back(opts.edited_paths);
    return host_chat_turn::loop::WorkspaceMapMintResult{};
  }
  std::vector<std::vector<std::string>> edited() const {
    std::lock_guard lock(mutex_);
    return edited_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::vector<std::string>> edited_;
};

// The routes and receipt families as the program binds them, and the
// window ready.
void bind_program_routes(LoopHarness& h) {
  house_tools::mutations::MutationServices mutations;
  mutations.lanes = h.lanes->supervisor();
  mutations.brain = std::make_shared<paths_test::FixedBrainFolders>(h.turn.home.root() / "brain-data");
  // No interpreter or toolchain is looked up: the checks are their own tests.
  mutations.check_search_path = "";
  mutations.probe_search_path = "";
  h.turn.app.state->manage(std::make_shared<house_tools::dispatch::DispatchRoutes>(
      house_tools::routes::live_dispatch_routes({.mint_side_call_trace = &no_side_trace, .mutations = mutations})));
  h.turn.app.state->manage<house_tools::receipts::ReceiptFamilies>(
      std::make_shared<house_tools::routes::LiveReceiptFamilies>());
  h.turn.app.state->manage<host_chat_turn::current_versions::CurrentVersionsDeposits>(
      std::make_shared<host_chat_turn::current_versions::TavrinCurrentVersionsDeposits>());
  ASSERT_TRUE(h.turn.invoke("main", "virelo_host_turn_ready",
                            Json{{"request", {{"ready", true}, {"workspaceRoot", h.root.string()}}}}));
}

// Answers the window's first `count` edit approval requests as the window
// does; the last request answered, or null when too few came.
std::future<Json> answer_approvals(LoopHarness& h, bool approve, std::size_t count = 1) {
  return std::async(std::launch::async, [&h, approve, count]() -> Json {
    std::set<std::string> answered;
    Json last;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (answered.size() < count && std::chrono::steady_clock::now() < deadline) {
      for (const auto& event : h.events()) {
        if (event.name != turn_bus::REQUEST_EVENT ||
            event.payload.value("action", "") != "host_turn_file_edit_approval" ||
            !answered.insert(event.payload.value("requestId", "")).second) {
          continue;
        }
        const Json reply{{"requestId", event.payload["requestId"]},
                         {"payload", {{"ok", true}, {"approved", approve}}}};
        if (!h.turn.invoke("main", "virelo_host_turn_reply", Json{{"request", reply}})) return Json();
        last = event.payload;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return answered.size() == count ? last : Json();
  });
}

// The tool event of the call `id` as the window's card got it; null when none.
Json card_of(LoopHarness& h, std::string_view id) {
  for (const Json& delta : h.feed_deltas()) {
    if (delta.value("kind", "") != "tool_results") continue;
    for (const Json& event : delta["events"]) {
      if (event.value("id", "") == id) return event;
    }
  }
  return Json();
}

// A turn whose model reads src/calc.txt, edits one line of it and then
// answers; the window answers the approval request.
class FileEditTurn : public ::testing::Test {
 protected:
  void SetUp() override {
    file = h.root / "src" / "calc.txt";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << ORIGINAL;
    bind_program_routes(h);
  }

  // The model reads the file, sends `edit` and then answers.
  void script(const Json& edit) {
    h.server.push(one_call("call_read", "workspace_read_files", Json{{"paths", {"src/calc.txt"}}}));
    h.server.push(one_call("call_edit", "files_make_edits", Json{{"edits", {edit}}}));
    h.server.push(loop_test::speech_reply("Changed b."));
  }

  std::future<Json> answer_approval(bool approve, std::size_t count = 1) {
    return answer_approvals(h, approve, count);
  }

  // The edit call's tool event as the window's card got it.
  Json edit_event() {
    for (const Json& delta : h.feed_deltas()) {
      if (delta.value("kind", "") != "tool_results") continue;
      for (const Json& event : delta["events"]) {
        if (event.value("name", "") == "files_make_edits") return event;
      }
    }
    return Json();
  }

  std::string disk() { return platform::fs::read_file(file).value_or("<missing>"); }

  LoopHarness h{host_chat_turn::loop::LoopServices{}, false, true};
  std::filesystem::path file;
};

TEST_F(FileEditTurn, ApprovedEditIsWrittenJournalledAndReceiptedIntoTheNextWake) {
  script(B_TO_20);
  auto approval = answer_approval(true);
  ASSERT_TRUE(h.start("Make b twenty"));
  const auto seal = h.seal(std::chrono::seconds(20));
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("assistantText", ""), "Changed b.");

  const Json asked = approval.get();
  ASSERT_TRUE(asked.is_object()) << "no approval request reached the window";
  EXPECT_EQ(asked["body"]["paths"], Json::array({"src/calc.txt"})) << asked.dump();

  // The line changed and the file kept its CRLF endings.
  EXPECT_EQ(disk(), EDITED);

  // The window journals the change it saw on the edit card, as it does for
  // every agent edit; the journal then gives it back as the file's latest.
  const Json event = edit_event();
  ASSERT_EQ(event.value("status", ""), "done") << event.dump(1);
  const Json& change = event["observation"]["completed_changes"][0];
  EXPECT_EQ(change.value("path", ""), "/src/calc.txt");
  auto database = workspace_brain::workspace_brain_sqlite_path_for_thread_root(h.root.string());
  ASSERT_TRUE(database);
  const Json mutation{{"id", "mutation-1"},
                      {"threadId", loop_test::THREAD},
                      {"turnId", "turn_loop_1"},
                      {"toolCallId", event.value("id", "")},
                      {"toolName", event.value("name", "")},
                      {"files",
                       {{{"path", change["path"]},
                         {"operation", change["kind"]},
                         {"beforeContent", ORIGINAL},
                         {"afterContent", disk()}}}}};
  ASSERT_TRUE(workspace_brain::journal::record_mutation(*database, mutation));
  auto latest = workspace_brain::journal::latest_mutation(*database, std::string("src/calc.txt"));
  ASSERT_TRUE(latest) << latest.error();
  ASSERT_TRUE(latest->is_object()) << latest->dump();
  EXPECT_EQ((*latest)["id"], "mutation-1");
  EXPECT_NE(latest->dump().find("const b = 20;"), std::string::npos) << latest->dump(1);

  // Three wakes; the third carries the edit's receipt, not its raw result.
  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::string receipt = tool_message_for(requests[2].body, "call_edit");
  EXPECT_NE(receipt.find("src/calc.txt"), std::string::npos) << requests[2].body["messages"].dump(1);
  EXPECT_NE(receipt.find("const b = 20;"), std::string::npos) << receipt;
  EXPECT_EQ((*seal)["turnReceipt"]["mutationReceipts"], Json::array({{{"kind", "edit"}, {"path", "/src/calc.txt"}}}));
  EXPECT_EQ(receipt.find("\"completedChanges\""), std::string::npos) << receipt;
}

TEST_F(FileEditTurn, DeclinedEditLeavesTheFileAndTellsTheModel) {
  script(B_TO_20);
  auto approval = answer_approval(false);
  ASSERT_TRUE(h.start("Make b twenty"));
  ASSERT_TRUE(h.seal(std::chrono::seconds(20)));
  ASSERT_TRUE(approval.get().is_object()) << "no approval request reached the window";

  EXPECT_EQ(disk(), ORIGINAL);
  const Json event = edit_event();
  EXPECT_EQ(event.value("status", ""), "error") << event.dump(1);
  EXPECT_NE(event.dump().find("User declined this file edit."), std::string::npos) << event.dump(1);

  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::string receipt = tool_message_for(requests[2].body, "call_edit");
  EXPECT_NE(receipt.find("User declined this file edit."), std::string::npos) << requests[2].body["messages"].dump(1);
}

TEST_F(FileEditTurn, AnEditWithoutAPathGoesToTheFileTheTurnRead) {
  Json edit = B_TO_20;
  edit.erase("path");
  script(edit);
  auto approval = answer_approval(true);
  ASSERT_TRUE(h.start("Make b twenty"));
  ASSERT_TRUE(h.seal(std::chrono::seconds(20)));
  ASSERT_TRUE(approval.get().is_object()) << "no approval request reached the window";
  EXPECT_EQ(disk(), EDITED) << edit_event().dump(1);
}

TEST_F(FileEditTurn, AFileEditedInTwoRoundsCountsOnceAmongTheTurnsEditedPaths) {
  auto maps = std::make_shared<RecordingMapMint>();
  h.turn.app.state->manage<host_chat_turn::loop::WorkspaceMapMint>(maps);
  h.server.push(one_call("call_read", "workspace_read_files", Json{{"paths", {"src/calc.txt"}}}));
  h.server.push(one_call("call_edit", "files_make_edits", Json{{"edits", {B_TO_20}}}));
  h.server.push(one_call("call_edit_2", "files_make_edits",
                         Json{{"edits",
                               {{{"path", "src/calc.txt"},
                                 {"exact_text_to_replace", "const c = 3;"},
                                 {"replacement_text", "const c = 30;"}}}}}));
  h.server.push(loop_test::speech_reply("Changed b and c."));
  auto approval = answer_approval(true, 2);
  ASSERT_TRUE(h.start("Make b twenty and c thirty"));
  ASSERT_TRUE(h.seal(std::chrono::seconds(20)));
  ASSERT_TRUE(approval.get().is_object()) << "the window was not asked twice";
  EXPECT_EQ(disk(), "const a = 1;\r\nconst b = 20;\r\nconst c = 30;\r\n");

  // Wakes 1 and 2 before any edit, then one path after each edit.
  const std::vector<std::string> calc{"/src/calc.txt"};
  EXPECT_THAT(maps->edited(), testing::ElementsAre(testing::IsEmpty(), testing::IsEmpty(), calc, calc));
}

}  // namespace

namespace {

// An orchestrated turn hands its CURRENT VERSIONS deposit on: a wake that
// changed a file ages the other entries, and at the end the deposit keeps
// only the files the turn edited.
TEST_F(FileEditTurn, AnOrchestratedTurnHandsOnADepositOfTheFilesItEdited) {
  Json deposit = tavrin::current_versions::empty_deposit();
  tavrin::current_versions::merge_blocks_into_deposit(
      deposit, {Json{{"path", "docs/notes.md"}, {"completeFile", true}, {"content", "notes"}},
                Json{{"path", "src/calc.txt"}, {"completeFile", true}, {"content", std::string(ORIGINAL)}}});
  ASSERT_TRUE(h.lanes->set_current_versions_deposit(loop_test::THREAD, deposit));
  // The turn first re-reads the deposit's files as they are on disk.
  h.turn.app.state->manage<host_chat_turn::resync::WorkspaceToolRunner>(
      std::make_shared<host_chat_turn::resync::CodeIndexResyncTools>());
  std::filesystem::create_directories(h.root / "docs");
  std::ofstream(h.root / "docs" / "notes.md", std::ios::binary) << "notes\n";
  script(B_TO_20);
  // A request's mode shapes the turn but still leaves the edit to the user.
  auto approval = answer_approval(true);
  ASSERT_TRUE(h.start("Make b twenty", Json{{"mode", "tavrin"}}));
  const auto seal = h.seal(std::chrono::seconds(20));
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "turn_complete") << seal->dump(1);
  ASSERT_TRUE(h.wait_window_unbound());
  ASSERT_TRUE(approval.get().is_object()) << "no approval request reached the window";
  EXPECT_EQ(disk(), EDITED);

  const auto handed_on = h.lanes->current_versions_deposit(loop_test::THREAD);
  ASSERT_TRUE(handed_on);
  EXPECT_EQ(tavrin::current_versions::deposit_paths(*handed_on), std::vector<std::string>{"/src/calc.txt"})
      << handed_on->dump(1);
}

// Whoever sends the start request, its JSON does not hand approval off:
// a "tavrin" mode (and any "viaTavrin" it adds) still asks the window, and a
// declined edit leaves the file as it was.
TEST_F(FileEditTurn, ATavrinModeRequestStillAsksTheWindowBeforeEditing) {
  script(B_TO_20);
  auto approval = answer_approval(false);
  ASSERT_TRUE(h.start("Make b twenty", Json{{"mode", " Tavrin "}, {"viaTavrin", true}}));
  ASSERT_TRUE(h.seal(std::chrono::seconds(20)));
  const Json asked = approval.get();
  ASSERT_TRUE(asked.is_object()) << "the edit was applied without asking the window";
  EXPECT_EQ(asked["body"]["paths"], Json::array({"src/calc.txt"}));
  EXPECT_EQ(disk(), ORIGINAL);
  EXPECT_NE(edit_event().dump().find("User declined this file edit."), std::string::npos) << edit_event().dump(1);
}

// The orchestrator's own road, by its typed flag, runs the edit without a
// request to the window.
TEST_F(FileEditTurn, TheOrchestratorsTypedRoadHandsApprovalOff) {
  script(B_TO_20);
  const Json body{{"threadId", loop_test::THREAD}, {"text", "Make b twenty"}, {"mode", "tavrin"},
                  {"workspaceRoot", h.root.string()}, {"turnId", "turn_loop_1"}, {"llm", h.llm()}};
  auto record = turn_bus::records::HostChatTurnStartRequest::json_reader().read_value(body);
  ASSERT_TRUE(record) << record.error();
  auto minted = host_chat_turn::turn_request::mint_host_chat_turn_request(h.turn.handle(), "main", *record);
  ASSERT_TRUE(minted) << minted.error();
  host_chat_turn::loop::TurnEntryExtras extras;
  extras.via_tavrin = true;
  auto ran = std::async(std::launch::async, [&] {
    return host_chat_turn::loop::run_host_chat_turn(h.turn.handle(), minted->first, h.services, extras);
  });
  ASSERT_EQ(ran.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the turn waited for approval";
  auto result = ran.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(disk(), EDITED);
  for (const auto& event : h.events()) {
    EXPECT_NE(event.payload.value("action", ""), "host_turn_file_edit_approval");
  }
}

// A create whose arguments the model's output limit cut off, again and
// again, alone and beside a call that runs: the model is told how to go on
// in every request after the first cut, with the guidance whole and first,
// each cut call's card closes as failed, and no half file is written.
TEST_F(FileEditTurn, ACreateCutByTheOutputLimitIsExplainedEveryTimeAndItsCardFails) {
  std::string body;
  for (int line = 0; line < 200; ++line) body += "<p>paragraph " + std::to_string(line) + " of the page</p>\n";
  const std::string cut_arguments =
      Json{{"path", "site/index.html"}, {"content", body}}.dump().substr(0, body.size() / 2);
  auto cut = [&](const std::string& id, std::int64_t index = 0) {
    return loop_test::call_chunk(index, id, "files_create_new", cut_arguments);
  };
  const Json small{{"path", "site/small.txt"}, {"content", "ok\n"}};
  using Reply = FakeModelServer::Reply;
  const std::vector<std::string> cut_ids{"cut_1", "cut_2", "cut_3", "cut_4", "cut_5", "cut_6"};
  h.server.push(Reply::sse({cut("cut_1"), loop_test::finish_chunk("length")}));
  h.server.push(Reply::sse({loop_test::call_chunk(0, "whole_2", "files_create_new", small.dump()), cut("cut_2", 1),
                            loop_test::finish_chunk("length")}));
  for (std::size_t i = 2; i < cut_ids.size(); ++i) {
    h.server.push(Reply::sse({cut(cut_ids[i]), loop_test::finish_chunk("length")}));
  }
  ASSERT_TRUE(h.start("Write the page"));
  const auto seal = h.seal(std::chrono::seconds(20));
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "failed") << seal->dump(1);

  const std::string guidance(house_tools::wire::TRUNCATED_ARGUMENTS_TIP);
  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), cut_ids.size());
  for (std::size_t i = 1; i < requests.size(); ++i) {
    const std::string escaped = Json(guidance).dump();
    EXPECT_NE(requests[i].body["messages"].dump().find(escaped.substr(1, escaped.size() - 2)), std::string::npos)
        << "request " << i + 1 << " lacks the guidance whole: " << requests[i].body["messages"].dump(1);
  }
  // Beside a call that ran, the cut call's own result leads with the guidance.
  const std::string beside = tool_message_for(requests[2].body, "cut_2");
  const auto at = beside.find(guidance);
  EXPECT_NE(at, std::string::npos) << beside;
  EXPECT_LT(at, beside.find("JSON parse error")) << beside;
  EXPECT_EQ(beside.find("execute returned no tippable typed result."), std::string::npos) << beside;

  // Every cut call's card closed as failed; none was left to close as done.
  std::map<std::string, std::string> card;
  std::set<std::string> abandoned;
  for (const Json& delta : h.feed_deltas()) {
    if (delta.value("kind", "") == "tool_results") {
      for (const Json& event : delta["events"]) card[event.value("id", "")] = event.value("status", "");
    } else if (delta.value("kind", "") == "abandon_running_paints") {
      for (const Json& id : delta["ids"]) abandoned.insert(id.get<std::string>());
    }
  }
  for (const auto& id : cut_ids) {
    EXPECT_EQ(card[id], "error") << id;
    EXPECT_FALSE(abandoned.contains(id)) << id;
  }
  EXPECT_EQ(card["whole_2"], "done");
  EXPECT_FALSE(std::filesystem::exists(h.root / "site" / "index.html"));
  EXPECT_EQ(platform::fs::read_file(h.root / "site" / "small.txt").value_or("<missing>"), "ok\n");
}

// A create whose content passes the stream's budget for one call's
// arguments: the reader cuts it at 4 MiB and the call is refused. The
// refusal quotes only a head of what arrived, so neither its card in the
// window nor the model's next request carries the megabytes again, and the
// model is told that the budget cut the call.
TEST(CutCallTurn, ACallPastTheArgumentsBudgetIsRefusedWithAShortNote) {
  // The request after the cut carries the model's call back, megabytes that
  // a sanitizer build sends slowly: the stream's waits are a quarter of the
  // program's here, not the hundredth the harness takes.
  host_chat_turn::loop::LoopServices services;
  services.stream.tuning.time_divisor = 4;
  LoopHarness h{std::move(services), false, true};
  bind_program_routes(h);
  const std::string content(llm::TOOL_ARGUMENTS_BUDGET_BYTES + 512 * 1024, 'x');
  const std::string arguments = Json{{"path", "site/big.html"}, {"content", content}}.dump();
  const Json small{{"path", "site/small.txt"}, {"content", "ok\n"}};
  std::vector<Json> chunks{loop_test::call_chunk(0, "whole", "files_create_new", small.dump())};
  constexpr std::size_t PIECE = 256 * 1024;
  for (std::size_t at = 0; at < arguments.size(); at += PIECE) {
    chunks.push_back(loop_test::call_chunk(1, at == 0 ? std::optional<std::string>("big") : std::nullopt,
                                           at == 0 ? std::optional<std::string>("files_create_new") : std::nullopt,
                                           arguments.substr(at, PIECE)));
  }
  chunks.push_back(loop_test::finish_chunk("tool_calls"));
  h.server.push(FakeModelServer::Reply::sse(chunks));
  h.server.push(loop_test::speech_reply("I will split it."));
  ASSERT_TRUE(h.start("Write the page"));
  const auto seal = h.seal(std::chrono::seconds(60));
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "turn_complete");

  // The window: every event but the streamed pieces of the arguments
  // themselves stays small, the cut call's card included; the wake's return
  // carries the model's calls, the cut one as a head of its arguments and
  // the cut note, not the megabytes again.
  constexpr std::size_t EVENT_BOUND = 16 * 1024;
  const std::size_t received = llm::TOOL_ARGUMENTS_BUDGET_BYTES + llm::TOOL_ARGUMENTS_CUT_NOTE.size();
  Json card;
  std::string returned_arguments;
  for (const auto& event : h.events()) {
    const Json& delta = event.payload.value("delta", Json::object());
    if (delta.value("kind", "") == "tool_call_delta") continue;
    if (delta.value("kind", "") == "tool_results") {
      for (const Json& result : delta["events"]) {
        if (result.value("id", "") == "big") card = result;
      }
    }
    if (delta.value("kind", "") == "wake_return") {
      for (const Json& call : delta.value("transportToolCalls", Json::array())) {
        if (call.value("id", "") == "big") returned_arguments = call["function"].value("arguments", "");
      }
    }
    const std::size_t size = event.payload.dump().size();
    const std::size_t bound = delta.value("kind", "") == "wake_return" ? 3 * EVENT_BOUND : EVENT_BOUND;
    EXPECT_LT(size, bound) << event.name << " " << delta.value("kind", event.payload.value("action", ""))
                                 << " of " << size << " bytes";
  }
  EXPECT_TRUE(returned_arguments.starts_with(arguments.substr(0, 1024)));
  EXPECT_TRUE(returned_arguments.ends_with(llm::TOOL_ARGUMENTS_CUT_NOTE));
  ASSERT_TRUE(card.is_object());
  EXPECT_EQ(card.value("status", ""), "error");

  // The model: its result for the cut call says it was not run, that the
  // budget cut it, and quotes at most a short head of what arrived.
  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string note = tool_message_for(requests[1].body, "big");
  EXPECT_NE(note.find(house_tools::wire::TRUNCATED_ARGUMENTS_TIP), std::string::npos) << note.substr(0, 2000);
  const std::string budget(platform::text::trim(llm::TOOL_ARGUMENTS_CUT_NOTE));
  EXPECT_NE(note.find(budget), std::string::npos) << note.substr(0, 2000);
  EXPECT_NE(note.find("(arguments_chars=" + std::to_string(received) + ")"), std::string::npos) << note.substr(0, 2000);
  EXPECT_LT(note.size(), 2048u);
  EXPECT_FALSE(std::filesystem::exists(h.root / "site" / "big.html"));
  EXPECT_EQ(platform::fs::read_file(h.root / "site" / "small.txt").value_or("<missing>"), "ok\n");
}

// A model whose answer runs past its budget: the window is streamed the
// answer up to the cut, and the wake's return then gives only a head of it
// with the cut's note, so the turn's events hold the text about twice (the
// stream and the turn's seal), not three times.
TEST(CutTextTurn, AnAnswerCutAtItsBudgetReachesTheWindowOnceOnItsWay) {
  LoopHarness h;
  std::vector<Json> chunks;
  constexpr std::size_t PIECE = 256 * 1024;
  for (std::size_t sent = 0; sent < llm::ANSWER_BUDGET_BYTES + 4 * PIECE; sent += PIECE) {
    chunks.push_back(loop_test::text_chunk(std::string(PIECE, sent % (2 * PIECE) == 0 ? 'a' : 'b')));
  }
  chunks.push_back(loop_test::finish_chunk("stop"));
  h.server.push(FakeModelServer::Reply::sse(chunks));
  ASSERT_TRUE(h.start("Say it all"));
  ASSERT_TRUE(h.seal(std::chrono::seconds(60)));
  std::size_t total = 0;
  std::string returned;
  for (const auto& event : h.events()) {
    total += event.payload.dump().size();
    const Json& delta = event.payload.value("delta", Json::object());
    if (delta.value("kind", "") == "wake_return") returned = delta.value("assistantContent", "");
  }
  EXPECT_TRUE(returned.starts_with(std::string(1024, 'a'))) << returned.substr(0, 80);
  EXPECT_TRUE(returned.ends_with(llm::ANSWER_CUT_NOTE));
  EXPECT_LT(returned.size(), 64u * 1024);
  EXPECT_LT(total, 2 * llm::ANSWER_BUDGET_BYTES + 1024 * 1024);
}

}  // namespace

namespace {

// A file call that changes nothing is answered with why, first, whatever
// the kind of call and however it failed: a success heading over the file
// would have the model carry on as if the change had landed. A file the
// call was after follows, as it stands, for the next attempt.
TEST(FailedFileCallTurn, TheModelIsToldOfTheFailureFirstForEveryKindOfFileCall) {
  paths_test::TempDir outside;
  const std::string read_only = outside.folder("reference").string();
  outside.file("reference/calc.txt", std::string(ORIGINAL));
  struct Case {
    std::string name;
    std::string tool;
    Json arguments;
    bool asks_approval;
    std::string opening;  // the receipt's first words; the card's error when empty
    std::string card;
  };
  const std::vector<Case> cases{
      {"an edit whose text is not in the file", "files_make_edits",
       Json{{"edits", {{{"path", "src/calc.txt"}, {"exact_text_to_replace", "const z = 9;"}, {"replacement_text", "x"}}}}},
       true, "exact_text_to_replace was not found in ", "Apply failed"},
      {"an edit of a file in a read-only folder", "files_make_edits",
       Json{{"edits",
             {{{"path", read_only + "/calc.txt"},
               {"exact_text_to_replace", "const b = 2;"},
               {"replacement_text", "const b = 20;"}}}}},
       false, "Path is read-only in this chat.", "Apply failed"},
      {"a new file in a read-only folder", "files_create_new",
       Json{{"path", read_only + "/new.txt"}, {"content", "fresh\n"}}, false, "Path is read-only in this chat.",
       "Create failed"},
      {"an overwrite of a file in a read-only folder", "files_create_new",
       Json{{"path", read_only + "/calc.txt"}, {"content", "fresh\n"}}, false, "Path is read-only in this chat.",
       "Create failed"},
      {"a new file whose folder is a file", "files_create_new",
       Json{{"path", "src/calc.txt/inner.txt"}, {"content", "fresh\n"}}, false, "", "Create failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopHarness h{host_chat_turn::loop::LoopServices{}, false, true};
    const auto file = h.root / "src" / "calc.txt";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << ORIGINAL;
    ASSERT_TRUE(h.lanes->bind_chat(loop_test::THREAD, h.root.string()));
    ASSERT_TRUE(h.lanes->attach_folder(loop_test::THREAD, read_only, false));
    bind_program_routes(h);
    h.server.push(one_call("call_read", "workspace_read_files", Json{{"paths", {"src/calc.txt"}}}));
    h.server.push(one_call("call_file", c.tool, c.arguments));
    h.server.push(loop_test::speech_reply("Done."));
    std::optional<std::future<Json>> approval;
    if (c.asks_approval) approval = answer_approvals(h, true);
    ASSERT_TRUE(h.start("Change the file"));
    ASSERT_TRUE(h.seal(std::chrono::seconds(20)));
    if (approval) ASSERT_TRUE(approval->get().is_object()) << "no approval request reached the window";

    const Json card = card_of(h, "call_file");
    EXPECT_EQ(card.value("status", ""), "error") << card.dump(1);
    EXPECT_EQ(card.value("label", ""), c.card) << card.dump(1);
    const auto requests = h.wake_requests();
    ASSERT_EQ(requests.size(), 3u);
    const std::string receipt = tool_message_for(requests[2].body, "call_file");
    const std::string opening = c.opening.empty() ? card.value("error", "?") : c.opening;
    EXPECT_TRUE(receipt.starts_with(opening)) << receipt;
    EXPECT_EQ(receipt.find("Successfully"), std::string::npos) << receipt;
    EXPECT_EQ(platform::fs::read_file(file).value_or("<missing>"), ORIGINAL);
    EXPECT_EQ(platform::fs::read_file(read_only + "/calc.txt").value_or("<missing>"), ORIGINAL);
    EXPECT_FALSE(std::filesystem::exists(read_only + "/new.txt"));
  }
}

}  // namespace

namespace {

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// An edit sent before the turn read any file is not offered yet: the model
// is told once, plainly, to read the file first, the card says so, and once
// the model has read the file its edit lands.
TEST_F(FileEditTurn, AnEditBeforeTheFileIsReadIsToldToReadItFirstAndThenLands) {
  h.server.push(FakeModelServer::Reply::sse({loop_test::text_chunk("Changing b now."),
                                             loop_test::call_chunk(0, "call_early", "files_make_edits",
                                                                   Json{{"edits", {B_TO_20}}}.dump()),
                                             loop_test::finish_chunk("tool_calls")}));
  script(B_TO_20);
  auto approval = answer_approval(true);
  ASSERT_TRUE(h.start("Make b twenty"));
  const auto seal = h.seal(std::chrono::seconds(20));
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "turn_complete") << seal->dump(1);
  EXPECT_EQ(seal->value("assistantText", ""), "Changed b.");
  ASSERT_TRUE(approval.get().is_object()) << "no approval request reached the window";
  EXPECT_EQ(disk(), EDITED);

  const Json card = card_of(h, "call_early");
  EXPECT_EQ(card.value("status", ""), "error") << card.dump(1);
  EXPECT_EQ(card.value("label", ""), "Apply failed") << card.dump(1);
  EXPECT_TRUE(card.value("error", "").starts_with(host_chat_turn::tool_round::READ_BEFORE_EDIT_TIP)) << card.dump(1);

  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].body["tools"].dump().find("\"files_make_edits\""), std::string::npos)
      << "the edit tool was offered before any file was read";
  const std::string tip = Json(host_chat_turn::tool_round::READ_BEFORE_EDIT_TIP).dump();
  const std::string unquoted = tip.substr(1, tip.size() - 2);
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(occurrences(requests[i].body["messages"].dump(), unquoted), 1u)
        << "request " << i + 1 << ": " << requests[i].body["messages"].dump(1);
  }
}

}  // namespace
