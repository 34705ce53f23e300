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

TEST_F(WindowLookCommands, TheBackgroundRequestIsAnsweredAndTheWindowKeepsItsColour) {
  const auto before = app.shell->window("main");
  auto reply = app.shell->invoke("main", "virelo_set_window_background", {{"hex", "#ff0000"}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->text(), "null");
  const auto after = app.shell->window("main");
  EXPECT_EQ(after->window_background, before->window_background);
  EXPECT_EQ(after->web_view_background, before->web_view_background);
}

}  // namespace
