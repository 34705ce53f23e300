/*
 * Lets lane tests run without real windows and away from the user's own files. TempHome repoints
 * the process environment and puts it back when destroyed, while EventLogShell answers window
 * calls with plain success and keeps what was emitted. LanesTest joins the two: a test hands
 * make_app() to a host, then reads shell_->events(). The environment belongs to the whole process,
 * so these tests must not run in parallel threads of one process.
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
#include "lib_sections/app_handle.hpp"
#include "lib_sections/managed_state.hpp"
#include "lib_sections/window_shell.hpp"
#include "platform/fs.hpp"

namespace lanes_test {

struct SentEvent {
  std::string name;
  platform::Json payload;
};

class EventLogShell : public lib_sections::WindowShell {
 public:
  platform::Result<void> create_window(const lib_sections::WindowSpec&) override { return {}; }
  platform::Result<void> set_background(std::string_view, lib_sections::Rgba) override { return {}; }
  std::vector<std::string> window_labels() override { return {"main"}; }
  bool is_main_thread() const override { return false; }
  // Runs the work at once on the calling thread, so it is done on return; a caller must not hold a
  // lock that the work takes.
  platform::Result<void> post_to_main(std::move_only_function<void()> fn) override {
    fn();
    return {};
  }
  platform::Result<void> emit(std::string_view event, const platform::Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
    return {};
  }
  void request_exit() override {}
  void set_hooks(lib_sections::ShellHooks) override {}

  // Returns a copy made under the lock, so a test can walk it while other threads still emit.
  std::vector<SentEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<SentEvent> events_;
};

class TempHome {
 public:
  TempHome() {
    // mkdtemp replaces the XXXXXX in place, so it needs this writable buffer, which then holds the
    // real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "lanes-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
      const char* value = getenv(name);
      // Copied before the setenv calls below, which may invalidate the pointer from getenv. A
      // variable that was not set is kept as nullopt, so the destructor removes it instead of
      // leaving it empty.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  ~TempHome() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path lanes_folder() const { return root_ / "data" / "VudovoVeviz" / "ChatLanes"; }
  std::filesystem::path bindings_file() const { return lanes_folder() / "bindings.json"; }

  void write_bindings(std::string_view text) const {
    std::filesystem::create_directories(lanes_folder());
    if (!platform::fs::write_file_atomic(bindings_file(), text)) throw std::runtime_error("write failed");
  }
  std::string read_bindings() const {
    auto text = platform::fs::read_file(bindings_file());
    return text ? *text : std::string("<missing>");
  }

 private:
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class LanesTest : public ::testing::Test {
 protected:
  lib_sections::AppHandle make_app() {
    return lib_sections::AppHandle(shell_, std::make_shared<lib_sections::ManagedState>());
  }

  // Built before the members of a derived fixture, so a host created there already sees the
  // temporary folders, and destroyed after them.
  TempHome home_;
  std::shared_ptr<EventLogShell> shell_ = std::make_shared<EventLogShell>();
};

}  // namespace lanes_test
