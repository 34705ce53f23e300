#pragma once

// A recording application with the chat-lane commands, a chat lane host in
// its state, and real folders under a private HOME.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "brain_fixture.hpp"
#include "chat_lanes/chat_lane_host.hpp"
#include "app_shell/window_registry.hpp"
#include "support/recording_window_shell.hpp"
#include "chat_lanes/lane_commands.hpp"
#include "chat_lanes/lane_events.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/thread_reader.hpp"

namespace lane_commands_test {

namespace fs = std::filesystem;
using platform::Json;

inline Json j(std::string_view text) { return Json::parse(text); }

class LaneCommandsTest : public brain_test::BrainTest {
 protected:
  void SetUp() override {
    BrainTest::SetUp();
    alpha_ = (root_ / "alpha").string();
    beta_ = (root_ / "beta").string();
    fs::create_directories(alpha_);
    fs::create_directories(beta_);
    auto table = std::make_shared<app_shell::CommandTable>();
    if (auto added = chat_lanes::register_chat_lane_commands(*table); !added) FAIL() << added.error();
    app_ = std::make_unique<support::RecordingApp>(support::RecordingApp::start(std::move(table)));
    host_ = chat_lanes::ChatLaneHost::create();
    app_->state->manage(host_);
    shell().settle();
    baseline_ = shell().events("main").size();
  }

  void TearDown() override {
    // The main thread may still hold the application of the last call; let
    // it drop that first, so the shell is never released on its own thread.
    shell().settle();
    app_.reset();
    host_.reset();
    BrainTest::TearDown();
  }

  support::RecordingWindowShell& shell() { return *app_->shell; }

  // A second page of the application's own, beside "main".
  void open_window(const std::string& label) {
    app_shell::WindowSpec spec = app_shell::main_window_spec();
    spec.label = label;
    auto created = app_shell::run_on_main(shell(), [&] { return shell().create_window(spec); });
    ASSERT_TRUE(created && *created) << label;
  }

  app_shell::CommandReply call(std::string name, Json args = Json::object()) {
    return shell().invoke("main", std::move(name), std::move(args));
  }
  app_shell::CommandReply call_request(std::string name, Json request) {
    return call(std::move(name), Json{{"request", std::move(request)}});
  }

  // The events the main window received since the last call of this.
  std::vector<support::ReceivedEvent> new_events() {
    shell().settle();
    auto all = shell().events("main");
    std::vector<support::ReceivedEvent> fresh(all.begin() + static_cast<std::ptrdiff_t>(baseline_), all.end());
    baseline_ = all.size();
    return fresh;
  }

  static std::vector<std::string> names(const std::vector<support::ReceivedEvent>& events) {
    std::vector<std::string> out;
    for (const auto& event : events) out.push_back(event.name);
    return out;
  }

  std::optional<fs::path> window_root(const std::string& label = "main") {
    auto registry = app_->state->get<app_shell::AppRegistry>();
    auto windows = registry->windows.lock();
    auto found = (*windows)->find(label);
    if (found == (*windows)->end()) return std::nullopt;
    return found->second.workspace_root;
  }

  // The folder's "__workspace__" tab as the history database holds it.
  Json recorded_desk(const std::string& folder) {
    auto dir = workspace_brain::workspace_block_cache_dir_for_root(folder);
    if (!dir) return Json();
    auto database = *dir / chat_lanes::HISTORY_DATABASE_NAME;
    if (!fs::exists(database)) return Json();
    auto state = workspace_brain::load_index(database);
    if (!state) return Json();
    return state->tab_thread_map;
  }

  std::string alpha_;
  std::string beta_;
  std::unique_ptr<support::RecordingApp> app_;
  std::shared_ptr<chat_lanes::ChatLaneHost> host_;
  std::size_t baseline_ = 0;
};

// The event names the front end listens for, written out: a renamed constant
// must not carry the tests along with it.
inline const std::string BINDING = "virelo://chat-lane-binding-changed";
inline const std::string DESK = "virelo://chat-lane-desk-changed";
inline const std::string VIEW = "virelo://window-view-changed";
inline const std::string OPEN = "virelo://open-lanes-changed";

}  // namespace lane_commands_test
