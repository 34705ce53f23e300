/*
 * Runs the virelo_create_workspace command through a recording shell with a scripted folder
 * choice, then checks the reply, the folder on disk and its git history. The fixture starts the
 * application while its members are built, and the command handler shares the picker with the
 * test, so an answer set later still takes effect on the next call. Real git is used except where
 * a test points PATH at a folder of its own.
 */
#include "workspace_windows/lifecycle/create_workspace.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "support/paths_fixture.hpp"
#include "platform/process/process.hpp"
#include "support/recording_window_shell.hpp"

namespace {

using namespace app_shell;
using namespace workspace_windows::lifecycle;
using platform::Json;
namespace stdfs = std::filesystem;

// The user's answer to the chooser, and what the chooser was asked.
struct ScriptedPicker {
  std::mutex mutex;
  // Has three states: a failure, an empty optional for a cancelled chooser, or the chosen folder.
  // It starts out as cancelled.
  platform::Result<std::optional<std::string>> answer = std::optional<std::string>();
  std::vector<std::string> asked;  // "label|title"

  platform::Result<std::optional<std::string>> pick(std::string_view label, std::string_view title) {
    std::lock_guard lock(mutex);
    asked.push_back(std::string(label) + "|" + std::string(title));
    return answer;
  }
};

struct CreateWorkspaceIntegration : ::testing::Test {
  paths_test::TempHome home;
  paths_test::TempDir parent;
  std::shared_ptr<ScriptedPicker> chooser = std::make_shared<ScriptedPicker>();
  // Must stay declared after chooser: start() copies that pointer into the command handler while
  // the members are being initialised in order.
  support::RecordingApp app = start();

  CreateWorkspaceIntegration() { chooser->answer = std::optional<std::string>(parent.text()); }

  support::RecordingApp start() {
    auto table = std::make_shared<CommandTable>();
    // EXPECT is used because ASSERT cannot return from a function with a result. The handler
    // captures its own copy of the shared pointer.
    EXPECT_TRUE(register_create_workspace_command(
        *table, [chooser = chooser](const AppHandle&, std::string_view label, std::string_view title) {
          return chooser->pick(label, title);
        }));
    return support::RecordingApp::start(table);
  }

  CommandReply create(const std::string& name) {
    return app.shell->invoke("main", "virelo_create_workspace", {{"name", name}});
  }

  // A failure comes back as its error text, so a comparison that fails shows why git did not run.
  std::string git(const stdfs::path& folder, std::vector<std::string> args) {
    auto ran = platform::process::run(platform::process::Command("git").args(std::move(args)).current_dir(folder));
    return ran ? ran->out : ran.error();
  }
};

TEST_F(CreateWorkspaceIntegration, ANewFolderGetsItsReadmeAndOneCommit) {
  // The name is trimmed, the inner space becomes a hyphen and the exclamation mark is dropped,
  // giving My-App.
  auto reply = create("  My App!  ");
  ASSERT_TRUE(reply) << reply.error();
  const auto folder = parent.path() / "My-App";
  EXPECT_EQ(reply->text(), R"({"active":false,"rootPath":")" + folder.string() + R"("})");
  EXPECT_EQ(chooser->asked, std::vector<std::string>{"main|Create New Workspace"});

  std::ifstream readme(folder / "README.md", std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(readme)), {});
  EXPECT_EQ(content, "# My-App\n");
  // The whole log is compared, so a second commit would add a line and fail the test.
  EXPECT_EQ(git(folder, {"log", "--format=%an <%ae>|%s"}),
            "VudovoVeviz <" + std::string(WORKSPACE_COMMIT_EMAIL) + ">|Initial commit\n");
  EXPECT_EQ(git(folder, {"ls-files"}), "README.md\n");
  EXPECT_EQ(git(folder, {"status", "--porcelain"}), "");
}

TEST_F(CreateWorkspaceIntegration, RefusalsChangeNothing) {
  parent.file("taken/keep.txt", "mine");
  struct Case {
    const char* what;
    std::string name;
    platform::Result<std::optional<std::string>> answer;
    std::string error;
  } cases[] = {
      {"nothing left of the name", " ._- ", std::optional<std::string>(parent.text()), "Workspace name is required."},
      {"cancelled chooser", "fine", std::optional<std::string>(), "Workspace location selection cancelled."},
      {"chooser failure", "fine", platform::fail("No folder chooser is available in this window shell."),
       "No folder chooser is available in this window shell."},
      {"name already taken", "taken", std::optional<std::string>(parent.text()),
       "A workspace already exists at that location."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    chooser->answer = c.answer;
    EXPECT_EQ(create(c.name).error(), c.error);
  }
  // The name is refused before any chooser opens.
  EXPECT_EQ(chooser->asked.size(), 3u);
  // Both chooser refusals use the name fine, so this covers the cancelled and the failing case
  // together.
  EXPECT_FALSE(stdfs::exists(parent.path() / "fine"));
  // The folder that was already there must not be turned into a repository.
  EXPECT_FALSE(stdfs::exists(parent.path() / "taken" / ".git"));
}

TEST_F(CreateWorkspaceIntegration, ANameThatClimbsStaysInsideTheChosenFolder) {
  auto reply = create("../../etc");
  ASSERT_TRUE(reply) << reply.error();
  // The climbing parts of ../../etc are dropped, leaving etc directly below the chosen folder.
  EXPECT_EQ(reply->text(), R"({"active":false,"rootPath":")" + (parent.path() / "etc").string() + R"("})");
  EXPECT_TRUE(stdfs::exists(parent.path() / "etc" / ".git"));
}

TEST_F(CreateWorkspaceIntegration, WithoutGitTheStartFailureIsTheReplyAndTheFolderStays) {
  paths_test::TempDir empty_bin;
  // PATH now names one empty folder, so git cannot be found. The README is written before git is
  // first started, which is why it exists afterwards.
  home.env().set("PATH", empty_bin.text());
  EXPECT_EQ(create("no-git").error(), "failed to start `git`: No such file or directory");
  std::ifstream readme(parent.path() / "no-git" / "README.md", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(readme)), {}), "# no-git\n");
  EXPECT_FALSE(stdfs::exists(parent.path() / "no-git" / ".git"));
}

TEST_F(CreateWorkspaceIntegration, AFailingSetupStepIsReportedWithItsArgumentsAndLeavesTheFolder) {
  // A git on PATH whose commit step fails.
  paths_test::TempDir bin;
  {
    std::ofstream stub(bin.path() / "git");
    // Only a call whose first argument is -c fails, which is how the commit step begins; other git
    // calls exit 0. The script needs nothing from PATH, since echo and exit are built into the
    // shell.
    stub << "#!/bin/sh\nif [ \"$1\" = -c ]; then echo 'fatal: no commit for you' >&2; exit 128; fi\nexit 0\n";
  }
  stdfs::permissions(bin.path() / "git", stdfs::perms::owner_all);
  home.env().set("PATH", bin.text());
  auto reply = create("broken");
  // The arguments are joined with plain spaces, so the commit message appears without quotes.
  EXPECT_EQ(reply.error(), "git -c user.name=VudovoVeviz -c user.email=" + std::string(WORKSPACE_COMMIT_EMAIL) +
                               " commit -m Initial commit failed. fatal: no commit for you");
  EXPECT_TRUE(stdfs::exists(parent.path() / "broken" / "README.md"));
  // The folder left behind blocks a second try under the same name.
  EXPECT_EQ(create("broken").error(), "A workspace already exists at that location.");
}

}  // namespace
