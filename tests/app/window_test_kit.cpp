/*
 * Runs the real program on a virtual display for window tests: it prepares private folders and an
 * environment, scripts a model server's replies, opens the window through WebDriver and walks the
 * settings screen. A test checks that the tools are present, builds the environment, opens the
 * window, then picks the test model. Running processes are found from outside by the HOME entry in
 * their /proc environment, so a home folder must belong to one run for the quit and close helpers
 * to reach the right program.
 */
#include "window_test_kit.hpp"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/fs/fs.hpp"
#include "program_lookup.hpp"
#include "screen_pixels.hpp"
#include "support/outside_addresses.hpp"

namespace app_tests {

namespace fs = std::filesystem;
using platform::Json;
using support::FakeModelServer;

// A JSON string is also a JavaScript literal, so the result can be pasted into a script with its
// quotes and escapes in place: say "hi" becomes "say \"hi\"".
std::string js(const std::string& text) { return platform::dump_compact(Json(text)); }

Json text_chunk(const std::string& text) { return support::chunk_event(support::content_delta(text)); }
Json finish_chunk(const std::string& reason) { return support::chunk_event(Json::object(), reason); }

FakeModelServer::Reply speech(const std::string& text, const Json& usage) {
  return FakeModelServer::Reply::sse({text_chunk(text), finish_chunk("stop"), usage});
}

// Streams optional words, the call, the finish reason and then the usage. The arguments travel as
// JSON text inside a string, hence the dump.
FakeModelServer::Reply tool_call(const std::string& words, const std::string& id, const std::string& name,
                                 const Json& arguments, const Json& usage) {
  std::vector<Json> events;
  // Empty words send no text chunk at all, so the reply starts with the call itself.
  if (!words.empty()) events.push_back(text_chunk(words));
  events.push_back(support::chunk_event(support::tool_call_delta(0, id, name, arguments.dump())));
  events.push_back(finish_chunk("tool_calls"));
  events.push_back(usage);
  return FakeModelServer::Reply::sse(events);
}

FakeModelServer::Reply tool_call(const std::string& id, const std::string& name, const Json& arguments) {
  return tool_call("", id, name, arguments);
}

namespace {

// Matches a whole entry, bounded by NULs or the start of the block: HOME=/tmp/a matches neither
// HOME=/tmp/ab nor OLDHOME=/tmp/a.
bool has_env_entry(const std::string& environ, const std::string& entry) {
  // Built by count because a "\0" literal would convert to an empty string.
  const std::string nul(1, '\0');
  return environ.starts_with(entry + nul) || environ.find(nul + entry + nul) != std::string::npos;
}

}  // namespace

// Children inherit HOME, so the list holds the driver, the display and WebKit's helpers as well as
// the program; callers filter by name. A process whose environment cannot be read counts as having
// none and is left out.
std::vector<ProgramProcess> processes_of(const fs::path& home) {
  const std::string home_entry = "HOME=" + home.string();
  std::vector<ProgramProcess> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (!has_env_entry(platform::fs::read_file(entry.path() / "environ").value_or(""), home_entry)) continue;
    const std::string stat = platform::fs::read_file(entry.path() / "stat").value_or("");
    // The program name in stat stands in parentheses and may itself hold spaces or a ')', so the
    // last one is the anchor. In "12 (a) b) S 1" the state S sits two characters after it. Zombies
    // have already ended and are skipped.
    const auto state_at = stat.rfind(')');
    if (state_at == std::string::npos || state_at + 2 >= stat.size() || stat[state_at + 2] == 'Z') continue;
    std::error_code error;
    found.push_back({std::stoi(pid), fs::read_symlink(entry.path() / "exe", error).filename().string()});
  }
  return found;
}

namespace {

bool is_program(const ProgramProcess& process) {
  return process.name == "vudovoveviz" || process.name == "vudovoveviz_probe";
}

// Waits up to `limit` for the program under `home` and WebKit's helpers to
// be gone; the driver and its display stay for the session's own stop.
platform::Result<void> wait_for_program_gone(const fs::path& home, std::chrono::milliseconds limit) {
  // The prefix match is wider than is_program, so helpers running the program's file count too.
  // WebKitWebDriver is left out because it outlives the program, and waiting for it would use up
  // the whole limit.
  const auto program_or_helper_runs = [&] {
    for (const auto& process : processes_of(home)) {
      if (process.name.starts_with("vudovoveviz")) return true;
      if (process.name.starts_with("WebKit") && process.name != "WebKitWebDriver") return true;
    }
    return false;
  };
  // The processes are looked at before the clock, so even a limit of zero succeeds when they are
  // already gone.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (program_or_helper_runs()) {
    if (std::chrono::steady_clock::now() >= deadline) return platform::fail("the program did not end after its quit");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

// The value of `name` in the environment of process `pid`, or empty.
std::string environment_entry(pid_t pid, const std::string& name) {
  const std::string environ = platform::fs::read_file("/proc/" + std::to_string(pid) + "/environ").value_or("");
  for (std::size_t at = 0; at < environ.size();) {
    // Without a closing NUL, find gives npos, and the minimum turns that into the end of the text.
    const std::size_t end = std::min(environ.find('\0', at), environ.size());
    // For DISPLAY=:99 at 0 the end is 11 and the name 7 long, so the value is the 3 characters
    // from 8. Comparing at an entry's start keeps WAYLAND_DISPLAY from matching DISPLAY.
    if (environ.compare(at, name.size() + 1, name + "=") == 0) return environ.substr(at + name.size() + 1, end - at - name.size() - 1);
    at = end + 1;
  }
  return "";
}

}  // namespace

// Finding nothing to signal is an error, so a program that had already died is not taken for a
// clean quit.
platform::Result<void> quit_program_of(const fs::path& home, std::chrono::milliseconds limit) {
  bool signalled = false;
  for (const auto& process : processes_of(home)) {
    if (!is_program(process)) continue;
    if (::kill(process.pid, SIGTERM) != 0) return platform::fail("cannot signal the program: " + std::to_string(errno));
    signalled = true;
  }
  if (!signalled) return platform::fail("no program runs under " + home.string());
  return wait_for_program_gone(home, limit);
}

platform::Result<void> close_window_of(const fs::path& home, std::chrono::milliseconds limit) {
  // The program's own helpers (a terminal's keeper) run its file too but
  // show no window.
  bool asked = false;
  // Stands if no program is found; otherwise the latest refusal replaces it. One accepted request
  // is enough to go on to the wait.
  std::string why = "no program runs under " + home.string();
  for (const auto& process : processes_of(home)) {
    if (!is_program(process)) continue;
    // The program's display and its authority file are read from its own environment, as the test
    // process may have another display or none.
    auto closed = ask_x_windows_to_close(environment_entry(process.pid, "DISPLAY"),
                                         environment_entry(process.pid, "XAUTHORITY"), process.pid);
    if (closed) asked = true;
    else why = closed.error();
  }
  if (!asked) return platform::fail(why);
  return wait_for_program_gone(home, limit);
}

fs::path probe_program() {
  std::error_code error;
  return fs::read_symlink("/proc/self/exe", error).parent_path() / "vudovoveviz_probe";
}

// Returns the reason to skip, or nothing when the tests can run.
std::optional<std::string> window_tests_unavailable() {
  for (const char* needed : {"Xvfb", "xvfb-run", "WebKitWebDriver"}) {
    if (!program_on_path(needed)) return std::string(needed) + " is not installed";
  }
  if (!fs::exists(probe_program())) return "the test build of the program was not built";
  return std::nullopt;
}

// Erases whatever is there, so pass a folder the test owns.
void fresh_directory(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
}

fs::path own_artefacts_dir(std::string_view suite) {
  // This is null outside a running test, and then the suite's whole folder is emptied, with the
  // folders of its tests.
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path dir = fs::current_path() / "test-artefacts" / fs::path(suite);
  if (test != nullptr) dir /= std::string(test->test_suite_name()) + "." + test->name();
  fresh_directory(dir);
  return dir;
}

fs::path private_runtime_dir(const fs::path& home) {
  const fs::path runtime = home / "runtime";
  fs::create_directories(runtime);
  // The XDG rules want the runtime folder open to its owner alone, so the mode is replaced by 0700
  // whatever the umask gave.
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  return runtime;
}

WindowEnv window_environment(const fs::path& home, const fs::path& runtime) {
  WindowEnv env{{"HOME", home.string()},
                {"XDG_DATA_HOME", (home / "data").string()},
                {"XDG_CACHE_HOME", (home / "cache").string()},
                {"XDG_CONFIG_HOME", (home / "config").string()},
                {"XDG_RUNTIME_DIR", runtime.string()},
                {"NO_AT_BRIDGE", "1"}};
  // Said here as well as inherited, so that what the program sees is
  // written in one place; a test that plays a service appends its own
  // address after these, and the later one wins.
  for (auto& address : support::closed_outside_addresses()) env.push_back(std::move(address));
  return env;
}

// Streamed POSTs match neither rule and stay free for the test's own answers. The title goes into
// the JSON as it stands, so it must need no escaping.
void serve_catalogue_and_title(FakeModelServer& model, const std::string& catalogue, const std::string& title) {
  model.on([](const FakeModelServer::Request& r) { return r.raw.method == "GET"; },
           FakeModelServer::Reply::whole(200, catalogue));
  // The chat's title comes from a side call of its own, not streamed.
  model.on([](const FakeModelServer::Request& r) { return r.raw.method == "POST" && !r.streamed(); },
           FakeModelServer::Reply::whole(200, R"({"choices":[{"message":{"content":")" + title + R"("}}]})"));
}

// Failures are recorded here, so a caller has just to stop when it gets nothing back.
std::optional<WebDriverSession> open_ready_window(const WindowEnv& env, const std::string& screen) {
  auto session = WebDriverSession::start(probe_program(), env, screen);
  if (!session) {
    ADD_FAILURE() << session.error();
    return std::nullopt;
  }
  auto ready = session->wait_for("the page to start", "return document.body.dataset.platformState === 'ok';");
  if (!ready) {
    ADD_FAILURE() << ready.error();
    return std::nullopt;
  }
  return std::move(*session);
}

// Gives text to append to a failure message. The screenshot's own result is ignored so that the
// page's description still comes through.
std::string describe_window(WebDriverSession* shown, const fs::path& dir, const std::string& script) {
  if (shown == nullptr) return "";
  (void)shown->screenshot(dir / "failed-step.png");
  auto page = shown->script(script);
  return page && page->is_string() ? "\n" + page->get<std::string>() : "";
}

void save_shot(WebDriverSession& window, const fs::path& dir, const std::string& name) {
  auto saved = window.screenshot(dir / (name + ".png"));
  EXPECT_TRUE(saved) << saved.error();
}

// The waits sit between the clicks because the next elements appear only once the page has caught
// up. The server at the endpoint must list test/model.
platform::Result<void> choose_test_model(WebDriverSession& window, const std::string& endpoint,
                                         const std::string& key) {
  (void)VV_TRY(window.wait_for("the settings screen", "return !!document.getElementById('settings');"));
  VV_TRY(window.click("#provider-compatible"));
  VV_TRY(window.type("#endpoint", endpoint));
  VV_TRY(window.type("#api-key", key));
  VV_TRY(window.click("#load-models"));
  (void)VV_TRY(window.wait_for("the catalogue", "return !!document.querySelector('[data-model=\"test/model\"]');"));
  VV_TRY(window.click("[data-model=\"test/model\"]"));
  VV_TRY(window.click("#save-settings"));
  (void)VV_TRY(window.wait_for("the chat screen", "return !!document.getElementById('chat');"));
  return {};
}

void GreetingWindowTest::SetUp() {
  if (auto missing = window_tests_unavailable()) GTEST_SKIP() << *missing;
  artefacts_ = own_artefacts_dir(artefacts_dir_);
  workspace_ = home_.path() / "fixture-workspace";
  fs::create_directories(workspace_ / "src");
  ASSERT_TRUE(platform::fs::write_file_atomic(workspace_ / "src" / "greeting.txt", "hello\n"));
  runtime_ = private_runtime_dir(home_.path());

  // The id here must be the one choose_test_model looks for, test/model.
  serve_catalogue_and_title(model_, R"({"data":[{"id":"test/model","name":"Test Model"}]})", "Greeting work");
  // Each step pushes its wakes' answers, in order; a wake nobody scripted
  // gets a 500 that names it.
}

}  // namespace app_tests
