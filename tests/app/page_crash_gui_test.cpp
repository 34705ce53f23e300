// The window's web process ending under a running turn (a renderer crash, an
// out-of-memory kill; here a SIGKILL) brings the page back, in the real
// window under Xvfb with the fake model server as the endpoint: the chat
// shows the turn's words and cards so far within a few seconds, says once
// that the page was loaded again, and the answer arrives whole, nothing
// twice; an approval open at the kill is shown again and approving it there
// runs the call once. A page that keeps stopping is left stopped, with a
// native message in its place (drawn to test-artefacts/page-crash/).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "platform/fs/fs.hpp"
#include "platform/process/command.hpp"
#include "platform/process/run.hpp"
#include "platform/text/text.hpp"
#include "support/fake_model_server.hpp"
#include "webdriver_client.hpp"
#include "window_test_kit.hpp"

// Named, not anonymous: the test files of this folder build as one unit.
namespace page_crash_gui {

using app_tests::WebDriverSession;
using platform::Json;
using support::FakeModelServer;

constexpr const char* ENTER = "\xEE\x80\x87";  // U+E007, the Enter key

// One word every STREAM_PAUSE for some seconds: the page is killed while
// they arrive and the rest must still reach the reloaded page.
constexpr int STREAM_WORDS = 40;
constexpr std::chrono::milliseconds STREAM_PAUSE{150};

std::string whole_answer() {
  std::string answer = "Reading";
  for (int word = 0; word < STREAM_WORDS; ++word) answer += " word" + std::to_string(word);
  return answer;
}

FakeModelServer::Reply slow_answer() {
  auto reply = FakeModelServer::Reply::sse({app_tests::text_chunk("Reading")}, false);
  for (int word = 0; word < STREAM_WORDS; ++word) {
    reply.then_delay(STREAM_PAUSE).then_bytes(support::sse_data(app_tests::text_chunk(" word" + std::to_string(word))));
  }
  reply.then_bytes(support::sse_data(app_tests::finish_chunk("stop")) + "data: [DONE]\n\n");
  return reply;
}

// The first wake says this and reads a file; the second streams slowly.
constexpr const char* FIRST_WORDS = "Looking first.";

// The words the last turn shows (each text of it, joined by "|"), its cards,
// whether it still runs, and how many notices of the reload the page shows.
constexpr const char* LAST_TURN_WORDS =
    "const turn = [...document.querySelectorAll('#chat .turn')].pop();"
    "return {status: turn?.dataset.status ?? '',"
    " words: [...(turn?.querySelectorAll('.markdown') ?? [])].map(m => m.textContent.trim()).join('|'),"
    " cards: [...(turn?.querySelectorAll('.tool-card') ?? [])].map(c => c.dataset.cardId + ':' + c.dataset.status),"
    " notices: document.querySelectorAll('#page-reloaded').length, href: location.href,"
    " draft: document.getElementById('composer')?.value ?? null};";

// Approves the first approval card the page shows, once on this page.
constexpr const char* APPROVE_ONCE =
    "const card = document.querySelector('.request-card.approval');"
    "if (card && !window.__approved) { window.__approved = true; card.querySelector('.approve').click(); }"
    "const turn = [...document.querySelectorAll('#chat .turn')].pop();"
    "return {shown: !!card || !!window.__approved, status: turn?.dataset.status ?? '',"
    " cards: [...(turn?.querySelectorAll('.tool-card') ?? [])].map(c => c.dataset.cardId + ':' + c.dataset.status)};";

constexpr const char* DRAFT = "and then the second file, please";

class PageCrashGui : public app_tests::GreetingWindowTest {
 protected:
  PageCrashGui() : GreetingWindowTest("vv-page-crash", "page-crash") {}

  std::filesystem::path readout_ = home_.path() / "readout";

  // The pids of the window's web processes now.
  std::set<pid_t> web_processes() {
    std::set<pid_t> found;
    for (const auto& process : app_tests::processes_of(home_.path())) {
      if (process.name == "WebKitWebProcess") found.insert(process.pid);
    }
    return found;
  }

  // Kills the window's one web process as the kernel's out-of-memory killer
  // would.
  platform::Result<pid_t> kill_web_process() {
    const auto found = web_processes();
    if (found.size() != 1) return platform::fail("expected one web process, found " + std::to_string(found.size()));
    const pid_t pid = *found.begin();
    if (::kill(pid, SIGKILL) != 0) return platform::fail("kill failed");
    return pid;
  }

  // Waits until a web process other than `gone` runs.
  platform::Result<void> wait_for_new_web_process(pid_t gone) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto found = web_processes();
      if (!found.empty() && !found.contains(gone)) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return platform::fail("no new web process started");
  }

  // What the page shows, read from the native side once `script` (a
  // function body) returns something truthy: WebKit ends the driver's
  // session with the web process of the page it drove.
  platform::Result<Json> read_page_until(const std::string& what, const std::string& script,
                                          const std::function<bool(const Json&)>& done,
                                          std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    VV_TRY(platform::fs::write_file_atomic(readout_ / "script.js", script));
    std::error_code ignored;
    std::filesystem::remove(readout_ / "readout.json", ignored);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string last;
    while (std::chrono::steady_clock::now() < deadline) {
      last = platform::fs::read_file(readout_ / "readout.json").value_or("");
      // An answer still on its way to the script before this one is not this one's.
      auto answer = platform::parse_json(last);
      const bool ours = answer && answer->is_object() && answer->value("script", "") == script && answer->contains("value");
      if (ours && done((*answer)["value"])) return (*answer)["value"];
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return platform::fail("timed out waiting for " + what + " (last: " + last + ")");
  }

  // The whole window as drawn, its native parts too, as `name`.png.
  platform::Result<void> draw_window(const std::string& name) {
    VV_TRY(platform::fs::write_file_atomic(readout_ / "shot", name));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!std::filesystem::exists(readout_ / "shot")) {
        std::error_code error;
        std::filesystem::copy_file(readout_ / (name + ".png"), artefacts_ / (name + ".png"),
                                   std::filesystem::copy_options::overwrite_existing, error);
        return {};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return platform::fail("the window was not drawn");
  }

  // Keys typed on the X server the window is shown on, as a keyboard types
  // them (XTest, through xdotool): the driver's session ends with the web
  // process of the page it drove, so it types nothing into a reloaded page.
  platform::Result<void> type_on_the_window(const std::string& text) {
    for (const auto& process : app_tests::processes_of(home_.path())) {
      if (process.name != "vudovoveviz_probe" && process.name != "vudovoveviz") continue;
      const std::string environ = platform::fs::read_file("/proc/" + std::to_string(process.pid) + "/environ").value_or("");
      auto entry = [&](const std::string& name) {
        const std::string key = std::string(1, '\0') + name + "=";
        const std::string all = std::string(1, '\0') + environ;
        const std::size_t at = all.find(key);
        if (at == std::string::npos) return std::string();
        const std::size_t from = at + key.size();
        return all.substr(from, all.find('\0', from) - from);
      };
      auto xdotool = [&](std::vector<std::string> args) -> platform::Result<std::string> {
        platform::process::Command command("xdotool");
        command.args(std::move(args)).env("DISPLAY", entry("DISPLAY")).env("XAUTHORITY", entry("XAUTHORITY"));
        platform::process::RunOptions options;
        options.timeout = std::chrono::seconds(10);
        auto output = VV_TRY(platform::process::run(command, options));
        if (!output.status.success()) return platform::fail("xdotool failed: " + output.err);
        return output.out;
      };
      const std::string found = VV_TRY(xdotool({"search", "--onlyvisible", "--pid", std::to_string(process.pid)}));
      const std::string window = found.substr(0, found.find('\n'));
      if (window.empty()) return platform::fail("no window of the program on the X server");
      VV_TRY(xdotool({"windowfocus", "--sync", window}));
      VV_TRY(xdotool({"type", "--delay", "40", "--", text}));
      return {};
    }
    return platform::fail("the program is not running");
  }

  app_tests::WindowEnv readout_environment() {
    std::filesystem::create_directories(readout_);
    auto env = environment();
    env.emplace_back("VUDOVOVEVIZ_PAGE_READOUT", readout_.string());
    return env;
  }

  platform::Result<void> open_chat(WebDriverSession& window) {
    VV_TRY(app_tests::choose_test_model(window, model_.endpoint(), "sk-page-crash"));
    VV_TRY(window.type("#folder-path", workspace_.string()));
    VV_TRY(window.click("#open-path"));
    VV_TRY(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0 &&"
                                             " !document.getElementById('composer').disabled;"));
    return {};
  }
};

TEST_F(PageCrashGui, AKilledPageComesBackWithTheRunningTurnAndItsWholeAnswer) {
  auto opened = app_tests::open_ready_window(readout_environment(), "1024x640");
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  describe(window);
  STEP(open_chat(window));

  model_.push(app_tests::tool_call(FIRST_WORDS, "call_read", "workspace_read_files",
                                   Json{{"paths", Json::array({"src/greeting.txt"})}}));
  model_.push(slow_answer());
  STEP(window.type("#composer", std::string("Read it slowly") + ENTER));
  auto shown = window.wait_for("the card and some streamed words",
                               "const t = (() => {" + std::string(LAST_TURN_WORDS) +
                                   "})(); return t && t.status === 'running' && t.cards.includes('call_read:done') &&"
                                   " t.words.includes('word3') ? t : null;");
  ASSERT_TRUE(shown) << shown.error();
  // The person starts writing the next message meanwhile.
  STEP(window.type("#composer", DRAFT));
  auto killed = kill_web_process();
  ASSERT_TRUE(killed) << killed.error();
  const std::string before = (*shown)["words"];
  STEP(wait_for_new_web_process(*killed));

  // Every reading of the page from here on shows a beginning of the whole
  // answer: nothing shown twice, nothing left out.
  const std::string whole = std::string(FIRST_WORDS) + "|" + whole_answer();
  std::vector<std::string> not_a_beginning;
  auto beginning = [&](const Json& page) {
    const std::string words = page.value("words", "");
    if (!whole.starts_with(words)) not_a_beginning.push_back(words);
    return words;
  };

  // Within a few seconds the chat shows the turn again, still running, with
  // the words and the card it had before the kill, and says once why the
  // page came back.
  auto reloaded = read_page_until("the running turn after the reload", LAST_TURN_WORDS, [&](const Json& page) {
    return page.value("status", "") == "running" && beginning(page).size() > before.size();
  });
  ASSERT_TRUE(reloaded) << reloaded.error() << " (before the kill: " << before << ")";
  EXPECT_TRUE((*reloaded)["words"].get<std::string>().starts_with(before)) << reloaded->dump();
  EXPECT_EQ((*reloaded)["cards"], Json::array({"call_read:done"})) << reloaded->dump();
  EXPECT_EQ((*reloaded)["notices"], 1) << reloaded->dump();
  EXPECT_EQ((*reloaded)["href"].get<std::string>().find("pageStopped"), std::string::npos) << reloaded->dump();
  EXPECT_EQ((*reloaded)["draft"], std::string(DRAFT)) << reloaded->dump();

  auto ended = read_page_until("the answer's end", LAST_TURN_WORDS, [&](const Json& page) {
    beginning(page);
    return page.value("status", "running") != "running";
  }, std::chrono::seconds(20));
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ((*ended)["status"], "complete") << ended->dump();
  // The answer as the live feed drew it on the reloaded page, whole.
  EXPECT_EQ((*ended)["words"], whole) << ended->dump();
  EXPECT_EQ((*ended)["cards"], Json::array({"call_read:done"})) << ended->dump();
  EXPECT_EQ(not_a_beginning, std::vector<std::string>{});
  EXPECT_EQ((*ended)["notices"], 1) << ended->dump();
  STEP(draw_window("01-reloaded-turn-ended"));
}

TEST_F(PageCrashGui, AnApprovalOpenAtTheKillShowsAgainAndApprovingItThereRunsTheCallOnce) {
  auto opened = app_tests::open_ready_window(readout_environment(), "1024x640");
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  describe(window);
  STEP(open_chat(window));

  model_.push(app_tests::tool_call("", "call_new", "files_create_new",
                                   Json{{"path", "src/greeting.txt"}, {"content", "made once"}}));
  model_.push(app_tests::speech("Made it."));
  STEP(window.type("#composer", std::string("Rewrite the greeting") + ENTER));
  STEP(window.wait_for("the approval", "return !!document.querySelector('.request-card.approval .approve');"));
  // Not written before the person says so.
  EXPECT_EQ(platform::fs::read_file(workspace_ / "src/greeting.txt").value_or("<missing>"), "hello\n");
  auto killed = kill_web_process();
  ASSERT_TRUE(killed) << killed.error();
  STEP(wait_for_new_web_process(*killed));

  auto shown = read_page_until("the approval again", "return !!document.querySelector('.request-card.approval .approve');",
                               [](const Json& page) { return page == true; });
  ASSERT_TRUE(shown) << shown.error();
  // The page's first frames after its load reach the window a moment later.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  STEP(draw_window("02-approval-again"));
  STEP(read_page_until("the approval given", APPROVE_ONCE, [](const Json& page) { return page.value("shown", false); }));
  auto ended = read_page_until("the turn's end", APPROVE_ONCE, [](const Json& page) {
    return page.value("status", "running") != "running";
  }, std::chrono::seconds(20));
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ((*ended)["status"], "complete") << ended->dump();
  EXPECT_EQ((*ended)["cards"], Json::array({"call_new:done"})) << ended->dump();
  EXPECT_EQ(platform::fs::read_file(workspace_ / "src/greeting.txt").value_or("<missing>"), "made once");

  // The model heard of one call and one result of it.
  int results = 0;
  for (const auto& request : model_.requests()) {
    if (!request.body.is_object() || !request.body.contains("messages")) continue;
    int in_this = 0;
    for (const auto& message : request.body["messages"]) {
      if (message.value("role", "") == "tool" && message.value("tool_call_id", "") == "call_new") ++in_this;
    }
    results = std::max(results, in_this);
  }
  EXPECT_EQ(results, 1);
}

// Two questions: one picked from its options, one answered in words.
const Json TWO_QUESTIONS = Json::parse(R"([
  {"id": "tone", "prompt": "Which tone?", "options": [{"id": "warm", "label": "Warm"}, {"id": "dry", "label": "Dry"}]},
  {"id": "name", "prompt": "Whose name?", "options": [{"id": "mine", "label": "Mine"}, {"id": "yours", "label": "Yours"}]}])");

// The question card as the page shows it: the options picked, the words
// typed, whether it can be sent.
constexpr const char* ASK_CARD =
    "const card = document.querySelector('.request-card.ask');"
    "return card ? {picked: [...card.querySelectorAll('.option[aria-pressed=\"true\"]')].map(o => o.dataset.optionId),"
    " typed: [...card.querySelectorAll('input.other')].map(i => i.value),"
    " ready: !card.querySelector('.send-answers').disabled} : null;";

TEST_F(PageCrashGui, TheAnswerBeingWrittenOnAQuestionCardComesBackWithThePage) {
  auto opened = app_tests::open_ready_window(readout_environment(), "1024x640");
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  describe(window);
  STEP(open_chat(window));
  model_.push(app_tests::tool_call("", "call_ask", "user_ask_question", Json{{"questions", TWO_QUESTIONS}}));
  model_.push(app_tests::speech("Warm it is."));
  STEP(window.type("#composer", std::string("Ask me how to greet") + ENTER));
  STEP(window.wait_for("the question card", "return !!document.querySelector('.request-card.ask .option');"));
  STEP(window.click(".request-card.ask [data-question-id=\"tone\"] [data-option-id=\"warm\"]"));
  STEP(window.type(".request-card.ask [data-question-id=\"name\"] input.other", "the reader's, said twice"));
  auto before = window.wait_for("the half-written answer", ASK_CARD);
  ASSERT_TRUE(before) << before.error();
  const Json written = {{"picked", {"warm"}}, {"typed", {"", "the reader's, said twice"}}, {"ready", true}};
  ASSERT_EQ(*before, written);
  auto killed = kill_web_process();
  ASSERT_TRUE(killed) << killed.error();
  STEP(wait_for_new_web_process(*killed));

  auto again = read_page_until("the card again", ASK_CARD, [](const Json& page) { return page.is_object(); });
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, written);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  STEP(draw_window("03-question-card-again"));

  // Sent from the page that came back: the model hears both answers once.
  STEP(read_page_until("the answers sent",
                       "const send = document.querySelector('.request-card.ask .send-answers');"
                       "if (send && !window.__sent) { window.__sent = true; send.click(); }"
                       "return !!window.__sent;",
                       [](const Json& page) { return page == true; }));
  auto ended = read_page_until("the turn's end", LAST_TURN_WORDS, [](const Json& page) {
    return page.value("status", "running") != "running";
  }, std::chrono::seconds(20));
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ((*ended)["status"], "complete") << ended->dump();
  std::string heard;
  for (const auto& request : model_.requests()) {
    if (!request.body.is_object() || !request.body.contains("messages")) continue;
    for (const auto& message : request.body["messages"]) {
      if (message.value("role", "") == "tool" && message.value("tool_call_id", "") == "call_ask") heard = message.dump();
    }
  }
  EXPECT_NE(heard.find("Warm"), std::string::npos) << heard;
  EXPECT_NE(heard.find("the reader's, said twice"), std::string::npos) << heard;
  // Answered, the card's kept answer goes with it: no card, nothing kept.
  auto kept = read_page_until("nothing kept", "return sessionStorage.getItem('vudovoveviz.askDrafts') ?? 'none';",
                              [](const Json& page) { return page == "none"; });
  EXPECT_TRUE(kept) << kept.error();
}

// Where the keyboard is and what the composer holds.
constexpr const char* KEYBOARD_AND_DRAFT =
    "const composer = document.getElementById('composer');"
    "return composer && !composer.disabled ? {keyboard: document.activeElement?.id || document.activeElement?.tagName,"
    " draft: composer.value} : null;";

TEST_F(PageCrashGui, AfterAReloadAndARestartTheKeyboardIsInTheComposer) {
  {
    auto opened = app_tests::open_ready_window(readout_environment(), "1440x900");
    ASSERT_TRUE(opened);
    WebDriverSession& window = *opened;
    describe(window);
    STEP(open_chat(window));
    STEP(window.type("#composer", DRAFT));
    auto killed = kill_web_process();
    ASSERT_TRUE(killed) << killed.error();
    STEP(wait_for_new_web_process(*killed));
    auto back = read_page_until("the composer after the reload", KEYBOARD_AND_DRAFT,
                                [](const Json& page) { return page.is_object() && page.value("keyboard", "") != "BODY"; },
                                std::chrono::seconds(10));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, (Json{{"keyboard", "composer"}, {"draft", DRAFT}}));
    // The page's first frames after its load reach the window a moment later.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    STEP(draw_window("04-keyboard-after-reload"));
    // Keys typed then, on the real keyboard, go on with the draft.
    STEP(type_on_the_window(" now"));
    auto typed = read_page_until("the keys typed after the reload", KEYBOARD_AND_DRAFT, [](const Json& page) {
      return page.is_object() && page.value("draft", "").ends_with(" now");
    });
    ASSERT_TRUE(typed) << typed.error();
    EXPECT_EQ(*typed, (Json{{"keyboard", "composer"}, {"draft", std::string(DRAFT) + " now"}}));
    STEP(draw_window("05-typed-after-reload"));
    shown_ = nullptr;
    window.stop();
  }

  // An ordinary restart: the chat comes back and the keyboard goes to its
  // composer, where keys typed land.
  auto reopened = app_tests::open_ready_window(environment(), "1024x640");
  ASSERT_TRUE(reopened);
  WebDriverSession& again = *reopened;
  describe(again);
  auto ready = again.wait_for("the composer after the restart", std::string("return (() => {") + KEYBOARD_AND_DRAFT +
                                                                    "})()?.keyboard === 'composer' || null;",
                              std::chrono::seconds(20));
  ASSERT_TRUE(ready) << ready.error() << describe_page();
  auto before = again.script("return document.getElementById('composer').value;");
  ASSERT_TRUE(before) << before.error();
  Json typing = Json::array();
  for (char c : std::string(" ok")) {
    typing.push_back({{"type", "keyDown"}, {"value", std::string(1, c)}});
    typing.push_back({{"type", "keyUp"}, {"value", std::string(1, c)}});
  }
  STEP(again.perform(Json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", typing}}})));
  auto typed = again.wait_for("the typed keys in the composer",
                              "const v = document.getElementById('composer').value; return v.endsWith(' ok') ? v : null;",
                              std::chrono::seconds(5));
  ASSERT_TRUE(typed) << typed.error() << describe_page();
  EXPECT_EQ(*typed, before->get<std::string>() + " ok");
  auto list = again.script("return document.activeElement?.id;");
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, "composer");
  shot(again, "06-keyboard-after-restart");
  shown_ = nullptr;
  again.stop();
}

TEST_F(PageCrashGui, APageThatKeepsStoppingIsLeftWithANativeMessage) {
  auto opened = app_tests::open_ready_window(readout_environment(), "1024x640");
  ASSERT_TRUE(opened);
  describe(*opened);

  // The first two stops within the minute load the page again.
  for (int stop = 1; stop <= 2; ++stop) {
    auto killed = kill_web_process();
    ASSERT_TRUE(killed) << killed.error();
    STEP(wait_for_new_web_process(*killed));
    STEP(read_page_until("the page again", LAST_TURN_WORDS, [](const Json& page) { return page.value("notices", 0) == 1; }));
  }
  // The third does not: no web process comes back and the window says why.
  auto killed = kill_web_process();
  ASSERT_TRUE(killed) << killed.error();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(web_processes().empty());
  STEP(draw_window("03-stopped-for-good"));
}

}  // namespace page_crash_gui
