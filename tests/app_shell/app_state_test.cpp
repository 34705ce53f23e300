/*
 * A recording shell stands in for real windows while these tests follow the registry of per-window
 * state from start-up to exit. Windows are created and closed through the shell, and the registry
 * is then read under its lock to see which entries remain. Events and main-thread work are sent
 * from other threads, so those tests join the sender and settle the shell before they read what
 * arrived. The last tests cover teardown, unique labels and the container that holds shared
 * objects by type.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "app_shell/command_params.hpp"
#include "app_shell/command_table.hpp"
#include "app_shell/shell_config.hpp"
#include "app_shell/window_registry.hpp"
#include "support/recording_window_shell.hpp"

namespace {

using app_shell::AppRegistry;
using app_shell::WindowSpec;
using platform::Json;

constexpr const char* WORKSPACE_A = "workspace-0123456789abcdef0123456789abcdef";
constexpr const char* WORKSPACE_B = "workspace-fedcba9876543210fedcba9876543210";

// Returns the labels in the map's own order, which the expected lists rely on. A lock that cannot
// be taken gives an empty list, so an empty result does not prove that the registry is empty.
std::vector<std::string> labels_in(AppRegistry& registry) {
  std::vector<std::string> labels;
  auto windows = registry.windows.lock();
  if (windows) {
    for (const auto& [label, state] : **windows) labels.push_back(label);
  }
  return labels;
}

// The exception unwinds past the guard in `windows`, so the lock is given up by a holder that
// failed, and that is what marks it poisoned. The catch keeps the exception from ending the test;
// the mark stays on the registry.
void poison(AppRegistry& registry) {
  try {
    auto windows = registry.windows.lock();
    throw std::runtime_error("a holder failed half-way");
  } catch (const std::runtime_error&) {
  }
}

// Differs from the main window in its label alone, so it loads the same page and counts as a
// window of the app origin until a test changes `url`.
WindowSpec workspace_window(const char* label) {
  WindowSpec spec = app_shell::main_window_spec();
  spec.label = label;
  return spec;
}

class AppStateTest : public ::testing::Test {
 protected:
  support::RecordingApp app =
      support::RecordingApp::start(std::make_shared<app_shell::CommandTable>());
  // Members are initialised in declaration order, so `app` has to stay above this line. The
  // reference points into an object held by `app.state` and is good only as long as that object
  // lives.
  AppRegistry& registry = *app.state->get<AppRegistry>();

  // Creates the window, then gives its entry a root; operator[] adds the entry if the label has
  // none yet. A failed ASSERT here returns from this helper only, and the calling test goes on.
  void open_workspace(const char* label) {
    ASSERT_TRUE(app.shell->create_window(workspace_window(label)));
    auto windows = registry.windows.lock();
    ASSERT_TRUE(windows);
    (**windows)[label].workspace_root = "/tmp";
  }
};

TEST_F(AppStateTest, StartUpLeavesOneFreshMainEntryAndAPaintedMainWindow) {
  EXPECT_EQ(labels_in(registry), std::vector<std::string>{"main"});
  {
    // The inner scope gives the registry lock back before the shell is asked about its window.
    auto windows = registry.windows.lock();
    ASSERT_TRUE(windows);
    const auto& main = (**windows).at("main");
    EXPECT_FALSE(main.workspace_root.has_value());
    EXPECT_TRUE(main.pre_change_contents.empty());
  }
  auto window = app.shell->window("main");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->spec.title, "VudovoVeviz");
  EXPECT_EQ(window->spec.width, 1584);
  EXPECT_EQ(window->spec.height, 990);
  EXPECT_EQ(window->spec.min_width, 900);
  EXPECT_EQ(window->spec.min_height, 680);
  EXPECT_EQ(window->page_url, "vudovoveviz-app://localhost/index.html");
  EXPECT_EQ(window->window_background, (app_shell::Rgba{11, 11, 10, 255}));
  EXPECT_EQ(window->web_view_background, (app_shell::Rgba{11, 11, 10, 255}));
  // The registry is the one object managed after start-up; a second one added there would change
  // this count.
  EXPECT_EQ(app.state->size(), 1u);
}

// Closing a workspace window removes its entry, and forgetting it a second time does nothing. The
// main window is different: its entry outlives the window. No exit is asked for at the end because
// the window of WORKSPACE_B is still open.
TEST_F(AppStateTest, ADestroyedWindowTakesOnlyItsOwnEntry) {
  open_workspace(WORKSPACE_A);
  open_workspace(WORKSPACE_B);
  ASSERT_TRUE(app.shell->close_window(WORKSPACE_A));
  EXPECT_EQ(labels_in(registry), (std::vector<std::string>{"main", WORKSPACE_B}));

  // An entry that is already gone, and the main window's, stay as they are.
  app_shell::forget_destroyed_window(registry, WORKSPACE_A);
  ASSERT_TRUE(app.shell->close_window("main"));
  EXPECT_EQ(labels_in(registry), (std::vector<std::string>{"main", WORKSPACE_B}));
  EXPECT_FALSE(app.shell->exit_requested());
}

// The main window has no special part in ending the app: closing it first leaves the app running
// for the workspace window, and closing that last one brings the exit.
TEST_F(AppStateTest, ClosingTheLastWindowAsksForTheExit) {
  open_workspace(WORKSPACE_A);
  ASSERT_TRUE(app.shell->close_window("main"));
  EXPECT_FALSE(app.shell->exit_requested());
  ASSERT_TRUE(app.shell->close_window(WORKSPACE_A));
  app.shell->settle();
  EXPECT_TRUE(app.shell->exit_requested());
  // The loop has ended: work posted now can no longer run.
  auto late = app_shell::run_on_main(*app.shell, [] { return 1; });
  // Work that can no longer run comes back as an error, so the caller is not left waiting for a
  // result.
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), app_shell::MAIN_THREAD_GONE_TEXT);
}

// A window can still be closed while the registry lock is poisoned. Afterwards lock() yields the
// error text in place of the map, so code that needs an entry has to check the result first.
TEST_F(AppStateTest, APoisonedRegistryKeepsItsEntriesAndNamesTheLock) {
  open_workspace(WORKSPACE_A);
  poison(registry);
  ASSERT_TRUE(app.shell->close_window(WORKSPACE_A));

  auto windows = registry.windows.lock();
  ASSERT_FALSE(windows);
  EXPECT_EQ(windows.error(), "Internal desktop state lock failed.");
  EXPECT_EQ(app_shell::lock_error(), "Internal desktop state lock failed.");
  EXPECT_TRUE(registry.windows.is_poisoned());

  // Start-up reports the same poisoned lock with a text of its own, not with the one from
  // lock_error().
  auto setup = app_shell::insert_main_window_entry(registry);
  ASSERT_FALSE(setup);
  EXPECT_EQ(setup.error(), "desktop registry lock");
}

TEST_F(AppStateTest, EventsReachEveryWindowOfTheAppOriginOnly) {
  ASSERT_TRUE(app.shell->create_window(workspace_window(WORKSPACE_A)));
  WindowSpec foreign = workspace_window(WORKSPACE_B);
  foreign.url = "https://example.com/";
  ASSERT_TRUE(app.shell->create_window(foreign));

  // Sent from another thread through the handle, as a task would.
  std::thread sender([&] {
    EXPECT_TRUE(
        app.handle().emit("virelo://desktop-fs-change", Json{{"windowLabel", WORKSPACE_A}}));
  });
  sender.join();
  // join() only proves that the event was sent; settle() comes before the reads so that deliveries
  // still queued on the main thread are counted.
  app.shell->settle();

  std::vector<support::ReceivedEvent> expected{
      {"virelo://desktop-fs-change", Json{{"windowLabel", WORKSPACE_A}}}};
  for (const char* label : {"main", WORKSPACE_A}) {
    auto events = app.shell->events(label);
    ASSERT_EQ(events.size(), 1u) << label;
    EXPECT_EQ(events[0].name, expected[0].name);
    EXPECT_EQ(events[0].payload, expected[0].payload);
  }
  EXPECT_TRUE(app.shell->events(WORKSPACE_B).empty());
}

TEST_F(AppStateTest, AnEventForOneWindowReachesThatWindowOnly) {
  ASSERT_TRUE(app.shell->create_window(workspace_window(WORKSPACE_A)));
  WindowSpec foreign = workspace_window(WORKSPACE_B);
  foreign.url = "https://example.com/";
  ASSERT_TRUE(app.shell->create_window(foreign));

  // A foreign page and a window that is gone take nothing, and neither is an
  // error: the window may close between the lookup and the delivery.
  std::thread sender([&] {
    // The payload carries the label it was sent to, so an event delivered to the wrong window
    // would show up as a wrong count or a wrong payload.
    for (const char* label : {WORKSPACE_A, WORKSPACE_B, "closed-already"}) {
      EXPECT_TRUE(app.handle().emit_to(label, "virelo://host-turn-request", Json{{"windowLabel", label}}))
          << label;
    }
  });
  sender.join();
  app.shell->settle();

  auto events = app.shell->events(WORKSPACE_A);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "virelo://host-turn-request");
  EXPECT_EQ(events[0].payload, (Json{{"windowLabel", WORKSPACE_A}}));
  EXPECT_TRUE(app.shell->events("main").empty());
  EXPECT_TRUE(app.shell->events(WORKSPACE_B).empty());
}

// The main thread may still hold the application just after a command
// replied; ending the app then must not leave the shell to be destroyed on its
// own main thread, which would abort the process.
TEST(RecordingAppTeardown, EndsWhileTheMainThreadStillHoldsTheApp) {
  auto table = std::make_shared<app_shell::CommandTable>();
  // Any inline command of the list will do; this one holds the app a little.
  ASSERT_TRUE(table->add(app_shell::make_command(
      "virelo_reveal_chat_folder", app_shell::CommandMode::Inline,
      [](const app_shell::CommandContext& context, std::optional<std::string>) -> platform::Result<Json> {
        (void)context.app.shell().post_to_main([app = context.app] {
          // The posted work owns a copy of the application and sleeps for 20 ms, which keeps that
          // copy alive on the main thread after the command has replied.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
        return Json(true);
      },
      app_shell::optional<std::string>("chatId"))));
  // A weak pointer watches the shell without keeping it alive; a shared one would itself prevent
  // the destruction under test.
  std::weak_ptr<support::RecordingWindowShell> shell;
  {
    // `app` goes out of scope right after the reply, normally while the posted work still sleeps.
    // For the shell to be gone at the closing brace, teardown has to wait for that work to release
    // its copy.
    auto app = support::RecordingApp::start(table);
    shell = app.shell;
    ASSERT_TRUE(app.shell->invoke("main", "virelo_reveal_chat_folder").has_value());
  }
  // Gone on this thread, with the main thread's hold let go before.
  EXPECT_TRUE(shell.expired());
}

TEST_F(AppStateTest, WindowLabelsAreUnique) {
  auto again = app.shell->create_window(workspace_window("main"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "a window with label `main` already exists");
}

// Called from a second thread and then from the test's own, run_on_main() waits for the callable
// and returns its value. `ran_on` is read only after join(), so it needs no lock.
TEST_F(AppStateTest, RunOnMainHandsBackTheResultFromAnyThread) {
  std::thread::id ran_on;
  std::thread caller([&] {
    auto value = app_shell::run_on_main(*app.shell, [&] {
      ran_on = std::this_thread::get_id();
      return std::string("done");
    });
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, "done");
  });
  caller.join();
  auto on_main = app_shell::run_on_main(*app.shell, [&] { return app.shell->is_main_thread(); });
  ASSERT_TRUE(on_main);
  EXPECT_TRUE(*on_main);
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

// The type is the key: a second AppRegistry is refused and the first stays in place, and asking
// for a type that was never added gives null.
TEST(ManagedState, HoldsEachTypeOnce) {
  app_shell::ManagedState state;
  auto first = std::make_shared<AppRegistry>();
  EXPECT_TRUE(state.manage(first));
  EXPECT_FALSE(state.manage(std::make_shared<AppRegistry>()));
  EXPECT_EQ(state.get<AppRegistry>(), first);
  EXPECT_EQ(state.get<std::string>(), nullptr);
}

}  // namespace
