// The notice that part of the folder is not watched, after the person has
// raised the limit: in the real window under Xvfb, the program runs in a user
// namespace of the test's own whose limit on watches is a few dozen and is
// raised on the test's word. The notice's own Reopen brings the folder back
// watched whole, and the notice goes; while the limit still cuts the folder
// short, Reopen tells it again. Screenshots go to
// test-artefacts/watch-limit-reopen/ in the build tree.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/watch_limit.hpp"
#include "webdriver_client.hpp"
#include "window_test_kit.hpp"

// Named, not anonymous: the test files of this folder build as one unit.
namespace watch_limit_reopen_gui {

using app_tests::WebDriverSession;
using platform::Json;

// Far fewer watches than the workspace has folders.
constexpr int WATCHES = 24;
// Enough for the whole workspace, and the toolkit's own monitors.
constexpr int RAISED_WATCHES = 8192;

class WatchLimitReopenGui : public app_tests::GreetingWindowTest {
 protected:
  WatchLimitReopenGui() : GreetingWindowTest("vv-watch-reopen", "watch-limit-reopen") {}

  // The program in a user namespace with WATCHES inotify watches, and beside
  // it a loop that raises the limit once the file `raise_` appears, as
  // "sudo sysctl" does for a person, and then writes `raised_`. The loop
  // gives up after a minute.
  std::filesystem::path limited_program() {
    raise_ = home_.path() / "raise-the-limit";
    raised_ = home_.path() / "limit-raised";
    const auto script = home_.path() / "limited-program";
    std::ofstream(script)
        << "#!/bin/sh\n"
        << "exec unshare -Ur sh -c '"
        << "echo " << WATCHES << " > /proc/sys/user/max_inotify_watches; "
        << "( n=0; while [ ! -e " << raise_.string() << " ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done; "
        << "[ -e " << raise_.string() << " ] && echo " << RAISED_WATCHES
        << " > /proc/sys/user/max_inotify_watches && touch " << raised_.string() << " ) & "
        << "exec \"$0\" \"$@\"' '" << app_tests::probe_program().string() << "' \"$@\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
  }

  bool raise_limit() {
    std::ofstream(raise_) << "raise\n";
    for (int tries = 0; tries < 100; ++tries) {
      if (std::filesystem::exists(raised_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  std::filesystem::path raise_;
  std::filesystem::path raised_;
};

TEST_F(WatchLimitReopenGui, ReopenAfterTheLimitIsRaisedTakesTheNoticeAway) {
  if (!support::can_limit_inotify_watches()) GTEST_SKIP() << "no user namespace with a watch limit here";
  for (int folder = 0; folder < 4 * WATCHES; ++folder) {
    std::filesystem::create_directories(workspace_ / "pkg" / ("mod" + std::to_string(folder)));
  }
  auto session = WebDriverSession::start(limited_program(), environment(), "1024x640");
  ASSERT_TRUE(session) << session.error();
  WebDriverSession& window = *session;
  describe(window);
  STEP(window.wait_for("the page to start", "return document.body.dataset.platformState === 'ok';"));
  STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-watch-reopen"));
  STEP(window.type("#folder-path", workspace_.string()));
  STEP(window.click("#open-path"));
  auto told = window.wait_for("the notice", "const n = document.getElementById('watch-limit');"
                                            "const b = document.getElementById('watch-limit-reopen');"
                                            "return n && b ? {text: n.innerText, button: b.textContent} : null;");
  ASSERT_TRUE(told) << told.error() << describe_page();
  shot(window, "01-notice");
  // The advice's last step is the button beside it, by its label.
  const std::string text = (*told)["text"];
  EXPECT_EQ((*told)["button"], "Reopen");
  EXPECT_NE(text.find("press Reopen"), std::string::npos) << text;
  EXPECT_EQ(text.find("close this folder and open it again"), std::string::npos) << text;

  // Still past the limit: the folder opens again and the new watcher says so.
  STEP(window.script("document.getElementById('watch-limit').dataset.before = 'yes'; return true;"));
  STEP(window.click("#watch-limit-reopen"));
  auto again = window.wait_for("the notice told afresh",
                               "const open = document.querySelectorAll('#threads [data-thread-id]').length > 0;"
                               " const n = document.getElementById('watch-limit');"
                               " return open && n && !n.dataset.before ? true : null;");
  ASSERT_TRUE(again) << again.error() << describe_page();
  shot(window, "02-still-past-the-limit");

  ASSERT_TRUE(raise_limit()) << "the limit was not raised";
  STEP(window.click("#watch-limit-reopen"));
  STEP(window.wait_for("the folder open again", std::string("return !document.getElementById('watch-limit') && ") +
                                                    "document.querySelectorAll('#threads [data-thread-id]').length > 0;"));
  // The new watcher's word, were there one, comes within a moment.
  (void)window.wait_for("a notice", "return document.getElementById('watch-limit') ? true : null;",
                        std::chrono::milliseconds(2000));
  auto after = window.script("return document.querySelectorAll('#watch-limit').length;");
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(*after, 0) << "the notice stays with the folder watched whole";
  shot(window, "03-watched-whole");
}

}  // namespace watch_limit_reopen_gui
