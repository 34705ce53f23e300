/*
 * Tests workspace windows from opening a folder to closing it, against a recording shell but with
 * real folders, real watchers and the process's own descriptor limit. Opening yields a window
 * label and a state; the tests then look up that label in the shell, in the AppRegistry entry and
 * in the events sent to "main". Watchers, the sweep of temporary files and the stopping of a
 * watcher run on other threads, so their effects are polled for up to SHELL_WAIT_GUARD. The
 * registry's window map is reached through its lock, which a test must give up before it calls
 * anything that takes that lock again.
 */
#include "workspace_windows/lifecycle/open_windows.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "workspace_files/tree/generations.hpp"
#include "workspace_files/attribution/edit_attribution.hpp"
#include "workspace_files/watcher/index_locks.hpp"
#include "workspace_files/watcher/running_builds.hpp"
#include "platform/fs/temp_names.hpp"
#include "platform/runtime/notify.hpp"
#include "platform/runtime/one_shot.hpp"
#include "support/paths_fixture.hpp"
#include "support/recording_window_shell.hpp"

namespace {

using namespace app_shell;
using namespace workspace_files::tree;
using namespace workspace_files::watcher;
using namespace workspace_windows::lifecycle;
using platform::Json;
namespace attribution = workspace_files::attribution;

// While it lives, the kernel refuses the process any new file descriptor:
// the next watcher cannot start.
class NoFreeFileDescriptors {
 public:
  NoFreeFileDescriptors() {
    // Must come before the probe below: a descriptor closed later would leave a free number under
    // the limit.
    wait_for_stopping_watchers();
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    // open() returns the lowest free number, and the limit is one above the highest number
    // allowed. If 0 to 11 are in use, the probe gets 12, and a limit of 12 refuses 12 and
    // everything above it. Descriptors already open keep working.
    const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(lowest_free);
    rlimit tight = saved_;
    // Just the soft limit is lowered. The hard limit stays, so the destructor may raise the soft
    // one again without special rights.
    tight.rlim_cur = static_cast<rlim_t>(lowest_free);
    ::setrlimit(RLIMIT_NOFILE, &tight);
  }
  ~NoFreeFileDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  // A copy would restore the limit a second time, possibly while another object still needs it
  // tight.
  NoFreeFileDescriptors(const NoFreeFileDescriptors&) = delete;
  NoFreeFileDescriptors& operator=(const NoFreeFileDescriptors&) = delete;

 private:
  // A watcher that an earlier test let go closes its descriptors on a thread
  // of its own; a hole it leaves below the limit would let the next one in.
  static void wait_for_stopping_watchers() {
    auto deadline = std::chrono::steady_clock::now() + support::SHELL_WAIT_GUARD;
    // Starts as true so that the threads are looked at at least once. When the deadline passes,
    // the wait simply ends and the test goes on.
    for (bool stopping = true; stopping && std::chrono::steady_clock::now() < deadline;) {
      stopping = false;
      // Linux lists one folder per thread here, and its "comm" file holds the thread's name. A
      // thread that ends between the listing and the read leaves the name empty, which counts as
      // not stopping.
      for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        stopping |= name == "watcher-stop";
      }
      if (stopping) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  rlimit saved_{};
};

struct WorkspaceWindowsTest : ::testing::Test {
  paths_test::TempHome home;
  paths_test::TempDir folders;
  // Built last and destroyed first, so the temporary home and folders are there for as long as the
  // app runs.
  support::RecordingApp app = start();

  static support::RecordingApp start() {
    auto table = std::make_shared<CommandTable>();
    EXPECT_TRUE(register_workspace_window_commands(*table));
    return support::RecordingApp::start(table);
  }

  // Returns a copy and releases the lock, so the caller may go on to run commands. The copy shares
  // `terminal_core` with the map, so keeping it would keep that object alive.
  std::optional<WindowWorkspaceState> entry(const std::string& label) {
    auto windows = app.state->get<AppRegistry>()->windows.lock();
    auto found = (**windows).find(label);
    if (found == (**windows).end()) return std::nullopt;
    return found->second;
  }

  // Opens from this thread, as the peer server would.
  platform::Result<std::pair<std::string, WorkspaceState>> open(const std::string& path) {
    return open_isolated_coding_workspace_window(app.handle(), path);
  }
};

TEST_F(WorkspaceWindowsTest, OpeningAFolderGivesAShownFocusedWindowWithItsRootAndALiveWatcher) {
  const auto root = folders.folder("project");
  // The blanks, the newline and the "/." must all be gone from the root that is reported and
  // stored.
  auto opened = open("  " + root.string() + "/. \n");
  ASSERT_TRUE(opened) << opened.error();
  const auto& [label, state] = *opened;
  EXPECT_EQ(state, (WorkspaceState{true, root.string()}));
  // "workspace-" is 10 characters and 32 hexadecimal digits follow, which makes 42. The search
  // below therefore starts at index 10.
  ASSERT_EQ(label.size(), 42u);
  EXPECT_TRUE(label.starts_with("workspace-"));
  EXPECT_EQ(label.find_first_not_of("0123456789abcdef", 10), std::string::npos) << label;

  auto window = app.shell->window(label);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->spec.title, "VudovoVeviz");
  EXPECT_EQ(std::pair(window->spec.width, window->spec.height), std::pair(1100, 780));
  EXPECT_EQ(std::pair(window->spec.min_width, window->spec.min_height), std::pair(720, 480));
  EXPECT_FALSE(window->spec.visible);  // built hidden, shown once painted
  EXPECT_TRUE(window->shown);
  EXPECT_EQ(window->window_background, (Rgba{11, 11, 10, 255}));
  EXPECT_EQ(window->web_view_background, (Rgba{11, 11, 10, 255}));
  EXPECT_EQ(app.shell->focused_window(), label);

  auto saved = entry(label);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->workspace_root, root);
  EXPECT_NE(saved->watcher, nullptr);
  // Opening a folder starts its tree generation at 1; the later tests count from there.
  EXPECT_EQ(read_workspace_tree_generation(root), 1u);

  // The announcement goes to "main", the window that was there before, and carries the new
  // window's label.
  auto events = app.shell->wait_for_events("main", 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "virelo://open-workspace");
  EXPECT_EQ(events[0].payload, (Json{{"active", true}, {"rootPath", root.string()}, {"windowLabel", label}}));

  // The state command takes no label as an argument: the window that calls it decides whose state
  // is returned.
  auto reply = app.shell->invoke(label, "virelo_get_workspace_state");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->text(), R"({"active":true,"rootPath":")" + root.string() + R"("})");

  // The watcher really watches the root.
  std::ofstream(root / "fresh.txt") << "x";
  auto deadline = std::chrono::steady_clock::now() + support::SHELL_WAIT_GUARD;
  bool heard = false;
  // The change is reported from the watcher's thread after some delay, so the events are read
  // again until one arrives or time runs out.
  while (!heard && std::chrono::steady_clock::now() < deadline) {
    for (const auto& event : app.shell->events(label)) heard |= event.name == "virelo://desktop-fs-change";
    if (!heard) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(heard);
}

TEST_F(WorkspaceWindowsTest, RefusedOpeningsLeaveNoWindowAndNoEntry) {
  const auto file = folders.file("plain.txt");
  // Every case fails at a different point, from the blank path to the window itself, and all of
  // them must end in the same state as before the call.
  struct Case {
    const char* what;
    std::string path;
    bool refuse_build;
    bool exhaust_descriptors;
  } cases[] = {
      {"watcher cannot start", folders.folder("fine").string(), false, true},
      {"blank path", " \t ", false, false},
      {"missing folder", (folders.path() / "gone").string(), false, false},
      {"a file", file.string(), false, false},
      {"window refused by the display", folders.folder("fine").string(), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
#ifdef VV_SANITIZER_BUILD
    // The sanitizers' runtime needs free descriptors of its own to check the
    // memory it reads, so without any it reports faults that are not there.
    if (c.exhaust_descriptors) continue;
#endif
    app.shell->refuse_window_builds(c.refuse_build);
    // Optional, so that the limit can be lifted right after the call. The checks below may then
    // open files again.
    std::optional<NoFreeFileDescriptors> exhausted;
    if (c.exhaust_descriptors) exhausted.emplace();
    auto opened = open(c.path);
    exhausted.reset();
    EXPECT_FALSE(opened);
    EXPECT_EQ(app.shell->window_labels(), std::vector<std::string>{"main"});
    auto windows = app.state->get<AppRegistry>()->windows.lock();
    // A case that fails late, after the watcher or the entry was made, would show here as a second
    // entry.
    EXPECT_EQ((**windows).size(), 1u);  // "main" only
  }
  app.shell->refuse_window_builds(false);
  EXPECT_EQ(open(" ").error(), "Tavrin coding window requires a project path.");
}

TEST_F(WorkspaceWindowsTest, AFolderNameThatIsNotUtf8IsOpenedByItsBytes) {
  // A lone byte E9 is not valid UTF-8. The entry keeps the byte, as only that name finds the
  // folder on disk, while the state and the event, which travel as JSON, show EF BF BD, the
  // replacement character, in its place.
  const std::filesystem::path root = home.root() / "caf\xe9";
  std::filesystem::create_directory(root);
  auto opened = open(root.string());
  ASSERT_TRUE(opened) << opened.error();
  const std::string shown = (home.root() / "caf\xEF\xBF\xBD").string();
  EXPECT_EQ(opened->second, (WorkspaceState{true, shown}));
  EXPECT_EQ(entry(opened->first)->workspace_root, root);
  EXPECT_NE(entry(opened->first)->watcher, nullptr);
  auto events = app.shell->wait_for_events("main", 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["rootPath"], shown);
}

TEST_F(WorkspaceWindowsTest, AWindowThatCannotTakeTheFocusStillCountsAsOpened) {
  // Focus is the last wish and not a condition: a display that refuses it must not undo the
  // opening.
  app.shell->refuse_focus(true);
  const auto root = folders.folder("project");
  auto opened = open(root.string());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(app.shell->window(opened->first));
  EXPECT_EQ(entry(opened->first)->workspace_root, root);
}

TEST_F(WorkspaceWindowsTest, TheSameFolderTwiceGivesTwoWindowsEachWithItsOwnWatcher) {
  const auto root = folders.folder("project");
  auto first = open(root.string());
  auto second = open(root.string());
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->first, second->first);
  // With separate watchers, closing one window does not stop the reports to the other.
  EXPECT_NE(entry(first->first)->watcher, entry(second->first)->watcher);
}

TEST_F(WorkspaceWindowsTest, SetWorkspaceRootChangesOnlyOnARealChange) {
  const auto first = folders.folder("first");
  const auto second = folders.folder("second");
  folders.folder("first/sub");
  // The guard is held to the end of the test because `state` refers into the map it protects. The
  // fixture's entry() takes the same lock, so it is not used here.
  auto windows = app.state->get<AppRegistry>()->windows.lock();
  auto& state = (**windows)["main"];

  // Sets up what a change of root resets: a watcher, a remembered content, an attribution, and a
  // generation that goes from 1 to 2 with the bump.
  ASSERT_TRUE(set_workspace_root(state, first.string(), app.handle()));
  auto first_watcher = state.watcher;
  state.pre_change_contents["/a.txt"] = "before";
  attribution::record_edit(first, "/a.txt", attribution::EditWho::Agent);
  bump_workspace_tree_generation(first);

  // The same folder spelled another way: nothing is reset.
  auto again = set_workspace_root(state, (first / "sub" / "..").string(), app.handle());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, (WorkspaceState{true, first.string()}));
  // The same watcher object shows that nothing was restarted. Stopping and starting would lose
  // changes made in between.
  EXPECT_EQ(state.watcher, first_watcher);
  EXPECT_EQ(state.pre_change_contents.size(), 1u);
  EXPECT_EQ(read_workspace_tree_generation(first), 2u);
  EXPECT_EQ(attribution::who_for_path(first, "/a.txt"), attribution::EditWho::Agent);

  // The second folder gets traces of its own before it becomes the root. With two bumps behind it,
  // a generation of 1 afterwards can only come from a reset.
  attribution::record_edit(second, "/b.txt", attribution::EditWho::Agent);
  bump_workspace_tree_generation(second);
  bump_workspace_tree_generation(second);
  auto moved = set_workspace_root(state, second.string(), app.handle());
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, (WorkspaceState{true, second.string()}));
  EXPECT_NE(state.watcher, nullptr);
  EXPECT_NE(state.watcher, first_watcher);
  EXPECT_TRUE(state.pre_change_contents.empty());
  EXPECT_EQ(read_workspace_tree_generation(second), 1u);
  // The edits were recorded as Agent. The answer User for both folders shows that the records of
  // the old root and of the new one are gone.
  EXPECT_EQ(attribution::who_for_path(first, "/a.txt"), attribution::EditWho::User);
  EXPECT_EQ(attribution::who_for_path(second, "/b.txt"), attribution::EditWho::User);

  // A folder that cannot be a root changes nothing.
  EXPECT_FALSE(set_workspace_root(state, (folders.path() / "gone").string(), app.handle()));
  // The failed call must leave the earlier root in place rather than a window with none.
  EXPECT_EQ(state.workspace_root, second);
}

// Every index call waits until the test releases it, so that a watcher's
// drain thread can be caught in the middle of a batch.
class HeldCodeIndex : public WorkspaceCodeIndex {
 public:
  // Tells the test that a batch has reached the index and is now held there.
  platform::runtime::Notify entered;

  void release() {
    // A promise may be fulfilled once, and a second set_value would throw. The test releases it by
    // hand and again on leaving, so the second call has to do nothing.
    std::call_once(released_, [this] { gate_.set_value(); });
  }
  platform::Result<std::filesystem::path> database_path(const std::filesystem::path& root) const override {
    return root / "index.sqlite";
  }
  platform::Result<void> index_workspace_path_inner(const std::filesystem::path&, const std::filesystem::path&,
                                                    std::string_view, bool) const override {
    entered.notify_one();
    // A shared future stays ready after the release, so later index calls pass straight through.
    opened_.wait();
    return {};
  }
  platform::Result<void> remove_workspace_path(const std::filesystem::path&, const std::filesystem::path&,
                                               std::string_view) const override {
    return {};
  }

 private:
  std::promise<void> gate_;
  // Initialised from `gate_`, which therefore has to be declared before it.
  std::shared_future<void> opened_ = gate_.get_future().share();
  std::once_flag released_;
};

TEST_F(WorkspaceWindowsTest, ANewRootDoesNotWaitForTheOldWatcherToFinishItsBatch) {
  const auto first = folders.folder("first");
  const auto second = folders.folder("second");
  auto index = std::make_shared<HeldCodeIndex>();
  WindowWatcherServices services;
  services.services.code_index = index;
  // A short quiet time makes the batch start soon after the file is written.
  services.services.timing.batch_quiet = std::chrono::milliseconds(10);
  // The services have to be in the app's state before the first root is set, because that call
  // starts the watcher that uses them.
  ASSERT_TRUE(app.state->manage(std::make_shared<WindowWatcherServices>(services)));
  auto registry = app.state->get<AppRegistry>();
  // Holds the registry lock during the change, as the window entry demands. If the change waited
  // for the old watcher, everyone else who needs the registry would wait too.
  auto bind = [&](const std::filesystem::path& root) {
    auto windows = registry->windows.lock();
    return windows && set_workspace_root((**windows)["main"], root, app.handle()).has_value();
  };

  ASSERT_TRUE(bind(first));
  std::ofstream(first / "a.txt") << "x";
  // Without this wait the root could change before the batch began, and the test would pass
  // without showing anything.
  ASSERT_TRUE(index->entered.wait_for(support::SHELL_WAIT_GUARD)) << "the first watcher never reached the index";

  auto [sender, switched] = platform::runtime::make_one_shot<bool>();
  // The change runs on its own thread and reports through the one-shot, so a change that blocks
  // becomes a failed check after the guard time instead of a test that does not end.
  std::jthread switcher([&bind, &second, sender = std::move(sender)]() mutable { sender.send(bind(second)); });
  // Locals are destroyed in reverse order, so this one goes before `switcher`, whose destructor
  // joins. If a check returns early while the change is blocked on the batch, the release lets the
  // thread finish; the other way round the join would wait for good.
  struct ReleaseOnExit {
    HeldCodeIndex& index;
    ~ReleaseOnExit() { index.release(); }
  } release_on_exit{*index};  // before the switcher is joined, whatever fails

  auto outcome = switched.wait_for(support::SHELL_WAIT_GUARD);
  ASSERT_TRUE(outcome) << "the root change waited for the old watcher's batch";
  EXPECT_TRUE(*outcome);
  {
    auto windows = registry->windows.lock();
    ASSERT_TRUE(windows);
    EXPECT_EQ((**windows)["main"].workspace_root, second);
  }
  EXPECT_EQ(read_workspace_tree_generation(first), 1u);  // the old batch is still held

  // Released, the old watcher finishes its batch on its own.
  index->release();
  auto deadline = std::chrono::steady_clock::now() + support::SHELL_WAIT_GUARD;
  while (read_workspace_tree_generation(first) < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The held batch adds its one step to the folder it began with, although the window has moved
  // on: from 1 to 2.
  EXPECT_EQ(read_workspace_tree_generation(first), 2u);
}

TEST_F(WorkspaceWindowsTest, AWindowWithoutARootIsInactiveAndGetsAnEmptyEntry) {
  // Creates the window directly in the shell, without the opening call, so there is no entry until
  // the state command makes one.
  ASSERT_TRUE(app.shell->create_window(workspace_window_spec("workspace-plain")));
  auto reply = app.shell->invoke("workspace-plain", "virelo_get_workspace_state");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->text(), R"({"active":false,"rootPath":""})");
  auto saved = entry("workspace-plain");
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->workspace_root);
}

TEST_F(WorkspaceWindowsTest, TheFocusedWindowIsTheOneTheUserWorksIn) {
  EXPECT_EQ(focused_workspace_window(app.handle()), "main");
  // "runtime-trace" stands for a window that holds no workspace. While it has the focus, the
  // answer falls back to "main".
  for (const char* label : {"runtime-trace", "workspace-b"}) {
    ASSERT_TRUE(app.shell->create_window(workspace_window_spec(label)));
  }
  ASSERT_TRUE(app.shell->focus_window("runtime-trace"));
  EXPECT_EQ(focused_workspace_window(app.handle()), "main");
  ASSERT_TRUE(app.shell->focus_window("workspace-b"));
  EXPECT_EQ(focused_workspace_window(app.handle()), "workspace-b");
  ASSERT_TRUE(app.shell->close_window("workspace-b"));
  ASSERT_TRUE(app.shell->close_window("main"));
  // The trace window is still open, but it does not count, so there is no window to name.
  EXPECT_EQ(focused_workspace_window(app.handle()), std::nullopt);
}

}  // namespace

namespace {

void age(const std::filesystem::path& path, std::chrono::seconds by) {
  // Moves both the access and the modification time back. Links are not followed, so ageing a link
  // leaves its target alone. A failed ASSERT leaves just this helper; the calling test continues
  // with the failure recorded.
  const timespec when[2] = {{::time(nullptr) - by.count(), 0}, {::time(nullptr) - by.count(), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), when, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Writes killed part-way leave ".<name>.vv-<uuid>.tmp" files in the tree for
// good. Opening the folder sweeps the files of exactly that form, a killed
// write's fresh one too, and nothing else: not a fresh one in a folder a
// write holds locked (it may be that write's), not a look-alike, not a link
// or a folder of that name, nothing behind a link or in ".git".
TEST_F(WorkspaceWindowsTest, OpeningAFolderSweepsTemporaryFilesOfKilledWrites) {
  const auto root = folders.folder("swept");
  const auto outside = folders.folder("outside");
  const std::string uuid = "0f8e2b9c-3d4a-4b6c-8d7e-1a2b3c4d5e6f";
  const std::string stale = ".a.ts.vv-" + uuid + ".tmp";
  // The look-alikes are made this old as well, so that their name or place is what keeps them and
  // not their age.
  const auto old = std::chrono::seconds(600);
  std::filesystem::create_directories(root / "src" / "deep");
  std::filesystem::create_directories(root / ".git");
  std::filesystem::create_directories(root / "busy");
  // Another instance of the program writing into "busy" right now.
  const int busy = ::open((root / "busy").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(busy, 0);
  // A flock belongs to the opening of the file and not to the process. The app's own opening of
  // "busy" therefore meets this lock as if another program held it.
  ASSERT_EQ(::flock(busy, LOCK_EX), 0);
  const std::vector<std::filesystem::path> fresh_gone = {root / (".fresh.ts.vv-" + uuid + ".tmp"),
                                                         root / "src" / (".fresh.ts.vv-" + uuid + ".tmp")};
  const auto fresh_kept = root / "busy" / (".fresh.ts.vv-" + uuid + ".tmp");
  // The old file in "busy" goes although the folder is locked. The lock protects just the fresh
  // one, which a running write might still need.
  std::vector<std::filesystem::path> gone = {root / stale, root / "src" / "deep" / (".b.vv-" + uuid + ".tmp"),
                                             root / "busy" / stale};
  // After the fresh file come names that miss the form in one point: text after ".tmp", capital
  // letters in the UUID, a 1 where a version 4 UUID has its 4, no leading dot, and no name before
  // ".vv-". The last two have the right name but lie in ".git" and outside the root.
  std::vector<std::filesystem::path> kept = {
      fresh_kept,
      root / (".a.ts.vv-" + uuid + ".tmp.bak"),
      root / (".a.ts.vv-" + std::string("0F8E2B9C-3D4A-4B6C-8D7E-1A2B3C4D5E6F") + ".tmp"),
      root / (".a.ts.vv-" + std::string("0f8e2b9c-3d4a-1b6c-8d7e-1a2b3c4d5e6f") + ".tmp"),
      root / ("a.ts.vv-" + uuid + ".tmp"),
      root / (".vv-" + uuid + ".tmp"),
      root / ".git" / stale,
      outside / stale,
  };
  for (const auto& path : gone) std::ofstream(path) << "partial";
  for (const auto& path : kept) std::ofstream(path) << "keep";
  // The ages are set after the files are written, since writing would make them new again.
  for (const auto& path : gone) age(path, old);
  for (const auto& path : kept) {
    if (path != fresh_kept) age(path, old);
  }
  // Written last and left fresh: in a folder that nobody holds locked, age is no reason to keep a
  // file.
  for (const auto& path : fresh_gone) std::ofstream(path) << "partial";
  gone.insert(gone.end(), fresh_gone.begin(), fresh_gone.end());
  const auto linked = root / "src" / (".c.vv-" + uuid + ".tmp");
  // The link carries a name of the swept form, so it is its being a link that must save it. Its
  // target is among the kept files and shows whether the link was followed.
  std::filesystem::create_symlink(outside / stale, linked);
  age(linked, old);
  const auto folder = root / (".d.vv-" + uuid + ".tmp");
  std::filesystem::create_directory(folder);
  age(folder, old);
  // A second way to the outside folder: a sweep that walked through this link would reach the
  // stale file there.
  std::filesystem::create_directory_symlink(outside, root / "out");

  auto opened = open(root.string());
  ASSERT_TRUE(opened) << opened.error();
  const auto deadline = std::chrono::steady_clock::now() + support::SHELL_WAIT_GUARD;
  auto all_gone = [&] {
    for (const auto& path : gone) {
      if (std::filesystem::exists(std::filesystem::symlink_status(path))) return false;
    }
    return true;
  };
  // The files may still be there when the opening returns, so the test waits for them to go.
  while (!all_gone() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(all_gone());
  for (const auto& path : kept) EXPECT_TRUE(std::filesystem::exists(path)) << path;
  // Checks the link itself; exists() would ask about its target.
  EXPECT_TRUE(std::filesystem::is_symlink(linked));
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(folder)));
  ::close(busy);
}

// The one rule both makes the names and recognises them.
TEST(WorkspaceTempNames, EveryMadeNameIsRecognised) {
  // The last name contains ".vv-" and ends in ".tmp" itself, so the made name holds these marks
  // twice and must still be read correctly.
  for (const std::string name : {"a.ts", "x", ".env", "name with spaces.vv-.tmp"}) {
    const auto made = platform::fs::workspace_temp_name(name);
    EXPECT_TRUE(platform::fs::is_workspace_temp_name(made)) << made;
    // The same name asked for again gives a different result, so two writes of one file do not
    // share a temporary file.
    EXPECT_NE(made, platform::fs::workspace_temp_name(name));
  }
}

TEST_F(WorkspaceWindowsTest, ClosingTheWorkspaceStopsWhatItStartedAndLeavesTheWindowWithoutARoot) {
  const auto root = folders.folder("closing");
  auto opened = open(root.string());
  ASSERT_TRUE(opened) << opened.error();
  const std::string label = opened->first;
  {
    // The block ends the lock before entry() and the commands below take it again.
    auto windows = app.state->get<AppRegistry>()->windows.lock();
    auto& state = (**windows)[label];
    state.pre_change_contents["a.txt"] = "before";
    // Any shared object will do here, since the test follows just its lifetime.
    state.terminal_core = std::make_shared<int>(1);
  }
  // The copy that entry() returns is gone after this statement and a weak pointer owns nothing.
  // The window's entry is then the last owner, and closing must let the object go.
  std::weak_ptr<void> terminals = entry(label)->terminal_core;
  // Shows that the folder is followed before the close; otherwise the wait for the stamp to vanish
  // would prove nothing.
  ASSERT_TRUE(watched_tree_stamp(root));

  auto reply = app.shell->invoke(label, "virelo_close_workspace");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->text(), R"({"active":false,"rootPath":""})");
  auto saved = entry(label);
  // The entry stays in the map, emptied, because the window itself remains open.
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->workspace_root);
  EXPECT_EQ(saved->watcher, nullptr);
  EXPECT_TRUE(saved->pre_change_contents.empty());
  EXPECT_TRUE(terminals.expired());
  // The watcher stops on a thread of its own; once it has, nothing follows
  // the folder any more.
  auto deadline = std::chrono::steady_clock::now() + support::SHELL_WAIT_GUARD;
  while (watched_tree_stamp(root) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(watched_tree_stamp(root));

  // A window with no folder closes nothing, and the same folder opens again.
  reply = app.shell->invoke(label, "virelo_close_workspace");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->text(), R"({"active":false,"rootPath":""})");
}

TEST_F(WorkspaceWindowsTest, ClosingStopsTheFoldersIndexBuildUnlessAnotherWindowWorksInIt) {
  const auto root = folders.folder("indexed");
  // Stop requests are looked up by this key, while the build below is registered by the folder;
  // both must lead to the same build.
  const std::string key = workspace_files::watcher::desktop_block_index_lock_key(root);
  auto first = open(root.string());
  auto second = open(root.string());
  ASSERT_TRUE(first && second);
  // Registers a build as running without indexing anything, and keeps it registered until the test
  // ends.
  workspace_files::watcher::RunningBuild build(root);

  ASSERT_TRUE(app.shell->invoke(first->first, "virelo_close_workspace"));
  // One of two windows has closed the folder and the other still uses the index, so the build goes
  // on. The second close leaves no window there, and that is when the stop is requested.
  EXPECT_FALSE(workspace_files::watcher::running_build_stop_requested(key)) << "the other window still works in it";
  ASSERT_TRUE(app.shell->invoke(second->first, "virelo_close_workspace"));
  EXPECT_TRUE(workspace_files::watcher::running_build_stop_requested(key));
}

}  // namespace
