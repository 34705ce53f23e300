#pragma once

// Real Debian chromium on fixture pages served from 127.0.0.1. Each test gets
// its own data folder (so its own profile) and ends its own browser.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

#include "browser/cdp/cdp_page.hpp"
#include "browser/launch/launcher.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_home.hpp"

namespace browser_test {

// Pages by path; "/hang" sends half a page and then nothing more.
class FixtureSite {
 public:
  explicit FixtureSite(std::map<std::string, std::string> pages)
      : pages_(std::move(pages)), server_([this](const support::RecordedRequest& request, support::ResponseWriter& out) {
          serve(request, out);
        }) {}

  std::string url(const std::string& path) const { return server_.url(path); }
  std::uint16_t port() const { return server_.port(); }

 private:
  void serve(const support::RecordedRequest& request, support::ResponseWriter& out) {
    std::string path = request.target.substr(0, request.target.find('?'));
    if (path == "/hang") {
      out.start_chunked(200, {{"Content-Type", "text/html"}});
      out.write("<html><head><title>Slow</title></head><body><p>first half</p>");
      out.hang();
      return;
    }
    auto it = pages_.find(path);
    if (it == pages_.end()) {
      out.respond(404, "<html><body>missing</body></html>", {{"Content-Type", "text/html"}});
      return;
    }
    out.respond(200, it->second, {{"Content-Type", "text/html; charset=utf-8"}});
  }

  std::map<std::string, std::string> pages_;
  support::LoopbackHttpServer server_;
};

// The program's limits with room for a machine that runs many builds and
// browsers at once (a DevTools answer can take seconds there); the tests
// that exercise a limit set their own.
inline browser::cdp::CdpLimits unhurried_limits() {
  browser::cdp::CdpLimits limits;
  limits.read_quiet = std::chrono::milliseconds(20000);
  limits.call_total = std::chrono::milliseconds(60000);
  limits.connect = std::chrono::milliseconds(20000);
  limits.create_target = std::chrono::milliseconds(30000);
  limits.http = std::chrono::milliseconds(20000);
  return limits;
}

class BrowserTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    if (browser::launch::resolve_browser_binary().has_value() == false) GTEST_SKIP() << "no chromium";
    browser::launch::set_agent_data_dir(data_.path());
    auto& limits = browser::cdp::cdp_limits();
    limits = unhurried_limits();
    browser::launch::LAUNCH_LIMIT = std::chrono::milliseconds(60000);
    // A fixture page is ready at once; the tests that wait out a page's
    // readiness scale this down themselves.
    limits.ready_deadline = std::chrono::milliseconds(3000);
    limits.ready_settle = std::chrono::milliseconds(60);
    limits.action_settle = std::chrono::milliseconds(120);
  }
  void TearDown() override { browser::launch::shutdown_agent_browser(); }

  support::TempDir data_{"vv-browser"};
};

}  // namespace browser_test
