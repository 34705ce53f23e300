#pragma once

// What the real-window tests share: the scripted model replies, the test
// build of the program, a private home for it, a window that is ready to be
// driven, and the STEP that stops a test at the first step that fails.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "support/fake_model_server.hpp"
#include "support/temp_home.hpp"
#include "webdriver_client.hpp"

namespace app_tests {

using WindowEnv = std::vector<std::pair<std::string, std::string>>;

// A page-side check of the last turn shown: its status once it has ended,
// or null while it runs.
inline constexpr const char* LAST_TURN_ENDED =
    "const turn = [...document.querySelectorAll('.turn')].pop();"
    "return turn && turn.dataset.status !== 'running' ? turn.dataset.status : null;";
inline std::string last_turn_ended() { return LAST_TURN_ENDED; }

// Quotes a text as a JavaScript string literal.
std::string js(const std::string& text);

platform::Json text_chunk(const std::string& text);
platform::Json finish_chunk(const std::string& reason);

// A whole answer in words, then its usage.
support::FakeModelServer::Reply speech(const std::string& text,
                                       const platform::Json& usage = support::usage_event(20, 5));

// Some words (none if empty), then one tool call, as a model streams them.
support::FakeModelServer::Reply tool_call(const std::string& words, const std::string& id, const std::string& name,
                                          const platform::Json& arguments,
                                          const platform::Json& usage = support::usage_event(20, 5));
// One tool call with no words before it.
support::FakeModelServer::Reply tool_call(const std::string& id, const std::string& name,
                                          const platform::Json& arguments);

// A live process started with HOME=`home`: the program or one of WebKit's
// helpers, by the file name of what it runs.
struct ProgramProcess {
  pid_t pid;
  std::string name;
};
// Every live process started under `home`, found by its environment; zombies
// waiting for their parent are left out.
std::vector<ProgramProcess> processes_of(const std::filesystem::path& home);

// Ends the window's program started under `home` the way its Quit does (a
// SIGTERM to the program alone, as a logout sends), then waits up to `limit`
// for it and WebKit's helpers to be gone. A driver's stop kills the whole
// process group instead, helpers first among them, which is not how a person
// quits.
platform::Result<void> quit_program_of(const std::filesystem::path& home, std::chrono::milliseconds limit);

// Closes the window's program started under `home` the way a person closes
// its window (the window manager's close on each of its windows), then waits
// up to `limit` as quit_program_of() does. A driver's close of the window
// ends its session, and with it the program, before the program's way out
// is done.
platform::Result<void> close_window_of(const std::filesystem::path& home, std::chrono::milliseconds limit);

// The test build of the program, beside this test executable.
std::filesystem::path probe_program();

// Why the window tests cannot run here (a missing tool, or the test build of
// the program not built), or nothing when they can.
std::optional<std::string> window_tests_unavailable();

// Empties `dir` (screenshots of an earlier run) and makes it again.
void fresh_directory(const std::filesystem::path& dir);

// test-artefacts/`suite`/<the running test's name> in the build tree, emptied
// and made again. Each test case runs in a process of its own, often beside
// the others, so a test empties only its own folder and never a neighbour's.
std::filesystem::path own_artefacts_dir(std::string_view suite);

// `home`/runtime, made private to its owner as a runtime directory must be.
std::filesystem::path private_runtime_dir(const std::filesystem::path& home);

// The program's environment: everything under `home`, no accessibility bus,
// every outside service at the closed loopback port.
WindowEnv window_environment(const std::filesystem::path& home, const std::filesystem::path& runtime);

// The fake server's model list (GET) and the chat-title side call (a POST
// that is not streamed).
void serve_catalogue_and_title(support::FakeModelServer& model, const std::string& catalogue,
                               const std::string& title);

// The program started with `env` on a screen of `screen` pixels, once its
// page has started; a test failure and nothing otherwise.
std::optional<WebDriverSession> open_ready_window(const WindowEnv& env, const std::string& screen = "1400x900");

// What the window shows when a step fails, as `script` (a function body
// returning a text) tells it, after a screenshot "failed-step.png" in `dir`;
// nothing when no window is shown.
std::string describe_window(WebDriverSession* shown, const std::filesystem::path& dir, const std::string& script);

// The banner, the last turn and how many requests wait for the person.
inline constexpr const char* BANNER_LAST_TURN_AND_REQUESTS =
    "const turn = [...document.querySelectorAll('.turn')].pop();"
    "return 'banner: ' + (document.getElementById('banner')?.textContent ?? '') +"
    " '\\nlast turn: ' + (turn ? turn.outerHTML : '(none)') +"
    " '\\nrequests: ' + document.querySelectorAll('.request-card').length;";

// Saves a screenshot as `dir`/`name`.png; a test failure if it cannot.
void save_shot(WebDriverSession& window, const std::filesystem::path& dir, const std::string& name);

// The first-run settings filled for the fake server as an OpenAI-compatible
// endpoint with `key`, its catalogue loaded and test/model picked and saved,
// until the chat screen shows.
platform::Result<void> choose_test_model(WebDriverSession& window, const std::string& endpoint,
                                         const std::string& key);

// A window test on a small greeting workspace: a private home holding
// fixture-workspace/src/greeting.txt, the fake server with a catalogue of one
// model, and screenshots under test-artefacts/`artefacts_dir` of the build tree.
class GreetingWindowTest : public ::testing::Test {
 protected:
  GreetingWindowTest(std::string_view home_prefix, std::string artefacts_dir)
      : home_(home_prefix), artefacts_dir_(std::move(artefacts_dir)) {}

  void SetUp() override;

  WindowEnv environment() const { return window_environment(home_.path(), runtime_); }

  std::optional<WebDriverSession> open_window() { return open_ready_window(environment()); }

  // The window the failure messages describe.
  void describe(WebDriverSession& window) { shown_ = &window; }

  // What the window shows when a step fails: the banner and the last turn,
  // and a screenshot beside the others.
  std::string describe_page() { return describe_window(shown_, artefacts_, BANNER_LAST_TURN_AND_REQUESTS); }

  void shot(WebDriverSession& window, const std::string& name) { save_shot(window, artefacts_, name); }

  support::TempDir home_;
  support::FakeModelServer model_;
  std::filesystem::path artefacts_;
  std::filesystem::path workspace_;
  std::filesystem::path runtime_;
  WebDriverSession* shown_ = nullptr;

 private:
  std::string artefacts_dir_;
};

}  // namespace app_tests

// A step of a window test: stops the test when it fails, with what the
// fixture's describe_page() says the window shows.
#define STEP(expr)                                                                         \
  do {                                                                                     \
    auto step_outcome = (expr);                                                            \
    ASSERT_TRUE(step_outcome) << #expr << ": " << step_outcome.error() << describe_page(); \
  } while (false)
