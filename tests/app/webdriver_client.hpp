#pragma once

// A small W3C WebDriver client for the window tests: WebKitWebDriver runs
// under Xvfb on 127.0.0.1 and starts the test build of the program itself.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/json.hpp"
#include "platform/process/child.hpp"
#include "platform/result.hpp"

namespace app_tests {

class WebDriverSession {
 public:
  // Starts `xvfb-run WebKitWebDriver` on a screen of `screen` pixels
  // ("WIDTHxHEIGHT") with the environment the program should see, and opens
  // a session that runs `program --automation`.
  static platform::Result<WebDriverSession> start(const std::filesystem::path& program,
                                                  const std::vector<std::pair<std::string, std::string>>& env,
                                                  const std::string& screen = "1400x900");
  WebDriverSession(WebDriverSession&&) noexcept = default;
  WebDriverSession& operator=(WebDriverSession&&) noexcept = default;
  ~WebDriverSession();

  // Ends the session (the program's window closes and it exits) and the driver.
  void stop();

  platform::Result<std::string> find(const std::string& css);
  platform::Result<void> click(const std::string& css);
  // Types into the element; "\uE007" is the Enter key.
  platform::Result<void> type(const std::string& css, const std::string& text);
  // Runs W3C input `sources` (pointer and key actions, as a person's
  // hand would), then releases whatever they left pressed.
  platform::Result<void> perform(const platform::Json& sources);
  platform::Result<platform::Json> script(const std::string& body,
                                          platform::Json args = platform::Json::array());
  // Polls `body` (a function body returning a value) until it returns
  // something truthy; the value, or an error naming `what`.
  platform::Result<platform::Json> wait_for(const std::string& what, const std::string& body,
                                            std::chrono::milliseconds limit = std::chrono::seconds(15));
  // Saves a PNG of the window.
  platform::Result<void> screenshot(const std::filesystem::path& file);

 private:
  WebDriverSession() = default;
  platform::Result<platform::Json> call(const std::string& method, const std::string& path,
                                        const platform::Json& body = nullptr,
                                        std::chrono::milliseconds limit = std::chrono::seconds(20));

  std::optional<platform::process::Child> driver_;
  std::string base_;
  // The driver's and the program's standard error, kept under the build
  // tree; its tail is shown when the program went away under a test.
  std::filesystem::path log_;
  std::string session_;
};

}  // namespace app_tests
