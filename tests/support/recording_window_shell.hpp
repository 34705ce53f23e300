#pragma once

// A window shell for tests: the headless shell, plus waiting helpers, plus an
// application wired around it the way app/run.cpp wires the GTK shell. Header
// only, so that only test executables that use it need the app_shell library.

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/runtime/spawn.hpp"
#include "app_shell/app_handle.hpp"
#include "app_shell/command_table.hpp"
#include "support/headless_window_shell.hpp"
#include "app_shell/managed_state.hpp"
#include "app_shell/router.hpp"
#include "app_shell/shell_config.hpp"
#include "app_shell/startup.hpp"
#include "app_shell/window_registry.hpp"
#include "platform/json.hpp"
#include "platform/runtime/one_shot.hpp"

namespace support {

// How long a test waits for something that should come at once; reaching it
// means the test fails, never that it passes.
inline constexpr std::chrono::seconds SHELL_WAIT_GUARD{10};

// Says that the guard above ran out before the reply came.
inline constexpr std::string_view NO_REPLY_TEXT = "no reply within the test guard";

class RecordingWindowShell : public support::HeadlessWindowShell {
 public:
  // Calls `name` from the page of window `label` and waits for the reply,
  // read as the page reads it (an answer written as text, from its text).
  app_shell::CommandReply invoke(std::string_view label, std::string name,
                                    platform::Json args = platform::Json::object()) {
    auto [sender, receiver] = platform::runtime::make_one_shot<app_shell::CommandReply>();
    call_from_page(label, std::move(name), std::move(args),
                   app_shell::ReplyHandle(
                       [sender = std::move(sender)](app_shell::CommandReply reply) mutable {
                         sender.send(std::move(reply));
                       }));
    auto reply = receiver.wait_for(SHELL_WAIT_GUARD);
    if (!reply) return platform::fail(std::string(NO_REPLY_TEXT));
    if (!*reply) return std::move(*reply);
    return (*reply)->read_back();
  }

  std::vector<support::ReceivedEvent> events(std::string_view label) {
    auto found = window(label);
    return found ? found->events : std::vector<support::ReceivedEvent>{};
  }

  // Waits until window `label` has received at least `count` events.
  std::vector<support::ReceivedEvent> wait_for_events(std::string_view label,
                                                           std::size_t count) {
    auto deadline = std::chrono::steady_clock::now() + SHELL_WAIT_GUARD;
    for (;;) {
      auto received = events(label);
      if (received.size() >= count || std::chrono::steady_clock::now() >= deadline) {
        return received;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Returns once every task posted to the main thread before it has run.
  void settle() {
    (void)app_shell::run_on_main(*this, [] {});
  }
};

// The application around a recording shell: managed state in its order, the
// router over `table`, the main window and the setup step.
//
// An inline command may still hold the shell on the main thread just after it
// replied. Were the test's reference the last but that one, the shell would be
// destroyed on its own main thread, which cannot join itself; so the app ends
// the main thread while it still holds the shell. Move-only for that reason.
struct RecordingApp {
  std::shared_ptr<RecordingWindowShell> shell;
  std::shared_ptr<app_shell::ManagedState> state;

  RecordingApp(std::shared_ptr<RecordingWindowShell> shell_,
               std::shared_ptr<app_shell::ManagedState> state_)
      : shell(std::move(shell_)), state(std::move(state_)) {}
  RecordingApp(RecordingApp&&) noexcept = default;
  RecordingApp& operator=(RecordingApp&& other) noexcept {
    if (this != &other) {
      stop();
      shell = std::move(other.shell);
      state = std::move(other.state);
    }
    return *this;
  }
  ~RecordingApp() { stop(); }

  static RecordingApp start(std::shared_ptr<const app_shell::CommandTable> table) {
    RecordingApp app(std::make_shared<RecordingWindowShell>(),
                     std::make_shared<app_shell::ManagedState>());
    app_shell::register_managed_state(*app.state);
    app.shell->set_hooks(app_shell::make_shell_hooks(
        app.shell, app.state, std::make_shared<const app_shell::Router>(std::move(table))));
    auto ready = app_shell::run_on_main(*app.shell, [&]() -> platform::Result<void> {
      if (auto created = app.shell->create_window(app_shell::main_window_spec()); !created) {
        return created;
      }
      return app_shell::run_setup_step(app.handle());
    });
    if (!ready || !*ready) throw std::runtime_error("the recording app did not start");
    return app;
  }

  app_shell::AppHandle handle() const { return app_shell::AppHandle(shell, state); }

 private:
  void stop() {
    // No task the test's program started outlives it: each is stopped and
    // waited for while the window can still hear it.
    if (shell) (void)platform::runtime::process_tasks().drain();
    if (shell) shell->stop_main_thread();
    // A window's watcher holds the app, whose state holds the registry that
    // holds the watcher; emptying the registry breaks that ring, so each
    // test's watchers stop instead of using up the user's inotify instances.
    if (!state) return;
    if (auto registry = state->get<app_shell::AppRegistry>()) {
      if (auto windows = registry->windows.lock()) (**windows).clear();
    }
  }
};

}  // namespace support
