// Starts the real executable in a virtual X display and lets its own pages
// show that the shell works: the embedded entry page is served decompressed,
// command round trips resolve (inline and from the blocking pool), a native
// event reaches the page in two windows, a foreign page is refused, an outside
// link goes to the system opener. The screenshot stays in the build tree under
// test-artefacts/.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app_shell/assets/app_origin.hpp"
#include "platform/fs/fs.hpp"
#include "platform/json.hpp"
#include "platform/process/process.hpp"
#include "program_lookup.hpp"

namespace {

namespace fs = std::filesystem;
using platform::Json;

// The probe inside the program gives up after 20 s; this only guards a hang.
constexpr auto RUN_GUARD = std::chrono::seconds(60);

constexpr const char* FOREIGN_PAGE = R"HTML(<!doctype html>
<html><body><h1>Foreign page</h1><ul id="events"></ul><script>
const report = (text) => { document.body.dataset.result = text; };
const bridge = window.__VUDOVOVEVIZ__;
const raw = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vudovoveviz;
if (bridge) {
  bridge.listen("virelo://open-help-docs", () => {
    const item = document.createElement("li");
    item.textContent = "leaked";
    document.getElementById("events").append(item);
  });
  bridge.invoke("virelo_desktop_platform").then(
    (value) => report("resolved:" + JSON.stringify(value)),
    (error) => report("rejected:" + error));
} else if (raw) {
  raw.postMessage({ cmd: "virelo_desktop_platform", args: {} }).then(
    (reply) => report(reply && reply.ok ? "resolved:" + JSON.stringify(reply.value) : "rejected:" + reply.error),
    (error) => report("rejected:" + error));
} else {
  report("unreachable");
}
</script></body></html>
)HTML";

fs::path executable_path() {
  if (const char* given = std::getenv("VUDOVOVEVIZ_EXE"); given != nullptr && *given != '\0') {
    return given;
  }
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  // The test build of the program sits beside this test executable.
  return self.parent_path() / "vudovoveviz_probe";
}

Json read_json(const fs::path& path) {
  auto text = platform::fs::read_file(path);
  if (!text) return Json();
  auto parsed = platform::parse_json(*text);
  return parsed ? *parsed : Json();
}

// The contrast ratio of two colours given as [red, green, blue], 0-255: the
// lighter's relative luminance plus 0.05 over the darker's plus 0.05.
double contrast_ratio(const Json& one, const Json& other) {
  const auto luminance = [](const Json& colour) {
    const auto linear = [](int channel) {
      const double c = channel / 255.0;
      return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour[0].get<int>()) + 0.7152 * linear(colour[1].get<int>()) +
           0.0722 * linear(colour[2].get<int>());
  };
  const double a = luminance(one);
  const double b = luminance(other);
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "vv-shell-gui-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) == nullptr ? fs::path() : fs::path(pattern);
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(WindowShellGui, PagesProveTheShellEndToEnd) {
  if (!app_tests::program_on_path("Xvfb") || !app_tests::program_on_path("xvfb-run")) {
    GTEST_SKIP() << "Xvfb is not installed, so there is no display to open windows on";
  }
  const fs::path exe = executable_path();
  if (!fs::exists(exe)) GTEST_SKIP() << "the executable was not built: " << exe;

  TempFolder temp;
  ASSERT_FALSE(temp.path().empty());
  const fs::path home = temp.path() / "home";
  const fs::path runtime = temp.path() / "runtime";
  const fs::path stubs = temp.path() / "bin";
  const fs::path opener_log = temp.path() / "opened.txt";
  for (const auto& dir : {home, runtime, stubs}) fs::create_directories(dir);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  ASSERT_TRUE(platform::fs::write_file_atomic(temp.path() / "foreign.html", FOREIGN_PAGE));
  ASSERT_TRUE(platform::fs::write_file_atomic(
      stubs / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + opener_log.string() + "'\n"));
  fs::permissions(stubs / "xdg-open", fs::perms::owner_all);

  const fs::path artefacts = fs::current_path() / "test-artefacts" / "window-shell-gui";
  fs::remove_all(artefacts);
  fs::create_directories(artefacts);

  platform::process::Command command("xvfb-run");
  command.args({"-a", "-s", "-screen 0 1600x1000x24 -nolisten tcp", exe.string()})
      .env("HOME", home.string())
      .env("XDG_DATA_HOME", (home / ".local/share").string())
      .env("XDG_CACHE_HOME", (home / ".cache").string())
      .env("XDG_CONFIG_HOME", (home / ".config").string())
      .env("XDG_RUNTIME_DIR", runtime.string())
      .env("PATH", stubs.string() + ":" + std::getenv("PATH"))
      .env("GDK_BACKEND", "x11")
      .env("NO_AT_BRIDGE", "1")
      .env_remove("WAYLAND_DISPLAY")
      .env_remove("DISPLAY")
      .env("VUDOVOVEVIZ_GUI_PROBE", artefacts.string())
      .env("VUDOVOVEVIZ_GUI_PROBE_FOREIGN_URL",
           "file://" + (temp.path() / "foreign.html").string());
  platform::process::RunOptions options;
  options.timeout = RUN_GUARD;
  auto ran = platform::process::run(command, options);
  ASSERT_TRUE(ran) << ran.error();
  const std::string output = ran->out + ran->err;
  ASSERT_FALSE(ran->timed_out) << output;
  EXPECT_TRUE(ran->status.success()) << platform::process::exit_status_text(ran->status) << "\n"
                                     << output;

  Json result = read_json(artefacts / "result.json");
  ASSERT_TRUE(result.is_object()) << output;
  EXPECT_EQ(result["timedOut"], false) << result.dump(2);
  EXPECT_EQ(result["errors"], Json::array()) << result.dump(2);

  // Both windows of our origin: page rendered, command resolved, event shown.
  for (const char* label : {"main", "workspace-00000000000000000000000000000001"}) {
    SCOPED_TRACE(label);
    const Json& page = result["windows"][label];
    EXPECT_EQ(page["heading"], "VudovoVeviz");
    EXPECT_EQ(page["platform"], "linux");
    EXPECT_EQ(page["platformState"], "ok");
    // The help menu item's event brought the help screen up.
    EXPECT_EQ(page["helpShown"], true);
    EXPECT_EQ(page["href"], "vudovoveviz-app://localhost/index.html");
  }

  // Pool commands answer from another thread, back through the main loop.
  EXPECT_EQ(result["poolCommands"],
            (Json{{"sh", true},
                  {"missing", false},
                  {"noArgs",
                   "invalid args `cmd` for command `virelo_command_exists`: "
                   "command virelo_command_exists missing required key cmd"},
                  {"unknown", "Command virelo_no_such_command not found"}}));

  const Json& foreign = result["windows"]["probe-foreign"];
  EXPECT_EQ(foreign["result"],
            "rejected:" + std::string(app_shell::assets::FOREIGN_ORIGIN_REFUSED_TEXT));
  EXPECT_EQ(foreign["events"], Json::array());

  // The page fetched its own entry file back, byte for byte as written.
  auto fetched = platform::fs::read_file(artefacts / "fetched-index.html");
  auto source = platform::fs::read_file(fs::path(VV_FRONTEND_DIST_DIR) / "index.html");
  ASSERT_TRUE(fetched && source);
  EXPECT_EQ(*fetched, *source);

  // Served pages carry the strict policy, and it holds: no inline script runs.
  EXPECT_EQ(result["policy"], (Json{{"header", app_shell::assets::CONTENT_SECURITY_POLICY},
                                    {"inlineScript", "blocked"}}));

  // The outside link went to the system opener; the page stayed home.
  EXPECT_EQ(result["mainUriAfterLink"], "vudovoveviz-app://localhost/index.html");
  auto opened = platform::fs::read_file(opener_log);
  ASSERT_TRUE(opened) << output;
  EXPECT_EQ(*opened, "https://example.invalid/vudovoveviz-probe\n");

  EXPECT_EQ(result["snapshot"], true);
  // The window opens at its designed size (the screen has room for it); the
  // application menu takes the top of it and the page the rest.
  EXPECT_EQ(result["windowWidth"], 1584);
  EXPECT_EQ(result["windowHeight"], 990);
  EXPECT_EQ(result["snapshotWidth"], 1584);
  ASSERT_TRUE(result["menuHeight"].is_number()) << result.dump();
  EXPECT_GT(result["menuHeight"].get<int>(), 0);
  EXPECT_EQ(result["snapshotHeight"].get<int>() + result["menuHeight"].get<int>(), 990);
  EXPECT_EQ(result["menus"], Json::parse(R"({
    "_File": ["_New Chat", "New _Side Chat", "_Open Folder…", "_Reveal Chat Folder", "_Quit"],
    "_View": ["Zoom _In", "Zoom _Out", "_Actual Size", "_Split View", "_Go to Message"],
    "_Help": ["_API Keys…", "_Help"]})")) << result.dump();
  // The keys the page handles are shown beside their items too.
  EXPECT_EQ(result["menuKeys"]["_New Chat"], "Ctrl+N") << result.dump();
  EXPECT_EQ(result["menuKeys"]["_Open Folder…"], "Ctrl+O") << result.dump();
  EXPECT_EQ(result["menuKeys"]["_Go to Message"], "Ctrl+L") << result.dump();
  // The menu bar's labels read on the colour the window is painted.
  ASSERT_TRUE(result["windowBackground"].is_array()) << result.dump();
  ASSERT_EQ(result["menuLabelColours"].size(), 3u) << result.dump();
  for (const auto& [label, colour] : result["menuLabelColours"].items()) {
    EXPECT_GE(contrast_ratio(colour, result["windowBackground"]), 4.5)
        << label << " " << colour.dump() << " on " << result["windowBackground"].dump();
  }
  auto png = platform::fs::read_file(artefacts / "main-window.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

// On a screen smaller than the designed size the window opens at nine
// tenths of the screen, or at its minimum of 900 × 680 when that is larger,
// but never larger than the screen: on a screen 640 high a window of 680
// hides the composer's Send row below the screen's edge.
TEST(WindowShellGui, TheWindowFitsASmallScreen) {
  if (!app_tests::program_on_path("Xvfb") || !app_tests::program_on_path("xvfb-run")) {
    GTEST_SKIP() << "Xvfb is not installed, so there is no display to open windows on";
  }
  const fs::path exe = executable_path();
  if (!fs::exists(exe)) GTEST_SKIP() << "the executable was not built: " << exe;
  struct Screen {
    int width;
    int height;
    int window_width;
    int window_height;
  };
  const Screen screens[] = {
      {1024, 768, 1024 * 9 / 10, 768 * 9 / 10},
      // Nine tenths of 640 is below the minimum height; the screen caps it.
      {1024, 640, 1024 * 9 / 10, 640},
      {880, 600, 880, 600},
  };
  for (const Screen& screen : screens) {
    const std::string size = std::to_string(screen.width) + "x" + std::to_string(screen.height);
    SCOPED_TRACE(size);
    TempFolder temp;
    ASSERT_FALSE(temp.path().empty());
    const fs::path home = temp.path() / "home";
    const fs::path runtime = temp.path() / "runtime";
    for (const auto& dir : {home, runtime}) fs::create_directories(dir);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path artefacts = fs::current_path() / "test-artefacts" / ("window-shell-gui-small-screen-" + size);
    fs::remove_all(artefacts);
    fs::create_directories(artefacts);
    platform::process::Command command("xvfb-run");
    command.args({"-a", "-s", "-screen 0 " + size + "x24 -nolisten tcp", exe.string()})
        .env("HOME", home.string())
        .env("XDG_DATA_HOME", (home / ".local/share").string())
        .env("XDG_CACHE_HOME", (home / ".cache").string())
        .env("XDG_CONFIG_HOME", (home / ".config").string())
        .env("XDG_RUNTIME_DIR", runtime.string())
        .env("GDK_BACKEND", "x11")
        .env("NO_AT_BRIDGE", "1")
        .env_remove("WAYLAND_DISPLAY")
        .env_remove("DISPLAY")
        .env("VUDOVOVEVIZ_GUI_PROBE", artefacts.string());
    platform::process::RunOptions options;
    options.timeout = RUN_GUARD;
    auto ran = platform::process::run(command, options);
    ASSERT_TRUE(ran) << ran.error();
    Json result = read_json(artefacts / "result.json");
    ASSERT_TRUE(result.is_object()) << ran->out + ran->err;
    EXPECT_EQ(result["windowWidth"], screen.window_width) << result.dump(2);
    EXPECT_EQ(result["windowHeight"], screen.window_height) << result.dump(2);
  }
}

// The menu bar above the page is painted the page's own ground, light or
// dark as the page's look follows the desktop, with labels that read on it:
// a window left in the colour it was built with stayed near-black above a
// light page.
TEST(WindowShellGui, TheMenuBarTakesThePagesLook) {
  if (!app_tests::program_on_path("Xvfb") || !app_tests::program_on_path("xvfb-run")) {
    GTEST_SKIP() << "Xvfb is not installed, so there is no display to open windows on";
  }
  const fs::path exe = executable_path();
  if (!fs::exists(exe)) GTEST_SKIP() << "the executable was not built: " << exe;
  struct Look {
    const char* name;
    bool desktop_prefers_dark;
    Json ground;  // the page's --bg in that look
  };
  const Look looks[] = {{"light", false, Json::array({251, 250, 247})}, {"dark", true, Json::array({11, 11, 10})}};
  for (const Look& look : looks) {
    SCOPED_TRACE(look.name);
    TempFolder temp;
    ASSERT_FALSE(temp.path().empty());
    const fs::path home = temp.path() / "home";
    const fs::path runtime = temp.path() / "runtime";
    for (const auto& dir : {home / ".config" / "gtk-3.0", runtime}) fs::create_directories(dir);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    // The desktop's preference, as GTK reads it and the page sees it.
    ASSERT_TRUE(platform::fs::write_file_atomic(
        home / ".config" / "gtk-3.0" / "settings.ini",
        std::string("[Settings]\ngtk-application-prefer-dark-theme=") + (look.desktop_prefers_dark ? "1" : "0") + "\n"));
    const fs::path artefacts = fs::current_path() / "test-artefacts" / (std::string("window-shell-gui-menu-") + look.name);
    fs::remove_all(artefacts);
    fs::create_directories(artefacts);
    platform::process::Command command("xvfb-run");
    command.args({"-a", "-s", "-screen 0 1600x1000x24 -nolisten tcp", exe.string()})
        .env("HOME", home.string())
        .env("XDG_DATA_HOME", (home / ".local/share").string())
        .env("XDG_CACHE_HOME", (home / ".cache").string())
        .env("XDG_CONFIG_HOME", (home / ".config").string())
        .env("XDG_RUNTIME_DIR", runtime.string())
        .env("GDK_BACKEND", "x11")
        .env("NO_AT_BRIDGE", "1")
        .env_remove("GTK_THEME")
        .env_remove("WAYLAND_DISPLAY")
        .env_remove("DISPLAY")
        .env("VUDOVOVEVIZ_GUI_PROBE", artefacts.string());
    platform::process::RunOptions options;
    options.timeout = RUN_GUARD;
    auto ran = platform::process::run(command, options);
    ASSERT_TRUE(ran) << ran.error();
    Json result = read_json(artefacts / "result.json");
    ASSERT_TRUE(result.is_object()) << ran->out + ran->err;
    EXPECT_EQ(result["windowBackground"], look.ground) << result.dump();
    ASSERT_EQ(result["menuLabelColours"].size(), 3u) << result.dump();
    for (const auto& [label, colour] : result["menuLabelColours"].items()) {
      EXPECT_GE(contrast_ratio(colour, result["windowBackground"]), 4.5)
          << label << " " << colour.dump() << " on " << result["windowBackground"].dump();
    }
  }
}

}  // namespace
