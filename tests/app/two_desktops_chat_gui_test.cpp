// Two desktops on one home, one chat, each in its real window under Xvfb
// with the fake model server as the endpoint. While desktop A's turn runs
// its long command, desktop B shows that turn running in another window (no
// Stop, no "Fork from here", no Send), refuses a message into the chat as
// busy without touching A's turn, and shows the turn's end once A stops it,
// without the chat being opened again. What B then writes in the chat shows
// in A's window when A's next turn starts.
// A rewind from B while A's turn runs is refused, and B says so.
// Screenshots go to test-artefacts/two-desktops/.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/fake_model_server.hpp"
#include "webdriver_client.hpp"
#include "window_test_kit.hpp"

// Named, not anonymous: the test files of this folder build as one unit.
namespace two_desktops_gui {

using app_tests::WebDriverSession;
using platform::Json;

constexpr const char* ENTER = "\xEE\x80\x87";  // U+E007, the Enter key

// The shown chat's turns: each one's message and status.
constexpr const char* SHOWN_TURNS =
    "return [...document.querySelectorAll('#chat .turn')]"
    ".map(t => (t.querySelector('.user-text')?.textContent ?? '') + '=' + t.dataset.status);";

platform::Result<Json> turns_shown(WebDriverSession& window, const Json& expected,
                                   std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  return window.wait_for("the turns " + expected.dump(),
                         std::string("const shown = (() => {") + SHOWN_TURNS + "})();"
                         "return JSON.stringify(shown) === " + app_tests::js(expected.dump()) + " ? shown : null;",
                         limit);
}

// The chat screen with the test model chosen: a desktop started once the
// other has saved its settings finds them already chosen.
platform::Result<void> ready_to_chat(WebDriverSession& window, const std::string& endpoint) {
  const Json screen = VV_TRY(window.wait_for(
      "the first screen", "return document.getElementById('settings') ? 'settings' : "
                          "document.getElementById('chat') ? 'chat' : null;"));
  if (screen == Json("settings")) return app_tests::choose_test_model(window, endpoint, "sk-two-desktops");
  return {};
}

platform::Result<void> open_folder(WebDriverSession& window, const std::filesystem::path& folder) {
  VV_TRY(window.type("#folder-path", folder.string()));
  VV_TRY(window.click("#open-path"));
  (void)VV_TRY(window.wait_for("the folder's chats",
                               "return document.querySelectorAll('#threads [data-thread-id]').length > 0;"));
  return {};
}

platform::Result<void> send(WebDriverSession& window, const std::string& message) {
  VV_TRY(window.type("#composer", message + ENTER));
  (void)VV_TRY(window.wait_for("the turn of " + message,
                               "const turn = [...document.querySelectorAll('#chat .turn')].pop();"
                               "return turn && turn.querySelector('.user-text')?.textContent === " +
                                   app_tests::js(message) + ";"));
  return {};
}

class TwoDesktopsGui : public app_tests::GreetingWindowTest {
 protected:
  TwoDesktopsGui() : GreetingWindowTest("vv-two-desktops", "two-desktops") {}
};

TEST_F(TwoDesktopsGui, AChatRunningInOneDesktopReadsAsRunningInTheOtherUntilItEnds) {
  auto opened_a = app_tests::open_ready_window(environment(), "1200x800");
  ASSERT_TRUE(opened_a);
  WebDriverSession& a = *opened_a;
  describe(a);
  STEP(ready_to_chat(a, model_.endpoint()));
  STEP(open_folder(a, workspace_));
  model_.push(app_tests::speech("First answer."));
  STEP(send(a, "First question"));
  STEP(turns_shown(a, Json::array({"First question=complete"})));
  const auto chat = a.script("return document.querySelector('#threads [aria-current=true]')?.dataset.threadId ?? '';");
  ASSERT_TRUE(chat && chat->is_string() && !chat->get<std::string>().empty()) << (chat ? chat->dump() : chat.error());
  const std::string chat_id = chat->get<std::string>();

  // A's next turn runs a long command.
  model_.push(app_tests::tool_call("Running the long tests first.", "call_long", "terminal_run",
                                   Json{{"command", "touch long-begun; sleep 30"}}));
  STEP(send(a, "Run the long tests"));
  STEP(a.wait_for("the long command to run", "return !!document.querySelector("
                                             "'#chat .turn[data-status=running] .tool-card[data-tool-name=terminal_run][data-status=running]');",
                  std::chrono::seconds(20)));

  auto opened_b = app_tests::open_ready_window(environment(), "1200x800");
  ASSERT_TRUE(opened_b);
  WebDriverSession& b = *opened_b;
  describe(b);
  STEP(ready_to_chat(b, model_.endpoint()));
  STEP(open_folder(b, workspace_));
  const std::string row = "#threads [data-thread-id=" + app_tests::js(chat_id) + "]";
  STEP(b.wait_for("A's chat in B's list", "const r = document.querySelector(" + app_tests::js(row) +
                                              "); if (!r) return false; r.click(); return true;"));
  STEP(turns_shown(b, Json::array({"First question=complete", "Run the long tests=running"})));
  const auto running_in_b = b.script(
      "const turn = [...document.querySelectorAll('#chat .turn')].pop();"
      "return {mark: turn.querySelector('.runs-elsewhere')?.textContent ?? null,"
      " stop: !!document.getElementById('stop-turn'), fork: document.querySelectorAll('#chat .turn-fork').length,"
      " send: document.getElementById('send')?.disabled ?? null};");
  ASSERT_TRUE(running_in_b) << running_in_b.error();
  EXPECT_EQ(*running_in_b, (Json{{"mark", "Runs in another window."}, {"stop", false}, {"fork", 0}, {"send", true}}));
  app_tests::save_shot(b, artefacts_, "01-b-shows-a-running-turn");

  // A message sent from B's window into the chat is refused as busy, and
  // A's command goes on.
  const auto refused = b.script(
      "return window.__VUDOVOVEVIZ__.invoke('virelo_host_chat_turn_start', {request: {threadId: " + app_tests::js(chat_id) +
      ", text: 'From B', mode: 'human'}}).then(() => 'started', (e) => String(e?.message ?? e));");
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_NE(refused->dump().find("This chat is busy"), std::string::npos) << *refused;
  STEP(a.wait_for("A's command still running",
                  "return !!document.querySelector('#chat .turn[data-status=running] "
                  ".tool-card[data-tool-name=terminal_run][data-status=running]');"));

  // A stops its turn; B shows the end without opening the chat again.
  STEP(a.wait_for("A's Stop", "const s = document.getElementById('stop-turn'); if (!s) return false; s.click(); return true;"));
  STEP(turns_shown(a, Json::array({"First question=complete", "Run the long tests=cancelled"}), std::chrono::seconds(20)));
  STEP(turns_shown(b, Json::array({"First question=complete", "Run the long tests=cancelled"}), std::chrono::seconds(20)));
  app_tests::save_shot(b, artefacts_, "02-b-shows-the-end");

  // B writes in the chat; A's window shows it once A's next turn starts.
  describe(b);
  model_.push(app_tests::speech("Answer in B."));
  STEP(send(b, "Written in B"));
  STEP(turns_shown(b, Json::array({"First question=complete", "Run the long tests=cancelled", "Written in B=complete"})));
  describe(a);
  model_.push(app_tests::speech("Third answer."));
  STEP(send(a, "Third question"));
  STEP(turns_shown(a, Json::array({"First question=complete", "Run the long tests=cancelled", "Written in B=complete",
                                   "Third question=complete"})));
  app_tests::save_shot(a, artefacts_, "03-a-shows-what-b-wrote");
}

// Desktop B has the chat open from before desktop A's long turn began, and
// offers "Rewind to here" on its first turn. The rewind is refused with the
// busy text, which B's window shows, and A's running turn, with the
// person's message, stays in the chat.
TEST_F(TwoDesktopsGui, ARewindInTheOtherDesktopLeavesTheRunningTurnAlone) {
  auto opened_a = app_tests::open_ready_window(environment(), "1200x800");
  ASSERT_TRUE(opened_a);
  WebDriverSession& a = *opened_a;
  describe(a);
  STEP(ready_to_chat(a, model_.endpoint()));
  STEP(open_folder(a, workspace_));
  model_.push(app_tests::speech("First answer."));
  STEP(send(a, "First question"));
  STEP(turns_shown(a, Json::array({"First question=complete"})));
  model_.push(app_tests::speech("Second answer."));
  STEP(send(a, "Second question"));
  STEP(turns_shown(a, Json::array({"First question=complete", "Second question=complete"})));
  const auto chat = a.script("return document.querySelector('#threads [aria-current=true]')?.dataset.threadId ?? '';");
  ASSERT_TRUE(chat && chat->is_string() && !chat->get<std::string>().empty()) << (chat ? chat->dump() : chat.error());
  const std::string chat_id = chat->get<std::string>();

  auto opened_b = app_tests::open_ready_window(environment(), "1200x800");
  ASSERT_TRUE(opened_b);
  WebDriverSession& b = *opened_b;
  describe(b);
  STEP(ready_to_chat(b, model_.endpoint()));
  STEP(open_folder(b, workspace_));
  const std::string row = "#threads [data-thread-id=" + app_tests::js(chat_id) + "]";
  STEP(b.wait_for("A's chat in B's list", "const r = document.querySelector(" + app_tests::js(row) +
                                              "); if (!r) return false; r.click(); return true;"));
  STEP(turns_shown(b, Json::array({"First question=complete", "Second question=complete"})));

  describe(a);
  model_.push(app_tests::tool_call("Running the long tests first.", "call_long", "terminal_run",
                                   Json{{"command", "touch long-begun; sleep 30"}}));
  STEP(send(a, "Run the long tests"));
  STEP(a.wait_for("the long command to run", "return !!document.querySelector("
                                             "'#chat .turn[data-status=running] .tool-card[data-tool-name=terminal_run][data-status=running]');",
                  std::chrono::seconds(20)));

  describe(b);
  STEP(b.wait_for("B's Rewind on the first turn",
                  "const b = document.querySelector('#chat .turn .turn-rewind'); if (!b) return false; b.click(); return true;"));
  STEP(b.wait_for("the rewind's question",
                  "const b = document.querySelector('#chat .turn-rewind-confirm'); if (!b) return false; b.click(); return true;"));
  const auto said = b.wait_for("B's refusal", "return document.querySelector('#banner')?.textContent || null;");
  ASSERT_TRUE(said) << said.error() << describe_page();
  EXPECT_NE(said->dump().find("This chat is busy: its turn is still running."), std::string::npos) << *said;
  // B now shows the chat as it stands: A's turn running there.
  STEP(turns_shown(b, Json::array({"First question=complete", "Second question=complete", "Run the long tests=running"})));
  app_tests::save_shot(b, artefacts_, "04-b-refuses-the-rewind");

  // A's turn runs on with its message, and the chat keeps every turn.
  describe(a);
  STEP(a.wait_for("A's command still running",
                  "return !!document.querySelector('#chat .turn[data-status=running] "
                  ".tool-card[data-tool-name=terminal_run][data-status=running]');"));
  STEP(a.wait_for("A's Stop", "const s = document.getElementById('stop-turn'); if (!s) return false; s.click(); return true;"));
  const Json kept = Json::array({"First question=complete", "Second question=complete", "Run the long tests=cancelled"});
  STEP(turns_shown(a, kept, std::chrono::seconds(20)));
  describe(b);
  STEP(turns_shown(b, kept, std::chrono::seconds(20)));
}

}  // namespace two_desktops_gui
