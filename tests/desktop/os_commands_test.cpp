#include <gtest/gtest.h>

#include "desktop/os_integration.hpp"
#include "support/recording_window_shell.hpp"

namespace {

using platform::Json;

TEST(OsCommandsIntegration, CommandExistsProbesThePath) {
  auto table = std::make_shared<app_shell::CommandTable>();
  ASSERT_TRUE(desktop::register_os_integration_commands(*table));
  auto app = support::RecordingApp::start(table);

  struct Case {
    const char* what;
    Json args;
    app_shell::CommandReply reply;
  };
  const Case cases[] = {
      {"installed program", Json{{"cmd", "sh"}}, Json(true)},
      {"missing program", Json{{"cmd", "vudovoveviz-no-such-program"}}, Json(false)},
      {"empty name", Json{{"cmd", ""}}, Json(false)},
      {"no name", Json::object(),
       platform::fail("invalid args `cmd` for command `virelo_command_exists`: "
                      "command virelo_command_exists missing required key cmd")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(app.shell->invoke("main", "virelo_command_exists", c.args), c.reply);
  }
  EXPECT_EQ(app.shell->invoke("main", "virelo_desktop_platform"),
            app_shell::CommandReply(Json("linux")));
}

}  // namespace
