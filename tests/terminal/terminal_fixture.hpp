#pragma once

// Short timings, a fixed login PATH and waiting helpers for the terminal
// tests, which run real bash on pseudo-terminals and pipes.

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/json.hpp"
#include "support/temp_home.hpp"
#include "terminal/config/config.hpp"
#include "terminal/session/session.hpp"

namespace terminal_test {

using namespace std::chrono_literals;

inline std::string login_path_for_tests() {
  const char* path = std::getenv("PATH");
  return std::string("/vv-login-bin:") + (path ? path : "/usr/bin:/bin");
}

inline terminal::config::TerminalConfig fast_config() {
  terminal::config::TerminalConfig config;
  config.timings.poll_interval = 10ms;
  config.timings.exit_only_poll_interval = 50ms;
  config.timings.quiet_for_input = 250ms;
  config.timings.app_url_settle = 300ms;
  config.timings.default_deadline = 300ms;
  config.timings.run_app_ready_deadline = 800ms;
  config.timings.stop_grace = 300ms;
  config.timings.login_path_timeout = 2000ms;
  config.login_path = [] { return std::optional<std::string>(login_path_for_tests()); };
  return config;
}

// Polls `done` until it holds or `limit` passes.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

inline std::string output_of(const terminal::session::NativeTerminalSession& session) {
  auto output = session.cells->output.lock();
  return output ? (*output)->text : std::string();
}

inline std::string status_of(const terminal::session::NativeTerminalSession& session) {
  auto status = session.cells->status.lock();
  return status ? **status : std::string();
}

inline platform::Json boundary_of(const std::string& packet) {
  return platform::Json::parse(packet)["boundary"];
}

}  // namespace terminal_test
