// A Tavrin Lite takeover in the real window, driven by WebKitWebDriver under
// Xvfb with the fake model server as the endpoint: the chat is handed over
// with "Takeover" and the composer's text, the takeover box follows it, an
// interjection with "Now" stops the coding agent's running turn and its
// reply shows, the briefing changed meanwhile and the interjection both
// reach the proxy's next wake as the loop goes on, and the handback receipt
// shows when it ends. Screenshots go under test-artefacts/lite-takeover/ in
// the build tree.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/fs/fs.hpp"
#include "fake_model_replies.hpp"
#include "support/fake_model_server.hpp"
#include "support/temp_home.hpp"
#include "webdriver_client.hpp"
#include "window_test_kit.hpp"

// Named, not anonymous: the test executable is built as one unity source.
namespace lite_gui {

namespace fs = std::filesystem;
using app_tests::WebDriverSession;
using platform::Json;
using support::FakeModelServer;
using app_tests::offers_tool;
using Reply = FakeModelServer::Reply;

constexpr std::string_view DONE_TOOL = "mark_outcome_as_fully_delivered";

bool proxy(const FakeModelServer::Request& r) { return r.streamed() && offers_tool(r, DONE_TOOL); }
bool coding_agent(const FakeModelServer::Request& r) {
  return offers_tool(r, "workspace_read_files") && !offers_tool(r, DONE_TOOL);
}

// A structured answer held back for `delay`, so that the page shows the
// job (and its receipt path) before the loop asks for more.
Reply structured(const std::string& name, const Json& arguments, std::chrono::milliseconds delay) {
  Reply reply = support::whole_tool_call_reply(name, arguments);
  reply.steps.insert(reply.steps.begin(), FakeModelServer::Step{FakeModelServer::Step::Kind::Delay, "", delay});
  reply.chunked = true;
  return reply;
}

platform::Result<void> type_all(WebDriverSession& window, const std::string& css, const std::string& text) {
  VV_TRY(window.type(css, text));
  VV_TRY(window.wait_for("the typed text in " + css,
                         "return document.querySelector(" + app_tests::js(css) + ")?.value === " + app_tests::js(text) +
                             ";"));
  return {};
}

class LiteTakeoverGui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto missing = app_tests::window_tests_unavailable()) GTEST_SKIP() << *missing;
    artefacts_ = app_tests::own_artefacts_dir("lite-takeover");
    workspace_ = home_.path() / "lite-workspace";
    fs::create_directories(workspace_ / "src");
    ASSERT_TRUE(platform::fs::write_file_atomic(workspace_ / "src" / "calc.txt", "const a = 1;\nconst b = 2;\n"));
    runtime_ = app_tests::private_runtime_dir(home_.path());
    // The takeover's structured calls go before the title rule, which
    // answers any other whole request.
    model_.on(FakeModelServer::forced_tool("tavrin_lite_intent"),
              structured("tavrin_lite_intent",
                         Json{{"outcome_intent", "b is twenty in src/calc.txt"},
                              {"handback_trigger", "src/calc.txt says const b = 20"},
                              {"receipt_must_contain", "What changed and where."}},
                         std::chrono::milliseconds(1500)),
              1);
    model_.on(FakeModelServer::forced_tool("tavrin_lite_interject"),
              support::whole_tool_call_reply("tavrin_lite_interject",
                                             Json{{"why", "You want twenty, not two."},
                                                  {"process_change", ""},
                                                  {"added_knowledge", ""},
                                                  {"address_immediately", "Got it: b becomes twenty."}}));
    model_.on(FakeModelServer::forced_tool("tavrin_lite_handback"),
              support::whole_tool_call_reply("tavrin_lite_handback",
                                             Json{{"verdict", "hand_back"}, {"why", "The receipt shows b = 20."}}),
              1);
    app_tests::serve_catalogue_and_title(model_, R"({"data":[{"id":"test/model","name":"Test Model"}]})",
                                         "Lite work");
  }

  // The proxy's and the coding agent's turns, once the receipt path is known.
  void script_rounds(const std::string& receipt) {
    // Round one: the coding agent's turn runs until it is cut.
    model_.on(proxy, app_tests::speech("In src/calc.txt make b two hundred."), 1);
    model_.on(coding_agent, Reply::chunks({}).then_hang(), 1);
    // Round two carries the interjection.
    model_.on(proxy,
              app_tests::speech("Make b twenty in src/calc.txt and write the handback receipt at " + receipt + "."),
              1);
    model_.on(coding_agent,
              app_tests::tool_call("call_s", "workspace_read_files", Json{{"paths", {"src/calc.txt"}}}), 1);
    model_.on(coding_agent,
              app_tests::tool_call("call_e", "files_make_edits",
                                   Json{{"edits",
                                         {{{"path", "src/calc.txt"},
                                           {"exact_text_to_replace", "const b = 2;"},
                                           {"replacement_text", "const b = 20;"}}}}}),
              1);
    model_.on(coding_agent,
              app_tests::tool_call("call_r", "files_create_new",
                                   Json{{"path", receipt}, {"content", "# Handback\n\nsrc/calc.txt: b is now 20.\n"}}),
              1);
    model_.on(coding_agent, app_tests::speech("Changed b to 20 and wrote the receipt."), 1);
    model_.on(proxy, app_tests::tool_call("call_d", std::string(DONE_TOOL), Json{{"summary", "b is twenty."}}), 1);
  }

  std::string describe_page() {
    return app_tests::describe_window(
        shown_, artefacts_,
        "return 'banner: ' + (document.getElementById('banner')?.textContent ?? '') +"
        " '\\ntakeover: ' + (document.getElementById('takeover')?.innerText ?? '(none)').slice(0, 3000) +"
        " '\\ncomposer error: ' + (document.getElementById('takeover-error')?.textContent ?? '');");
  }

  support::TempDir home_{"vv-lite-takeover"};
  FakeModelServer model_;
  fs::path artefacts_;
  fs::path workspace_;
  fs::path runtime_;
  WebDriverSession* shown_ = nullptr;
};

TEST_F(LiteTakeoverGui, AChatIsTakenOverInterjectedNowAndHandedBackWithItsReceipt) {
  auto opened = app_tests::open_ready_window(app_tests::window_environment(home_.path(), runtime_));
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  shown_ = &window;
  STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-lite"));
  STEP(window.type("#folder-path", workspace_.string()));
  STEP(window.click("#open-path"));
  STEP(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0;"));

  // Handed over with the composer's text.
  STEP(type_all(window, "#composer", "Make b twenty in src/calc.txt"));
  STEP(window.click("#takeover-start"));
  auto receipt = window.wait_for("the takeover's receipt path",
                                 "return document.querySelector('#takeover .takeover-receipt-path')?.dataset.path ?? null;");
  ASSERT_TRUE(receipt) << receipt.error() << describe_page();
  const std::string receipt_path = receipt->get<std::string>();
  ASSERT_EQ(receipt_path.rfind("_TavrinHandback/", 0), 0u) << receipt_path;
  script_rounds(receipt_path);

  // The coding agent's first turn runs: the composer now interjects.
  STEP(window.wait_for("the coding agent at work",
                       "return document.querySelector('#takeover .takeover-actor')?.dataset.actor === 'coding' &&"
                       " !!document.getElementById('interject');"));
  auto briefing = window.script("return document.querySelector('#takeover .takeover-briefing-text')?.textContent ?? null;");
  ASSERT_TRUE(briefing) << briefing.error();
  EXPECT_EQ(*briefing, "Make b twenty in src/calc.txt");
  app_tests::save_shot(window, artefacts_, "01-takeover-running");

  // The briefing changes in place; the proxy reads it at its next wake.
  STEP(window.click("#takeover-edit-briefing"));
  STEP(window.wait_for("the briefing form", "return !!document.getElementById('takeover-briefing');"));
  STEP(window.script("const t = document.getElementById('takeover-briefing'); t.value = '';"
                     " t.dispatchEvent(new Event('input', {bubbles: true})); return true;"));
  STEP(type_all(window, "#takeover-briefing", "Make b twenty and keep a as it is"));
  STEP(window.click("#takeover-save-briefing"));
  STEP(window.wait_for("the new briefing",
                       "return document.querySelector('#takeover .takeover-briefing-text')?.textContent ==="
                       " 'Make b twenty and keep a as it is' || null;"));

  STEP(type_all(window, "#composer", "Twenty, not two hundred."));
  STEP(window.click("#interject-now"));
  STEP(window.click("#interject"));
  auto replied = window.wait_for("the interjection's reply",
                                 "const i = document.querySelector('#takeover .interjection[data-replied=\"yes\"]');"
                                 "return i ? i.innerText : null;");
  ASSERT_TRUE(replied) << replied.error() << describe_page();
  EXPECT_NE(replied->get<std::string>().find("Twenty, not two hundred."), std::string::npos) << *replied;
  EXPECT_NE(replied->get<std::string>().find("Got it: b becomes twenty."), std::string::npos) << *replied;
  app_tests::save_shot(window, artefacts_, "02-interjected");

  // The loop went on after the cut and handed back.
  auto summary = window.wait_for("the handback",
                                 "const s = document.querySelector('#takeover .takeover-summary')?.textContent ?? '';"
                                 "return s ? s : null;");
  ASSERT_TRUE(summary) << summary.error() << describe_page();
  EXPECT_EQ(*summary, "Done: The receipt shows b = 20.");
  auto receipt_text = window.wait_for("the receipt's text",
                                      "return document.querySelector('#takeover .takeover-receipt')?.textContent ?? null;");
  ASSERT_TRUE(receipt_text) << receipt_text.error() << describe_page();
  EXPECT_NE(receipt_text->get<std::string>().find("b is now 20"), std::string::npos) << *receipt_text;
  app_tests::save_shot(window, artefacts_, "03-handed-back");

  EXPECT_EQ(platform::fs::read_file(workspace_ / "src" / "calc.txt").value_or(""), "const a = 1;\nconst b = 20;\n");
  // The proxy's message after the cut carried the interjection's reply.
  int proxy_calls = 0;
  bool heard = false;
  for (const auto& r : model_.requests()) {
    if (!proxy(r)) continue;
    ++proxy_calls;
    if (proxy_calls == 2) {
      heard = r.body.dump().find("Got it: b becomes twenty.") != std::string::npos &&
              r.body.dump().find("Make b twenty and keep a as it is") != std::string::npos;
    }
  }
  EXPECT_EQ(proxy_calls, 3);
  EXPECT_TRUE(heard);
}

// The person pauses the takeover from its box while the coding agent works:
// the box reads paused and offers Resume; the resume sends the coding agent
// the cut-off message again, and the box can still stop the takeover.
TEST_F(LiteTakeoverGui, ATakeoverIsPausedAndResumedFromItsBox) {
  auto opened = app_tests::open_ready_window(app_tests::window_environment(home_.path(), runtime_));
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  shown_ = &window;
  model_.on(proxy, app_tests::speech("In src/calc.txt make b twenty."), 1);
  model_.on(coding_agent, Reply::chunks({}).then_hang());
  const auto coding_turns = [&] {
    int n = 0;
    for (const auto& r : model_.requests()) n += r.body.is_object() && coding_agent(r) ? 1 : 0;
    return n;
  };
  const auto wait_turns = [&](int n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (coding_turns() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return coding_turns();
  };
  STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-lite"));
  STEP(window.type("#folder-path", workspace_.string()));
  STEP(window.click("#open-path"));
  STEP(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0;"));
  STEP(type_all(window, "#composer", "Make b twenty in src/calc.txt"));
  STEP(window.click("#takeover-start"));
  STEP(window.wait_for("the coding agent at work",
                       "return document.querySelector('#takeover .takeover-actor')?.dataset.actor === 'coding' &&"
                       " !!document.getElementById('takeover-pause');"));
  ASSERT_EQ(wait_turns(1), 1);

  STEP(window.click("#takeover-pause"));
  auto paused = window.wait_for("the paused box",
                                "return document.getElementById('takeover-resume') ?"
                                " document.querySelector('#takeover .takeover-paused')?.textContent ?? null : null;");
  ASSERT_TRUE(paused) << paused.error() << describe_page();
  EXPECT_EQ(*paused, "Paused by you.");
  auto buttons = window.script(
      "return ['takeover-pause', 'takeover-resume', 'takeover-stop'].map(id => !!document.getElementById(id));");
  ASSERT_TRUE(buttons) << buttons.error();
  EXPECT_EQ(*buttons, Json::array({false, true, true}));
  app_tests::save_shot(window, artefacts_, "04-takeover-paused");

  STEP(window.click("#takeover-resume"));
  STEP(window.wait_for("the resumed box", "return document.querySelector('#takeover')?.dataset.status === 'running' &&"
                                          " !!document.getElementById('takeover-pause');"));
  EXPECT_EQ(wait_turns(2), 2);
  app_tests::save_shot(window, artefacts_, "05-takeover-resumed");

  STEP(window.click("#takeover-stop"));
  STEP(window.wait_for("the stopped takeover", "return document.querySelector('#takeover')?.dataset.status === 'cancelled';"));
}

}  // namespace lite_gui
