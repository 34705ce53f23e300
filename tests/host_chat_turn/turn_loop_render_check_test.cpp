// An orchestrated turn whose edit breaks the page of a web front end: the
// turn seals with a failed render check beside its build check, and the
// orchestrator's next request carries that failure with the page's error.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>

#include "app_shell/window_registry.hpp"
#include "browser/launch/launcher.hpp"
#include "host_chat_turn/current_versions/tavrin_deposits.hpp"
#include "house_tools/routes/live_receipt_families.hpp"
#include "house_tools/routes/live_routes.hpp"
#include "loop_harness.hpp"
#include "support/paths_fixture.hpp"
#include "tavrin/wake_texts/verification.hpp"
#include "terminal/core/core.hpp"

namespace {

using loop_test::LoopHarness;
using loop_test::one_call;
using platform::Json;
using namespace std::chrono_literals;

// The routes need a function that mints a side-call trace. This one ignores its arguments and
// returns an empty object, since no assertion here reads a trace.
Json render_turn_no_trace(std::string_view, std::string_view, std::string_view, const std::vector<llm::ChatMessage>&,
                          std::string_view, const llm::LlmUsage&, std::string_view, const std::optional<std::string>&) {
  return Json::object();
}

// SetUp builds a small front end on disk and puts routes, receipt families and a terminal core
// into the harness's app state. The test body then scripts the model while approve_edits plays the
// person at the window.
class RenderCheckTurnBrowserIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!browser::launch::resolve_browser_binary()) GTEST_SKIP() << "no chromium on this machine";
    browser::launch::set_agent_data_dir(h.turn.home.root() / "data");
    // Saved before the override, because the limit is a global that outlives this fixture. In the
    // other order, 60000ms would be saved as the old value.
    saved_launch = browser::launch::LAUNCH_LIMIT;
    browser::launch::LAUNCH_LIMIT = 60000ms;

    // A Vite front end whose preview is python's file server on 127.0.0.1.
    std::filesystem::create_directories(h.root / "node_modules");
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete on disk before the turn starts.
    std::ofstream(h.root / "vite.config.js") << "export default {};\n";
    // The build script only prints a word and never looks at the page, so a broken index.html
    // can't fail it. Port 0 lets the system choose a free port for the preview, so parallel runs
    // don't collide on a fixed one.
    std::ofstream(h.root / "package.json")
        << Json{{"name", "site"},
                {"scripts",
                 {{"build", "python3 -c \"print('built')\""},
                  {"preview", "python3 -m http.server 0 --bind 127.0.0.1"}}}}
               .dump();
    std::ofstream(h.root / "index.html") << "<html><head><title>Shop</title></head><body><p>cart</p></body></html>";

    house_tools::mutations::MutationServices mutations;
    mutations.lanes = h.lanes->supervisor();
    mutations.brain = std::make_shared<paths_test::FixedBrainFolders>(h.turn.home.root() / "brain-data");
    mutations.check_search_path = "";
    mutations.probe_search_path = "";
    h.turn.app.state->manage(std::make_shared<house_tools::dispatch::DispatchRoutes>(house_tools::routes::live_dispatch_routes(
        {.mint_side_call_trace = &render_turn_no_trace, .mutations = mutations})));
    h.turn.app.state->manage<house_tools::receipts::ReceiptFamilies>(
        std::make_shared<house_tools::routes::LiveReceiptFamilies>());
    h.turn.app.state->manage<host_chat_turn::current_versions::CurrentVersionsDeposits>(
        std::make_shared<host_chat_turn::current_versions::TavrinCurrentVersionsDeposits>());

    // The window's terminal, where the checks run their commands.
    ::terminal::config::TerminalConfig config;
    config.timings.stop_grace = 300ms;
    const char* path = std::getenv("PATH");
    // The closure owns its copy of PATH, because the config is moved into the core and outlives
    // this scope. With PATH unset, commands are looked up in /usr/bin and /bin.
    config.login_path = [login = std::string(path ? path : "/usr/bin:/bin")] { return std::optional(login); };
    core = ::terminal::core::make_shared_core(std::move(config));
    auto registry = h.turn.app.state->get<app_shell::AppRegistry>();
    ASSERT_TRUE(registry);
    auto windows = registry->windows.lock();
    ASSERT_TRUE(windows);
    (**windows)["main"].terminal_core = core;

    ASSERT_TRUE(h.turn.invoke("main", "virelo_host_turn_ready",
                              Json{{"request", {{"ready", true}, {"workspaceRoot", h.root.string()}}}}));
  }

  void TearDown() override { browser::launch::LAUNCH_LIMIT = saved_launch; }

  // Answers every edit approval the window is asked for, while the turn runs.
  std::future<void> approve_edits() {
    // This runs on its own thread because the test thread blocks in seal. The caller must keep the
    // future: dropping it would block on the spot until the loop ends.
    return std::async(std::launch::async, [this] {
      std::set<std::string> answered;
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      // The loop ends after the pass that answers the first approval, or after ten seconds, so
      // waiting on the future can't hang. The one edit scripted here needs no more.
      while (answered.empty() && std::chrono::steady_clock::now() < deadline) {
        for (const auto& event : h.events()) {
          // The insert comes last so that only approval requests enter the set. Were it tested
          // first, the id of some other event would make the set non-empty and end the loop before
          // the edit was approved. A repeated id fails the insert and is skipped.
          if (event.name != turn_bus::REQUEST_EVENT ||
              event.payload.value("action", "") != "host_turn_file_edit_approval" ||
              !answered.insert(event.payload.value("requestId", "")).second) {
            continue;
          }
          (void)h.turn.invoke("main", "virelo_host_turn_reply",
                              Json{{"request", {{"requestId", event.payload["requestId"]},
                                                {"payload", {{"ok", true}, {"approved", true}}}}}});
        }
        std::this_thread::sleep_for(2ms);
      }
    });
  }

  // The services start empty because SetUp places the routes and receipt families in the app state
  // itself.
  LoopHarness h{host_chat_turn::loop::LoopServices{}, false, true};
  ::terminal::core::SharedTerminalCore core;
  std::chrono::milliseconds saved_launch{};
};

TEST_F(RenderCheckTurnBrowserIntegration, AnEditThatBreaksThePageSealsWithAFailedRenderCheckForTheNextRequest) {
  h.server.push(one_call("call_read", "workspace_read_files", Json{{"paths", {"index.html"}}}));
  // The replacement keeps the paragraph and adds a script that throws as the page loads, so the
  // build still passes and only the render can fail.
  h.server.push(one_call(
      "call_edit", "files_make_edits",
      Json{{"edits",
            {{{"path", "index.html"},
              {"exact_text_to_replace", "<p>cart</p>"},
              {"replacement_text", "<p>cart</p><script>throw new Error('cart total is undefined');</script>"}}}}}));
  h.server.push(loop_test::speech_reply("Added the cart total."));
  // Polling starts before the turn does, and its ten seconds count from here.
  auto approvals = approve_edits();
  ASSERT_TRUE(h.start("Show the cart total", Json{{"mode", "tavrin"}, {"jobId", "job-render"}}));
  // The wait is twice the 60 second browser launch limit, which leaves time for the rest of the
  // turn after a slow launch.
  const auto seal = h.seal(120s);
  ASSERT_TRUE(seal);
  approvals.wait();

  const Json receipts = (*seal)["turnReceipt"]["verificationReceipts"];
  ASSERT_EQ(receipts.size(), 2u) << seal->dump(1);
  EXPECT_EQ(receipts[0]["kind"], "automatic_build_check");
  EXPECT_EQ(receipts[0]["status"], "passed") << receipts[0].dump(1);
  const Json& render = receipts[1];
  EXPECT_EQ(render["kind"], "automatic_render_check");
  EXPECT_EQ(render["status"], "failed") << render.dump(1);
  // The title sits in the head, which is parsed before the script in the body runs, so the receipt
  // can hold both "Shop" and the exception.
  EXPECT_EQ(render["loadPhase"], "exception");
  EXPECT_EQ(render["title"], "Shop");

  // What the orchestrator reads on its next wake.
  const std::vector<Json> list(receipts.begin(), receipts.end());
  // No second turn is started: the sealed receipts go straight to the function that words the
  // message.
  const auto block = tavrin::wake_texts::verification_system_message(list);
  ASSERT_TRUE(block);
  EXPECT_NE(block->find("ARCHITECTURE AUTOMATIC RENDER \u2014 just ran and marked: Failure"), std::string::npos)
      << *block;
  EXPECT_NE(block->find("cart total is undefined"), std::string::npos) << *block;
  // The passed build adds no label, so the list holds the render alone.
  EXPECT_EQ(tavrin::wake_texts::failed_verification_labels(list), std::vector<std::string>{"RENDER"});

  // The window saw both checks' progress, build first.
  std::vector<std::string> progress;
  for (const auto& event : h.events()) {
    if (event.name == turn_bus::NOTIFY_EVENT && event.payload.value("action", "") == "prep_activity") {
      progress.push_back(event.payload["body"].value("kind", "") + ":" + event.payload["body"].value("phase", ""));
    }
  }
  // The whole sequence is compared, so a missing, repeated or swapped step fails, as would a
  // render that began before the build was done.
  EXPECT_EQ(progress, (std::vector<std::string>{"build_check:running", "build_check:done", "render_check:running",
                                                "render_check:error"}));
}

}  // namespace
