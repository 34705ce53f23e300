#include "desktop/window_look.hpp"

#include <gtest/gtest.h>

#include "support/paths_fixture.hpp"
#include "support/recording_window_shell.hpp"

namespace {

using namespace app_shell;
using namespace desktop;
using platform::Json;

struct WindowLookCommands : ::testing::Test {
  paths_test::TempHome home;
  support::RecordingApp app = start();

  static support::RecordingApp start() {
    auto table = std::make_shared<CommandTable>();
    EXPECT_TRUE(register_window_look_commands(*table));
    return support::RecordingApp::start(table);
  }

  ~WindowLookCommands() override { app.shell->settle(); }
};

TEST_F(WindowLookCommands, TheTitleIsTakenExactlyAsSent) {
  for (const std::string title : {"  Project — äöü  ", "", "x"}) {
    auto reply = app.shell->invoke("main", "virelo_set_window_title", {{"title", title}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->text(), "null");
    EXPECT_EQ(app.shell->window("main")->spec.title, title);
  }
}

TEST_F(WindowLookCommands, ArgumentsAreCheckedBeforeTheWindowChanges) {
  const auto before = app.shell->window("main")->spec.title;
  struct Case {
    std::string name;
    Json args;
    std::string error_start;
  };
  for (const auto& c : std::vector<Case>{
           {"virelo_set_window_title", Json::object(),
            "invalid args `title` for command `virelo_set_window_title`: "},
           {"virelo_set_window_title", {{"title", 5}},
            "invalid args `title` for command `virelo_set_window_title`: "},
           {"virelo_set_window_background", Json::object(),
            "invalid args `hex` for command `virelo_set_window_background`: "},
           {"virelo_set_window_background", {{"hex", nullptr}},
            "invalid args `hex` for command `virelo_set_window_background`: "}}) {
    auto reply = app.shell->invoke("main", c.name, c.args);
    ASSERT_FALSE(reply) << c.name << " " << c.args.dump();
    EXPECT_EQ(reply.error().substr(0, c.error_start.size()), c.error_start) << reply.error();
  }
  EXPECT_EQ(app.shell->window("main")->spec.title, before);
}

// The page names its ground as its look changes and the window (its menu
// bar) takes it; a text that names no colour leaves the window as it was.
TEST_F(WindowLookCommands, TheWindowTakesTheColourThePageNames) {
  struct Case {
    std::string hex;
    std::optional<Rgba> taken;
  };
  for (const auto& c : std::vector<Case>{{"#fbfaf7", Rgba{0xfb, 0xfa, 0xf7, 255}},
                                         {"#0B0B0A", Rgba{11, 11, 10, 255}},
                                         {"fbfaf7", std::nullopt},
                                         {"#fbfaf", std::nullopt},
                                         {"#fbfaf7ff", std::nullopt},
                                         {"#gggggg", std::nullopt},
                                         {"", std::nullopt}}) {
    const auto before = app.shell->window("main")->window_background;
    auto reply = app.shell->invoke("main", "virelo_set_window_background", {{"hex", c.hex}});
    ASSERT_TRUE(reply) << c.hex << ": " << reply.error();
    EXPECT_EQ(reply->text(), "null");
    const auto after = app.shell->window("main");
    EXPECT_EQ(after->window_background, c.taken ? c.taken : before) << c.hex;
    EXPECT_EQ(after->web_view_background, after->window_background) << c.hex;
  }
}

}  // namespace
