/*
 * Puts together a started application that host turn tests can drive without a real window or
 * gateway. TurnApp registers the host turn commands on the caller's table, starts the app with it,
 * then places the tool seating, the provider seat, the turn bus and, if wanted, a RecordingGateway
 * in the app's state. A test acts by opening windows and invoking commands, and reads the outcome
 * from the window's events or from the gateway's mirrored list.
 */
#pragma once

// A private HOME, an application around a recording shell with this
// library's commands and state, and a gateway that records what is mirrored.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "turn_bus/host_turn_dispatch.hpp"
#include "turn_bus/gateway_link.hpp"
#include "host_chat_turn/house_tool_seating/house_tool_seating.hpp"
#include "turn_bus/provider_seat/provider_seat.hpp"
#include "host_chat_turn/turn_commands.hpp"
#include "app_shell/shell_config.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"

namespace turn_test {

struct Mirrored {
  std::string action;
  platform::Json body;
};

// One mutex guards both the list and the settings, so a test can read or change them while a turn
// on another thread is still mirroring.
class RecordingGateway : public turn_bus::GatewayLink {
 public:
  void fanout_host_turn(std::string_view action, const platform::Json& body) override {
    std::lock_guard lock(mutex_);
    mirrored_.push_back({std::string(action), body});
  }
  // Only the label "main" can get settings, and it too gets nullopt until set_main_settings has
  // been given some.
  std::optional<platform::Json> session_credentials_for(std::string_view label) override {
    std::lock_guard lock(mutex_);
    if (label == "main") return main_settings_;
    return std::nullopt;
  }
  void set_main_settings(std::optional<platform::Json> settings) {
    std::lock_guard lock(mutex_);
    main_settings_ = std::move(settings);
  }
  // Returns a copy made under the lock, so the caller can walk it while more entries arrive.
  std::vector<Mirrored> mirrored() {
    std::lock_guard lock(mutex_);
    return mirrored_;
  }

 private:
  std::mutex mutex_;
  std::vector<Mirrored> mirrored_;
  std::optional<platform::Json> main_settings_;
};

// Scaled-down waits: the production ones are 20 s and 50 ms.
inline turn_bus::BusTimings fast_timings() {
  turn_bus::BusTimings timings;
  timings.worker_wait = std::chrono::milliseconds(150);
  timings.worker_poll = std::chrono::milliseconds(5);
  return timings;
}

struct TurnApp {
  // Declared before app because members are built in this order: the temporary home is in place
  // when start_app runs, and it outlives the app.
  support::TempHome home{"turn-test"};
  support::RecordingApp app;
  std::shared_ptr<turn_bus::HostTurnDispatch> bus;
  std::shared_ptr<RecordingGateway> gateway;

  // Static because the constructor's initialiser list calls it before app exists. Failed
  // registration throws, so no test runs on a half-built app.
  static support::RecordingApp start_app(app_shell::CommandTable extra) {
    auto table = std::make_shared<app_shell::CommandTable>(std::move(extra));
    if (!host_chat_turn::register_host_turn_commands(*table)) throw std::runtime_error("registration failed");
    return support::RecordingApp::start(std::move(table));
  }

  explicit TurnApp(app_shell::CommandTable extra = {},
                   turn_bus::BusTimings timings = fast_timings(),
                   const platform::time::Clock& clock = platform::time::system_clock(), bool with_gateway = true)
      : app(start_app(std::move(extra))),
        bus(std::make_shared<turn_bus::HostTurnDispatch>(timings, clock)) {
    host_chat_turn::manage_house_tool_seating(*app.state);
    host_chat_turn::manage_provider_seat(*app.state);
    app.state->manage(bus);
    if (with_gateway) {
      gateway = std::make_shared<RecordingGateway>();
      // Managed under the interface type, while the member keeps the recording type for the test's
      // own reads. Without a gateway the member stays null.
      app.state->manage<turn_bus::GatewayLink>(gateway);
    }
  }

  app_shell::AppHandle handle() const { return app.handle(); }
  support::RecordingWindowShell& shell() const { return *app.shell; }

  void open_window(const std::string& label) {
    auto spec = app_shell::main_window_spec();
    spec.label = label;
    // Window creation goes through the main thread. The outer result tells whether the closure
    // ran, the inner one whether the window was made, so both are checked.
    auto created = app_shell::run_on_main(shell(), [&] { return shell().create_window(spec); });
    if (!created || !*created) throw std::runtime_error("window not created");
  }

  app_shell::CommandReply invoke(std::string_view label, std::string name, platform::Json args) {
    return shell().invoke(label, std::move(name), std::move(args));
  }

  // Events named `name` that reached window `label`, after the queue settled.
  std::vector<platform::Json> events_named(std::string_view label, std::string_view name) {
    shell().settle();
    std::vector<platform::Json> out;
    for (const auto& event : shell().events(label)) {
      if (event.name == name) out.push_back(event.payload);
    }
    return out;
  }
};

}  // namespace turn_test
