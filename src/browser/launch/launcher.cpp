/*
 * Keeps track of one agent browser for the whole process, either started as a child or adopted
 * from an earlier run through the port file in the profile folder. ensure_browser_mode() reuses a
 * browser that answers and has a fitting mode, and otherwise stops it and launches another. The
 * shared state is guarded by launch_mutex(), which callers of the helpers ending in _locked must
 * already hold. ACTIVE_PORT repeats the recorded port as an atomic, 0 when there is none.
 * set_agent_data_dir() has to come first, as without a data folder there is no profile to launch
 * with.
 */
#include "browser/launch/launcher.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "browser/cdp/cdp_page.hpp"
#include "platform/process/child.hpp"
#include "platform/process/launch.hpp"
#include "platform/text/trim.hpp"

namespace browser::launch {

namespace fs = std::filesystem;
using Millis = std::chrono::milliseconds;

namespace {

// Port 0 means no browser is recorded, and the mode then means nothing. With a port set, the
// presence of a child decides how stop_locked() ends the browser.
struct LauncherState {
  std::optional<platform::process::Child> child;  // none for an adopted browser
  std::uint16_t port = 0;
  BrowserMode mode = BrowserMode::Headless;
  std::string browser_ws;
};

// Held for a whole launch or stop, so that two chats asking at once get one
// browser; nothing else takes it.
std::mutex& launch_mutex() {
  static std::mutex mutex;
  return mutex;
}

LauncherState& state() {
  static LauncherState value;
  return value;
}

// Apart from the launch lock because agent_profile_dir() is called while that one is held; sharing
// one std::mutex would lock the thread against itself.
std::mutex& data_dir_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<fs::path>& data_dir_slot() {
  static std::optional<fs::path> slot;
  return slot;
}

struct Probe {
  std::string browser_ws;
  bool headless = false;
};

// Serves as a lookup and as a test of life: it succeeds only when the port answers and names a
// browser socket that parse_ws_address() accepts.
platform::Result<Probe> probe(std::uint16_t port) {
  const platform::Json version = VV_TRY(cdp::devtools_http_json(port, "/json/version"));
  Probe out;
  out.browser_ws = version.value("webSocketDebuggerUrl", std::string());
  out.headless = version.value("User-Agent", std::string()).find("HeadlessChrome") != std::string::npos;
  if (out.browser_ws.empty()) return platform::fail("no browser socket in /json/version");
  VV_TRY(cdp::parse_ws_address(out.browser_ws));
  return out;
}

struct ActivePortFile {
  std::uint16_t port = 0;
  std::string path;
};

std::optional<ActivePortFile> read_active_port(const fs::path& profile) {
  std::ifstream in(profile / "DevToolsActivePort");
  std::string port_line;
  std::string path_line;
  if (!std::getline(in, port_line)) return std::nullopt;
  // A missing second line leaves the path empty, and adopt_locked() then compares the port alone.
  std::getline(in, path_line);
  const std::string_view text = platform::text::trim(port_line);
  // At most five digits and nothing else, so stoul cannot throw; 99999 gets through here and is
  // refused by the range test below.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const unsigned long port = std::stoul(std::string(text));
  if (port == 0 || port > 65535) return std::nullopt;
  return ActivePortFile{static_cast<std::uint16_t>(port), std::string(platform::text::trim(path_line))};
}

// A private folder of ours: created 0700 when missing, refused when it is a
// link, not a folder, or someone else's.
platform::Result<void> ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return platform::fail("Could not create agent browser settings directory: " + ec.message());
  struct stat info {};
  // lstat looks at the link itself, where stat would report the folder behind it.
  if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return platform::fail("Agent browser profile folder is not private: " + dir.string());
  }
  // A folder just created has the rights the umask left, often 0755, so it is narrowed here as an
  // existing one would be.
  if ((info.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return platform::fail("Agent browser profile folder is not private: " + dir.string());
  }
  return {};
}

void set_running(LauncherState& s, std::uint16_t port, BrowserMode mode, std::string browser_ws) {
  s.port = port;
  s.mode = mode;
  s.browser_ws = std::move(browser_ws);
  ACTIVE_PORT.store(port);
}

void stop_locked(LauncherState& s) {
  // Cleared before the browser is brought down, so the port is no longer given out during a stop
  // that can take seconds.
  ACTIVE_PORT.store(0);
  if (s.child) {
    (void)s.child->terminate_group(std::chrono::seconds(2));
    s.child.reset();
  } else if (s.port != 0 && !s.browser_ws.empty()) {
    // An adopted browser is not our child: ask it to quit, then wait for its
    // port to go quiet.
    if (auto ws = cdp::WsConnection::connect(s.browser_ws, Millis(2000))) {
      (void)(*ws)->send(R"({"id":1,"method":"Browser.close","params":{}})", Millis(2000));
      // Waits for a reply, or for the socket to end, before the connection is dropped.
      std::string ignored;
      (void)(*ws)->read(ignored, Millis(2000));
    }
    // Ends at the first probe that fails. Fifty pauses of 100 ms make about 5 seconds, plus the
    // time the probes take.
    for (int i = 0; i < 50 && probe(s.port); ++i) std::this_thread::sleep_for(Millis(100));
  }
  s.port = 0;
  s.browser_ws.clear();
  if (auto profile = agent_profile_dir()) {
    std::error_code ignored;
    // Otherwise the next adopt_locked() would follow the port of a browser that was stopped.
    fs::remove(*profile / "DevToolsActivePort", ignored);
  }
}

platform::Result<std::uint16_t> launch_locked(LauncherState& s, BrowserMode mode) {
  const fs::path profile = VV_TRY(agent_profile_dir());
  const std::string binary = VV_TRY(resolve_browser_binary());
  std::error_code ignored;
  // The loop below takes whatever port the file names, so one left by an earlier browser must go
  // before the new one starts.
  fs::remove(profile / "DevToolsActivePort", ignored);

  platform::process::Command command(binary);
  command.args(browser_arguments(profile, mode, ::geteuid() == 0));
  command.stdout_to(platform::process::OutputMode::Null).stderr_to(platform::process::OutputMode::Null);
  auto child = platform::process::spawn(command);
  if (!child) return platform::fail("Could not start the agent browser: " + child.error());

  const auto deadline = std::chrono::steady_clock::now() + LAUNCH_LIMIT;
  while (true) {
    // Asked first in each round, so a child that has exited is reported at once and not waited for
    // until the deadline.
    if (auto ended = child->try_wait(); ended && *ended) {
      return platform::fail("Could not start the agent browser: it exited during start-up.");
    }
    if (auto file = read_active_port(profile)) {
      // The file can be there before the port answers, so a failed probe only means another round.
      auto probed = probe(file->port);
      if (probed) {
        // The state is filled in only on success; after a failed launch the port stays 0 and the
        // next call starts afresh.
        s.child = std::move(*child);
        set_running(s, file->port, mode, probed->browser_ws);
        return file->port;
      }
    }
    // Tested after the attempt, so even a slow start gets one look at the port file before it is
    // given up.
    if (std::chrono::steady_clock::now() >= deadline) {
      (void)child->terminate_group(std::chrono::seconds(1));
      return platform::fail("Could not start the agent browser: no DevTools port after " +
                            std::to_string(LAUNCH_LIMIT.count()) + " ms.");
    }
    std::this_thread::sleep_for(Millis(50));
  }
}

// A browser of ours from an earlier run of the program, found through the
// port file in our own profile folder.
bool adopt_locked(LauncherState& s) {
  auto profile = agent_profile_dir();
  if (!profile) return false;
  auto file = read_active_port(*profile);
  if (!file) return false;
  auto probed = probe(file->port);
  if (!probed) return false;
  auto address = cdp::parse_ws_address(probed->browser_ws);
  // The port may have passed to another browser since the file was written. The socket the browser
  // reports must therefore match the file in port and, when the file has one, in path.
  if (!address || address->port != file->port || (!file->path.empty() && address->target != file->path)) {
    return false;
  }
  s.child.reset();
  // The mode of the earlier run is not stored anywhere, so it is taken from what the browser says
  // of itself.
  set_running(s, file->port, probed->headless ? BrowserMode::Headless : BrowserMode::Visible, probed->browser_ws);
  return true;
}

// A child that has exited, or whose state cannot be read, counts as gone, and so does a running
// one whose DevTools port no longer answers.
bool still_alive(LauncherState& s) {
  if (s.port == 0) return false;
  if (s.child) {
    auto ended = s.child->try_wait();
    if (!ended || *ended) return false;
  }
  return probe(s.port).has_value();
}

}  // namespace

void set_agent_data_dir(fs::path dir) {
  std::lock_guard lock(data_dir_mutex());
  data_dir_slot() = std::move(dir);
}

static std::optional<fs::path> agent_data_dir() {
  std::lock_guard lock(data_dir_mutex());
  // Returns a copy, so the caller can use the path after the lock is released.
  return data_dir_slot();
}

platform::Result<fs::path> agent_profile_dir() {
  auto data = agent_data_dir();
  if (!data || data->empty()) return platform::fail("The agent browser has no data folder yet.");
  const fs::path root = *data / "agent-browser";
  // The outer folder is checked on its own first; creating the inner one would make a missing
  // parent without narrowing its rights.
  VV_TRY(ensure_private_dir(root));
  const fs::path profile = root / "profile";
  VV_TRY(ensure_private_dir(profile));
  return profile;
}

platform::Result<fs::path> agent_capture_dir() {
  auto data = agent_data_dir();
  if (!data || data->empty()) return platform::fail("The agent browser has no data folder yet.");
  const fs::path root = *data / "agent-browser";
  VV_TRY(ensure_private_dir(root));
  const fs::path captures = root / "captures";
  VV_TRY(ensure_private_dir(captures));
  return captures;
}

platform::Result<std::string> resolve_browser_binary() {
  // A browser named here but not found is an error, with no fall back to the list below. An empty
  // variable counts as unset.
  if (const char* named = std::getenv(BROWSER_ENV); named != nullptr && *named != '\0') {
    auto found = platform::process::detail::find_program(named, std::nullopt, std::nullopt);
    if (!found) return platform::fail(std::string(named) + " is not installed.");
    return *found;
  }
  // The order is the preference: the first one found is used.
  for (const char* name : {"opera", "google-chrome-beta", "chromium"}) {
    if (auto found = platform::process::detail::find_program(name, std::nullopt, std::nullopt)) return *found;
  }
  return platform::fail("No agent browser installed. Install chromium, or name one in VUDOVOVEVIZ_BROWSER.");
}

std::vector<std::string> browser_arguments(const fs::path& profile, BrowserMode mode, bool as_root) {
  std::vector<std::string> args;
  if (mode == BrowserMode::Headless) {
    args.emplace_back("--headless");
    args.emplace_back("--disable-gpu");
  }
  args.emplace_back("--remote-debugging-address=127.0.0.1");
  // Port 0 lets the browser pick a free port, which it writes to DevToolsActivePort in the folder
  // given as user-data-dir, where read_active_port() looks for it.
  args.emplace_back("--remote-debugging-port=0");
  args.push_back("--user-data-dir=" + profile.string());
  for (const char* flag : {"--no-first-run", "--no-default-browser-check", "--disable-background-networking",
                           "--disable-component-update", "--disable-sync", "--disable-quic",
                           "--disable-default-apps", "--password-store=basic", "--mute-audio"}) {
    args.emplace_back(flag);
  }
  // Chromium refuses to start as root with its sandbox on.
  if (as_root) args.emplace_back("--no-sandbox");
  args.emplace_back("about:blank");
  return args;
}

platform::Result<std::uint16_t> ensure_browser_mode(std::optional<BrowserMode> mode) {
  std::lock_guard lock(launch_mutex());
  LauncherState& s = state();
  if (s.port != 0) {
    if (still_alive(s)) {
      // No mode asked for means either will do. With a headless browser running, a call for
      // Visible falls through to the stop and a new launch, while a call without a mode gets the
      // present port.
      if (!mode || *mode == s.mode) return s.port;
    }
    // Also reached for a browser that no longer answers, to clear its child, port and port file
    // before the launch.
    stop_locked(s);
  } else if (adopt_locked(s)) {
    if (!mode || *mode == s.mode) return s.port;
    stop_locked(s);
  }
  return launch_locked(s, mode.value_or(BrowserMode::Headless));
}

// Tells what is recorded without probing, and waits while a launch or stop is under way.
std::optional<BrowserMode> running_mode() {
  std::lock_guard lock(launch_mutex());
  const LauncherState& s = state();
  return s.port != 0 ? std::optional<BrowserMode>(s.mode) : std::nullopt;
}

void shutdown_agent_browser() {
  std::lock_guard lock(launch_mutex());
  // A browser from an earlier run that was not adopted is not in the state, so it is left running.
  if (state().port != 0 || state().child) stop_locked(state());
}

std::optional<pid_t> launched_browser_pid() {
  std::lock_guard lock(launch_mutex());
  const LauncherState& s = state();
  // An adopted browser gives nothing, as its process id is not known here.
  return s.child ? std::optional<pid_t>(s.child->pid()) : std::nullopt;
}

}  // namespace browser::launch
