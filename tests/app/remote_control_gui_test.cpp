// Remote control in the real window, driven by WebKitWebDriver under Xvfb:
// a person fills in Settings ▸ Remote control with a broker of ours on
// 127.0.0.1 and switches it on; the program says hello to that broker, the
// status line follows the link to online, the device secret is never put
// back on the page, and switching it off closes the link. Screenshots go to
// test-artefacts/remote-control/ in the build tree.
#include <gtest/gtest.h>

#include <string>

#include "support/test_broker.hpp"
#include "webdriver_client.hpp"
#include "window_test_kit.hpp"

namespace remote_control_gui {

using app_tests::WebDriverSession;
using platform::Json;

constexpr const char* DEVICE_SECRET = "device-secret-never-shown-7781";

class RemoteControlGui : public app_tests::GreetingWindowTest {
 protected:
  RemoteControlGui() : GreetingWindowTest("vv-remote-control", "remote-control") {}
};

TEST_F(RemoteControlGui, SwitchingRemoteControlOnAndOffFromSettings) {
  support::TestBroker broker;
  auto opened = open_window();
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  describe(window);
  STEP(window.wait_for("the remote control section", "return !!document.getElementById('remote-control');"));
  STEP(window.wait_for("the link is off", "return document.getElementById('remote-status')?.dataset.status === 'disabled';"));
  STEP(window.type("#remote-tunnel", "tunnel-gui"));
  STEP(window.type("#remote-device-name", "Window test"));
  STEP(window.type("#remote-device-secret", DEVICE_SECRET));
  STEP(window.type("#remote-broker-url", broker.url()));
  STEP(window.click("#remote-enabled"));

  auto conn = broker.next_connection(std::chrono::seconds(15));
  ASSERT_TRUE(conn) << "the program did not reach the broker";
  auto hello = conn->next_of_type("hello");
  ASSERT_TRUE(hello);
  const Json parsed = Json::parse(*hello);
  EXPECT_EQ(parsed["tunnelId"], "tunnel-gui");
  EXPECT_EQ(parsed["deviceName"], "Window test");
  EXPECT_EQ(parsed["deviceSecret"], DEVICE_SECRET);
  conn->send_text(R"({"type":"hello_ack"})");
  STEP(window.wait_for("the link online",
                       "return document.getElementById('remote-status')?.dataset.status === 'online';"));
  shot(window, "01-online");
  auto shown = window.script("return document.documentElement.outerHTML + "
                             "[...document.querySelectorAll('input')].map(i => i.value).join('|');");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->get<std::string>().find(DEVICE_SECRET), std::string::npos) << "the secret is not shown again";

  // The remote client's ping is answered by the running program.
  conn->send_text(Json{{"type", "command"}, {"message_id", "m1"}, {"payload", {{"type", "ping"}}}}.dump());
  auto response = conn->next_of_type("response");
  ASSERT_TRUE(response);
  EXPECT_EQ(Json::parse(*response)["payload"]["type"], "pong");

  STEP(window.click("#remote-enabled"));
  EXPECT_TRUE(conn->wait_client_close(std::chrono::seconds(10)));
  STEP(window.wait_for("the link off", "return document.getElementById('remote-status')?.dataset.status === 'disabled';"));
  shot(window, "02-off");
}

}  // namespace remote_control_gui
