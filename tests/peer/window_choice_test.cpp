// Which window a peer request opens its chat in: the focused one, else
// "main", else any open one; with none open the request says so.

#include <gtest/gtest.h>

#include "peer/routes/desk_routes.hpp"
#include "peer_fixture.hpp"

namespace {

using peer_test::PeerServerFixture;
using peer_test::request;

// Starts from the main window's spec and changes only the label, so the windows in this test
// differ in nothing else.
app_shell::WindowSpec window(const std::string& label) {
  auto spec = app_shell::main_window_spec();
  spec.label = label;
  return spec;
}

TEST(PeerWindowChoiceIntegration, TheFocusedWindowThenMainThenAnyOpenOne) {
  PeerServerFixture server;
  auto& shell = *server.app.shell;
  const auto app = server.app.handle();
  EXPECT_EQ(peer::routes::resolve_existing_desk_window_label(app), "main");
  ASSERT_TRUE(shell.create_window(window("workspace-a")));
  // Opening a second window does not change the choice; it has to be focused first.
  EXPECT_EQ(peer::routes::resolve_existing_desk_window_label(app), "main");
  ASSERT_TRUE(shell.focus_window("workspace-a"));
  EXPECT_EQ(peer::routes::resolve_existing_desk_window_label(app), "workspace-a");
  ASSERT_TRUE(shell.close_window("workspace-a"));
  ASSERT_TRUE(shell.create_window(window("workspace-b")));
  ASSERT_TRUE(shell.close_window("main"));
  // With "main" closed and "workspace-b" never focused by the test, only the last rule, any open
  // window, can give this answer.
  EXPECT_EQ(peer::routes::resolve_existing_desk_window_label(app), "workspace-b");
  ASSERT_TRUE(shell.close_window("workspace-b"));
  // With no window left the answer is still "main", so a label is no proof that a window exists.
  // The request below has to find that out itself and report it.
  EXPECT_EQ(peer::routes::resolve_existing_desk_window_label(app), "main");
  EXPECT_EQ(server.exchange(request("POST", "/v1/oneshot", R"({"folder":"/tmp","prompt":"hi"})")).body(),
            R"({"error":"No open Virelo window (`main`). Open the app first.","ok":false})");
}

}  // namespace
