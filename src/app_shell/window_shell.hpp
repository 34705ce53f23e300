#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app_shell/reply_handle.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime/one_shot.hpp"

namespace app_shell {

struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// A top-level window with one web view.
struct WindowSpec {
  std::string label;
  // The page: a path under the application's own asset origin ("index.html"),
  // or a full URL.
  std::string url;
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  Rgba background;
};

// One front-end call as the shell hands it over.
struct CommandCall {
  std::string name;
  platform::Json args = platform::Json::object();
  std::string window_label;  // the calling web view's window
  ReplyHandle reply;
};

// What the shell reports back to the application, always on the main thread.
struct ShellHooks {
  // A call from a page of the application's own origin. The handler owns the
  // reply from then on.
  std::function<void(CommandCall)> on_command;
  std::function<void(const std::string& label)> on_window_destroyed;
  // The last window closed or an exit was asked for; the loop ends afterwards.
  std::function<void()> on_exit_requested;
  // A native menu item with this identifier was activated. The shells build
  // no menu of their own; any menu that carries the fixed identifiers
  // reports its activations here.
  std::function<void(const std::string& menu_id)> on_menu_event;
};

// The desktop window shell: windows with web views showing the embedded front
// end, a main thread that owns them, and the event and command bridge. The GTK
// shell lives in app/; the tests' headless shell (tests/support) runs the
// same contract without a display.
//
// Window methods may be called from any thread; a shell carries them over to
// its main thread and waits.
class WindowShell {
 public:
  virtual ~WindowShell() = default;

  // Fails when the label is taken or the window cannot be built.
  virtual platform::Result<void> create_window(const WindowSpec& spec) = 0;
  // Paints the window and then its web view with `colour`.
  virtual platform::Result<void> set_background(std::string_view label, Rgba colour) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  virtual platform::Result<void> set_title(std::string_view label, std::string_view /*title*/) {
    return platform::fail("window `" + std::string(label) + "` cannot take a title in this shell");
  }
  // Shows the window and lifts it out of the minimised state.
  virtual platform::Result<void> show_window(std::string_view label) {
    return platform::fail("window `" + std::string(label) + "` cannot be shown in this shell");
  }
  // Asks for the input focus for the window.
  virtual platform::Result<void> focus_window(std::string_view label) {
    return platform::fail("window `" + std::string(label) + "` cannot take the focus in this shell");
  }
  // Whether the window has the input focus; an error when it cannot be asked.
  virtual platform::Result<bool> has_focus(std::string_view label) {
    return platform::fail("window `" + std::string(label) + "` cannot be asked for its focus in this shell");
  }

  virtual bool is_main_thread() const = 0;
  // Queues `fn` on the main thread; fails once the main loop has ended.
  virtual platform::Result<void> post_to_main(std::move_only_function<void()> fn) = 0;

  // Delivers the event to every window that shows the application's own
  // pages. Any thread; the delivery itself is queued.
  virtual platform::Result<void> emit(std::string_view event, const platform::Json& payload) = 0;
  // Delivers the event to the window `label` alone, under the same origin
  // rule; a window that is gone by the time of delivery receives nothing. Any
  // thread; the delivery itself is queued.
  virtual platform::Result<void> emit_to(std::string_view label, std::string_view event,
                                         const platform::Json& payload) {
    (void)event;
    (void)payload;
    return platform::fail("window `" + std::string(label) + "` cannot take events of its own in this shell");
  }

  // Asks the loop to end, as closing the last window would.
  virtual void request_exit() = 0;

  // Set once, before any window exists.
  virtual void set_hooks(ShellHooks hooks) = 0;
};

// Said when the main loop ends with posted work still waiting for it.
inline constexpr std::string_view MAIN_THREAD_GONE_TEXT =
    "The main thread stopped before it ran the task.";

// Runs `fn` on the shell's main thread and waits for its result; on the main
// thread itself it runs at once, since waiting there would never end.
template <class F>
auto run_on_main(WindowShell& shell, F fn) -> platform::Result<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  if (shell.is_main_thread()) {
    if constexpr (std::is_void_v<R>) {
      fn();
      return {};
    } else {
      return platform::Result<R>(std::in_place, fn());
    }
  }
  using Slot = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  auto [sender, receiver] = platform::runtime::make_one_shot<Slot>();
  auto posted = shell.post_to_main([fn = std::move(fn), sender = std::move(sender)]() mutable {
    if constexpr (std::is_void_v<R>) {
      fn();
      sender.send(std::monostate{});
    } else {
      sender.send(fn());
    }
  });
  if (!posted) return platform::fail(posted.error());
  auto value = receiver.wait();
  if (!value) return platform::fail(std::string(MAIN_THREAD_GONE_TEXT));
  if constexpr (std::is_void_v<R>) {
    return {};
  } else {
    return platform::Result<R>(std::in_place, std::move(*value));
  }
}

}  // namespace app_shell
