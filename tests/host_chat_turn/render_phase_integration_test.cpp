// The render half of automatic verification on the chat window's real
// terminal core and a real headless browser: fixture preview servers on
// 127.0.0.1 (python's http.server behind a package script), a server the
// turn already started, a preview that never gives an address, one that
// hangs, and a real Vite project built with the front end's own Vite.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_shell/window_registry.hpp"
#include "browser/cdp/cdp_page.hpp"
#include "browser/launch/launcher.hpp"
#include "chat_lanes/chat_lane_host.hpp"
#include "host_chat_turn/automatic_verification/automatic_verification.hpp"
#include "host_chat_turn/automatic_verification/render_phase.hpp"
#include "platform/http/http.hpp"
#include "platform/process/run.hpp"
#include "support/loopback_http_server.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "terminal/core/core.hpp"
#include "turn_bus/bus_texts.hpp"
#include "turn_bus/host_turn_dispatch.hpp"

namespace host_chat_turn::automatic_verification {
namespace {

using namespace std::chrono_literals;
using platform::Json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view RENDER_THREAD = "thread-render";

const char* CLEAN_HTML = "<html><head><title>Preview OK</title></head><body><p>fine</p></body></html>";
// An exception nobody catches; the browser reports it as an event of its own.
const char* THROWING_HTML = R"(<html><head><title>Preview Throws</title></head><body>
<script>throw new Error('preview broke');</script></body></html>)";
// Throws nothing and just logs an error, which must fail the check all the same.
const char* LOGGING_HTML = R"(<html><head><title>Preview Logs</title></head><body>
<script>console.error('cannot render widget');</script></body></html>)";

// A stand-in for a Vite project: its config, its node_modules folder, and
// package scripts whose preview is python's file server on 127.0.0.1.
std::string package_json(std::string_view preview) {
  // The build step only prints a word, so it passes quickly and the result of a test hangs on the
  // preview.
  return Json{{"name", "site"},
              {"scripts", {{"build", "python3 -c \"print('built')\""}, {"preview", std::string(preview)}}}}
      .dump();
}

// Port 0 lets the system pick a free port, so runs do not collide. The address is therefore
// unknown beforehand and has to come from what the server prints.
constexpr std::string_view PYTHON_PREVIEW = "python3 -m http.server 0 --bind 127.0.0.1";

// Builds a small project in a temporary home and joins the parts a check needs: chat lanes, turn
// bus, window and terminal core. verify() runs the build and the render check together;
// run_render_phase() with runner() and profile() drives the render half alone.
class RenderPhaseBrowserIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!browser::launch::resolve_browser_binary()) GTEST_SKIP() << "no chromium on this machine";
    browser::launch::set_agent_data_dir(home.root() / "data");
    // cdp_limits() gives a reference to shared values, so the copy has to be taken before the
    // lines below change them.
    saved_limits = browser::cdp::cdp_limits();
    auto& limits = browser::cdp::cdp_limits();
    // Wide limits for a real browser on a busy machine. They merely cap the waiting; no test here
    // expects one of them to run out.
    limits.read_quiet = 20000ms;
    limits.call_total = 60000ms;
    limits.connect = 20000ms;
    limits.create_target = 30000ms;
    limits.http = 20000ms;
    saved_launch = browser::launch::LAUNCH_LIMIT;
    browser::launch::LAUNCH_LIMIT = 60000ms;
    saved_verification = verification_limits();

    home.env().set("SHELL", "/bin/bash");
    lanes = chat_lanes::ChatLaneHost::create();
    // The check is given just the app handle, the window, the chat and the turn's data, so lanes
    // and bus must be registered with the app before verify() runs.
    app.state->manage(lanes);
    app.state->manage(bus);
    project = home.root() / "site";
    // An empty folder is enough, since the python scripts load no packages from it.
    std::filesystem::create_directories(project / "node_modules");
    write("vite.config.js", "export default {};\n");
    write("package.json", package_json(PYTHON_PREVIEW));
    write("index.html", CLEAN_HTML);
    // Ties the chat to the project folder; the next call ties it to the window "main", the label
    // under which the terminal core is stored and the events are read.
    ASSERT_TRUE(lanes->bind_chat(RENDER_THREAD, project.string()));
    bus->bind_chat_window(RENDER_THREAD, "main");

    ::terminal::config::TerminalConfig config;
    // A short grace, because these tests stop running servers again and again.
    config.timings.stop_grace = 300ms;
    config.timings.reader_drain_limit = 3000ms;
    const char* path = std::getenv("PATH");
    // Commands get the PATH of the test process, with a plain fallback if it has none. The lambda
    // owns a copy of the text, so it does not depend on the pointer from getenv.
    config.login_path = [login = std::string(path ? path : "/usr/bin:/bin")] { return std::optional(login); };
    core = ::terminal::core::make_shared_core(std::move(config));
    // Each lookup is asserted before it is dereferenced; the core must sit in the window's entry
    // before a test starts a command.
    auto registry = app.state->get<app_shell::AppRegistry>();
    ASSERT_TRUE(registry);
    auto windows = registry->windows.lock();
    ASSERT_TRUE(windows);
    (**windows)["main"].terminal_core = core;
  }

  void TearDown() override {
    browser::cdp::cdp_limits() = saved_limits;
    browser::launch::LAUNCH_LIMIT = saved_launch;
    verification_limits() = saved_verification;
  }

  void write(const std::string& relative, const std::string& text) {
    // Creates missing folders first, as src/main.js needs. The stream on the next line is a
    // temporary and closes at the end of its statement, so the text is on disk before any command
    // reads it.
    std::filesystem::create_directories((project / relative).parent_path());
    std::ofstream(project / relative) << text;
  }

  // Reports index.html as the one changed file. Without tool results no server of the turn is
  // known, so the check has to start the preview itself.
  std::vector<Json> verify(const std::vector<Json>& tool_results = {}) {
    return run_automatic_verification(app.handle(), "main", RENDER_THREAD, {Json{{"path", "index.html"}}},
                                      tool_results);
  }

  VerificationRunner runner() { return {app.handle(), "main", std::string(RENDER_THREAD)}; }

  // An empty folder argument stands for the project itself; a test passes another to make the
  // start fail.
  BuildProfile profile(std::string command, std::filesystem::path dir = {}) {
    return {"vite", dir.empty() ? project : dir, ".", std::move(command), "vite preview"};
  }

  // The progress phases the window received since event `from`.
  std::vector<std::string> phases(std::size_t from = 0) {
    // Settles before reading, so that events still under way are counted; event_count() does the
    // same, and its result serves as the start index here.
    app.shell->settle();
    std::vector<std::string> out;
    const auto events = app.shell->events("main");
    for (std::size_t i = from; i < events.size(); ++i) {
      const auto& event = events[i];
      // The event name is tested first, so the action is looked up in notify payloads alone. A
      // payload without an action reads as "" and is skipped.
      if (event.name != turn_bus::NOTIFY_EVENT || event.payload.value("action", "") != "prep_activity") continue;
      const Json& body = event.payload["body"];
      out.push_back(body.value("kind", "") + ":" + body.value("phase", ""));
    }
    return out;
  }

  std::size_t event_count() {
    app.shell->settle();
    return app.shell->events("main").size();
  }

  // Counts what still runs in the terminal core; after a check that started its own server this
  // must be back to zero.
  std::size_t live_sessions() {
    auto locked = core->lock();
    return locked ? (*locked)->list_live_session_faces().size() : 0;
  }

  // Declared first, so the temporary home exists before the app starts and outlives app, lanes,
  // bus and core: members are destroyed in reverse order.
  support::TempHome home{"vv-render"};
  support::RecordingApp app = support::RecordingApp::start(std::make_shared<app_shell::CommandTable>());
  std::shared_ptr<chat_lanes::ChatLaneHost> lanes;
  std::shared_ptr<turn_bus::HostTurnDispatch> bus = std::make_shared<turn_bus::HostTurnDispatch>();
  ::terminal::core::SharedTerminalCore core;
  std::filesystem::path project;
  browser::cdp::CdpLimits saved_limits;
  std::chrono::milliseconds saved_launch{};
  VerificationLimits saved_verification;
};

// The keys come out in the object's own order, which is sorted by name; the expected lists are
// therefore alphabetical.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST_F(RenderPhaseBrowserIntegration, ThePreviewPageIsJudgedAfterTheBuildAndItsServerIsStopped) {
  struct Case {
    const char* html;
    const char* status;
    const char* load_phase;
    const char* title;
    // nullptr means that the page must report no exception at all.
    const char* source;
    const char* render_phase;
  };
  // One page that loads cleanly, one that throws and one that logs an error. The last two share
  // status and load phase and are told apart by the source of the exception.
  for (const Case& c : {Case{CLEAN_HTML, "passed", "ready", "Preview OK", nullptr, "done"},
                        Case{THROWING_HTML, "failed", "exception", "Preview Throws", "runtime.exceptionThrown", "error"},
                        Case{LOGGING_HTML, "failed", "exception", "Preview Logs", "runtime.consoleAPICalled.error",
                             "error"}}) {
    // The three pages share one window, so the progress of this round starts at the current event
    // count.
    const std::size_t seen = event_count();
    write("index.html", c.html);
    const auto records = verify();
    // The build record comes first and the render record second; the size is asserted because both
    // are indexed below.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["kind"], "automatic_build_check");
    const Json& render = records[1];
    EXPECT_EQ(render["kind"], RENDER_RECORD_KIND);
    EXPECT_EQ(render["status"], c.status) << render.dump(2);
    EXPECT_EQ(render["loadPhase"], c.load_phase) << render.dump(2);
    EXPECT_EQ(render["title"], c.title);
    EXPECT_EQ(render["previewCommand"], "npm run preview");
    EXPECT_EQ(render["label"], "vite preview");
    EXPECT_EQ(render["ecosystem"], "vite");
    EXPECT_EQ(render["cwd"], ".");
    EXPECT_EQ(render["provider"], "chromium");
    EXPECT_TRUE(render["url"].get<std::string>().starts_with("http://127.0.0.1:")) << render["url"];
    EXPECT_TRUE(render["durationMs"].is_number_unsigned());
    // The full list of names is pinned, so a field added to the record or dropped from it fails
    // here.
    EXPECT_EQ(keys_of(render),
              (std::vector<std::string>{"cwd", "detail", "durationMs", "ecosystem", "kind", "label", "loadPhase",
                                        "previewCommand", "provider", "status", "summary", "title",
                                        "uncaughtExceptions", "url"}));
    if (c.source == nullptr) {
      EXPECT_EQ(render["detail"], "");
      EXPECT_EQ(render["uncaughtExceptions"], Json::array());
    } else {
      // One fault on the page gives one entry, and the detail text opens with that entry's source
      // in brackets.
      ASSERT_EQ(render["uncaughtExceptions"].size(), 1u) << render.dump(2);
      EXPECT_EQ(render["uncaughtExceptions"][0]["source"], c.source);
      EXPECT_TRUE(render["detail"].get<std::string>().starts_with(std::string("[") + c.source + "] "))
          << render["detail"];
    }
    // The build has to be reported as done before the render check begins, and a failed page ends
    // in "error" instead of "done".
    EXPECT_EQ(phases(seen), (std::vector<std::string>{"build_check:running", "build_check:done", "render_check:running",
                                                  std::string("render_check:") + c.render_phase}));
    // The server this check started does not outlive it.
    EXPECT_EQ(live_sessions(), 0u);
    const std::string url = render["url"];
    platform::http::Request probe;
    probe.url = url;
    // Short limits, as this request is meant to fail.
    probe.connect_timeout = 2s;
    probe.total_timeout = 2s;
    // The session count is the core's own view; asking the port as well shows that the python
    // process behind npm is gone too.
    EXPECT_FALSE(platform::http::send(probe).has_value()) << url << " still answers";
  }
}

TEST_F(RenderPhaseBrowserIntegration, AServerTheTurnStartedIsUsedAsItStandsAndLeftRunning) {
  // Serves the throwing page while the project's index.html is the clean one, so an "exception"
  // result shows which of the two was opened.
  support::LoopbackHttpServer server([](const support::RecordedRequest&, support::ResponseWriter& out) {
    out.respond(200, THROWING_HTML, {{"Content-Type", "text/html"}});
  });
  // The project's own preview would fail: the check never starts it.
  write("package.json", package_json("exit 3"));
  // The first result is "completed", so its address is passed over. The second counts in spite of
  // its capitals; its blank address is skipped and the padded one is used without its spaces.
  const std::vector<Json> results = {Json{{"terminalStatus", "completed"}, {"detectedUrls", {"http://127.0.0.1:1/"}}},
                                     Json{{"terminalStatus", "Ready_Background"},
                                          {"detectedUrls", {" ", " " + server.url("/") + " "}}}};
  const auto records = verify(results);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["loadPhase"], "exception") << records[1].dump(2);
  // The recorded address is the trimmed one, equal to the server's own.
  EXPECT_EQ(records[1]["url"], server.url("/"));
  // The server still answers: nothing stopped it.
  platform::http::Request probe;
  probe.url = server.url("/");
  probe.total_timeout = 5s;
  EXPECT_TRUE(platform::http::send(probe).has_value());
}

TEST_F(RenderPhaseBrowserIntegration, APreviewWithoutAnHttpAddressOrThatCannotStartFailsWithoutABrowser) {
  struct Case {
    std::string command;
    std::filesystem::path dir;
    std::string load_phase;
    std::string detail_part;
  };
  // In the first case the command prints addresses and ends, but none begins with a lower-case
  // http scheme. In the second the working folder does not exist, so the command cannot even
  // start.
  const std::vector<Case> cases = {
      // Only a socket address and a capitalised scheme: neither is a page.
      {"printf 'ws://127.0.0.1:24678/\\nHTTP://127.0.0.1:5/\\n'", project, "completed", ""},
      {"true", project / "missing-folder", "spawn_failed", ""},
  };
  for (const Case& c : cases) {
    const std::size_t seen = event_count();
    std::vector<Json> records;
    // Called directly, without the build step, so the records hold the render result alone.
    run_render_phase(app.handle(), bus, RENDER_THREAD, runner(), profile(c.command, c.dir), {}, records);
    ASSERT_EQ(records.size(), 1u) << c.command;
    const Json& record = records[0];
    EXPECT_EQ(record["status"], "failed");
    EXPECT_EQ(record["loadPhase"], c.load_phase) << record.dump(2);
    EXPECT_EQ(record["summary"], browser::RENDER_FAILED_TEXT);
    // With no page to open, the address stays in the record as an empty string, while the detail
    // must still say something.
    EXPECT_EQ(record["url"], "");
    EXPECT_FALSE(record["detail"].get<std::string>().empty());
    // Title, provider, duration and exceptions are absent, since no browser took part.
    EXPECT_EQ(keys_of(record), (std::vector<std::string>{"cwd", "detail", "ecosystem", "kind", "label", "loadPhase",
                                                         "previewCommand", "status", "summary", "url"}));
    // The failure is reported to the window too, so a check shown as running does not stay that
    // way.
    EXPECT_EQ(phases(seen), (std::vector<std::string>{"render_check:running", "render_check:error"}));
    EXPECT_EQ(live_sessions(), 0u);
  }
}

TEST_F(RenderPhaseBrowserIntegration, AHangingPreviewIsStoppedAtItsLimitAndRecordedAsFailed) {
  // Must be set before verify(). The preview sleeps for 120 s without printing an address, so this
  // limit is what ends the wait.
  verification_limits().server = 3s;
  write("package.json", package_json("sleep 120"));
  const auto started = Clock::now();
  const auto records = verify();
  // Leaves ample room for the build and the stop, yet stays far under the 120 s the command would
  // take by itself.
  EXPECT_LT(Clock::now() - started, 40s);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["status"], "failed");
  // The number in the text follows the limit set above: 3 s.
  EXPECT_EQ(records[1]["detail"], "The command was still running after 3 s and was stopped.") << records[1].dump(2);
  EXPECT_EQ(live_sessions(), 0u);
  EXPECT_EQ(phases().back(), "render_check:error");
}

TEST_F(RenderPhaseBrowserIntegration, ARealViteProjectBuildsAndItsPreviewIsChecked) {
  // The project borrows the Vite that the front end's build installed, so the
  // test needs no registry and reaches nothing past this machine.
  const std::filesystem::path modules =
      std::filesystem::path(VV_TEST_SOURCE_DIR).parent_path().parent_path() / "frontend" / "node_modules";
  // Skips instead of failing where the packages are missing, since nothing is installed from here.
  if (!std::filesystem::exists(modules / "vite")) {
    GTEST_SKIP() << "the front end's packages are not installed (scripts/install-deps)";
  }
  // Replaces the python scripts from SetUp with real Vite commands; the config file written there
  // stays in use.
  write("package.json", Json{{"name", "site"}, {"private", true}, {"type", "module"},
                             {"scripts", {{"build", "vite build"}, {"preview", "vite preview --host 127.0.0.1"}}}}
                            .dump());
  // The empty folder has to go first, as a symlink cannot be created over an existing path.
  std::filesystem::remove_all(project / "node_modules");
  std::filesystem::create_directory_symlink(modules, project / "node_modules");
  // The script is a separate module, so the page works only if the build bundles it and the
  // preview serves the result.
  write("index.html", R"(<html><head><title>Vite Site</title></head><body><div id="app"></div>
<script type="module" src="/src/main.js"></script></body></html>)");
  write("src/main.js", "document.getElementById('app').textContent = 'hello';\n");
  auto records = verify();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["status"], "passed") << records[0].dump(2);
  EXPECT_EQ(records[0]["command"], "npm run build");
  EXPECT_EQ(records[1]["status"], "passed") << records[1].dump(2);
  // The title comes from the built page, which shows that the browser opened the preview of this
  // project.
  EXPECT_EQ(records[1]["title"], "Vite Site");

  // No element has this id, so the lookup gives null and setting its text throws when the page
  // runs. Bundling does not run the code, so the build still passes and the render check alone
  // finds the fault.
  write("src/main.js", "document.getElementById('missing').textContent = 'hello';\n");
  records = verify();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["status"], "passed");
  EXPECT_EQ(records[1]["loadPhase"], "exception") << records[1].dump(2);
  // Only the error type is looked for, since the rest of the message is worded by the browser.
  EXPECT_NE(records[1]["detail"].get<std::string>().find("TypeError"), std::string::npos) << records[1].dump(2);
  EXPECT_EQ(live_sessions(), 0u);
}

}  // namespace
}  // namespace host_chat_turn::automatic_verification
