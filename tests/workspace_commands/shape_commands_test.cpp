/*
 * Sends delete, folder-creation and move requests through the fixture's `call` against a temporary
 * workspace, then checks the reply, the disk, the index calls and the originals kept. The
 * table-driven tests run their rows in order on one tree, so what one row changes is there for the
 * next. The closing tests skip the command layer and hand `move_workspace_entry` a rename function
 * that reports EXDEV, which forces its copy fallback without needing a second file system.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "commands_fixture.hpp"
#include "workspace_commands/files/shape_ops.hpp"
#include "workspace_files/tree/generations.hpp"

namespace {

using commands_test::CommandsTest;
using commands_test::Folder;
namespace stdfs = std::filesystem;
using platform::Json;
using workspace_commands::files::move_workspace_entry;

TEST_F(CommandsTest, DeleteGuards) {
  root.file("src/a.txt", "a");
  root.file("keep.txt", "k");
  Folder outside;
  outside.file("target.txt", "t");
  stdfs::create_symlink(root.path() / "keep.txt", root.path() / "link.txt");

  // An empty `error` means the delete must succeed. The rows that are refused come first and have
  // to leave the tree as it was, because the last two still need the link and `src`.
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> error;
  } cases[] = {
      {"the folder's top", "/", "The workspace folder itself cannot be deleted or moved."},
      {"the top by its absolute path", root.text(), "The workspace folder itself cannot be deleted or moved."},
      {"missing", "nope.txt", "No such file or directory"},
      {"a link goes, not what it names", "link.txt", {}},
      {"a folder with its tree", "src", {}},
  };
  for (const auto& c : cases) {
    auto reply = call("virelo_delete_file", in_root({{"path", c.path}}));
    if (c.error) {
      EXPECT_EQ(reply.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(reply) << c.name << ": " << reply.error();
    }
  }
  EXPECT_TRUE(stdfs::exists(root.path()));
  EXPECT_EQ(root.read("keep.txt"), "k");
  // `symlink_status` looks at the link itself. A plain `exists` follows it, so it would also say
  // false for a link left behind whose target had been deleted.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(root.path() / "link.txt")));
  EXPECT_FALSE(stdfs::exists(root.path() / "src"));
  // `operator[]` gives an empty string for an absent key too, so this rules out kept text, not the
  // presence of an entry.
  EXPECT_EQ(originals()["/src"], "");  // a folder has no text to keep
}

TEST_F(CommandsTest, DeleteLogsAFailedIndexUpdateAndStillSucceeds) {
  root.file("a.txt", "before");
  // Makes the index update fail while the delete itself can still work, so the reply and the log
  // can be told apart.
  index->failure = "disk I/O error";
  testing::internal::CaptureStderr();
  auto reply = call("virelo_delete_file", in_root({{"path", "a.txt"}}));
  // The capture ends before the first assertion. An ASSERT that left the test early would
  // otherwise leave stderr redirected.
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_NE(log.find("[workspace_blocks] reindex after delete failed for a.txt: disk I/O error"), std::string::npos)
      << log;
  // The text from before the delete is kept even though the index update failed.
  EXPECT_EQ(originals()["/a.txt"], "before");
  ASSERT_FALSE(index->calls().empty());
  EXPECT_EQ(index->calls().back().op, "index");
  // The path is indexed again with the ignore rules in force, unlike the destination of a move,
  // which is indexed with `skip_ignore` set.
  EXPECT_FALSE(index->calls().back().skip_ignore);
}

TEST_F(CommandsTest, MoveGuards) {
  root.file("src/a.ts", "a");
  root.file("y", "y");
  // The link's target does not exist, so a check that follows links would take `dangling` for a
  // free name and let the move replace it.
  stdfs::create_symlink(root.path() / "gone", root.path() / "dangling");
  // Paths are compared in their workspace form. " \src\a.ts " loses its outer spaces and its
  // backslashes become slashes, which leaves the source's own path, so nothing has to move. " // "
  // comes down to the top folder, and moving `src` there is refused as a move into itself. Errors
  // show that form as well: `x` is reported as `/x`.
  struct Case {
    const char* name;
    std::string from, to;
    std::optional<std::string> error;  // none: null reply
  } cases[] = {
      {"same workspace form", "src/a.ts", " \\src\\a.ts ", {}},
      {"same form with a slash", "src/a.ts", "/src/a.ts", {}},
      {"into itself", "src", "src/old", "Cannot move a path into itself."},
      {"into itself by another spelling", "./src", "src/old", "Cannot move a path into itself."},
      {"onto the top", "src", " // ", "Cannot move a path into itself."},
      {"the top itself", "/", "elsewhere", "The workspace folder itself cannot be deleted or moved."},
      {"missing source", "x", "z", "Source path was not found: /x"},
      {"existing target", "src/a.ts", "y", "A file or folder already exists at /y."},
      {"a dangling link is something", "y", "dangling", "A file or folder already exists at /dangling."},
  };
  for (const auto& c : cases) {
    auto reply = call("virelo_move_path", in_root({{"fromPath", c.from}, {"toPath", c.to}}));
    if (c.error) {
      EXPECT_EQ(reply.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(reply) << c.name << ": " << reply.error();
    }
  }
  EXPECT_EQ(root.read("src/a.ts"), "a");
  EXPECT_EQ(root.read("y"), "y");
  EXPECT_TRUE(stdfs::is_symlink(root.path() / "dangling"));
  // The two rows that succeed name the same path twice, so even they must not reach the index.
  EXPECT_TRUE(index->calls().empty());
}

// The tree walks no deeper than the depth limit, so a folder made or moved
// past it would hold files no listing shows; the limit's own depth still goes.
TEST_F(CommandsTest, NewFoldersAndMovesStopAtThePathDepthLimit) {
  // Joins that many folders named `d`: chain(3) is "d/d/d". The separator is left out before the
  // first one, so the result is a relative path.
  const auto chain = [](std::size_t folders) {
    std::string path;
    for (std::size_t i = 0; i < folders; ++i) path += (path.empty() ? "" : "/") + std::string("d");
    return path;
  };
  const std::string too_deep = "Path is too deep: a path in the workspace may go at most 256 folders deep.";
  // `tree` and the nine folders below it make ten levels to move.
  stdfs::create_directories(root.path() / "tree" / chain(9));
  root.file("tree/" + chain(9) + "/leaf.txt", "leaf");
  root.file("note.txt", "note");
  // `deep` and its 245 folders make 246 levels, so `tree` with its ten lands exactly at 256.
  stdfs::create_directories(root.path() / "deep" / chain(245));
  // The rows build on each other: the first creates the 256 folders that the file moves need, and
  // the second tree move starts where the first one ended. That second target is itself only 248
  // folders deep, but its nine inner levels bring it to 257, so the depth of what is moved has to
  // count. A file's own name does not count, only the folders above it.
  struct Case {
    const char* name;
    const char* command;
    Json args;
    bool refused;
  } cases[] = {
      {"a folder at the limit", "virelo_create_folder", {{"path", chain(256)}}, false},
      {"a folder past the limit", "virelo_create_folder", {{"path", chain(257)}}, true},
      {"a ten-thousand-deep folder", "virelo_create_folder", {{"path", chain(10000)}}, true},
      // deep/ + 245 folders, then the moved folder and its nine levels: 256.
      {"a tree that lands at the limit", "virelo_move_path",
       {{"fromPath", "tree"}, {"toPath", "deep/" + chain(245) + "/tree"}}, false},
      {"a tree whose leaves would pass it", "virelo_move_path",
       {{"fromPath", "deep/" + chain(245) + "/tree"}, {"toPath", "deep/" + chain(245) + "/x/tree"}}, true},
      {"a file into the deepest folder", "virelo_move_path", {{"fromPath", "note.txt"}, {"toPath", chain(256) + "/n"}},
       false},
      {"a file below it", "virelo_move_path", {{"fromPath", chain(256) + "/n"}, {"toPath", chain(257) + "/n"}}, true},
  };
  for (auto& c : cases) {
    auto reply = call(c.command, in_root(c.args));
    if (c.refused) {
      EXPECT_EQ(reply.error(), too_deep) << c.name;
    } else {
      EXPECT_TRUE(reply) << c.name << ": " << reply.error();
    }
  }
  // The first 256 levels exist by now, so this shows that the refused requests did not add even
  // one folder below them.
  EXPECT_FALSE(stdfs::exists(root.path() / chain(257)));
  // The refused second move left the tree whole at the place the first one gave it.
  EXPECT_EQ(root.read("deep/" + chain(245) + "/tree/" + chain(9) + "/leaf.txt"), "leaf");
  EXPECT_EQ(root.read(chain(256) + "/n"), "note");
}

// The closing move goes from `src` to `srcx`, which starts with the same letters but is not inside
// it. A check for moves into themselves that compared bare string prefixes would refuse it.
TEST_F(CommandsTest, MoveCreatesParentsAndReindexesBothPaths) {
  root.file("src/a.txt", "a");
  root.file("srcx-sibling", "s");
  // Read before the move, since the test asks for a larger number afterwards and not for a
  // particular value.
  const auto generation = workspace_files::tree::read_workspace_tree_generation(root.path());
  ASSERT_TRUE(call("virelo_move_path", in_root({{"fromPath", "src/a.txt"}, {"toPath", "new/dir/a.txt"}})));
  EXPECT_EQ(root.read("new/dir/a.txt"), "a");
  EXPECT_FALSE(stdfs::exists(root.path() / "src" / "a.txt"));
  EXPECT_GT(workspace_files::tree::read_workspace_tree_generation(root.path()), generation);
  auto calls = index->calls();
  // Stops the test here if the count is wrong, because the lines below index into the list.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, "remove");
  EXPECT_EQ(calls[0].path, "/src/a.txt");
  EXPECT_EQ(calls[1].op, "index");
  EXPECT_EQ(calls[1].path, "/new/dir/a.txt");
  EXPECT_TRUE(calls[1].skip_ignore);
  // Comparing the whole map shows that the text is kept under the source path and that nothing is
  // recorded for the destination.
  EXPECT_EQ(originals(), (std::map<std::string, std::string>{{"/src/a.txt", "a"}}));
  // "src" into "srcx" is a plain rename.
  EXPECT_TRUE(call("virelo_move_path", in_root({{"fromPath", "src"}, {"toPath", "srcx"}})));
}

TEST_F(CommandsTest, MoveBetweenTwoBoundFoldersIndexesEachUnderItsOwnRoot) {
  Folder second;
  root.file("a.txt", "a");
  lanes->bind("thread-1", root.path(), {{second.path(), true}});
  // No root is named here. The relative source resolves in the chat's main folder, and the
  // absolute target is accepted because it lies in the second bound folder.
  ASSERT_TRUE(call("virelo_move_path", {{"fromPath", "a.txt"},
                                        {"toPath", (second.path() / "b.txt").string()},
                                        {"threadId", "thread-1"}}));
  EXPECT_EQ(second.read("b.txt"), "a");
  auto calls = index->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, "remove");
  EXPECT_EQ(calls[0].root, root.path());
  EXPECT_EQ(calls[1].op, "index");
  EXPECT_EQ(calls[1].root.string(), second.path().string());
}

// A rename that fails as it does between two file systems.
int cross_device(const stdfs::path&, const stdfs::path&) { return EXDEV; }

TEST(MoveFallback, CopiesAcrossDevicesKeepingLinksAndModes) {
  Folder folder;
  folder.file("tree/a.sh", "run");
  // The execute bit is one a freshly created file would not normally have, so the mode check below
  // fails if the copy does not carry modes over.
  ASSERT_EQ(::chmod((folder.path() / "tree" / "a.sh").c_str(), 0700), 0);
  folder.file("tree/sub/b.txt", "b");
  stdfs::create_symlink("sub/b.txt", folder.path() / "tree" / "link");
  // Moving `tree` away leaves this link dangling before it is moved itself, so a fallback that
  // followed links would find nothing to copy.
  stdfs::create_symlink("tree/a.sh", folder.path() / "top-link");
  folder.file("single.txt", "single");

  ASSERT_TRUE(move_workspace_entry(folder.path() / "tree", "/tree", folder.path() / "moved", "/moved", cross_device));
  EXPECT_FALSE(stdfs::exists(folder.path() / "tree"));
  EXPECT_EQ(folder.read("moved/a.sh"), "run");
  EXPECT_EQ(folder.read("moved/sub/b.txt"), "b");
  EXPECT_TRUE(stdfs::is_symlink(folder.path() / "moved" / "link"));
  // The link's text must arrive unchanged. Being relative, it then points at the copied
  // `sub/b.txt` inside `moved`.
  EXPECT_EQ(stdfs::read_symlink(folder.path() / "moved" / "link"), "sub/b.txt");
  struct stat info {};
  ASSERT_EQ(::stat((folder.path() / "moved" / "a.sh").c_str(), &info), 0);
  // The mask drops the file type bits from `st_mode` and leaves the permissions with setuid,
  // setgid and sticky.
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  ASSERT_TRUE(move_workspace_entry(folder.path() / "top-link", "/top-link", folder.path() / "l2", "/l2", cross_device));
  EXPECT_TRUE(stdfs::is_symlink(folder.path() / "l2"));
  ASSERT_TRUE(move_workspace_entry(folder.path() / "single.txt", "/single.txt", folder.path() / "s2", "/s2",
                                   cross_device));
  EXPECT_EQ(folder.read("s2"), "single");
  EXPECT_FALSE(stdfs::exists(folder.path() / "single.txt"));
}

TEST(MoveFallback, RefusesSpecialFilesAndKeepsTheSourceWhole) {
  Folder folder;
  folder.file("tree/a.txt", "a");
  // Opening a pipe to copy it would wait for a writer, so the kind of file has to be known before
  // it is opened.
  ASSERT_EQ(::mkfifo((folder.path() / "tree" / "pipe").c_str(), 0600), 0);
  auto moved = move_workspace_entry(folder.path() / "tree", "/tree", folder.path() / "moved", "/moved", cross_device);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(),
            "Cannot move a special file (pipe, socket or device): " + (folder.path() / "tree" / "pipe").string());
  EXPECT_EQ(folder.read("tree/a.txt"), "a");
  // A refusal leaves no half-made copy at the target, even though `a.txt` beside the pipe could
  // have been copied.
  EXPECT_FALSE(stdfs::exists(folder.path() / "moved"));
}

TEST(MoveFallback, AFailedFileCopyNamesBothErrorsAndNeverOverwrites) {
  Folder folder;
  folder.file("a.txt", "a");
  // The target appears between the check and the copy: the exclusive create
  // refuses it instead of writing over it.
  auto racing = [&](const stdfs::path&, const stdfs::path& to) {
    folder.file(to.filename().string(), "theirs");
    return EXDEV;
  };
  auto moved = move_workspace_entry(folder.path() / "a.txt", "/a.txt", folder.path() / "b.txt", "/b.txt", racing);
  ASSERT_FALSE(moved);
  // The first text belongs to the EXDEV that the rename returned, the second to the EEXIST met by
  // the copy.
  EXPECT_EQ(moved.error(), "Move failed (Invalid cross-device link); copy fallback failed: File exists");
  EXPECT_EQ(folder.read("b.txt"), "theirs");
  // The source may go only after its copy is complete, so a failed copy must leave it in place.
  EXPECT_EQ(folder.read("a.txt"), "a");
}

}  // namespace
