// A folder larger than the system's inotify watches can hold, in the real
// window under Xvfb: the program runs in a user namespace of the test's own
// whose limit on watches is a few dozen, and the window says once, in plain
// words, that part of the folder is not watched and how to raise the limit.
// Screenshots go to test-artefacts/watch-limit-<size>/ in the build tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/watch_limit.hpp"
#include "webdriver_client.hpp"
#include "window_test_kit.hpp"

// Named, not anonymous: the test files of this folder build as one unit.
namespace watch_limit_gui {

using app_tests::WebDriverSession;
using platform::Json;

struct Size {
  const char* name;
  const char* screen;
};

void PrintTo(const Size& size, std::ostream* out) { *out << size.name; }

// Far fewer watches than the workspace has folders, and than the toolkit's
// own file monitors take.
constexpr int WATCHES = 24;

constexpr const char* NOTICE =
    "const notice = document.getElementById('watch-limit');"
    "if (!notice) return null;"
    "const box = notice.getBoundingClientRect();"
    "return {text: notice.innerText, width: box.width, right: box.right, page: innerWidth,"
    " notices: document.querySelectorAll('#watch-limit').length};";

class WatchLimitGui : public app_tests::GreetingWindowTest, public ::testing::WithParamInterface<Size> {
 protected:
  WatchLimitGui() : GreetingWindowTest("vv-watch-limit", std::string("watch-limit-") + GetParam().name) {}

  // The program as the window test starts it, but in a user namespace with
  // WATCHES inotify watches.
  std::filesystem::path limited_program() {
    const auto script = home_.path() / "limited-program";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "exec unshare -Ur sh -c 'echo " << WATCHES
                          << " > /proc/sys/user/max_inotify_watches && exec \"$0\" \"$@\"' '"
                          << app_tests::probe_program().string() << "' \"$@\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
  }
};

TEST_P(WatchLimitGui, AFolderPastTheWatchLimitIsSaidOnceWithHowToRaiseIt) {
  if (!support::can_limit_inotify_watches()) GTEST_SKIP() << "no user namespace with a watch limit here";
  for (int folder = 0; folder < 4 * WATCHES; ++folder) {
    std::filesystem::create_directories(workspace_ / "pkg" / ("mod" + std::to_string(folder)));
  }
  auto session = WebDriverSession::start(limited_program(), environment(), GetParam().screen);
  ASSERT_TRUE(session) << session.error();
  WebDriverSession& window = *session;
  describe(window);
  STEP(window.wait_for("the page to start", "return document.body.dataset.platformState === 'ok';"));
  STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-watch-limit"));
  STEP(window.type("#folder-path", workspace_.string()));
  STEP(window.click("#open-path"));
  auto told = window.wait_for("the notice that part of the folder is not watched", NOTICE);
  ASSERT_TRUE(told) << told.error() << describe_page();
  shot(window, "01-notice");
  const std::string text = (*told)["text"];
  EXPECT_NE(text.find("Part of this folder is not watched for changes"), std::string::npos) << text;
  EXPECT_NE(text.find("sudo sysctl fs.inotify.max_user_watches=524288"), std::string::npos) << text;
  EXPECT_EQ((*told)["notices"], 1);
  EXPECT_LE((*told)["right"].get<double>(), (*told)["page"].get<double>()) << "the notice runs off the window";

  STEP(window.click("#watch-limit-dismiss"));
  STEP(window.wait_for("the notice put away", "return !document.getElementById('watch-limit');"));
  // A new folder past the limit says nothing new.
  std::filesystem::create_directories(workspace_ / "pkg" / "later");
  (void)window.wait_for("a second notice", "return document.getElementById('watch-limit') ? true : null;",
                        std::chrono::milliseconds(1500));
  auto after = window.script("return document.querySelectorAll('#watch-limit').length;");
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(*after, 0);
  shot(window, "02-dismissed");
}

INSTANTIATE_TEST_SUITE_P(Sizes, WatchLimitGui,
                         ::testing::Values(Size{"small", "1024x640"}, Size{"large", "1400x900"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace watch_limit_gui
