/*
 * Imitates a windowing shell with a map of windows and one main thread that runs queued tasks in
 * order. Events, page calls and exit requests are posted to that thread, while the simple getters
 * and setters work on the caller's thread; mutex_ guards the shared state for both. Hooks are
 * copied out under the lock and called after it is released, so a hook can call back into the
 * shell. Closing the queue is what ends the main thread.
 */
#include "support/headless_window_shell.hpp"

#include <cstdio>
#include <exception>
#include <utility>

#include "app_shell/assets/app_origin.hpp"
#include "app_shell/router.hpp"
#include "platform/runtime/spawn.hpp"

namespace support {

using namespace app_shell;

HeadlessWindowShell::HeadlessWindowShell() {
  // The thread starts in the constructor body, when the members its tasks use, including those
  // declared after thread_, are already constructed.
  thread_ = std::thread([this] {
    platform::runtime::set_current_thread_name("main");
    loop();
  });
  main_thread_id_ = thread_.get_id();
}

HeadlessWindowShell::~HeadlessWindowShell() { stop_main_thread(); }

void HeadlessWindowShell::stop_main_thread() {
  // The queue has to close before the join, since the loop ends only when recv() comes back empty.
  // The joinable() test lets the destructor run after an explicit stop.
  queue_.close();
  if (thread_.joinable()) thread_.join();
}

void HeadlessWindowShell::loop() {
  while (auto task = queue_.recv()) {
    // An exception that left the thread function would terminate the process. Catching it per task
    // keeps the loop running for the tasks behind it.
    try {
      (*task)();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "[desktop] main-thread task failed: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "[desktop] main-thread task failed\n");
    }
  }
}

bool HeadlessWindowShell::is_main_thread() const {
  return std::this_thread::get_id() == main_thread_id_;
}

platform::Result<void> HeadlessWindowShell::post_to_main(std::move_only_function<void()> fn) {
  // Sending fails once the queue is closed, by stop_main_thread() or by a finished exit request.
  if (!queue_.send(std::move(fn))) return platform::fail(std::string(MAIN_THREAD_GONE_TEXT));
  return {};
}

void HeadlessWindowShell::set_hooks(ShellHooks hooks) {
  std::lock_guard lock(mutex_);
  hooks_ = std::move(hooks);
}

platform::Result<void> HeadlessWindowShell::create_window(const WindowSpec& spec) {
  // Off the main thread the call repeats itself there. The outer result tells whether the task
  // could be run, the inner one what it returned. This comes before the lock because the task
  // takes the same non-recursive mutex.
  if (!is_main_thread()) {
    auto outcome = run_on_main(*this, [&] { return create_window(spec); });
    return outcome ? *outcome : platform::fail(outcome.error());
  }
  std::lock_guard lock(mutex_);
  if (refuse_builds_) return platform::fail("the display refused to build window `" + spec.label + "`");
  // Checked explicitly because emplace() would leave the existing window in place without an
  // error.
  if (windows_.contains(spec.label)) {
    return platform::fail("a window with label `" + spec.label + "` already exists");
  }
  HeadlessWindow window;
  window.spec = spec;
  // page_url starts from the spec but is kept apart from it: navigate() changes page_url alone,
  // and the origin checks read only that.
  window.page_url = assets::app_url(spec.url);
  window.shown = spec.visible;
  windows_.emplace(spec.label, std::move(window));
  return {};
}

platform::Result<void> HeadlessWindowShell::set_background(std::string_view label, Rgba colour) {
  if (!is_main_thread()) {
    auto outcome = run_on_main(*this, [&] { return set_background(label, colour); });
    return outcome ? *outcome : platform::fail(outcome.error());
  }
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end())
    return platform::fail("window `" + std::string(label) + "` not found");
  found->second.window_background = colour;
  found->second.web_view_background = colour;
  return {};
}

platform::Result<void> HeadlessWindowShell::set_title(std::string_view label, std::string_view title) {
  // Works directly on the caller's thread under the lock, unlike create_window() and
  // set_background().
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return platform::fail("window `" + std::string(label) + "` not found");
  found->second.spec.title = std::string(title);
  return {};
}

platform::Result<void> HeadlessWindowShell::show_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return platform::fail("window `" + std::string(label) + "` not found");
  found->second.shown = true;
  return {};
}

platform::Result<void> HeadlessWindowShell::focus_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (!windows_.contains(label)) return platform::fail("window `" + std::string(label) + "` not found");
  // An unknown label is reported before a refusal, and a refused request leaves the focus where it
  // was.
  if (refuse_focus_) return platform::fail("the display refused the focus to window `" + std::string(label) + "`");
  focused_ = std::string(label);
  return {};
}

platform::Result<bool> HeadlessWindowShell::has_focus(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (!windows_.contains(label)) return platform::fail("window `" + std::string(label) + "` not found");
  return focused_ == label;
}

std::optional<std::string> HeadlessWindowShell::focused_window() const {
  std::lock_guard lock(mutex_);
  return focused_;
}

void HeadlessWindowShell::refuse_window_builds(bool refuse) {
  std::lock_guard lock(mutex_);
  // Affects later create_window() calls only; windows already built stay.
  refuse_builds_ = refuse;
}

void HeadlessWindowShell::refuse_focus(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_focus_ = refuse;
}

std::vector<std::string> HeadlessWindowShell::window_labels() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

std::vector<ReceivedEvent> HeadlessWindowShell::events_since(std::string_view label, std::size_t first) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  // Testing the range first keeps the iterator below from passing the end. With 5 events, first =
  // 3 returns the last two and first = 5 returns none.
  if (found == windows_.end() || first >= found->second.events.size()) return {};
  const auto& events = found->second.events;
  return {events.begin() + static_cast<std::ptrdiff_t>(first), events.end()};
}

platform::Result<void> HeadlessWindowShell::emit(std::string_view event,
                                                 const platform::Json& payload) {
  // The name and payload are copied because the task can run after the caller's views are gone.
  // Success means queued, not delivered: the windows and their origins are looked up when the task
  // runs, and a window on a foreign page misses the event for good.
  return post_to_main([this, name = std::string(event), payload] {
    std::lock_guard lock(mutex_);
    for (auto& [label, window] : windows_) {
      if (assets::is_app_origin(window.page_url)) window.events.push_back({name, payload});
    }
  });
}

platform::Result<void> HeadlessWindowShell::emit_to(std::string_view label, std::string_view event,
                                                    const platform::Json& payload) {
  return post_to_main([this, label = std::string(label), name = std::string(event), payload] {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    // A missing window or a foreign page drops the event silently, as the caller already has its
    // result.
    if (found != windows_.end() && assets::is_app_origin(found->second.page_url)) {
      found->second.events.push_back({name, payload});
    }
  });
}

void HeadlessWindowShell::request_exit() {
  (void)post_to_main([this] {
    std::function<void()> on_exit;
    {
      std::lock_guard lock(mutex_);
      // The flag is set before the hook runs, so repeated requests, even one made by the hook
      // itself, do not call it again.
      if (exit_requested_) return;
      exit_requested_ = true;
      on_exit = hooks_.on_exit_requested;
    }
    if (on_exit) on_exit();
    // As under the real shell the loop ends here; work queued before still runs.
    queue_.close();
  });
}

void HeadlessWindowShell::call_from_page(std::string_view label, std::string name,
                                         platform::Json args, ReplyHandle reply) {
  (void)post_to_main([this, label = std::string(label), name = std::move(name),
                      args = std::move(args), reply = std::move(reply)]() mutable {
    std::function<void(CommandCall)> on_command;
    {
      std::lock_guard lock(mutex_);
      auto found = windows_.find(label);
      if (found == windows_.end()) {
        reply.reject("window `" + label + "` not found");
        return;
      }
      // The origin is judged when the task runs, so a navigation queued earlier already counts.
      if (!assets::is_app_origin(found->second.page_url)) {
        reply.reject(std::string(assets::FOREIGN_ORIGIN_REFUSED_TEXT));
        return;
      }
      on_command = hooks_.on_command;
    }
    // With no command hook set, a command is answered as an unknown one.
    if (!on_command) {
      reply.reject(not_found_text(name));
      return;
    }
    on_command(CommandCall{std::move(name), std::move(args), label, std::move(reply)});
  });
}

platform::Result<void> HeadlessWindowShell::close_window(std::string_view label) {
  auto outcome = run_on_main(*this, [this, label = std::string(label)]() -> platform::Result<void> {
    std::function<void(const std::string&)> on_destroyed;
    bool last = false;
    {
      std::lock_guard lock(mutex_);
      auto found = windows_.find(label);
      if (found == windows_.end()) return platform::fail("window `" + label + "` not found");
      windows_.erase(found);
      if (focused_ == label) focused_.reset();
      // Settled under the same lock as the erase and before the hook runs, so a window that the
      // hook creates does not hold back the exit.
      last = windows_.empty();
      on_destroyed = hooks_.on_window_destroyed;
    }
    if (on_destroyed) on_destroyed(label);
    // request_exit() only posts, so the exit hook runs in a later task, after the destroyed hook
    // has returned.
    if (last) request_exit();
    return {};
  });
  return outcome ? *outcome : platform::fail(outcome.error());
}

platform::Result<void> HeadlessWindowShell::navigate(std::string_view label, std::string url) {
  auto outcome = run_on_main(*this, [&]() -> platform::Result<void> {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end())
      return platform::fail("window `" + std::string(label) + "` not found");
    // The move is not checked against the origin. A foreign url is accepted here and shows its
    // effect later, when emit() skips the window and call_from_page() refuses it.
    found->second.page_url = std::move(url);
    return {};
  });
  return outcome ? *outcome : platform::fail(outcome.error());
}

std::optional<HeadlessWindow> HeadlessWindowShell::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return std::nullopt;
  // A snapshot copy with the whole event log; later changes do not show in it.
  return found->second;
}

bool HeadlessWindowShell::exit_requested() const {
  std::lock_guard lock(mutex_);
  return exit_requested_;
}

}  // namespace support
