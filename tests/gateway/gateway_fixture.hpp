#pragma once

// The gateway in a recording application with the chat lanes and the turn
// bus, a project folder open in the main window, and a broker of ours on
// 127.0.0.1. Time runs ten times faster than the program's.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_shell/window_registry.hpp"
#include "chat_lanes/chat_lane_host.hpp"
#include "chat_lanes/lane_state.hpp"
#include "gateway/gateway_commands.hpp"
#include "host_chat_turn/turn_commands.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "support/test_broker.hpp"
#include "terminal/windows/window_cores.hpp"

namespace gateway_test {

namespace fs = std::filesystem;
using platform::Json;

inline std::shared_ptr<const app_shell::CommandTable> gateway_table() {
  auto table = std::make_shared<app_shell::CommandTable>();
  if (!gateway::register_gateway_commands(*table)) throw std::runtime_error("gateway commands did not register");
  return table;
}

inline gateway::state::GatewayTimings fast_timings() {
  gateway::state::GatewayTimings timings;
  timings.divisor = 10;
  return timings;
}

struct GatewayFixture {
  support::TempHome home{"gateway"};
  support::RecordingApp app;
  std::shared_ptr<chat_lanes::ChatLaneHost> lanes;
  std::shared_ptr<gateway::state::GatewayController> controller;
  fs::path project;

  explicit GatewayFixture(gateway::state::GatewayTimings timings = fast_timings())
      : app(support::RecordingApp::start(gateway_table())) {
    lanes = chat_lanes::manage_chat_lane_state(*app.state);
    lanes->attach_app(app.handle());
    host_chat_turn::manage_provider_seat(*app.state);
    host_chat_turn::manage_turn_bus(*app.state);
    terminal::windows::manage_terminal_state(*app.state);
    controller = gateway::manage_gateway_state(*app.state, std::move(timings));
    project = fs::canonical(home.root()) / "project";
    fs::create_directories(project);
    open_root("main", project);
  }
  ~GatewayFixture() {
    controller->shutdown();
    controller->wait_workers_ended(std::chrono::seconds(10));
    terminal::windows::stop_every_session();
  }

  void open_root(const std::string& label, const fs::path& root) {
    auto registry = app.state->get<app_shell::AppRegistry>();
    auto windows = registry->windows.lock();
    (**windows)[label].workspace_root = root;
  }

  Json config(const std::string& url) const {
    return Json{{"tunnelId", "t1"}, {"deviceName", "Desk"}, {"deviceSecret", "device-secret-1"},
                {"brokerUrl", url}, {"brokerSecret", "broker-secret-1"}, {"platform", "linux"}};
  }

  app_shell::CommandReply enable(const std::string& url) {
    return app.shell->invoke("main", "gateway_set_enabled", Json{{"enabled", true}, {"config", config(url)}});
  }
  app_shell::CommandReply disable() { return app.shell->invoke("main", "gateway_set_enabled", Json{{"enabled", false}}); }

  // Every status event payload so far.
  std::vector<Json> status_events() {
    app.shell->settle();
    std::vector<Json> out;
    for (const auto& event : app.shell->events("main")) {
      if (event.name == "gateway://status-changed") out.push_back(event.payload);
    }
    return out;
  }
  std::vector<Json> events_named(const std::string& name) {
    app.shell->settle();
    std::vector<Json> out;
    for (const auto& event : app.shell->events("main")) {
      if (event.name == name) out.push_back(event.payload);
    }
    return out;
  }
  // Waits until a status event with `status` (and, when given, `error`) came.
  bool wait_status(const std::string& status, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const Json& event : status_events()) {
        if (event.value("status", "") == status) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  std::optional<std::string> wait_error_text(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const Json& event : status_events()) {
        if (event.value("status", "") == "error" && event.contains("error")) return event["error"].get<std::string>();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }
};

// A connected, acknowledged broker connection.
inline std::shared_ptr<support::BrokerConnection> online(GatewayFixture& fixture, support::TestBroker& broker,
                                                         const std::string& ack = R"({"type":"hello_ack"})") {
  if (auto enabled = fixture.enable(broker.url()); !enabled) throw std::runtime_error(enabled.error());
  auto conn = broker.next_connection();
  if (!conn) throw std::runtime_error("the gateway did not connect");
  if (!conn->next_of_type("hello")) throw std::runtime_error("no hello");
  conn->send_text(ack);
  if (!conn->next_of_type("ping")) throw std::runtime_error("no first ping");
  return conn;
}

inline std::string command_frame(const std::string& message_id, const Json& payload) {
  return Json{{"type", "command"}, {"message_id", message_id}, {"client_id", "phone"}, {"payload", payload}}.dump();
}

// The next response frame for `message_id` whose payload type is not
// "output" (the final answer), parsed.
inline Json final_response(support::BrokerConnection& conn, const std::string& message_id,
                           std::vector<std::string>* outputs = nullptr,
                           std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto text = conn.next_text(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    if (!text) break;
    Json frame = Json::parse(*text);
    if (frame.value("type", "") != "response" || frame.value("messageId", "") != message_id) continue;
    if (frame["payload"].value("type", "") == "output") {
      if (outputs) outputs->push_back(frame["payload"]["text"].get<std::string>());
      continue;
    }
    return frame["payload"];
  }
  return Json();
}

// The final answers for each of `message_ids`, in whatever order they come:
// answers written from different threads (a cancel's and the cancelled
// command's) have no order between them.
inline std::map<std::string, Json> final_responses(support::BrokerConnection& conn,
                                                   const std::vector<std::string>& message_ids,
                                                   std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  std::map<std::string, Json> out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (out.size() < message_ids.size() && std::chrono::steady_clock::now() < deadline) {
    auto text = conn.next_text(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    if (!text) break;
    Json frame = Json::parse(*text);
    const std::string id = frame.value("messageId", "");
    if (frame.value("type", "") != "response" || std::find(message_ids.begin(), message_ids.end(), id) == message_ids.end()) {
      continue;
    }
    if (frame["payload"].value("type", "") == "output") continue;
    out.emplace(id, frame["payload"]);
  }
  return out;
}

}  // namespace gateway_test
