#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "browser/cdp/cdp_page.hpp"
#include "browser/launch/launcher.hpp"
#include "browser_fixture.hpp"
#include "platform/http/http.hpp"
#include "platform/process/child.hpp"

namespace {

using browser::launch::BrowserMode;
using browser::launch::ensure_browser_mode;
using browser::launch::launched_browser_pid;

class LaunchIntegration : public browser_test::BrowserTestBase {};

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether a browser answers DevTools requests on the port its profile's port
// file names, looked at for up to ten seconds.
bool answers_through_its_port_file(const std::filesystem::path& profile) {
  for (int i = 0; i < 200; ++i) {
    const std::string text = read_text(profile / "DevToolsActivePort");
    const auto end_of_port = text.find('\n');
    if (end_of_port != std::string::npos && text.find("/devtools/browser/", end_of_port) != std::string::npos) {
      platform::http::Request request;
      request.url = "http://127.0.0.1:" + text.substr(0, end_of_port) + "/json/version";
      request.total_timeout = std::chrono::seconds(2);
      if (auto answer = platform::http::send(request); answer && answer->status == 200) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(LaunchArguments, HeadlessOnLoopbackWithOurProfileAndSandboxOnlyDroppedForRoot) {
  const auto headless = browser::launch::browser_arguments("/p", BrowserMode::Headless, false);
  const auto visible = browser::launch::browser_arguments("/p", BrowserMode::Visible, true);
  auto has = [](const std::vector<std::string>& args, const std::string& flag) {
    return std::find(args.begin(), args.end(), flag) != args.end();
  };
  for (const auto* args : {&headless, &visible}) {
    EXPECT_TRUE(has(*args, "--remote-debugging-port=0"));
    EXPECT_TRUE(has(*args, "--remote-debugging-address=127.0.0.1"));
    EXPECT_TRUE(has(*args, "--user-data-dir=/p"));
    EXPECT_TRUE(has(*args, "--disable-background-networking"));
  }
  EXPECT_TRUE(has(headless, "--headless"));
  EXPECT_FALSE(has(visible, "--headless"));
  EXPECT_FALSE(has(headless, "--no-sandbox"));
  EXPECT_TRUE(has(visible, "--no-sandbox"));
}

TEST(LaunchAddresses, OnlyLoopbackSocketsAreAccepted) {
  EXPECT_EQ(browser::cdp::parse_ws_address("ws://127.0.0.1:9222/devtools/page/A")->port, 9222);
  for (const char* url : {"ws://localhost:9222/devtools/page/A", "ws://10.0.0.2:9222/x", "wss://127.0.0.1:1/x",
                          "ws://127.0.0.1:0/x", "ws://127.0.0.1:70000/x", "ws://127.0.0.1.evil:1/x"}) {
    EXPECT_FALSE(browser::cdp::parse_ws_address(url).has_value()) << url;
  }
}

TEST_F(LaunchIntegration, StartsOnAPortOfItsOwnInAPrivateProfileAndKeepsIt) {
  auto port = ensure_browser_mode();
  ASSERT_TRUE(port.has_value()) << port.error();
  EXPECT_NE(*port, 0);
  EXPECT_EQ(browser::launch::ACTIVE_PORT.load(), *port);
  const auto profile = data_.path() / "agent-browser" / "profile";
  struct stat info {};
  ASSERT_EQ(::stat(profile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(read_text(profile / "DevToolsActivePort").substr(0, std::to_string(*port).size()),
            std::to_string(*port));
  const auto pid = launched_browser_pid();
  ASSERT_TRUE(pid.has_value());
  EXPECT_EQ(ensure_browser_mode(BrowserMode::Headless).value(), *port);
  EXPECT_EQ(launched_browser_pid(), pid);

  browser::launch::shutdown_agent_browser();
  EXPECT_EQ(browser::launch::ACTIVE_PORT.load(), 0);
  EXPECT_FALSE(std::filesystem::exists(profile / "DevToolsActivePort"));
}

TEST_F(LaunchIntegration, AdoptsABrowserOnlyThroughItsOwnProfile) {
  // A port file in our profile that names a port where something else answers
  // is not adopted: a fresh browser is started instead.
  browser_test::FixtureSite stranger(
      std::map<std::string, std::string>{{"/json/version", R"({"webSocketDebuggerUrl":"ws://127.0.0.1:1/devtools/browser/x"})"}});
  const auto profile = browser::launch::agent_profile_dir().value();
  std::ofstream(profile / "DevToolsActivePort") << stranger.port() << "\n/devtools/browser/x\n";
  auto port = ensure_browser_mode();
  ASSERT_TRUE(port.has_value()) << port.error();
  EXPECT_TRUE(launched_browser_pid().has_value());
  EXPECT_NE(*port, stranger.port());
  browser::launch::shutdown_agent_browser();

  // A browser left running in our profile by an earlier run is adopted.
  platform::process::Command command(browser::launch::resolve_browser_binary().value());
  command.args(browser::launch::browser_arguments(profile, BrowserMode::Headless, ::geteuid() == 0));
  command.stdout_to(platform::process::OutputMode::Null).stderr_to(platform::process::OutputMode::Null);
  auto earlier = platform::process::spawn(command);
  ASSERT_TRUE(earlier.has_value()) << earlier.error();
  // Adopted once it answers: the port file may be seen half written, or
  // before the browser's DevTools server takes requests, and an unanswered
  // port sends the launcher to start a second browser on the same profile.
  ASSERT_TRUE(answers_through_its_port_file(profile)) << "the earlier browser never answered";
  auto adopted = ensure_browser_mode();
  ASSERT_TRUE(adopted.has_value()) << adopted.error();
  EXPECT_FALSE(launched_browser_pid().has_value());
  EXPECT_EQ(std::to_string(*adopted), read_text(profile / "DevToolsActivePort").substr(0, std::to_string(*adopted).size()));
  // Stopping an adopted browser asks it to quit.
  browser::launch::shutdown_agent_browser();
  EXPECT_TRUE(earlier->wait_for(std::chrono::seconds(10)).value().has_value());
}

TEST_F(LaunchIntegration, AKilledBrowserIsStartedAgainOnTheNextUse) {
  const auto first = ensure_browser_mode().value();
  const pid_t pid = launched_browser_pid().value();
  ASSERT_EQ(::kill(-pid, SIGKILL), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto again = ensure_browser_mode();
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_NE(launched_browser_pid().value(), pid);
  EXPECT_EQ(browser::launch::ACTIVE_PORT.load(), *again);
  (void)first;
}

TEST_F(LaunchIntegration, AskingForTheOtherModeRestartsTheBrowser) {
  // A visible window needs a display; the ozone headless platform stands in
  // for one, while the browser itself runs in its visible mode.
  const auto wrapper = data_.path() / "browser-wrapper";
  {
    std::ofstream out(wrapper);
    out << "#!/bin/sh\nexec " << browser::launch::resolve_browser_binary().value()
        << " --ozone-platform=headless \"$@\"\n";
  }
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  support::ScopedEnv env;
  env.set(browser::launch::BROWSER_ENV, wrapper.string());

  ASSERT_TRUE(ensure_browser_mode(BrowserMode::Headless).has_value());
  const pid_t headless_pid = launched_browser_pid().value();
  auto visible = ensure_browser_mode(BrowserMode::Visible);
  ASSERT_TRUE(visible.has_value()) << visible.error();
  EXPECT_NE(launched_browser_pid().value(), headless_pid);
  EXPECT_EQ(browser::launch::running_mode(), BrowserMode::Visible);
  // No mode asked: the visible one is kept.
  EXPECT_EQ(ensure_browser_mode().value(), *visible);
  EXPECT_EQ(browser::launch::running_mode(), BrowserMode::Visible);
}

}  // namespace
