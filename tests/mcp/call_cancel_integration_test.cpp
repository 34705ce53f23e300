// A tool call the server never answers, given up on over both transports:
// by the caller's stop, which must end the call at once rather than at the
// call limit, or by the call limit itself. Either way the server hears of it
// (notifications/cancelled with the call's id), an HTTP exchange held open
// for the answer is dropped, a late answer goes nowhere, and the next call
// on the same session works. A stop during the connect ends that too.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "mcp/protocol/client.hpp"
#include "mcp/session/registry.hpp"
#include "mcp/session/tool_call.hpp"
#include "mcp_test_servers.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_home.hpp"

namespace {

using mcp::session::Registry;
using mcp::session::RegistryLimits;
using platform::Json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Bounds for what a loaded machine may take to start a server or pass a
// message on; the faults they guard against take the whole call limit.
constexpr auto ARRIVAL_LIMIT = 10s;
constexpr auto STOP_BOUND = 1s;

Json text_result(const std::string& text) { return {{"content", {{{"type", "text"}, {"text", text}}}}}; }

// A server that holds a test's calls: where it runs, and what the test can
// see of it beyond the protocol.
class HoldingServer {
 public:
  virtual ~HoldingServer() = default;
  virtual mcp::config::McpServerConfig config() const = 0;
  // true once the server holds a call it will not answer.
  virtual bool await_held_call() = 0;
  // true once the client has dropped the exchange that waited for the held
  // "hang" call's answer; a transport without one has nothing to drop.
  virtual bool await_exchange_dropped() { return true; }
  // Sessions the server started.
  virtual int sessions() const { return 1; }
};

// Our fixture server over stdio, which names each call it holds in a file.
class StdioHoldingServer final : public HoldingServer {
 public:
  explicit StdioHoldingServer(const std::string& node) : config_(mcp_test::fixture_config(node, "plain")) {
    config_.env["MCP_FIXTURE_CALL_LOG"] = log_.string();
  }
  mcp::config::McpServerConfig config() const override { return config_; }
  bool await_held_call() override {
    for (const auto until = Clock::now() + ARRIVAL_LIMIT; Clock::now() < until;) {
      std::ifstream log(log_);
      std::string line;
      if (std::getline(log, line) && !line.empty()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

 private:
  support::TempDir dir_{"vv-mcp-cancel"};
  std::filesystem::path log_ = dir_.path() / "calls";
  mcp::config::Stdio config_;
};

// A streamable-HTTP server on 127.0.0.1 with the fixture's "hang", "late"
// and "cancels" tools: a held call's exchange stays open until the client
// ends it, "late" answers once its cancel notice came, and "cancels" waits
// for a first notice, which the client sends on a task of its own.
class HttpHoldingServer final : public HoldingServer {
 public:
  HttpHoldingServer() : server_([this](const support::RecordedRequest& r, support::ResponseWriter& w) { handle(r, w); }) {}

  mcp::config::McpServerConfig config() const override { return mcp::config::Http{server_.url("/mcp")}; }
  bool await_held_call() override { return await([&] { return held_ > 0; }); }
  bool await_exchange_dropped() override { return await([&] { return dropped_ > 0; }); }
  int sessions() const override {
    std::lock_guard lock(mutex_);
    return sessions_;
  }

 private:
  bool await(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, ARRIVAL_LIMIT, done);
  }

  void handle(const support::RecordedRequest& request, support::ResponseWriter& out) {
    if (request.method == "DELETE") return out.respond(200, "");
    auto parsed = platform::parse_json(request.body);
    if (!parsed) return out.respond(400, "bad json");
    const Json message = *parsed;
    const std::string method = message.value("method", "");
    if (!message.contains("id")) {
      if (method == "notifications/cancelled") note_cancel(message["params"].value("requestId", Json()));
      return out.respond(202, "");
    }
    const Json id = message["id"];
    const auto reply = [&](const Json& result, support::ResponseWriter::Fields headers = {}) {
      headers.push_back({"Content-Type", "application/json"});
      out.respond(200, Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}.dump(), headers);
    };
    if (method == "initialize") {
      std::lock_guard lock(mutex_);
      ++sessions_;
      return reply({{"protocolVersion", message["params"]["protocolVersion"]},
                    {"capabilities", {{"tools", Json::object()}}},
                    {"serverInfo", {{"name", "holding"}, {"version", "1"}}}},
                   {{"Mcp-Session-Id", "session-" + std::to_string(sessions_)}});
    }
    if (method == "tools/list") {
      return reply({{"tools", {{{"name", "hang"}}, {{"name", "late"}}, {{"name", "cancels"}}}}});
    }
    const std::string tool = message["params"].value("name", "");
    if (tool == "cancels") {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, ARRIVAL_LIMIT, [&] { return !cancelled_.empty(); });
      const Json names = cancelled_;
      lock.unlock();
      return reply(text_result(names.dump()));
    }
    {
      std::lock_guard lock(mutex_);
      held_calls_[id.dump()] = tool;
      ++held_;
    }
    changed_.notify_all();
    if (tool == "late") {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, ARRIVAL_LIMIT, [&] { return !held_calls_.contains(id.dump()); });
      lock.unlock();
      return reply(text_result("too late"));
    }
    const bool client_left = out.hang();
    {
      std::lock_guard lock(mutex_);
      if (client_left) ++dropped_;
    }
    changed_.notify_all();
  }

  void note_cancel(const Json& id) {
    {
      std::lock_guard lock(mutex_);
      auto found = held_calls_.find(id.dump());
      cancelled_.push_back(found != held_calls_.end() ? found->second : "unknown request " + id.dump());
      if (found != held_calls_.end()) held_calls_.erase(found);
    }
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> held_calls_;  // by the id's JSON
  std::vector<std::string> cancelled_;
  int held_ = 0;
  int dropped_ = 0;
  int sessions_ = 0;
  // Last, so that its connections end before the state they use.
  support::LoopbackHttpServer server_;
};

TEST(McpCallCancelIntegration, AGivenUpCallEndsAtOnceIsCancelledAtTheServerAndTheSessionStays) {
  VV_REQUIRE_NODE(node);
  enum class GiveUp { Stop, TimeOut };
  struct Case {
    const char* transport;
    const char* tool;
    GiveUp give_up;
  };
  const Case cases[] = {
      {"stdio", "hang", GiveUp::Stop},    {"stdio", "late", GiveUp::Stop}, {"stdio", "hang", GiveUp::TimeOut},
      {"http", "hang", GiveUp::Stop},     {"http", "late", GiveUp::Stop},  {"http", "hang", GiveUp::TimeOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.transport) + "/" + c.tool + (c.give_up == GiveUp::Stop ? "/stop" : "/time-out"));
    std::unique_ptr<HoldingServer> server;
    if (std::string_view(c.transport) == "stdio") server = std::make_unique<StdioHoldingServer>(node);
    else server = std::make_unique<HttpHoldingServer>();
    // Far past any bound below: a stop that waited for the limit shows.
    const auto call_limit = c.give_up == GiveUp::Stop ? 30'000ms : 300ms;
    Registry registry(RegistryLimits{.connect = 10'000ms, .call = call_limit});
    const auto config = server->config();
    ASSERT_TRUE(registry.ensure("held", config));

    platform::runtime::CancellationToken stop;
    Clock::time_point stopped_at{};
    std::jthread stopper;
    if (c.give_up == GiveUp::Stop) {
      stopper = std::jthread([&] {
        EXPECT_TRUE(server->await_held_call()) << "the server never got the call";
        std::this_thread::sleep_for(50ms);
        stopped_at = Clock::now();
        stop.cancel();
      });
    }
    auto held = registry.call("held", config, c.tool, Json::object(), &stop);
    const auto returned_at = Clock::now();
    if (stopper.joinable()) stopper.join();

    ASSERT_FALSE(held) << *held;
    if (c.give_up == GiveUp::Stop) {
      EXPECT_EQ(held.error(), mcp::protocol::REQUEST_CANCELLED_TEXT);
      EXPECT_LT(returned_at - stopped_at, STOP_BOUND);
    } else {
      EXPECT_EQ(held.error(), mcp::session::CALL_TIMED_OUT_TEXT);
    }
    if (std::string_view(c.tool) == "hang") {
      EXPECT_TRUE(server->await_exchange_dropped()) << "the exchange waiting for the answer lingers";
    }

    auto cancels = registry.call("held", config, "cancels", Json::object());
    ASSERT_TRUE(cancels) << cancels.error();
    EXPECT_EQ(*cancels, Json::array({c.tool}).dump()) << "the server was told which call to cancel";
    EXPECT_EQ(server->sessions(), 1) << "the same session served the next call";
  }
}

TEST(McpCallCancelIntegration, AStopWhileConnectingEndsTheConnectAndLeavesNoFailure) {
  VV_REQUIRE_NODE(node);
  Registry registry(RegistryLimits{.connect = 30'000ms, .call = 30'000ms});
  platform::runtime::CancellationToken stop;
  Clock::time_point stopped_at{};
  std::jthread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stopped_at = Clock::now();
    stop.cancel();
  });
  auto connected = registry.call("silent", mcp_test::fixture_config(node, "silent"), "echo", Json::object(), &stop);
  const auto returned_at = Clock::now();
  stopper.join();

  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error(), mcp::protocol::REQUEST_CANCELLED_TEXT);
  // The half-started server is ended before the call returns; it leaves at
  // the end of its input, well inside this on a loaded machine.
  EXPECT_LT(returned_at - stopped_at, 3s);
  const auto sessions = registry.snapshot();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].status, mcp::session::SessionStatus::Disconnected);
  EXPECT_EQ(sessions[0].last_error, std::nullopt) << "a stop is no failure of the server";
}

}  // namespace
