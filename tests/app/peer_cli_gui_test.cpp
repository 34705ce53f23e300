// The command-line client against the real program: the desktop runs under
// Xvfb with its model set in the settings screen, and `vudovoveviz oneshot`
// from a terminal prints the fake model's answer and exits 0; a turn that is
// cancelled while it runs makes the client exit 1; with no desktop running,
// the client starts one and waits for it.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "platform/fs/fs.hpp"
#include "platform/http/http.hpp"
#include "platform/process/run.hpp"
#include "support/fake_model_server.hpp"
#include "support/parsed_json.hpp"
#include "support/temp_home.hpp"
#include "webdriver_client.hpp"
#include "window_test_kit.hpp"

namespace {

namespace fs = std::filesystem;
using app_tests::WebDriverSession;
using platform::Json;
using support::FakeModelServer;

fs::path program_dir() {
  std::error_code error;
  return fs::read_symlink("/proc/self/exe", error).parent_path();
}

FakeModelServer::Reply spoken(const std::string& text) {
  return app_tests::speech(text, support::usage_event(9, 3));
}

class PeerCliGui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto missing = app_tests::window_tests_unavailable()) GTEST_SKIP() << *missing;
    folder_ = home_.path() / "project";
    fs::create_directories(folder_);
    runtime_ = app_tests::private_runtime_dir(home_.path());
    app_tests::serve_catalogue_and_title(model_, R"({"data":[{"id":"test/model","name":"Test Model"}]})",
                                         "Peer work");
  }

  std::vector<std::pair<std::string, std::string>> environment() const {
    return app_tests::window_environment(home_.path(), runtime_);
  }

  // The client's steps say nothing more about the window.
  std::string describe_page() const { return ""; }

  fs::path session_file() const { return home_.path() / "config" / "VudovoVeviz" / "peer-session.json"; }

  std::optional<Json> session() const {
    auto text = platform::fs::read_file(session_file());
    if (!text) return std::nullopt;
    auto parsed = platform::parse_json(*text);
    return parsed ? std::optional<Json>(*parsed) : std::nullopt;
  }

  // `vudovoveviz <args>` as a terminal runs it: no display of its own unless
  // `with_display`, in which case it runs under an Xvfb of its own.
  platform::process::Output run_client(std::vector<std::string> args, bool with_display = false) {
    std::optional<platform::process::Command> command;
    if (with_display) {
      command.emplace("xvfb-run");
      command->arg("-a").arg((program_dir() / "vudovoveviz").string());
      command->env("GDK_BACKEND", "x11");
    } else {
      command.emplace((program_dir() / "vudovoveviz").string());
    }
    command->args(std::move(args)).env_remove("DISPLAY").env_remove("WAYLAND_DISPLAY");
    for (const auto& [key, value] : environment()) command->env(key, value);
    platform::process::RunOptions options;
    options.timeout = std::chrono::seconds(120);
    auto output = platform::process::run(*command, options);
    EXPECT_TRUE(output) << (output ? "" : output.error());
    return output ? *output : platform::process::Output{};
  }

  std::size_t streamed_requests() const {
    std::size_t count = 0;
    for (const auto& request : model_.requests()) count += request.streamed() ? 1 : 0;
    return count;
  }

  // The side chats of the main window, as the desktop keeps them on disk.
  std::vector<std::string> seated_side_chats() const {
    for (const auto& entry : fs::recursive_directory_iterator(home_.path() / "data")) {
      if (entry.path().filename() != "bindings.json") continue;
      auto parsed = platform::parse_json(platform::fs::read_file(entry.path()).value_or(""));
      if (!parsed) continue;
      const Json seated = parsed->value("seatedSideByWindow", Json::object()).value("main", Json::array());
      return seated.get<std::vector<std::string>>();
    }
    return {};
  }

  // Every process of this test's HOME (the window's own and its WebKit
  // helpers), found by its environment.
  std::vector<std::string> processes_of_this_home() const {
    const std::string home_entry = "HOME=" + home_.path().string();
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string pid = entry.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string environ = platform::fs::read_file(entry.path() / "environ").value_or("");
      if (environ.find(std::string(1, '\0') + home_entry + std::string(1, '\0')) != std::string::npos ||
          environ.starts_with(home_entry + std::string(1, '\0'))) {
        std::error_code error;
        found.push_back(pid + " " + fs::read_symlink(entry.path() / "exe", error).filename().string());
      }
    }
    return found;
  }

  // The desktop the client launched outlives it; it is found by its
  // executable and this test's HOME, and stopped by its own id.
  void stop_desktops_of_this_home() {
    const fs::path program = fs::canonical(program_dir() / "vudovoveviz");
    const std::string home_entry = "HOME=" + home_.path().string();
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string pid = entry.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code error;
      if (fs::read_symlink(entry.path() / "exe", error) != program || error) continue;
      const std::string environ = platform::fs::read_file(entry.path() / "environ").value_or("");
      if (environ.find(std::string(1, '\0') + home_entry + std::string(1, '\0')) == std::string::npos &&
          !environ.starts_with(home_entry + std::string(1, '\0'))) {
        continue;
      }
      ::kill(std::stoi(pid), SIGTERM);
    }
  }

  support::TempDir home_{"vv-peer-cli"};
  FakeModelServer model_;
  fs::path folder_;
  fs::path runtime_;
};

TEST_F(PeerCliGui, AOneshotFromATerminalAnswersStopsWhenCancelledAndWakesTheDesktop) {
  {
    auto started = WebDriverSession::start(program_dir() / "vudovoveviz_probe", environment());
    ASSERT_TRUE(started) << started.error();
    WebDriverSession& window = *started;
    STEP(window.wait_for("the page to start", "return document.body.dataset.platformState === 'ok';"));
    STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-peer-test"));
    ASSERT_TRUE(session()) << "the desktop wrote no session file";

    model_.push(spoken("The answer is 42."));
    const auto answered = run_client({"oneshot", "-f", folder_.string(), "What", "is", "the", "answer?"});
    EXPECT_EQ(answered.status.code(), 0) << answered.out << answered.err;
    EXPECT_EQ(answered.out, "\n  VudovoVeviz oneshot  project\n  " + folder_.string() + "\n\nThe answer is 42.\n");
    EXPECT_EQ(answered.err, "");

    // A turn that hangs, stopped through the peer's cancel route while the
    // client waits for it.
    model_.push(FakeModelServer::Reply::chunks({}).then_hang());
    const auto before = seated_side_chats();
    const std::size_t streamed_before = streamed_requests();
    auto waiting = std::async(std::launch::async, [&] { return run_client({"oneshot", "-f", folder_.string(), "Think"}); });
    std::string thread;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (thread.empty() && std::chrono::steady_clock::now() < deadline) {
      for (const std::string& id : seated_side_chats()) {
        if (std::find(before.begin(), before.end(), id) == before.end()) thread = id;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(thread.empty()) << "no new side chat was seated";
    // Cancelled while the model is in the middle of its answer.
    while (streamed_requests() == streamed_before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(streamed_requests(), streamed_before) << "the turn never asked the model";
    const Json current = *session();
    platform::http::Request cancel;
    cancel.method = "POST";
    cancel.url = current["baseUrl"].get<std::string>() + "/v1/cancel";
    cancel.headers.push_back({"Authorization", "Bearer " + current["token"].get<std::string>()});
    cancel.body = Json{{"threadId", thread}}.dump();
    cancel.total_timeout = std::chrono::seconds(60);
    // The window's answer to the cancel does not matter here; the turn stops first.
    auto cancelled = std::async(std::launch::async, [cancel] { return platform::http::send(cancel); });
    const auto stopped = waiting.get();
    EXPECT_EQ(stopped.status.code(), 1) << stopped.out << stopped.err;
    EXPECT_NE(stopped.err.find("\xe2\x9c\x96 "), std::string::npos) << stopped.err;
    (void)cancelled.get();
    // Quit as a person does, so the page's storage (the model the woken
    // desktop needs) is written before the program ends.
    STEP(app_tests::quit_program_of(home_.path(), std::chrono::seconds(20)));
    window.stop();
  }
  // The program removed its session file as it exited.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fs::exists(session_file()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(fs::exists(session_file()));
  // "No desktop runs" means none at all: the last window's WebKit helpers
  // (its network process may still be writing the page's stored settings)
  // are gone before the client looks.
  const auto helpers_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!processes_of_this_home().empty() && std::chrono::steady_clock::now() < helpers_deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // No desktop runs now: the client starts one (under a display of its own)
  // once, waits for it and its model, which the settings kept, and asks.
  model_.push(spoken("Woken and answered."));
  const auto woken = run_client({"oneshot", "-f", folder_.string(), "Are", "you", "there?"}, true);
  stop_desktops_of_this_home();
  EXPECT_EQ(woken.status.code(), 0) << woken.out << woken.err;
  EXPECT_TRUE(woken.out.ends_with("\n\nWoken and answered.\n")) << woken.out << woken.err;
}

// A oneshot from a terminal in the folder the window has open: the window
// draws that turn whole, its prompt above its answer, once its chat is shown.
TEST_F(PeerCliGui, AOneshotInTheWindowsFolderShowsWholeInTheWindow) {
  auto started = WebDriverSession::start(program_dir() / "vudovoveviz_probe", environment());
  ASSERT_TRUE(started) << started.error();
  WebDriverSession& window = *started;
  STEP(window.wait_for("the page to start", "return document.body.dataset.platformState === 'ok';"));
  STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-peer-test"));
  STEP(window.type("#folder-path", folder_.string()));
  STEP(window.click("#open-path"));
  STEP(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0;"));

  model_.push(spoken("Forty-two, from the terminal."));
  const auto answered = run_client({"oneshot", "-f", folder_.string(), "Which", "number?"});
  ASSERT_EQ(answered.status.code(), 0) << answered.out << answered.err;
  // The side chat the oneshot ran in sits beside the main chat; shown, it
  // has the whole turn.
  STEP(window.wait_for("the oneshot's side chat", "return !!document.querySelector('.side-chats .chip:not(.active)');"));
  STEP(window.click(".side-chats .chip:not(.active)"));
  auto shown = window.wait_for(
      "the oneshot's turn",
      "const turn = [...document.querySelectorAll('.turn')].find(t => t.textContent.includes('Forty-two'));"
      "return turn && turn.dataset.status !== 'running' ? turn.textContent : null;");
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_NE(shown->get<std::string>().find("Which number?"), std::string::npos) << shown->dump();
  window.stop();
}

// A oneshot whose command waits, in a folder the window has not opened: the
// person shows its side chat and finds the turn live (the model's words,
// the running command's card, Stop, no "Fork from here"); a message sent
// there is refused as busy and leaves the client's command running; once the
// command ends the turn completes in the client and in the window, with the
// words from before the call still there.
TEST_F(PeerCliGui, AOneshotRunningInTheWindowShowsLiveAndAMessageThereLeavesItRunning) {
  auto started = WebDriverSession::start(program_dir() / "vudovoveviz_probe", environment());
  ASSERT_TRUE(started) << started.error();
  WebDriverSession& window = *started;
  STEP(window.wait_for("the page to start", "return document.body.dataset.platformState === 'ok';"));
  STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-peer-test"));

  model_.push(app_tests::tool_call("Looking at the basket first.", "call_wait", "terminal_run",
                                   Json{{"command", "touch begun; while [ ! -e go ]; do sleep 0.05; done; echo finished"}}));
  model_.push(spoken("The basket holds two items."));
  const auto before = seated_side_chats();
  auto waiting = std::async(std::launch::async, [&] { return run_client({"oneshot", "-f", folder_.string(), "Why?"}); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(folder_ / "begun") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(fs::exists(folder_ / "begun")) << "the oneshot's command never ran";
  std::string thread;
  for (const std::string& id : seated_side_chats()) {
    if (std::find(before.begin(), before.end(), id) == before.end()) thread = id;
  }
  ASSERT_FALSE(thread.empty()) << "no new side chat was seated";

  STEP(window.wait_for("the oneshot's side chat", "const c = document.querySelector('.side-chats .chip:not(.active)');"
                                                  " if (!c) return false; c.click(); return true;"));
  auto live = window.wait_for(
      "the oneshot's turn, live",
      "const turn = [...document.querySelectorAll('#chat .turn')].pop();"
      "if (!turn || turn.dataset.status !== 'running') return null;"
      "const card = turn.querySelector('.tool-card[data-tool-name=terminal_run]');"
      "if (!card || !turn.textContent.includes('Looking at the basket first.')) return null;"
      "return {card: card.dataset.status, stop: !!document.getElementById('stop-turn'),"
      " fork: document.querySelectorAll('#chat .turn-fork').length};",
      std::chrono::seconds(20));
  ASSERT_TRUE(live) << live.error();
  EXPECT_EQ(*live, (Json{{"card", "running"}, {"stop", true}, {"fork", 0}}));

  const auto refused = window.script(
      "return window.__VUDOVOVEVIZ__.invoke('virelo_host_chat_turn_start', {request: {threadId: " + app_tests::js(thread) +
      ", text: 'Also this', mode: 'human'}}).then(() => 'started', (e) => String(e?.message ?? e));");
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_NE(refused->dump().find("This chat is busy"), std::string::npos) << *refused;
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
      << "the client's turn ended when a message was sent into its chat";
  STEP(window.wait_for("the command still running",
                       "return [...document.querySelectorAll('#chat .turn')].pop()"
                       "?.querySelector('.tool-card[data-tool-name=terminal_run]')?.dataset.status === 'running';"));

  ASSERT_TRUE(platform::fs::write_file_atomic(folder_ / "go", ""));
  const auto answered = waiting.get();
  EXPECT_EQ(answered.status.code(), 0) << answered.out << answered.err;
  EXPECT_TRUE(answered.out.ends_with("The basket holds two items.\n")) << answered.out << answered.err;
  auto ended = window.wait_for(
      "the oneshot's turn, ended",
      "const turn = [...document.querySelectorAll('#chat .turn')].pop();"
      "return turn && turn.dataset.status === 'complete' && turn.textContent.includes('The basket holds two items.')"
      " ? turn.textContent : null;",
      std::chrono::seconds(20));
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_NE(ended->get<std::string>().find("Looking at the basket first."), std::string::npos) << ended->dump();
  window.stop();
}

// Two desktops on one home, the one started last ended first, once as a
// person quits it and once by kill -9: the session file names the first one
// again, and the client reaches it rather than failing or starting a third.
TEST_F(PeerCliGui, WhenTheSecondOfTwoDesktopsEndsTheClientReachesTheFirst) {
  auto first_started = WebDriverSession::start(program_dir() / "vudovoveviz_probe", environment());
  ASSERT_TRUE(first_started) << first_started.error();
  WebDriverSession& first = *first_started;
  STEP(first.wait_for("the page to start", "return document.body.dataset.platformState === 'ok';"));
  STEP(app_tests::choose_test_model(first, model_.endpoint(), "sk-peer-test"));
  auto pid_in_file = [&]() -> std::int64_t {
    const auto current = session();
    return current && current->contains("pid") && (*current)["pid"].is_number_integer()
               ? (*current)["pid"].get<std::int64_t>()
               : 0;
  };
  auto wait_for_file_of = [&](const std::function<bool(std::int64_t)>& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!wanted(pid_in_file()) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pid_in_file();
  };
  const std::int64_t first_pid = wait_for_file_of([](std::int64_t pid) { return pid > 0; });
  ASSERT_GT(first_pid, 0) << "the first desktop wrote no session file";

  for (const int ending : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(ending == SIGTERM ? "the second desktop quits" : "the second desktop is killed");
    auto second_started = WebDriverSession::start(program_dir() / "vudovoveviz_probe", environment());
    ASSERT_TRUE(second_started) << second_started.error();
    WebDriverSession& second = *second_started;
    STEP(second.wait_for("the second page to start", "return document.body.dataset.platformState === 'ok';"));
    const std::int64_t second_pid = wait_for_file_of([&](std::int64_t pid) { return pid > 0 && pid != first_pid; });
    ASSERT_NE(second_pid, first_pid) << "the second desktop did not replace the session file";
    ASSERT_EQ(::kill(static_cast<pid_t>(second_pid), ending), 0);
    EXPECT_EQ(wait_for_file_of([&](std::int64_t pid) { return pid == first_pid; }), first_pid)
        << "the session file does not name the desktop that still runs";
    second.stop();

    model_.push(spoken("From the first desktop."));
    const auto answered = run_client({"oneshot", "-f", folder_.string(), "Who", "answers?"});
    EXPECT_EQ(answered.status.code(), 0) << answered.out << answered.err;
    EXPECT_TRUE(answered.out.ends_with("\n\nFrom the first desktop.\n")) << answered.out << answered.err;
  }
  STEP(app_tests::quit_program_of(home_.path(), std::chrono::seconds(20)));
  first.stop();
  EXPECT_FALSE(fs::exists(session_file())) << "the last desktop left its session file";
}

// `handle` from a terminal against the real program: the takeover starts on
// a new chat of the folder and the terminal stays with it until its end,
// here a proxy that twice has nothing to say.
class PeerCliHandleGui : public PeerCliGui {
 protected:
  void SetUp() override {
    // Ahead of the window kit's catch-all for side calls.
    model_.on(FakeModelServer::forced_tool("tavrin_lite_intent"),
              support::whole_tool_call_reply("tavrin_lite_intent",
                                             Json{{"outcome_intent", "b is twenty"},
                                                  {"handback_trigger", "calc.txt says b = 20"},
                                                  {"receipt_must_contain", "What changed."}}),
              1);
    model_.on(
        [](const FakeModelServer::Request& r) {
          return r.streamed() && r.body.dump().find("mark_outcome_as_fully_delivered") != std::string::npos;
        },
        FakeModelServer::Reply::sse({support::chunk_event(Json::object(), "stop"), support::usage_event(4, 0)}), 2);
    PeerCliGui::SetUp();
  }
};

TEST_F(PeerCliHandleGui, HandleFromATerminalWaitsForTheTakeoversEndAndPrintsIt) {
  auto started = WebDriverSession::start(program_dir() / "vudovoveviz_probe", environment());
  ASSERT_TRUE(started) << started.error();
  WebDriverSession& window = *started;
  STEP(window.wait_for("the page to start", "return document.body.dataset.platformState === 'ok';"));
  STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-peer-test"));
  ASSERT_TRUE(session()) << "the desktop wrote no session file";

  const auto ended = run_client({"handle", "-f", folder_.string(), "make", "b", "twenty"});
  window.stop();
  EXPECT_EQ(ended.status.code(), 1) << ended.out << ended.err;
  EXPECT_NE(ended.out.find("\xe2\x9c\x94 Tavrin Lite is on it.\n  Folder  " + folder_.string()), std::string::npos)
      << ended.out;
  EXPECT_NE(ended.out.find("  \xe2\x9c\x96 Tavrin Lite ended: failed\n  Tavrin Lite returned an empty next message.\n"
                           "  Rounds   0\n"),
            std::string::npos)
      << ended.out << ended.err;
  EXPECT_NE(ended.out.find("  Receipt  not written (" + folder_.string() + "/_TavrinHandback/"), std::string::npos)
      << ended.out;
  EXPECT_EQ(ended.err, "");
}

}  // namespace
