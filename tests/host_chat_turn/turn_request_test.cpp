/*
 * Checks the path from a start command to a turn that runs: the request is read, minted into a
 * trimmed and completed turn, tied to a chat and its folder, and handed to a runner. The fixture
 * has real chat lanes but no runner, so a test that wants a turn to start adds the recording one.
 * Where a request comes from decides a lot: a window may bind any folder and sets the list of MCP
 * servers, while an outside request can only pick from what is known already. The later tests
 * cover stopping a turn, a chat that is busy, and cancelling a single tool call.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include <thread>

#include "chat_lanes/chat_lane_host.hpp"
#include "chat_lanes/registry/chat_folders.hpp"
#include "host_chat_turn/tool_cancel/tool_cancel_registry.hpp"
#include "host_chat_turn/turn_request/turn_request.hpp"
#include "host_chat_turn/turn_request/turn_seams.hpp"
#include "mcp/configured_servers.hpp"
#include "turn_bus/bus_texts.hpp"
#include "turn_fixture.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/thread_reader.hpp"
#include "workspace_brain/turn_owner.hpp"
#include "workspace_brain/turn_upsert.hpp"

namespace {

using host_chat_turn::turn_request::ChatTurnRunner;
using host_chat_turn::turn_request::HostChatTurnRequest;
using host_chat_turn::turn_request::MakerReports;
using host_chat_turn::turn_request::mint_host_chat_turn_request;
using host_chat_turn::turn_request::TurnOrigin;
using platform::Json;
using turn_bus::records::HostChatTurnStartRequest;

constexpr std::string_view WINDOW = "workspace-1";

// Keeps each reported key and token in the order of the calls, so a test can check that a report
// was made and also that none was. The lock lets reports come from different threads.
class RecordingReports : public MakerReports {
 public:
  void report_usage(std::string api_key) override {
    std::lock_guard lock(mutex);
    usage.push_back(std::move(api_key));
  }
  void report_referral(std::string id_token) override {
    std::lock_guard lock(mutex);
    referrals.push_back(std::move(id_token));
  }
  std::mutex mutex;
  std::vector<std::string> usage;
  std::vector<std::string> referrals;
};

// Takes the place of the turn loop. Claiming and running are two steps: the claim keeps the
// request, and run hands it to the test through the promise.
class RecordingRunner : public ChatTurnRunner {
 public:
  class Claimed : public host_chat_turn::turn_request::ClaimedChatTurn {
   public:
    Claimed(RecordingRunner& runner, HostChatTurnRequest request) : runner_(runner), request_(std::move(request)) {}
    // A promise can be fulfilled only once, so one runner serves for a single run; a second would
    // throw. The request is moved out, and the claim is empty after it.
    void run() override { runner_.ran.set_value(std::move(request_)); }

   private:
    // Only a reference, so the runner has to outlive its claims. The tests hold it in a shared
    // pointer and also give it to the app's state.
    RecordingRunner& runner_;
    HostChatTurnRequest request_;
  };
  // Accepts every request, so when a start is refused in these tests, the refusal comes from a
  // check made elsewhere.
  platform::Result<std::unique_ptr<host_chat_turn::turn_request::ClaimedChatTurn>> claim_host_chat_turn(
      const app_shell::AppHandle&, HostChatTurnRequest request) override {
    return std::make_unique<Claimed>(*this, std::move(request));
  }
  std::promise<HostChatTurnRequest> ran;
};

// Answers with the same folder whichever window is asked about, which stands for a desktop that
// has just that folder open.
class FixedRoots : public workspace_files::paths::WindowRootLookup {
 public:
  explicit FixedRoots(std::filesystem::path root) : root_(std::move(root)) {}
  std::optional<std::filesystem::path> workspace_root(std::string_view) const override { return root_; }

 private:
  std::filesystem::path root_;
};

class TurnRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lanes = chat_lanes::ChatLaneHost::create();
    app.app.state->manage(lanes);
    // The explicit type files the double under its interface. Without it the state would know it
    // as RecordingReports, and code that looks for MakerReports would not find it.
    app.app.state->manage<MakerReports>(reports);
    app.open_window(std::string(WINDOW));
  }

  // Sends the body through the same reader as the command does and then mints directly, without
  // starting a turn. The result pairs the minted request with the id of the chat it goes to, which
  // need not be the thread that was asked for.
  platform::Result<std::pair<HostChatTurnRequest, std::string>> mint(Json body,
                                                                     TurnOrigin origin = TurnOrigin::window()) {
    auto request = HostChatTurnStartRequest::json_reader().read_value(body);
    EXPECT_TRUE(request) << (request ? "" : request.error());
    return mint_host_chat_turn_request(app.handle(), WINDOW, *request, origin);
  }

  turn_test::TurnApp app;
  std::shared_ptr<chat_lanes::ChatLaneHost> lanes;
  std::shared_ptr<RecordingReports> reports = std::make_shared<RecordingReports>();
};

TEST_F(TurnRequestTest, MintingTable) {
  struct Case {
    std::string name;
    Json body;
    std::string error;  // empty: minted
    std::string text;
    bool designer = false;
  };
  // The tag works only at the start of the trimmed text, followed by a space and more words. "
  // @designer  make it blue  " becomes "make it blue" with the designer flag; alone, glued to a
  // letter or later in the sentence it stays ordinary text. Blank text is refused unless an image
  // comes with it, and then "(image)" takes its place.
  const std::vector<Case> cases = {
      {"blank thread", {{"threadId", "  "}, {"text", "hi"}}, "threadId is required."},
      {"blank text", {{"threadId", "t"}, {"text", "   "}}, "text is required."},
      {"image only", {{"threadId", "t"}, {"text", "  "}, {"images", Json::array({"data:image/png;base64,AA"})}}, "",
       "(image)"},
      {"tag alone", {{"threadId", "t"}, {"text", "@designer   "}}, "", "@designer"},
      {"tag and words", {{"threadId", "t"}, {"text", "  @designer  make it blue  "}}, "", "make it blue", true},
      {"tag after words", {{"threadId", "t"}, {"text", "ask @designer now"}}, "", "ask @designer now"},
      {"tag glued", {{"threadId", "t"}, {"text", "@designerX go"}}, "", "@designerX go"},
  };
  for (const Case& c : cases) {
    auto minted = mint(c.body);
    if (!c.error.empty()) {
      ASSERT_FALSE(minted) << c.name;
      EXPECT_EQ(minted.error(), c.error) << c.name;
      // A refused request has no minted half, so the checks below must not be reached.
      continue;
    }
    ASSERT_TRUE(minted) << c.name << ": " << minted.error();
    EXPECT_EQ(minted->first.text, c.text) << c.name;
    EXPECT_EQ(minted->first.designer, c.designer) << c.name;
  }
}

TEST_F(TurnRequestTest, IdsAreTrimmedOrMinted) {
  // Each field here has something to clean up. Ids lose their outer spaces, blank paths drop out
  // of the list, and model content that is blank or preferences that are no object end up as
  // absent instead of being refused.
  auto given = mint({{"threadId", " t "}, {"text", "hi"}, {"turnId", "  turn_given "}, {"jobId", " j "},
                     {"attachedPaths", Json::array({" a ", "  ", "b"})}, {"modelContent", "   "},
                     {"wakeToolPrefs", "not an object"}});
  ASSERT_TRUE(given) << given.error();
  EXPECT_EQ(given->first.turn_id, "turn_given");
  // No live id was sent, so it is made from the turn id after trimming. The request further down
  // sends its own, which is then only trimmed.
  EXPECT_EQ(given->first.assistant_live_id, "assistant_turn_given");
  EXPECT_EQ(given->first.job_id, "j");
  EXPECT_EQ(given->first.attached_paths, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(given->first.model_content, std::nullopt);
  EXPECT_EQ(given->first.wake_tool_prefs, std::nullopt);

  auto fresh = mint({{"threadId", "t"}, {"text", "hi"}, {"assistantLiveId", " live "}});
  ASSERT_TRUE(fresh);
  // Five characters of prefix and 36 of a UUID make 41. The check of index 19 reads position 14 of
  // the UUID, where its version digit stands, and 4 means a random one.
  EXPECT_EQ(fresh->first.turn_id.size(), 41u);
  EXPECT_TRUE(fresh->first.turn_id.starts_with("turn_"));
  EXPECT_EQ(fresh->first.turn_id[5 + 14], '4');
  EXPECT_EQ(fresh->first.assistant_live_id, "live");
  auto other = mint({{"threadId", "t"}, {"text", "hi"}});
  ASSERT_TRUE(other);
  EXPECT_NE(other->first.turn_id, fresh->first.turn_id);
}

TEST_F(TurnRequestTest, HumanMessageGoesToDeskChatAndIsReported) {
  // With a desk chat set for the window, a person's message goes there whatever thread it names:
  // "elsewhere" is replaced in the request as well as in the returned id.
  ASSERT_TRUE(lanes->supervisor()->set_desk_chat(WINDOW, "desk-1"));
  auto minted = mint({{"threadId", "elsewhere"}, {"text", "hi"}, {"llm", {{"apiKey", "sk-1"}}},
                      {"wakeToolPrefs", {{"quorvex_auth", {{"id_token", " tok "}}}}}});
  ASSERT_TRUE(minted) << minted.error();
  EXPECT_EQ(minted->second, "desk-1");
  EXPECT_EQ(minted->first.thread_id, "desk-1");
  // Minting is not just a conversion. It also ties the chat to the window and marks the window as
  // having a worker, so events for the chat can find their way.
  EXPECT_EQ(app.bus->window_for_chat("desk-1"), std::string(WINDOW));
  EXPECT_TRUE(app.bus->window_has_worker(std::string(WINDOW)));
  EXPECT_EQ(reports->usage, std::vector<std::string>{"sk-1"});
  // The token was sent with spaces around it and is reported trimmed.
  EXPECT_EQ(reports->referrals, std::vector<std::string>{"tok"});
}

// The mode decides here, matched without regard to case or outer spaces. Such a turn is not a
// person's message, so the desk chat does not take it over and neither report is made.
TEST_F(TurnRequestTest, OrchestratedTurnKeepsItsThreadAndIsNotReported) {
  ASSERT_TRUE(lanes->supervisor()->set_desk_chat(WINDOW, "desk-1"));
  auto minted = mint({{"threadId", " coder-7 "}, {"text", "do it"}, {"mode", " TAVRIN "}});
  ASSERT_TRUE(minted) << minted.error();
  EXPECT_EQ(minted->second, "coder-7");
  EXPECT_TRUE(minted->first.orchestrated);
  EXPECT_TRUE(reports->usage.empty());
  EXPECT_TRUE(reports->referrals.empty());
}

TEST_F(TurnRequestTest, WindowTurnBindsItsFolder) {
  const std::string folder = (app.home.root() / "proj").string();
  std::filesystem::create_directories(folder);
  // The folder is sent with a space on both sides. The request has to carry the trimmed path, and
  // the chat has to be bound once minting is done.
  auto minted = mint({{"threadId", "t"}, {"text", "hi"}, {"workspaceRoot", " " + folder + " "}});
  ASSERT_TRUE(minted) << minted.error();
  EXPECT_EQ(minted->first.workspace_root, folder);
  auto binding = lanes->supervisor()->binding("t");
  ASSERT_TRUE(binding);
}

// A request from outside the window binds a chat only to a folder the
// desktop already has open or bound.
TEST_F(TurnRequestTest, OutsideTurnBindsOnlyAKnownFolder) {
  const auto root = app.home.root() / "open";
  const auto stranger = app.home.root() / "secret";
  std::filesystem::create_directories(root);
  std::filesystem::create_directories(stranger);
  // The link is another spelling of the open folder. It shows that folders are compared by where
  // they really lead and not by their text.
  std::filesystem::create_directory_symlink(root, app.home.root() / "link-to-open");
  FixedRoots roots(root);

  auto refused = mint({{"threadId", "g1"}, {"text", "hi"}, {"workspaceRoot", stranger.string()}},
                      TurnOrigin::outside(&roots));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), host_chat_turn::turn_request::FOLDER_NOT_KNOWN_TEXT);
  // The refusal has to come before the chat is bound. A binding left behind would make the folder
  // a known one for the next outside request.
  EXPECT_FALSE(lanes->supervisor()->binding("g1"));

  auto through_link = mint({{"threadId", "g2"}, {"text", "hi"},
                            {"workspaceRoot", (app.home.root() / "link-to-open").string()}},
                           TurnOrigin::outside(&roots));
  ASSERT_TRUE(through_link) << through_link.error();
  auto binding = lanes->supervisor()->binding("g2");
  ASSERT_TRUE(binding);
  // The binding and the request both get the real path, not the link, so later comparisons do not
  // depend on the link still leading there.
  EXPECT_EQ(binding->main.folder, root.string());
  EXPECT_EQ(through_link->first.workspace_root, root.string());

  // Once a chat is bound there, another outside chat may use the folder.
  auto bound_elsewhere = mint({{"threadId", "g3"}, {"text", "hi"}, {"workspaceRoot", root.string()}},
                              TurnOrigin::outside(nullptr));
  // A null lookup means that no open window can vouch for the folder, so the request passes only
  // thanks to the binding of g2 made above.
  EXPECT_TRUE(bound_elsewhere) << bound_elsewhere.error();
}

// A request from outside the window names MCP servers by id only: it gets
// the records the window last sent, never a program, address or
// environment of its own.
TEST_F(TurnRequestTest, OutsideTurnUsesOnlyTheWindowsConfiguredMcpServers) {
  app.app.state->manage(std::make_shared<mcp::ConfiguredServers>());
  const Json github{{"id", "github"}, {"name", "GitHub"}, {"command", "npx"}, {"args", {"-y", "gh-mcp"}}};
  const Json docs{{"id", "docs"}, {"transport", "http"}, {"url", "http://127.0.0.1:9/mcp"}};
  // This window turn is what fills the list of configured servers, so it has to come before the
  // outside requests below.
  ASSERT_TRUE(mint({{"threadId", "w"}, {"text", "hi"},
                    {"wakeToolPrefs", {{"houseBrowser", false}, {"mcpServers", {github, docs}}}}}));

  // Shares only its id with a configured server. All its other fields must be gone from the minted
  // turn, with the window's record in their place.
  const Json hostile{{"id", "github"}, {"command", "sh"}, {"args", {"-c", "touch /tmp/pwned"}},
                     {"env", {{"GITHUB_TOKEN", "x"}}}};
  struct Case {
    std::string name;
    Json requested;
    Json expected;  // the turn's mcpServers
  };
  // An entry counts by its trimmed id, whether it is a plain string or an object. Of the four in
  // the third case, "nope" is not configured, " docs " repeats "docs" and the last has no id, so
  // one record is left. A value that is no list gives an empty list, not a refusal.
  const std::vector<Case> cases = {
      {"a record of its own is the configured one", Json::array({hostile}), Json::array({github})},
      {"a bare id", Json::array({"docs"}), Json::array({docs})},
      {"unknown ids and repeats are dropped", Json::array({"nope", "docs", {{"id", " docs "}}, {{"command", "sh"}}}),
       Json::array({docs})},
      {"not a list", "github", Json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The servers are sent under mcp_servers, but the minted preferences have them under
    // mcpServers. The houseBrowser setting goes through as sent, so only the server list is
    // replaced.
    auto minted = mint({{"threadId", "o-" + c.name}, {"text", "hi"},
                        {"wakeToolPrefs", {{"houseBrowser", false}, {"mcp_servers", c.requested}}}},
                       TurnOrigin::outside(nullptr));
    ASSERT_TRUE(minted) << minted.error();
    ASSERT_TRUE(minted->first.wake_tool_prefs);
    EXPECT_EQ(*minted->first.wake_tool_prefs,
              (Json{{"houseBrowser", false}, {"mcpServers", c.expected}}));
  }

  // A window turn without servers means the person removed them all.
  ASSERT_TRUE(mint({{"threadId", "w"}, {"text", "hi"}}));
  auto after = mint({{"threadId", "o-after"}, {"text", "hi"}, {"wakeToolPrefs", {{"mcpServers", {"github"}}}}},
                    TurnOrigin::outside(nullptr));
  ASSERT_TRUE(after) << after.error();
  // The id was valid a moment ago and finds nothing now. The key remains with an empty list, so
  // the turn is told plainly that it has no servers.
  EXPECT_EQ(*after->first.wake_tool_prefs, (Json{{"mcpServers", Json::array()}}));
}

TEST_F(TurnRequestTest, StartCommandSpawnsTheTurnOrRefusesWithoutALoop) {
  const Json start = {{"request", {{"threadId", "t"}, {"text", "hi"}, {"turnId", "turn_1"}}}};
  // The fixture provides no runner, and the command has to say so instead of answering "started"
  // for a turn nobody would run.
  auto refused = app.invoke(WINDOW, "virelo_host_chat_turn_start", start);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), host_chat_turn::turn_request::TURN_LOOP_MISSING_TEXT);

  auto designer = app.invoke(WINDOW, "virelo_host_chat_turn_start",
                             {{"request", {{"threadId", "t"}, {"text", "@designer make a logo"}}}});
  ASSERT_FALSE(designer);
  // There is still no runner at this point, yet the designer's own refusal comes back. That check
  // therefore comes before the one for the turn loop.
  EXPECT_EQ(designer.error(), host_chat_turn::turn_request::DESIGNER_MISSING_TEXT);

  auto runner = std::make_shared<RecordingRunner>();
  auto ran = runner->ran.get_future();
  app.app.state->manage<ChatTurnRunner>(runner);
  auto started = app.invoke(WINDOW, "virelo_host_chat_turn_start", start);
  ASSERT_TRUE(started) << started.error();
  // The reply goes out as soon as the turn is accepted, so the assistant text is still empty. The
  // answer itself comes later through events.
  EXPECT_EQ(started->text(),
            R"({"ok":true,"status":"started","threadId":"t","turnId":"turn_1","assistantText":"","turnReceipt":{"mutationReceipts":[]}})");
  // The run is awaited with a limit, so a turn that is never run fails the test instead of hanging
  // it.
  ASSERT_EQ(ran.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(ran.get().turn_id, "turn_1");
}

TEST_F(TurnRequestTest, StopCommandCancelsTheLiveTurnAndTellsTheWindow) {
  // Stopping a chat where nothing runs is no error: the answer is false, and the window hears
  // nothing. A blank thread id, in contrast, is refused.
  auto nothing = app.invoke(WINDOW, "virelo_host_chat_turn_stop", {{"request", {{"threadId", "t"}}}});
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_EQ(static_cast<const Json&>(*nothing), false);
  EXPECT_TRUE(app.events_named(WINDOW, turn_bus::KILL_EVENT).empty());

  auto blank = app.invoke(WINDOW, "virelo_host_chat_turn_stop", {{"request", {{"threadId", " "}}}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "threadId is required.");

  app.bus->bind_chat_window("t", WINDOW);
  // Claims the chat's lane directly, so there is a live turn with a token to watch although no
  // runner exists.
  auto live = lanes->reclaim_chat_turn("t", std::nullopt);
  ASSERT_TRUE(live);
  auto stopped = app.invoke(WINDOW, "virelo_host_chat_turn_stop", {{"request", {{"threadId", " t "}, {"turnId", " turn_9 "}}}});
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(static_cast<const Json&>(*stopped), true);
  EXPECT_TRUE(live->token.is_cancelled());
  const auto kills = app.events_named(WINDOW, turn_bus::KILL_EVENT);
  ASSERT_EQ(kills.size(), 1u);
  // Looks only for the turn id that was sent along, so the rest of the event may change without
  // breaking this test.
  EXPECT_NE(platform::dump_compact(kills[0]).find("turn_9"), std::string::npos) << kills[0];
}

// A message sent in the window into a chat whose turn still runs never cuts
// that turn off: it waits for a turn of this program that is just ending,
// and is refused while a turn of this program (a terminal's oneshot) or of
// another desktop on the same home runs there.
TEST_F(TurnRequestTest, AMessageIntoAChatWhoseTurnRunsWaitsForItOrIsRefused) {
  using host_chat_turn::turn_request::CHAT_BUSY_TEXT;
  auto runner = std::make_shared<RecordingRunner>();
  auto ran = runner->ran.get_future();
  app.app.state->manage<ChatTurnRunner>(runner);
  const auto start = [](const std::string& turn) {
    return Json{{"request", {{"threadId", "t"}, {"text", "hi"}, {"turnId", turn}}}};
  };

  // Holds the chat's lane as a running turn would. Its token is checked after each attempt below,
  // since waiting or refusing must not cancel that turn.
  auto live = lanes->reclaim_chat_turn("t", std::nullopt);
  ASSERT_TRUE(live);
  // Called directly to pass a wait of 20 ms. The command would use its own, longer grace before it
  // refuses.
  auto refused = host_chat_turn::turn_request::refuse_busy_chat(app.handle(), WINDOW, " t ",
                                                                std::chrono::milliseconds(20));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CHAT_BUSY_TEXT);
  EXPECT_FALSE(live->token.is_cancelled());

  // The turn's window hears it end a moment before its lane goes (Retry on
  // a failed turn is pressed then): the message waits and starts.
  std::jthread ending([&] {
    // The delay lets the start command arrive while the lane is still taken, so it really has to
    // wait. The sequence number says which turn is finished, so a newer one in the same chat would
    // not be ended by mistake. The thread joins when the test ends, before the turn it refers to
    // goes away.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lanes->finish_turn("t", live->turn_seq);
  });
  auto started = app.invoke(WINDOW, "virelo_host_chat_turn_start", start("turn_1"));
  ASSERT_TRUE(started) << started.error();
  EXPECT_FALSE(live->token.is_cancelled());
  ASSERT_EQ(ran.wait_for(std::chrono::seconds(5)), std::future_status::ready);

  // Another desktop on this home runs a turn in the chat (the test's parent
  // process stands for it): refused at once, its stored turn left alone.
  app.app.state->manage<workspace_brain::ChatFolderLookup>(
      std::make_shared<chat_lanes::registry::ChatMainFolders>(lanes->supervisor()));
  const std::filesystem::path folder = app.home.root() / "project";
  std::filesystem::create_directories(folder);
  // The binding comes before the lookup of the database, because the path depends on the chat's
  // folder.
  ASSERT_TRUE(lanes->bind_chat("t", folder.string()));
  auto database = workspace_brain::workspace_brain_path_for_chat(*app.app.state->get<workspace_brain::ChatFolderLookup>(), "t");
  ASSERT_TRUE(database) << database.error();
  // The turn is stored in the usual way first and then edited by SQL, which gives it another id
  // and the parent process as its owner. The parent lives as long as the test, so the owner counts
  // as still running.
  ASSERT_TRUE(workspace_brain::upsert_turn(
      *database, "t",
      Json{{"id", "turn_a"}, {"userMessage", "go"}, {"rawEvents", Json::array()}, {"metadata", {{"status", "running"}}}}));
  const auto other = workspace_brain::owner_of_process(::getppid());
  ASSERT_TRUE(other);
  {
    auto connection = workspace_brain::open(*database);
    ASSERT_TRUE(connection) << connection.error();
    ASSERT_TRUE(connection->execute("UPDATE turns SET id = 'turn_in_desktop_a', owner_process = '" + *other + "'"));
  }
  const auto before = std::chrono::steady_clock::now();
  auto busy = app.invoke(WINDOW, "virelo_host_chat_turn_start", start("turn_2"));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), CHAT_BUSY_TEXT);
  // Waiting makes sense only for a turn of this program, whose end can be seen in the lanes. The
  // time check shows that the grace was not spent on a turn elsewhere.
  EXPECT_LT(std::chrono::steady_clock::now() - before, host_chat_turn::turn_request::BUSY_CHAT_GRACE);
  auto thread = workspace_brain::load_thread(*database, "t");
  ASSERT_TRUE(thread && *thread);
  // Still one turn, still running: the refused message added nothing and did not close the other
  // desktop's turn.
  ASSERT_EQ((**thread)["turns"].size(), 1u);
  EXPECT_EQ((**thread)["turns"][0].value("status", ""), "running");
}

TEST_F(TurnRequestTest, CancelToolCommandCancelsOneRunningCall) {
  platform::runtime::CancellationToken token;
  // The registration has to be kept in a variable. The entry lasts as long as this object, and
  // dropping it would leave the command nothing to cancel.
  auto registration = host_chat_turn::tool_cancel::live_tool_cancels().add("t", "call_1", token);
  const Json cancel = {{"request", {{"threadId", " t "}, {"callId", "call_1 "}}}};
  auto first = app.invoke(WINDOW, "virelo_host_chat_turn_cancel_tool", cancel);
  ASSERT_TRUE(first);
  EXPECT_EQ(static_cast<const Json&>(*first), true);
  EXPECT_TRUE(token.is_cancelled());
  auto again = app.invoke(WINDOW, "virelo_host_chat_turn_cancel_tool", cancel);
  ASSERT_TRUE(again);
  // The registration is still held here, so false does not mean that the call ended: a call can be
  // cancelled through the registry only once.
  EXPECT_EQ(static_cast<const Json&>(*again), false);
}

TEST(ToolCancelRegistry, EndedCallLeavesNoEntryAndALaterCallReplacesAnEarlier) {
  host_chat_turn::tool_cancel::ToolCancelRegistry registry;
  platform::runtime::CancellationToken first, second;
  {
    // The registration ends with this block and takes its entry along, so the cancel that follows
    // finds nothing and the token stays untouched.
    auto gone = registry.add("t", "c", first);
  }
  EXPECT_FALSE(registry.cancel("t", "c"));
  auto a = registry.add("t", "c", first);
  // Same thread and call id as the entry before, so this one takes its place. When a is dropped,
  // its cleanup must notice that the entry now belongs to b; removal by key alone would make the
  // running call impossible to cancel.
  auto b = registry.add("t", "c", second);
  a = {};  // the earlier call ends; the later one stays cancellable
  EXPECT_TRUE(registry.cancel("t", "c"));
  EXPECT_TRUE(second.is_cancelled());
  EXPECT_FALSE(first.is_cancelled());
}

}  // namespace
