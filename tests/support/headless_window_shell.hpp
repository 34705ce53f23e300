#pragma once

// The window shell without a display, for tests and benchmarks: the same
// contract as the GTK shell in app/, run on a thread of its own.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_shell/window_shell.hpp"
#include "platform/json.hpp"
#include "platform/runtime/channel.hpp"

namespace support {

using app_shell::ReplyHandle;
using app_shell::Rgba;
using app_shell::ShellHooks;
using app_shell::WindowShell;
using app_shell::WindowSpec;

// An event as a window received it.
struct ReceivedEvent {
  std::string name;
  platform::Json payload;
  // When the window got it, for benchmarks of how soon something is shown.
  std::chrono::steady_clock::time_point received_at = std::chrono::steady_clock::now();
};

// A window without a display: its "web view" is the page URL it shows and the
// log of events delivered to it.
struct HeadlessWindow {
  WindowSpec spec;
  std::string page_url;
  std::optional<Rgba> window_background;
  std::optional<Rgba> web_view_background;
  std::vector<ReceivedEvent> events;
  bool shown = false;  // shown at creation, or asked to show since
};

// The window shell without GTK: a main thread with a task queue, windows that
// keep what they were sent, and calls that pages would make. It keeps the
// shell's rules (main-thread hooks, origin check, delivery to every window of
// the application's origin), so the logic above it runs the same as under the
// real shell.
class HeadlessWindowShell : public WindowShell {
 public:
  HeadlessWindowShell();
  ~HeadlessWindowShell() override;  // stops the main thread after its queue

  // Ends the main thread once the work queued so far has run, and waits for
  // it; posting fails from then on. Never from the main thread itself. Lets
  // an owner end the loop while it still holds the shell, so that the last
  // reference cannot be dropped by a task on the loop thread.
  void stop_main_thread();

  platform::Result<void> create_window(const WindowSpec& spec) override;
  platform::Result<void> set_background(std::string_view label, Rgba colour) override;
  std::vector<std::string> window_labels() override;
  platform::Result<void> set_title(std::string_view label, std::string_view title) override;
  platform::Result<void> show_window(std::string_view label) override;
  platform::Result<void> focus_window(std::string_view label) override;
  platform::Result<bool> has_focus(std::string_view label) override;
  bool is_main_thread() const override;
  platform::Result<void> post_to_main(std::move_only_function<void()> fn) override;
  platform::Result<void> emit(std::string_view event, const platform::Json& payload) override;
  platform::Result<void> emit_to(std::string_view label, std::string_view event,
                                 const platform::Json& payload) override;
  void request_exit() override;
  void set_hooks(ShellHooks hooks) override;

  // What a page would do: call a command from the window `label`. The reply
  // arrives through `reply`. Refused for a window that is gone or shows a page
  // outside the application's origin.
  void call_from_page(std::string_view label, std::string name, platform::Json args,
                      ReplyHandle reply);
  // The user closes the window; the last one closing asks for the exit.
  platform::Result<void> close_window(std::string_view label);
  // The page of `label` moves to `url`, as a navigation the shell allowed.
  platform::Result<void> navigate(std::string_view label, std::string url);

  std::optional<HeadlessWindow> window(std::string_view label);
  // The events of `label` from the `first` on, without copying the earlier
  // ones: a benchmark that watches a window while megabytes stream to it.
  std::vector<ReceivedEvent> events_since(std::string_view label, std::size_t first);
  bool exit_requested() const;
  // The window that has the input focus; none at first.
  std::optional<std::string> focused_window() const;

  // What a display could refuse, for tests of the failure paths: building
  // windows, and handing the focus over.
  void refuse_window_builds(bool refuse);
  void refuse_focus(bool refuse);

 private:
  void loop();

  std::thread::id main_thread_id_;
  platform::runtime::Channel<std::move_only_function<void()>> queue_;
  std::thread thread_;
  mutable std::mutex mutex_;  // windows_, hooks_, exit_requested_
  std::map<std::string, HeadlessWindow, std::less<>> windows_;
  ShellHooks hooks_;
  bool exit_requested_ = false;
  std::optional<std::string> focused_;
  bool refuse_builds_ = false;
  bool refuse_focus_ = false;
};

}  // namespace support
