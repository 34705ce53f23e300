/*
 * Drives the two recent-workspaces commands through a recording shell and checks both the reply
 * and the JSON file they keep under a temporary home. A test calls a command as the "main" window,
 * then compares the returned list, newest first, with what is on disk. Some tests edit or replace
 * the file between calls to see how the next listing treats it. The fixture starts a fresh app for
 * each test, so a list begins empty and the file does not exist until a folder is remembered.
 */
#include "workspace_windows/lifecycle/recent_workspaces.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/paths_fixture.hpp"
#include "support/recording_window_shell.hpp"

namespace {

using namespace app_shell;
using namespace workspace_windows::lifecycle;
using platform::Json;
namespace stdfs = std::filesystem;

struct RecentWorkspacesTest : ::testing::Test {
  paths_test::TempHome home;
  paths_test::TempDir folders;
  // Members are built in declaration order, so the temporary home and folders exist before start()
  // runs, and they outlive the app on the way down.
  support::RecordingApp app = start();

  static support::RecordingApp start() {
    auto table = std::make_shared<CommandTable>();
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so does not compile in
    // a function that returns one.
    EXPECT_TRUE(register_recent_workspace_commands(*table));
    return support::RecordingApp::start(table);
  }

  stdfs::path file() const { return home.dir().path() / "data" / "VudovoVeviz" / "recent-workspaces.json"; }

  std::string file_text() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  CommandReply remember(const std::string& path) {
    return app.shell->invoke("main", "virelo_remember_workspace", {{"path", path}});
  }

  // A failed reply gives an empty list, so comparing it with the expected paths fails the test
  // instead of reading a missing value.
  std::vector<std::string> paths_of(const CommandReply& reply) {
    std::vector<std::string> out;
    if (reply) {
      for (const auto& entry : *reply) out.push_back(entry["path"]);
    }
    return out;
  }
};

TEST_F(RecentWorkspacesTest, FirstRememberCreatesThePrettyFileInKeyOrder) {
  auto listed = app.shell->invoke("main", "virelo_list_recent_workspaces");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, Json::array());
  // Listing is read-only while there is nothing to prune: it must not leave an empty file behind.
  EXPECT_FALSE(stdfs::exists(file()));

  const auto project = folders.folder("my project");
  // The trailing "/." must be gone from the stored path, and the name must come out as "my
  // project" rather than ".".
  auto reply = remember(project.string() + "/.");
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ(reply->size(), 1u);
  // The time comes from the clock, so it is read from the reply and built into both expected
  // texts. The lower bound rejects zero and a count in whole seconds.
  const std::uint64_t opened_at = (*reply)[0]["openedAt"];
  EXPECT_GT(opened_at, 1'600'000'000'000u);
  const std::string expected_entry = "\"name\":\"my project\",\"path\":\"" + project.string() +
                                     "\",\"openedAt\":" + std::to_string(opened_at);
  EXPECT_EQ(reply->text(), "[{" + expected_entry + "}]");
  // On disk the same entry is indented by two spaces and ends without a newline.
  EXPECT_EQ(file_text(), "[\n  {\n    \"name\": \"my project\",\n    \"path\": \"" + project.string() +
                             "\",\n    \"openedAt\": " + std::to_string(opened_at) + "\n  }\n]");
}

TEST_F(RecentWorkspacesTest, RememberingMovesToTheFrontAndKeepsTheEightNewest) {
  std::vector<std::string> all;
  // Nine folders are one more than the list holds, so p0, the oldest, drops out.
  for (int i = 0; i < 9; ++i) {
    all.push_back(folders.folder("p" + std::to_string(i)).string());
    ASSERT_TRUE(remember(all.back()));
  }
  auto listed = app.shell->invoke("main", "virelo_list_recent_workspaces");
  EXPECT_EQ(paths_of(listed), (std::vector<std::string>{all[8], all[7], all[6], all[5], all[4], all[3], all[2],
                                                        all[1]}));

  // The same folder under another spelling is one entry, now first.
  auto again = remember(all[3] + "/../p3/");
  // p3 moves from the sixth place to the first. The list stays at eight, with no second p3 and
  // without p0 coming back.
  EXPECT_EQ(paths_of(again), (std::vector<std::string>{all[3], all[8], all[7], all[6], all[5], all[4], all[2],
                                                      all[1]}));
}

TEST_F(RecentWorkspacesTest, GoneFoldersFilesAndRootsArePrunedAndTheFileRewritten) {
  const auto kept = folders.folder("kept");
  const auto gone = folders.folder("gone");
  const auto plain = folders.file("plain.txt");
  // The folder has to exist while it is remembered, since a missing one is refused; it is removed
  // further down.
  ASSERT_TRUE(remember(gone.string()));
  ASSERT_TRUE(remember(kept.string()));
  {
    // Entries a hand or an older version may have left.
    auto text = file_text();
    auto list = platform::parse_json(text).value();
    // This path exists but is a file, and the next one is a folder but the root. Existing is
    // therefore not enough to stay listed.
    list.push_back({{"name", "plain.txt"}, {"path", plain.string()}, {"openedAt", 1}});
    list.push_back({{"name", "/"}, {"path", "/"}, {"openedAt", 2}});
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // next command reads it.
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << list.dump();
  }
  stdfs::remove(gone);

  auto listed = app.shell->invoke("main", "virelo_list_recent_workspaces");
  EXPECT_EQ(paths_of(listed), std::vector<std::string>{kept.string()});
  // The reply alone could be filtered in memory; reading the file again shows that the pruned list
  // was saved.
  auto on_disk = platform::parse_json(file_text()).value();
  ASSERT_EQ(on_disk.size(), 1u);
  EXPECT_EQ(on_disk[0]["path"], kept.string());
}

TEST_F(RecentWorkspacesTest, AnUnreadableFileIsMovedAsideInsteadOfBlockingTheList) {
  // Nothing has been remembered yet, so the test makes the data folder itself.
  stdfs::create_directories(file().parent_path());
  const std::string broken = R"([{"name":"a","path":"/tmp"}])";  // no openedAt
  std::ofstream(file(), std::ios::binary) << broken;

  auto listed = app.shell->invoke("main", "virelo_list_recent_workspaces");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, Json::array());
  EXPECT_FALSE(stdfs::exists(file()));
  // Exactly one copy may be set aside, and it must hold the broken text byte for byte.
  int aside = 0;
  for (const auto& entry : stdfs::directory_iterator(file().parent_path())) {
    if (entry.path().filename().string().starts_with("recent-workspaces.json.corrupt-")) {
      ++aside;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string kept((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(kept, broken);
    }
  }
  EXPECT_EQ(aside, 1);

  const auto project = folders.folder("after");
  // With the bad file out of the way, remembering starts a new list that holds just this folder.
  EXPECT_EQ(paths_of(remember(project.string())), std::vector<std::string>{project.string()});
}

TEST_F(RecentWorkspacesTest, RememberRefusesWhatCannotBeAWorkspace) {
  EXPECT_EQ(app.shell->invoke("main", "virelo_remember_workspace").error(),
            "invalid args `path` for command `virelo_remember_workspace`: "
            "command virelo_remember_workspace missing required key path");
  EXPECT_FALSE(remember((folders.path() / "missing").string()));
  // A refused folder must not create the file either.
  EXPECT_FALSE(stdfs::exists(file()));
}

}  // namespace
