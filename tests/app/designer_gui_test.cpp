// The Designer in the real window, driven by WebKitWebDriver under Xvfb with
// the fake model server as the endpoint: "@designer <brief>" typed in the
// composer hands the chat to the Designer, whose card shows its rounds as
// they go and how the fight ended, and design-system.md lands in the
// workspace. Screenshots go under test-artefacts/designer/ in the build tree.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "platform/fs/fs.hpp"
#include "support/fake_model_server.hpp"
#include "support/temp_home.hpp"
#include "webdriver_client.hpp"
#include "window_test_kit.hpp"

// Named, not anonymous: the test executable is built as one unity source.
namespace designer_gui {

namespace fs = std::filesystem;
using app_tests::WebDriverSession;
using platform::Json;
using support::FakeModelServer;

// Tells the two callers of the one fake model apart: the Designer's requests are those whose tool
// list offers issue_design_challenge, and other streamed requests are taken for the coding
// agent's. The empty defaults let a request without tools, or a tool without a function name, read
// as false rather than fail on the missing key.
bool offers_designer_tools(const FakeModelServer::Request& request) {
  for (const Json& offered : request.body.value("tools", Json::array())) {
    if (offered.value("function", Json::object()).value("name", "") == "issue_design_challenge") return true;
  }
  return false;
}

// Runs one scripted fight per test. The Designer's first request is answered with a challenge, the
// coding agent then gets a plain spoken answer, and the Designer's second request is answered with
// a sign-off, which makes one round. GoogleTest builds a new fixture for each test, so the answers
// meant for one use are unspent and the hold is off again at every start.
class DesignerGui : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here returns from SetUp before anything is prepared, and GoogleTest then leaves the
    // test body out, so a machine that cannot run window tests reports a skip and not a failure.
    if (auto missing = app_tests::window_tests_unavailable()) GTEST_SKIP() << *missing;
    artefacts_ = app_tests::own_artefacts_dir("designer");
    workspace_ = home_.path() / "designer-workspace";
    fs::create_directories(workspace_);
    ASSERT_TRUE(platform::fs::write_file_atomic(workspace_ / "index.html", "<button>Save</button><button>Save all</button>\n"));
    runtime_ = app_tests::private_runtime_dir(home_.path());
    app_tests::serve_catalogue_and_title(model_, R"({"data":[{"id":"test/model","name":"Test Model"}]})",
                                         "Design work");
    // Both Designer answers have the same condition, so their order is the script: the trailing 1
    // spends the challenge on the first request and leaves the sign-off for the second. The texts
    // given here come back in the assertions: must_change on the card's Challenge line,
    // proposed_stance in design-system.md, and the summary on the Signed off line.
    model_.on(offers_designer_tools,
              app_tests::tool_call("call_c", "issue_design_challenge",
                                   Json{{"findings", "Two primary buttons."},
                                        {"proposed_stance", "One primary action per view."},
                                        {"must_change", "Drop the second Save button."}}),
              1);
    // This is reached only after the coding turn has answered, so a fight held in that turn gets
    // no sign-off.
    model_.on(offers_designer_tools,
              app_tests::tool_call("call_s", "mark_design_signed_off", Json{{"summary", "One primary action."}}), 1);
    // The coding agent answers the challenge in the chat; while held, its
    // turn never answers, so the fight stays in its coding turn.
    model_.on([held = held_](const FakeModelServer::Request& r) {
      // The flag is read at each request, not when the rule is set up, so a test may raise it
      // after SetUp. While it is false this condition fails and the request falls to the plain
      // answer below. That rule matches the same requests, so the held one has to stand ahead of
      // it.
      return *held && r.streamed() && !offers_designer_tools(r);
    }, FakeModelServer::Reply::chunks({}).then_hang());
    // No use count is given, unlike the Designer's answers, since the coding agent may ask more
    // than once. Requests that are not streamed match neither this rule nor the held one.
    model_.on([](const FakeModelServer::Request& r) { return r.streamed() && !offers_designer_tools(r); },
              app_tests::speech("Removed the second Save button."));
  }

  // Gives the text added to a failed assertion: the page's banner and the first 2000 characters of
  // the Designer's card, or "(none)" when there is no card. It goes through shown_, so a test
  // points that at its window once one is open and clears it before stopping the window early.
  std::string describe_page() {
    return app_tests::describe_window(
        shown_, artefacts_,
        "return 'banner: ' + (document.getElementById('banner')?.textContent ?? '') +"
        " '\\ncard: ' + (document.getElementById('designer-card')?.innerText ?? '(none)').slice(0, 2000);");
  }

  // Brings a fresh window to the point where a message can be sent. VV_TRY returns the first
  // failure, so later steps do not run on a page that is not ready. A chat row in the sidebar is
  // the sign that the folder has opened; the click alone does not show that.
  platform::Result<void> open_workspace(WebDriverSession& window) {
    VV_TRY(app_tests::choose_test_model(window, model_.endpoint(), "sk-designer"));
    VV_TRY(window.type("#folder-path", workspace_.string()));
    VV_TRY(window.click("#open-path"));
    VV_TRY(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0;"));
    return {};
  }

  // Atomic because the test sets it while the model server may be reading it. The server's
  // condition holds its own share of the pointer, so the flag lives as long as that condition
  // does.
  std::shared_ptr<std::atomic<bool>> held_ = std::make_shared<std::atomic<bool>>(false);
  support::TempDir home_{"vv-designer-gui"};
  FakeModelServer model_;
  fs::path artefacts_;
  fs::path workspace_;
  fs::path runtime_;
  // Borrowed, not owned: it points at a window local to the running test, and is null while no
  // window is up.
  WebDriverSession* shown_ = nullptr;
};

// Follows the full round: the brief goes out, the challenge comes back, the coding agent answers
// and the Designer signs off. The card's text is then checked for each of these in turn, and the
// workspace for the file.
TEST_F(DesignerGui, AnAtDesignerMessageHandsTheChatToTheDesignerUntilItSignsOff) {
  auto opened = app_tests::open_ready_window(app_tests::window_environment(home_.path(), runtime_));
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  shown_ = &window;
  STEP(open_workspace(window));

  const std::string message = "@designer make the settings page calm";
  STEP(window.type("#composer", message));
  // Waits until the composer holds the whole message, since a click on Send before that could send
  // only part of it. The hint shows that the page has recognised the "@designer" prefix.
  STEP(window.wait_for("the typed message and the Designer hint",
                       "return document.querySelector('#composer')?.value === " + app_tests::js(message) +
                           " && !!document.getElementById('designer-hint');"));
  app_tests::save_shot(window, artefacts_, "01-composer");
  STEP(window.click("#send"));

  // Takes any status but running as the end, so a fight that failed or was cancelled hands its
  // card text to the checks below and does not just time out.
  auto ended = window.wait_for("the Designer's end",
                               "const c = document.getElementById('designer-card');"
                               "return c && c.dataset.status !== 'running' ? c.innerText : null;");
  ASSERT_TRUE(ended) << ended.error() << describe_page();
  const std::string card = ended->get<std::string>();
  EXPECT_NE(card.find("The Designer signed off."), std::string::npos) << card;
  EXPECT_NE(card.find("Brief: make the settings page calm"), std::string::npos) << card;
  EXPECT_NE(card.find("Challenge: Drop the second Save button."), std::string::npos) << card;
  EXPECT_NE(card.find("Removed the second Save button."), std::string::npos) << card;
  EXPECT_NE(card.find("Signed off: One primary action."), std::string::npos) << card;
  // One challenge followed by a sign-off counts as 1 round; the sign-off does not add a second.
  EXPECT_NE(card.find("Designer signed off; design system delivered. (1 round)"), std::string::npos) << card;
  EXPECT_NE(card.find("One primary action per view."), std::string::npos) << "the design system is shown";
  // The composer is free again: the Designer's start left no turn running.
  auto send = window.script("return !!document.getElementById('send');");
  ASSERT_TRUE(send) << send.error();
  EXPECT_EQ(*send, true) << describe_page();
  ASSERT_TRUE(window.script("document.getElementById('designer-card').scrollIntoView(); return true;"));
  app_tests::save_shot(window, artefacts_, "02-signed-off");
  // The body is the challenge's proposed_stance, not the sign-off's summary "One primary action."
  // A file that cannot be read becomes the empty string, which fails the comparison instead of
  // ending the test with an error.
  EXPECT_EQ(platform::fs::read_file(workspace_ / "design-system.md").value_or(""),
            "# Design system\n\nOne primary action per view.\n");
}

// "Stop the Designer" on the card ends a fight caught in its coding turn.
TEST_F(DesignerGui, TheCardStopsARunningFight) {
  // Raised before the message is sent, so that the coding agent's first request already hangs. Set
  // later, the plain answer could be served and the fight could end before the stop is clicked.
  held_->store(true);
  auto opened = app_tests::open_ready_window(app_tests::window_environment(home_.path(), runtime_));
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  shown_ = &window;
  STEP(open_workspace(window));
  const std::string message = "@designer make the settings page calm";
  STEP(window.type("#composer", message));
  STEP(window.wait_for("the typed message", "return document.querySelector('#composer')?.value === " +
                                                app_tests::js(message) + ";"));
  STEP(window.click("#send"));
  // The pending mark on the card shows that the challenge has been issued and the coding answer is
  // awaited. Returning null keeps the wait polling until then.
  STEP(window.wait_for("the coding round", "return document.querySelector('#designer-card .designer-pending') ? true : null;"));
  ASSERT_TRUE(window.script("document.getElementById('designer-card').scrollIntoView(); return true;"));
  app_tests::save_shot(window, artefacts_, "03-coding-round");
  STEP(window.click("#designer-stop"));
  auto stopped = window.wait_for("the stopped card",
                                 "const c = document.getElementById('designer-card');"
                                 "return c && c.dataset.status === 'cancelled' ? c.innerText : null;");
  ASSERT_TRUE(stopped) << stopped.error() << describe_page();
  EXPECT_NE(stopped->get<std::string>().find("The Designer was stopped."), std::string::npos) << *stopped;
  EXPECT_NE(stopped->get<std::string>().find("Designer stopped by user."), std::string::npos) << *stopped;
  ASSERT_TRUE(window.script("document.getElementById('designer-card').scrollIntoView(); return true;"));
  app_tests::save_shot(window, artefacts_, "04-stopped");
  // The fight was stopped before any sign-off, so no design system may have been written.
  EXPECT_FALSE(fs::exists(workspace_ / "design-system.md"));
}

// The page is reloaded while the fight is in its coding turn: the Jobs panel
// lists the Designer's job, its card has no Pause, and the chat it opens
// shows the Designer's card again, running, with its challenge so far.
TEST_F(DesignerGui, AReloadedPageKeepsTheRunningDesignersCard) {
  held_->store(true);
  auto opened = app_tests::open_ready_window(app_tests::window_environment(home_.path(), runtime_));
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  shown_ = &window;
  STEP(open_workspace(window));
  const std::string message = "@designer make the settings page calm";
  STEP(window.type("#composer", message));
  STEP(window.wait_for("the typed message", "return document.querySelector('#composer')?.value === " +
                                                app_tests::js(message) + ";"));
  STEP(window.click("#send"));
  STEP(window.wait_for("the coding round", "return document.querySelector('#designer-card .designer-pending') ? true : null;"));

  // The timer lets this script return its result before the page goes away. The mark is set on the
  // old page's window object and is lost with it, so the next wait can tell the reloaded page from
  // the old one, whose card is running as well.
  STEP(window.script("window.__before_reload = true; setTimeout(() => location.reload(), 0); return true;"));
  // The reloaded page opens the same workspace and chat by itself.
  auto card = window.wait_for("the Designer's card after the reload",
                              "if (window.__before_reload) return null;"
                              "const c = document.getElementById('designer-card');"
                              "return c && c.dataset.status === 'running' ? c.innerText : null;");
  ASSERT_TRUE(card) << card.error() << describe_page();
  EXPECT_NE(card->get<std::string>().find("Brief: make the settings page calm"), std::string::npos) << *card;
  EXPECT_NE(card->get<std::string>().find("Challenge: Drop the second Save button."), std::string::npos) << *card;
  app_tests::save_shot(window, artefacts_, "05-after-reload");

  STEP(window.click("#dock-jobs"));
  auto listed = window.wait_for("the Designer's job card",
                                "const c = document.querySelector('#jobs .job-card[data-kind=\"design\"]');"
                                "return c ? c.innerText : null;");
  ASSERT_TRUE(listed) << listed.error() << describe_page();
  EXPECT_NE(listed->get<std::string>().find("Designer"), std::string::npos) << *listed;
  // Reads both buttons in one script, in the order pause, cancel; the expected false, true means
  // no Pause and a way to stop.
  auto stops = window.script(
      "const c = document.querySelector('#jobs .job-card[data-kind=\"design\"]');"
      "return [!!c.querySelector('.job-pause'), !!c.querySelector('.job-cancel')];");
  ASSERT_TRUE(stops) << stops.error();
  EXPECT_EQ(*stops, Json::array({false, true})) << "a Designer's fight is stopped, never parked";
  app_tests::save_shot(window, artefacts_, "06-designer-in-jobs-panel");
  // Stops the fight from the chat's card, not from the job card, so the panel has to learn of the
  // end by itself.
  STEP(window.click("#designer-stop"));
  STEP(window.wait_for("the stopped card", "return document.getElementById('designer-card')?.dataset.status === 'cancelled' || null;"));
  // The panel goes on listing the stopped fight as a Designer's, once the
  // registry has let it go, and claims no file counts for it.
  auto ended = window.wait_for("the stopped fight's receipt",
                               "const c = document.querySelector('#jobs .job-card[data-kind=\"design\"]');"
                               "const r = c?.querySelector('.job-receipt')?.textContent;"
                               "return r ? [c.querySelector('.job-kind')?.textContent ?? '', c.querySelector('.job-status').textContent, r] : null;");
  ASSERT_TRUE(ended) << ended.error() << describe_page();
  EXPECT_EQ((*ended)[0], "Designer");
  EXPECT_EQ((*ended)[1], "cancelled");
  // Searching backwards from position 0 can match only at the start, so this checks that the
  // receipt begins with "Cancelled".
  EXPECT_EQ((*ended)[2].get<std::string>().rfind("Cancelled", 0), 0u) << *ended;
  EXPECT_EQ((*ended)[2].get<std::string>().find("files changed"), std::string::npos) << *ended;
  app_tests::save_shot(window, artefacts_, "06b-stopped-designer-in-jobs-panel");
}

// A fight that ended is listed in the Jobs panel with how it ended, in the
// same run and after the program is quit and started again, and the chat it
// took over opens from its card.
TEST_F(DesignerGui, AnEndedFightIsInTheJobsPanelAfterARestartAndOpensItsChat) {
  // Both launches use this same environment and so the same home folder, which is how the second
  // run can find what the first one stored.
  const auto env = app_tests::window_environment(home_.path(), runtime_);
  const std::string desk_chat = "return document.querySelectorAll('#threads [data-thread-id]').length > 0;";
  // Used before and after the restart, so both runs are held to the same four values: kind,
  // status, intent and receipt. The intent is the message without its "@designer" prefix.
  const std::string ended_card =
      "const card = document.querySelector('#jobs .job-card[data-kind=\"design\"]');"
      "const r = card?.querySelector('.job-receipt')?.textContent;"
      "return r ? [card.querySelector('.job-kind')?.textContent ?? '', card.querySelector('.job-status').textContent,"
      " card.querySelector('.job-intent')?.textContent ?? '', r] : null;";
  const Json expected = Json::array({"Designer", "done", "make the settings page calm",
                                     "Done: Designer signed off; design system delivered. 1 coding round."});
  {
    auto opened = app_tests::open_ready_window(env, "1400x900");
    ASSERT_TRUE(opened);
    WebDriverSession& window = *opened;
    shown_ = &window;
    STEP(open_workspace(window));
    const std::string message = "@designer make the settings page calm";
    STEP(window.type("#composer", message));
    STEP(window.wait_for("the typed message", "return document.querySelector('#composer')?.value === " +
                                                  app_tests::js(message) + ";"));
    STEP(window.click("#send"));
    // Only done is accepted here, so a fight that ends in another way shows up as a timeout at
    // this step.
    STEP(window.wait_for("the Designer's end",
                         "const c = document.getElementById('designer-card');"
                         "return c && c.dataset.status === 'done' ? true : null;"));
    STEP(window.click("#dock-jobs"));
    auto card = window.wait_for("the ended fight's card", ended_card);
    ASSERT_TRUE(card) << card.error() << describe_page();
    EXPECT_EQ(*card, expected);
    app_tests::save_shot(window, artefacts_, "07-ended-fight-in-jobs-panel");
    // Cleared before the window stops, so that a failure reported between here and the second
    // window does not ask a stopped window for its page.
    shown_ = nullptr;
    // The program is asked to quit and given up to 20 seconds before the driver is stopped, so it
    // can finish storing what the second run reads.
    STEP(app_tests::quit_program_of(home_.path(), std::chrono::seconds(20)));
    window.stop();
  }

  auto reopened = app_tests::open_ready_window(env, "1024x640");
  ASSERT_TRUE(reopened);
  WebDriverSession& window = *reopened;
  shown_ = &window;
  // The folder may come back by itself; if no chat shows within 5 seconds, it is opened by hand.
  // Either way passes, so this test does not check that the folder reopens, only that the ended
  // fight is still listed.
  if (!window.wait_for("the reopened folder", desk_chat, std::chrono::seconds(5))) {
    STEP(window.type("#folder-path", workspace_.string()));
    STEP(window.click("#open-path"));
  }
  STEP(window.wait_for("the desk chat", desk_chat));
  STEP(window.click("#dock-jobs"));
  auto card = window.wait_for("the ended fight's card after the restart", ended_card);
  ASSERT_TRUE(card) << card.error() << describe_page();
  EXPECT_EQ(*card, expected);
  // Counts the buttons in the whole panel, not just on the one card. That works because this
  // workspace's only job is the ended fight.
  auto stops = window.script("return ['.job-pause', '.job-resume', '.job-cancel']"
                             ".map(s => document.querySelectorAll('#jobs ' + s).length);");
  ASSERT_TRUE(stops) << stops.error();
  EXPECT_EQ(*stops, Json::array({0, 0, 0})) << "an ended fight is over";
  app_tests::save_shot(window, artefacts_, "08-ended-fight-after-restart");

  STEP(window.click("#jobs .job-card[data-kind=\"design\"] .job-open-a"));
  // The coding agent's answer identifies the chat: it was given in the first run, so finding it
  // among the turns shows that the card opened the chat the fight took place in, with its messages
  // kept.
  auto chat = window.wait_for("the chat the Designer took over",
                              "const t = [...document.querySelectorAll('.turn')].map(t => t.textContent).join(' ');"
                              "return t.includes('Removed the second Save button.') ? t.slice(0, 500) : null;");
  ASSERT_TRUE(chat) << chat.error() << describe_page();
  app_tests::save_shot(window, artefacts_, "09-ended-fight-chat-after-restart");
}

}  // namespace designer_gui
