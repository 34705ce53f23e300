/*
 * Gives each chat-lane test a temporary home and a window shell double that appends whatever is
 * emitted to a mutex-guarded log. LanesTest joins the two: code under test runs against a handle
 * from make_app(), its emits land in the shared shell_, and the test reads them back through
 * events(). Work posted to the main thread runs inline, so the events it emits are logged by the
 * time the post returns.
 */
#pragma once

// A private HOME and XDG folders per test, and a window shell that records
// the events it is asked to send, in the order they were sent.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "chat_lanes/chat_lane_host.hpp"
#include "app_shell/app_handle.hpp"
#include "app_shell/managed_state.hpp"
#include "app_shell/window_shell.hpp"
#include "platform/fs/fs.hpp"
#include "support/temp_home.hpp"

namespace lanes_test {

struct SentEvent {
  std::string name;
  platform::Json payload;
};

class EventLogShell : public app_shell::WindowShell {
 public:
  platform::Result<void> create_window(const app_shell::WindowSpec&) override { return {}; }
  platform::Result<void> set_background(std::string_view, app_shell::Rgba) override { return {}; }
  std::vector<std::string> window_labels() override { return {"main"}; }
  // Stays false even while a posted function runs, since post_to_main() calls it on the poster's
  // own thread.
  bool is_main_thread() const override { return false; }
  platform::Result<void> post_to_main(std::move_only_function<void()> fn) override {
    // Runs with mutex_ not held, so the function may itself call emit().
    fn();
    return {};
  }
  platform::Result<void> emit(std::string_view event, const platform::Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
    return {};
  }
  void request_exit() override {}
  void set_hooks(app_shell::ShellHooks) override {}

  // The copy is taken under the lock, so a test can walk it while other threads go on emitting.
  std::vector<SentEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<SentEvent> events_;
};

// The private HOME, with the chat lanes' bindings file inside it.
class TempHome : public support::TempHome {
 public:
  TempHome() : support::TempHome("lanes-test") {}

  std::filesystem::path lanes_folder() const { return root() / "data" / "VudovoVeviz" / "ChatLanes"; }
  std::filesystem::path bindings_file() const { return lanes_folder() / "bindings.json"; }

  void write_bindings(std::string_view text) const {
    std::filesystem::create_directories(lanes_folder());
    if (!platform::fs::write_file_atomic(bindings_file(), text)) throw std::runtime_error("write failed");
  }
  // Any failed read gives "<missing>", so a comparison shows a readable value.
  std::string read_bindings() const {
    auto text = platform::fs::read_file(bindings_file());
    return text ? *text : std::string("<missing>");
  }
};

class LanesTest : public ::testing::Test {
 protected:
  // Two handles made in one test share the event log but not their managed state.
  app_shell::AppHandle make_app() {
    return app_shell::AppHandle(shell_, std::make_shared<app_shell::ManagedState>());
  }

  TempHome home_;
  std::shared_ptr<EventLogShell> shell_ = std::make_shared<EventLogShell>();
};

}  // namespace lanes_test
