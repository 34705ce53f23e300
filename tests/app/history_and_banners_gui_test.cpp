// What the window keeps when a person rewinds, forks or meets an error, in
// the real window under Xvfb with the fake model server as the endpoint: a
// chat with a failed turn rewound and forked keeps that turn failed with its
// error; a banner (the clipboard holds no paths, a failed "Try the
// connection") leaves the unsent message, a panel's typed text and the
// typed settings as they were, and the connection's result line shows; the
// unsent message is still there once the person is back from Settings.
// Screenshots go to test-artefacts/rewound-history/ and banners/.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/fake_model_server.hpp"
#include "webdriver_client.hpp"
#include "window_test_kit.hpp"

// Named, not anonymous: the test files of this folder build as one unit.
namespace history_banners_gui {

using app_tests::WebDriverSession;
using platform::Json;
using support::FakeModelServer;

constexpr const char* ENTER = "\xEE\x80\x87";  // U+E007, the Enter key
constexpr const char* REFUSAL = R"({"error":{"message":"The model refused this request."}})";

// The shown chat's turns once none runs: each one's message and status.
constexpr const char* SHOWN_TURNS =
    "const turns = [...document.querySelectorAll('#chat .turn')];"
    "if (turns.some(t => t.dataset.status === 'running')) return null;"
    "return turns.map(t => (t.querySelector('.user-text')?.textContent ?? '') + '=' + t.dataset.status);";

platform::Result<Json> turns_shown(WebDriverSession& window, const Json& expected) {
  return window.wait_for("the turns " + expected.dump(),
                         std::string("const shown = (() => {") + SHOWN_TURNS + "})();"
                         "return JSON.stringify(shown) === " + app_tests::js(expected.dump()) + " ? shown : null;");
}

// The value a field holds, or null when it is not on the page.
std::string value_of(const std::string& css) {
  return "return document.querySelector(" + app_tests::js(css) + ")?.value ?? null;";
}

// Sets a field the way typing would, replacing what it held.
std::string fill(const std::string& css, const std::string& value) {
  return "const f = document.querySelector(" + app_tests::js(css) + "); if (!f) return false;"
         " f.value = " + app_tests::js(value) + "; f.dispatchEvent(new Event('input', {bubbles: true})); return true;";
}

platform::Result<void> holds(WebDriverSession& window, const std::string& css, const std::string& text) {
  auto held = VV_TRY(window.script(value_of(css)));
  if (held != Json(text)) return platform::fail(css + " holds " + held.dump() + ", not " + Json(text).dump());
  return {};
}

platform::Result<void> open_workspace(WebDriverSession& window, const FakeModelServer& model,
                                      const std::filesystem::path& workspace) {
  VV_TRY(app_tests::choose_test_model(window, model.endpoint(), "sk-history"));
  VV_TRY(window.type("#folder-path", workspace.string()));
  VV_TRY(window.click("#open-path"));
  (void)VV_TRY(
      window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0;"));
  return {};
}

platform::Result<void> send(WebDriverSession& window, const std::string& message) {
  VV_TRY(window.type("#composer", message + ENTER));
  (void)VV_TRY(window.wait_for("the turn of " + message,
                               "const turn = [...document.querySelectorAll('#chat .turn')].pop();"
                               "return turn && turn.querySelector('.user-text')?.textContent === " +
                                   app_tests::js(message) + " && turn.dataset.status !== 'running';"));
  return {};
}

class RewoundHistoryGui : public app_tests::GreetingWindowTest {
 protected:
  RewoundHistoryGui() : GreetingWindowTest("vv-rewound-history", "rewound-history") {}
};

class BannersGui : public app_tests::GreetingWindowTest {
 protected:
  BannersGui() : GreetingWindowTest("vv-banners", "banners") {}
};

TEST_F(RewoundHistoryGui, ARewoundAndForkedChatKeepsItsFailedTurnFailed) {
  auto opened = app_tests::open_ready_window(environment(), "1024x640");
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  describe(window);
  STEP(open_workspace(window, model_, workspace_));
  model_.push(app_tests::speech("First answer."));
  STEP(send(window, "First question"));
  model_.push(FakeModelServer::Reply::whole(400, REFUSAL));
  STEP(send(window, "Second question"));
  model_.push(app_tests::speech("Third answer."));
  STEP(send(window, "Third question"));
  STEP(turns_shown(window, Json::array({"First question=complete", "Second question=failed", "Third question=complete"})));

  // Rewound to the failed turn: the third goes, the failed one stays failed
  // with its error, as stored.
  STEP(window.wait_for("the failed turn's rewind", "const b = document.querySelectorAll('#chat .turn')[1]"
                                                   "?.querySelector('.turn-rewind'); if (!b) return false; b.click(); return true;"));
  STEP(window.wait_for("the rewind confirmation", "const b = document.querySelector('.turn-rewind-ask .turn-rewind-confirm');"
                                                  " if (!b) return false; b.click(); return true;"));
  STEP(turns_shown(window, Json::array({"First question=complete", "Second question=failed"})));
  auto error = window.script("return document.querySelectorAll('#chat .turn')[1]?.querySelector('[role=alert]')"
                             "?.textContent ?? null;");
  ASSERT_TRUE(error) << error.error();
  EXPECT_NE(error->dump().find("refused"), std::string::npos) << *error;
  shot(window, "01-rewound-keeps-the-failed-turn");

  // Forked from the failed turn: the new chat holds both, the failed one failed.
  STEP(window.wait_for("the failed turn's fork", "const b = document.querySelectorAll('#chat .turn')[1]"
                                                 "?.querySelector('.turn-fork'); if (!b) return false; b.click(); return true;"));
  STEP(window.wait_for("the fork in the list", "return [...document.querySelectorAll('#threads .thread-title')]"
                                               ".some(e => e.textContent.endsWith('(fork)'));"));
  STEP(turns_shown(window, Json::array({"First question=complete", "Second question=failed"})));
  shot(window, "02-fork-keeps-the-failed-turn");
}

// Each banner comes and goes over what the person typed: the unsent message,
// a panel's half-written snippet, the endpoint and model in Settings.
TEST_F(BannersGui, BannersLeaveWhatThePersonTypedInPlace) {
  int failed = 0;
  for (const char* screen : {"1024x640", "1400x900"}) {
    SCOPED_TRACE(screen);
    auto opened = app_tests::open_ready_window(environment(), screen);
    ASSERT_TRUE(opened);
    WebDriverSession& window = *opened;
    describe(window);
    // The second start reopens the workspace the first one left.
    if (failed == 0) STEP(open_workspace(window, model_, workspace_));
    STEP(window.wait_for("the chat", "return !!document.getElementById('composer') &&"
                                     " document.querySelectorAll('#threads [data-thread-id]').length > 0;"));

    // A turn fails while the next message is being written.
    model_.push(FakeModelServer::Reply::chunks({}, 400).then_delay(std::chrono::milliseconds(1500)).then_bytes(REFUSAL));
    STEP(window.type("#composer", std::string("Why is the greeting short?") + ENTER));
    STEP(window.wait_for("the composer emptied", "return document.getElementById('composer')?.value === '';"));
    STEP(window.wait_for("the draft", fill("#composer", "Next: make it longer")));
    ++failed;
    STEP(window.wait_for("the failed turn", "return document.querySelectorAll('#chat .turn[data-status=failed]').length === " +
                                                std::to_string(failed) + ";"));
    STEP(holds(window, "#composer", "Next: make it longer"));

    // A banner: nothing on the clipboard to attach.
    STEP(window.click("#dock-snippets"));
    STEP(window.wait_for("the snippet field", fill("#snippet-content", "Half a snippet")));
    STEP(window.click("#attach-paths"));
    STEP(window.wait_for("the banner", "return !!document.getElementById('banner');"));
    shot(window, std::string("03-banner-over-typing-") + screen);
    STEP(holds(window, "#composer", "Next: make it longer"));
    STEP(holds(window, "#snippet-content", "Half a snippet"));
    STEP(window.click("#banner button[aria-label=Dismiss]"));
    STEP(window.wait_for("the banner gone", "return !document.getElementById('banner');"));
    STEP(holds(window, "#composer", "Next: make it longer"));
    STEP(holds(window, "#snippet-content", "Half a snippet"));

    // A failed "Try the connection": its banner and its result line both
    // show, and the typed endpoint and model stay.
    STEP(window.click("#open-settings"));
    STEP(window.wait_for("the endpoint field", fill("#endpoint", "http://127.0.0.1:9/v1")));
    STEP(window.wait_for("the model field", fill("#model", "typed/model")));
    STEP(window.click("#try-connection"));
    auto result = window.wait_for("the connection's result",
                                  "return document.getElementById('banner') ?"
                                  " document.getElementById('connection-result')?.textContent ?? null : null;");
    ASSERT_TRUE(result) << result.error() << describe_page();
    EXPECT_EQ(*result, "No connection yet: see the message above.");
    shot(window, std::string("04-failed-connection-") + screen);
    STEP(holds(window, "#endpoint", "http://127.0.0.1:9/v1"));
    STEP(holds(window, "#model", "typed/model"));

    // Back at the chat, the message written before Settings is still there
    // (the chat's screen was built afresh with an empty composer).
    STEP(window.click("#open-chat"));
    STEP(window.wait_for("the chat again", "return !!document.getElementById('composer');"));
    STEP(holds(window, "#composer", "Next: make it longer"));
    shown_ = nullptr;
    window.stop();
  }
}

}  // namespace history_banners_gui
