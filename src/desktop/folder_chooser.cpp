#include "desktop/folder_chooser.hpp"

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/runtime/one_shot.hpp"

namespace desktop {

namespace {

std::once_flag ui_thread_once;
std::atomic<bool> ui_thread_known{false};
std::thread::id ui_thread;

bool on_ui_thread() {
  return ui_thread_known.load(std::memory_order_acquire) && ui_thread == std::this_thread::get_id();
}

// The dialog task owns copies of everything it uses, so the caller may be
// gone by the time the UI thread runs it.
std::move_only_function<PickResult()> dialog_task(const app_shell::AppHandle& app, std::string_view window_label,
                                                  std::string_view title) {
  return [chooser = app.get<FolderChooser>(), label = std::string(window_label),
          title = std::string(title)]() -> PickResult {
    if (!chooser) return platform::fail(std::string(NO_CHOOSER_TEXT));
    return chooser->choose_folder(label, title);
  };
}

}  // namespace

void record_ui_thread(std::thread::id id) {
  std::call_once(ui_thread_once, [&] {
    ui_thread = id;
    ui_thread_known.store(true, std::memory_order_release);
  });
}

PickResult pick_folder(const app_shell::AppHandle& app, std::string_view window_label, std::string_view title) {
  auto task = dialog_task(app, window_label, title);
  // Posting from the UI thread would wait on itself for ever; the shell's own
  // answer covers the moments before the setup step has recorded the thread.
  if (on_ui_thread() || app.shell().is_main_thread()) return task();

  auto [sender, receiver] = platform::runtime::make_one_shot<PickResult>();
  auto posted = app.shell().post_to_main([task = std::move(task), sender = std::move(sender)]() mutable {
    (void)sender.send(task());
  });
  if (!posted) return platform::fail(std::move(posted.error()));
  auto result = receiver.wait();
  if (!result) return platform::fail(std::string(DROPPED_RESULT_TEXT));
  return std::move(*result);
}

}  // namespace desktop
