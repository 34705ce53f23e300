/*
 * Calls the file commands by name and checks both the reply and what is left on disk afterwards. A
 * request reaches its folder either through in_root or through a chat id bound with lanes->bind,
 * and several tests exist to show which of the two wins or what is refused. Side effects are read
 * back from the index's recorded calls, the window's events, the tree generation and the stored
 * originals. Most refusals are compared as exact text, so rewording an error message means
 * changing these tests too. In the tables, rows run from top to bottom, and in the write test a
 * row depends on the file left by the one before.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "commands_fixture.hpp"
#include "workspace_files/tree/generations.hpp"

namespace {

using commands_test::CommandsTest;
using commands_test::Folder;
namespace stdfs = std::filesystem;
using platform::Json;

// None of the rows could succeed even with good types, because no usable folder is named. Getting
// the argument error instead of the folder error shows that decoding comes first. Rows with two
// problems pin the order: with path 7 and threadId 3 the reply names `path`, and with a good path
// it names `threadId`.
TEST_F(CommandsTest, ArgumentsAreDecodedInOrderBeforeAnyFolderIsChosen) {
  struct Case {
    std::string command;
    Json args;
    // Just the start of the message is compared, so the explanation that follows the argument and
    // command names may change freely.
    std::string prefix;
  } cases[] = {
      {"virelo_read_file", Json::object(), "invalid args `path` for command `virelo_read_file`"},
      {"virelo_read_file", {{"path", nullptr}}, "invalid args `path` for command `virelo_read_file`"},
      {"virelo_read_file", {{"path", 7}, {"threadId", 3}}, "invalid args `path` for command `virelo_read_file`"},
      {"virelo_read_file", {{"path", "a"}, {"threadId", 3}}, "invalid args `threadId` for command `virelo_read_file`"},
      {"virelo_read_files", {{"paths", "a"}}, "invalid args `paths` for command `virelo_read_files`"},
      {"virelo_write_file", {{"path", "a"}}, "invalid args `content` for command `virelo_write_file`"},
      {"virelo_write_file", {{"path", "a"}, {"content", "x"}, {"source", 1}},
       "invalid args `source` for command `virelo_write_file`"},
      {"virelo_move_path", {{"toPath", "b"}}, "invalid args `fromPath` for command `virelo_move_path`"},
      {"virelo_move_path", {{"fromPath", "a"}, {"toPath", "b"}, {"workspaceRootPath", false}},
       "invalid args `workspaceRootPath` for command `virelo_move_path`"},
  };
  for (const auto& c : cases) {
    auto reply = call(c.command, c.args);
    ASSERT_FALSE(reply) << c.command << " " << c.args.dump();
    EXPECT_TRUE(reply.error().starts_with(c.prefix)) << reply.error();
  }
  // The refused writes and moves named `a`, so a file here would mean that a command acted before
  // it had decoded its last argument.
  EXPECT_FALSE(stdfs::exists(root.path() / "a"));
}

// A refusal quotes only the start of a value it was handed: a megabyte
// argument does not come back whole in the error text.
TEST_F(CommandsTest, ErrorsQuoteOnlyTheStartOfAHugeArgument) {
  const std::string huge(1 << 20, 'x');
  // The cut is 80 characters and then one ellipsis character, which takes three bytes in UTF-8, so
  // the quoted part is 83 bytes long.
  const std::string quoted = std::string(80, 'x') + "\u2026";
  struct Case {
    const char* command;
    Json args;
    // The move rows leave this empty and are held just to the length limit below, whatever the
    // wording of their failure.
    std::optional<std::string> error;  // exactly, when given
  } cases[] = {
      {"virelo_read_file", {{"path", "a.txt"}, {"threadId", huge}},
       "Chat `" + quoted + "` has no folder bind. Bind the chat before tool I/O."},
      {"virelo_read_file", {{"path", "a.txt"}, {"workspaceRootPath", huge}},
       "Canvas folder is not a directory: " + quoted},
      {"virelo_move_path", in_root({{"fromPath", huge}, {"toPath", "b.txt"}}), std::nullopt},
      {"virelo_move_path", in_root({{"fromPath", "a.txt"}, {"toPath", huge}}), std::nullopt},
  };
  // The source of the second move has to exist, so that its failure comes from the huge
  // destination and not from a missing a.txt.
  root.file("a.txt", "a");
  for (const auto& c : cases) {
    auto reply = call(c.command, c.args);
    ASSERT_FALSE(reply) << c.command;
    // The limit covers the whole message, and the failure text prints at most 200 bytes of it, so
    // a regression does not flood the test log with a megabyte.
    EXPECT_LT(reply.error().size(), 400u) << c.command << ": " << reply.error().substr(0, 200);
    if (c.error) {
      EXPECT_EQ(reply.error(), *c.error) << c.command;
    }
  }
}

// The same name, a.txt, exists in three folders with different text, so the reply itself tells
// which folder was chosen: "window" for the root, "chat" for the bound folder. The text "stranger"
// must not come back, because that folder exists on disk but is neither opened nor bound.
TEST_F(CommandsTest, FolderRulesOfTheFileCommands) {
  Folder chat_folder;
  Folder stranger;
  chat_folder.file("a.txt", "chat");
  root.file("a.txt", "window");
  stranger.file("a.txt", "stranger");
  // This binding serves two rows: thread-1 reads from chat_folder even when the root is named as
  // well, and chat_folder may be named directly without any thread.
  lanes->bind("thread-1", chat_folder.path());
  // An existing file given where a folder is expected. It lies inside the open root, so the
  // refusal is about its kind and not about its place.
  const std::string file = (root.path() / "a.txt").string();

  struct Case {
    const char* name;
    Json args;
    // A row fills exactly one of text and error. The loop dereferences error whenever text is
    // empty, so a row with neither would be undefined behaviour.
    std::optional<std::string> text;  // the reply, or
    std::optional<std::string> error;
  } cases[] = {
      {"neither thread nor folder", {{"path", "a.txt"}}, {}, "Canvas I/O requires an explicit folder path."},
      {"blank thread, no folder", {{"path", "a.txt"}, {"threadId", "  "}}, {}, "Canvas I/O requires an explicit folder path."},
      {"blank thread counts as absent", {{"path", "a.txt"}, {"threadId", " "}, {"workspaceRootPath", root.text()}}, "window", {}},
      {"unbound chat", {{"path", "a.txt"}, {"threadId", " thread-9 "}}, {},
       "Chat `thread-9` has no folder bind. Bind the chat before tool I/O."},
      {"the chat decides over a named folder", {{"path", "a.txt"}, {"threadId", "thread-1"}, {"workspaceRootPath", root.text()}},
       "chat", {}},
      {"named folder that is a file", {{"path", "a.txt"}, {"workspaceRootPath", file}}, {},
       "Canvas folder is not a directory: " + file},
      {"named folder nobody opened", {{"path", "a.txt"}, {"workspaceRootPath", stranger.text()}}, {},
       "Canvas folder is not an open workspace or a bound folder: " + stranger.text()},
      {"the file-system root", {{"path", "etc/passwd"}, {"workspaceRootPath", "/"}}, {},
       "Canvas folder is not an open workspace or a bound folder: /"},
      {"a bound folder may be named", {{"path", "a.txt"}, {"workspaceRootPath", chat_folder.text()}}, "chat", {}},
      {"escape by ..", {{"path", "../x"}, {"workspaceRootPath", root.text()}}, {}, "Path cannot escape the workspace."},
  };
  for (const auto& c : cases) {
    auto reply = call("virelo_read_file", c.args);
    if (c.text) {
      ASSERT_TRUE(reply) << c.name << ": " << reply.error();
      EXPECT_EQ(*reply, *c.text) << c.name;
    } else {
      ASSERT_FALSE(reply) << c.name;
      EXPECT_EQ(reply.error(), *c.error) << c.name;
    }
  }
}

// Covers a link to a file and a link to a folder, each used as the target itself or as a step on
// the way. Deleting or moving the link itself is refused as well, though that would not touch what
// it points to.
TEST_F(CommandsTest, SymbolicLinksCannotLeadOutOfTheFolder) {
  Folder outside;
  outside.file("secret.txt", "secret");
  stdfs::create_directories(outside.path() / "dir");
  stdfs::create_symlink(outside.path() / "secret.txt", root.path() / "link.txt");
  stdfs::create_symlink(outside.path() / "dir", root.path() / "out");
  root.file("keep.txt", "keep");

  // One message serves reads, writes, deletes, moves and listings, so the caller gets the same
  // answer whichever command met the link.
  const std::string escape = "Path cannot escape the workspace.";
  struct Case {
    std::string command;
    Json args;
  } cases[] = {
      {"virelo_read_file", {{"path", "link.txt"}}},
      {"virelo_read_file", {{"path", "out/../../etc/passwd"}}},
      {"virelo_write_file", {{"path", "link.txt"}, {"content", "pwned"}}},
      {"virelo_write_file", {{"path", "out/new.txt"}, {"content", "pwned"}}},
      {"virelo_delete_file", {{"path", "out"}}},
      {"virelo_move_path", {{"fromPath", "keep.txt"}, {"toPath", "out/keep.txt"}}},
      {"virelo_move_path", {{"fromPath", "link.txt"}, {"toPath", "moved.txt"}}},
      {"virelo_list_dir", {{"path", "out"}}},
  };
  for (const auto& c : cases) {
    auto reply = call(c.command, in_root(c.args));
    ASSERT_FALSE(reply) << c.command << " " << c.args.dump();
    EXPECT_EQ(reply.error(), escape) << c.command << " " << c.args.dump();
  }
  // An error reply alone does not prove that nothing happened, so both sides are checked on disk.
  // keep.txt must still be in the root: a refused move may not have removed its source.
  EXPECT_EQ(outside.read("secret.txt"), "secret");
  EXPECT_FALSE(stdfs::exists(outside.path() / "dir" / "new.txt"));
  EXPECT_FALSE(stdfs::exists(outside.path() / "dir" / "keep.txt"));
  EXPECT_TRUE(stdfs::exists(root.path() / "keep.txt"));
}

// The five requested paths give five entries. The repeated file is answered twice, once for
// `src/a.txt` and once for `/src/a.txt`, and both are reported under the same normalised path. A
// missing file fills its own entry's error and the files after it are still read.
TEST_F(CommandsTest, ReadFilesReportsEachFileInRequestOrder) {
  root.file("src/a.txt", "A");
  root.file("b.txt", "B");
  auto reply = call("virelo_read_files",
                    in_root({{"paths", {"src/a.txt", "missing.txt", "/src/a.txt", "  ", "b.txt"}}}));
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ(reply->size(), 5u);
  const auto& r = *reply;
  EXPECT_EQ(r[0], (Json{{"path", "/src/a.txt"}, {"content", "A"}, {"error", nullptr}}));
  EXPECT_EQ(r[1]["path"], "/missing.txt");
  EXPECT_TRUE(r[1]["content"].is_null());
  EXPECT_TRUE(r[1]["error"].is_string());
  EXPECT_EQ(r[2]["path"], "/src/a.txt");
  EXPECT_EQ(r[2]["content"], "A");
  // The blank path is kept as an entry for `/`, the folder itself, which has no content to give.
  // Dropping it would shift b.txt from index 4 to 3 and break the match between request and reply.
  EXPECT_EQ(r[3]["path"], "/");
  EXPECT_TRUE(r[3]["content"].is_null());
  EXPECT_EQ(r[4]["content"], "B");

  auto empty = call("virelo_read_files", in_root({{"paths", Json::array()}}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Json::array());
  // An empty list does not excuse the caller from naming a folder: the folder is settled before
  // the paths are looked at.
  auto no_folder = call("virelo_read_files", {{"paths", Json::array()}});
  EXPECT_EQ(no_folder.error(), "Canvas I/O requires an explicit folder path.");
  // Unlike a missing file, an escaping path fails the whole call, so the readable b.txt beside it
  // is not returned either.
  auto escaping = call("virelo_read_files", in_root({{"paths", {"b.txt", "../x"}}}));
  EXPECT_EQ(escaping.error(), "Path cannot escape the workspace.");
}

TEST_F(CommandsTest, ReadFileRefusesWhatIsNotSmallUtf8Text) {
  root.file("bad.bin", std::string("\xff\xfe", 2));
  {
    std::ofstream big(root.path() / "big.txt");
  }
  // Growing the empty file with truncate gives it its size without writing 33 MiB of data. 33 *
  // 1024 * 1024 is 34603008 bytes, one MiB over the limit of 33554432 quoted in the error.
  ASSERT_EQ(::truncate((root.path() / "big.txt").c_str(), 33 * 1024 * 1024), 0);
  EXPECT_EQ(call("virelo_read_file", in_root({{"path", "bad.bin"}})).error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(call("virelo_read_file", in_root({{"path", "big.txt"}})).error(),
            "File is too large to open here (34603008 bytes; the limit is 33554432 bytes).");
  EXPECT_FALSE(call("virelo_read_file", in_root({{"path", "nope.txt"}})));
}

// The order is that of the finished lines, compared by byte: "dir: " comes before "file: ", `.git`
// before `a`, and the capital in Z.md before the small b of b.txt. The link points to a folder and
// is still listed with "file: ".
TEST_F(CommandsTest, ListDirSortsLinesByteWiseAndKeepsLinksAsFiles) {
  root.file("b.txt");
  root.file("Z.md");
  stdfs::create_directories(root.path() / "a");
  stdfs::create_directories(root.path() / ".git");
  stdfs::create_symlink(root.path() / "a", root.path() / "link-to-a");
  auto reply = call("virelo_list_dir", in_root({{"path", "/"}}));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "dir: .git\ndir: a\nfile: Z.md\nfile: b.txt\nfile: link-to-a");
  // An empty folder is a success with empty text, which is different from the error for a path
  // that is not a folder.
  EXPECT_EQ(*call("virelo_list_dir", in_root({{"path", "a"}})), "");
  EXPECT_EQ(call("virelo_list_dir", in_root({{"path", "b.txt"}})).error(), "Not a directory");
}

// A listing is one name a line: hostile names are shown escaped, and the
// shown name reads the file back.
TEST_F(CommandsTest, ListDirShowsHostileNamesEscapedAndTheShownNameReadsTheFile) {
  // The first of a pair is the raw name on disk, the second the text shown. In the first pair a
  // real newline becomes a backslash and an `n`; left raw, it would add a line that looks like
  // another file's entry.
  const std::pair<std::string, std::string> names[] = {
      {"evil\nfile: forged.txt", "evil\\nfile: forged.txt"},
      {"esc\x1b[2J.txt", "esc\\x1b[2J.txt"},
      {"bad\xff.txt", "bad\\xff.txt"},
  };
  for (const auto& [name, shown] : names) root.file(name, "body of " + shown);
  auto reply = call("virelo_list_dir", in_root({{"path", "/"}}));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "file: bad\\xff.txt\nfile: esc\\x1b[2J.txt\nfile: evil\\nfile: forged.txt");
  for (const auto& [name, shown] : names) {
    // The shown name holds a literal backslash where the disk name holds a control or invalid
    // byte, so the read has to find its way back from the escaped form to the raw name.
    auto read = call("virelo_read_file", in_root({{"path", shown}}));
    ASSERT_TRUE(read) << shown << ": " << read.error();
    EXPECT_EQ(*read, "body of " + shown);
  }
}

// The three rows for three.txt form a chain: the `before` of a row is the content the previous one
// wrote, so they cannot be reordered or removed singly. Empty text counts as one line, which is
// why a new file holding "x" reports 1 added and 1 removed.
TEST_F(CommandsTest, WriteReportsCountsAttributesIndexesAndAnnouncesAgentWrites) {
  root.file("three.txt", "a\nb\nc");
  struct Case {
    const char* name;
    std::string path;
    std::string content;
    std::optional<std::string> source;
    bool existed;
    std::string before;
    int added, removed;
    // "bot" and "AGENT" both count as the agent; " Human ", "ci" and no source at all send no
    // event. The agent's write of unchanged text is still announced, as a "change" with counts 0
    // and 0.
    std::optional<std::string> action;  // the event, for agent writes
  } cases[] = {
      {"new file by the agent", "new/deep/one.txt", "x", "bot", false, "", 1, 1, "add"},
      {"changed line by the editor", "three.txt", "a\nB\nc", " Human ", true, "a\nb\nc", 1, 1, {}},
      {"same content by the agent", "three.txt", "a\nB\nc", "AGENT", true, "a\nB\nc", 0, 0, "change"},
      {"unknown source", "three.txt", "a\nB\nc\nd", "ci", true, "a\nB\nc", 1, 0, {}},
      {"no source", "other.txt", "q", {}, false, "", 1, 1, {}},
  };
  for (const auto& c : cases) {
    // Events pile up over the rows, so both the event count and the tree generation are taken just
    // before the call and compared with their values after it.
    const auto events_before = app.shell->events("main").size();
    const auto generation = workspace_files::tree::read_workspace_tree_generation(root.path());
    Json args = in_root({{"path", c.path}, {"content", c.content}});
    if (c.source) args["source"] = *c.source;
    auto reply = call("virelo_write_file", args);
    ASSERT_TRUE(reply) << c.name << ": " << reply.error();
    EXPECT_EQ(reply->dump(), Json({{"diffStats", {{"added", c.added}, {"removed", c.removed}}},
                                   {"beforeContent", c.before},
                                   {"existed", c.existed},
                                   {"bytesWritten", c.content.size()}})
                                 .dump())
        << c.name;
    EXPECT_EQ(root.read(c.path), c.content) << c.name;
    // The generation must rise when the write created a file and stay put when it replaced one,
    // since new content does not alter the shape of the tree.
    EXPECT_EQ(workspace_files::tree::read_workspace_tree_generation(root.path()) > generation, !c.existed) << c.name;
    const auto calls = index->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().op, "index");
    // The index gets the path relative to the root, without a leading slash, while the event below
    // carries the same path with one.
    EXPECT_EQ(calls.back().path, c.path);
    EXPECT_TRUE(calls.back().skip_ignore);

    if (!c.action) {
      EXPECT_EQ(app.shell->events("main").size(), events_before) << c.name;
      continue;
    }
    auto events = app.shell->wait_for_events("main", events_before + 1);
    ASSERT_EQ(events.size(), events_before + 1) << c.name;
    const auto& event = events.back();
    EXPECT_EQ(event.name, "virelo://desktop-fs-change");
    EXPECT_EQ(event.payload["action"], *c.action);
    EXPECT_EQ(event.payload["path"], "/" + c.path);
    // The event carries one fixed spelling of the source: the row that sent "AGENT" is announced
    // as "bot" too.
    EXPECT_EQ(event.payload["source"], "bot");
    EXPECT_EQ(event.payload["beforeContent"], c.before);
    EXPECT_EQ(event.payload["content"], c.content);
    EXPECT_EQ(event.payload["diffStats"]["added"], c.added);
    // The root is reported with its links resolved, so it can differ from the spelling the request
    // used.
    EXPECT_EQ(event.payload["rootPath"], stdfs::canonical(root.path()).string());
  }
}

TEST_F(CommandsTest, AWriteIsAtomicKeepsTheModeAndSurvivesAFailedIndex) {
  root.file("run.sh", "#!/bin/sh\n");
  // 0750 is an unusual mode for a newly created file, so a replacement that did not copy the old
  // mode would show up in the check below.
  ASSERT_EQ(::chmod((root.path() / "run.sh").c_str(), 0750), 0);
  // The write goes through this link. It has to change run.sh and leave alias.sh a link; renaming
  // a new file over the link's own name would break both.
  stdfs::create_symlink("run.sh", root.path() / "alias.sh");
  // With the index failing, the write must still succeed and the agent's event must still be sent,
  // because the text is already on disk.
  index->failure = "database is locked";
  auto reply = call("virelo_write_file", in_root({{"path", "alias.sh"}, {"content", "echo hi\n"}, {"source", "bot"}}));
  ASSERT_TRUE(reply) << reply.error();
  struct stat info {};
  ASSERT_EQ(::stat((root.path() / "run.sh").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  EXPECT_EQ(root.read("run.sh"), "echo hi\n");
  EXPECT_TRUE(stdfs::is_symlink(root.path() / "alias.sh"));
  EXPECT_EQ(app.shell->wait_for_events("main", 1).size(), 1u);
  // No temporary file stays behind.
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(root.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"alias.sh", "run.sh"}));
}

// An undo's write or delete carries the text the window read and checked:
// the command compares it with the file under the file's lock and writes
// nothing when another program (or the agent) changed the file in between.
TEST_F(CommandsTest, AWriteOrDeleteThatExpectsTextLeavesAFileChangedSinceAsItIs) {
  const std::string refused = "/src/a.c has changed since that change was made, so Undo left it as it is.";
  struct Case {
    const char* name;
    const char* command;
    std::optional<std::string> on_disk;  // none: the file is gone
    // Any value here just marks the row as refused. The message itself is compared with `refused`
    // above, not with this text.
    std::optional<std::string> after;    // none: refused, the disk as it was
    std::optional<std::string> left;     // none: no file
  } cases[] = {
      {"write over the text read", "virelo_write_file", "new\r\n", std::nullopt, "old\n"},
      {"write over a later change", "virelo_write_file", "theirs\n", "refused", "theirs\n"},
      {"write over a deleted file", "virelo_write_file", std::nullopt, "refused", std::nullopt},
      {"delete of the text read", "virelo_delete_file", "new\r\n", std::nullopt, std::nullopt},
      {"delete of a later change", "virelo_delete_file", "theirs\n", "refused", "theirs\n"},
      {"delete of a deleted file", "virelo_delete_file", std::nullopt, "refused", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each row starts without the file. remove reports a missing path by returning false instead
    // of throwing, so this also works in the first row, before src exists.
    stdfs::remove(root.path() / "src" / "a.c");
    if (c.on_disk) root.file("src/a.c", *c.on_disk);
    // The expected text ends in a carriage return and newline, so a comparison that normalised
    // line endings would not be the same check. "theirs\n" on disk differs and must be refused.
    Json args = in_root({{"path", "src/a.c"}, {"expectedContent", "new\r\n"}});
    if (std::string_view(c.command) == "virelo_write_file") args["content"] = "old\n";
    auto reply = call(c.command, args);
    if (c.after) {
      ASSERT_FALSE(reply) << c.name;
      EXPECT_EQ(reply.error(), refused) << c.name;
    } else {
      EXPECT_TRUE(reply) << c.name << ": " << reply.error();
    }
    // For a write over a deleted file this proves that the refusal did not create the file again.
    EXPECT_EQ(stdfs::exists(root.path() / "src" / "a.c"), c.left.has_value()) << c.name;
    if (c.left) EXPECT_EQ(root.read("src/a.c"), *c.left) << c.name;
  }
  // A link put where the file was is not the file that was read: it and the
  // file it names stay.
  root.file("elsewhere.c", "new\r\n");
  stdfs::remove(root.path() / "src" / "a.c");
  stdfs::create_symlink("../elsewhere.c", root.path() / "src" / "a.c");
  // The link leads to a file with exactly the expected text, so a check that followed it would
  // find a match and go on. The refusal has to come from the link itself.
  EXPECT_FALSE(call("virelo_delete_file", in_root({{"path", "src/a.c"}, {"expectedContent", "new\r\n"}})));
  EXPECT_TRUE(stdfs::is_symlink(root.path() / "src" / "a.c"));
  EXPECT_EQ(root.read("elsewhere.c"), "new\r\n");
}

// `a.txt` and `./a.txt` share the key /a.txt, and the second write does not replace "first" with
// "second". b.txt did not exist, so its original is the empty string. c.txt goes to the folder
// bound to thread-1, outside the window's root, and leaves no entry.
TEST_F(CommandsTest, TheFirstContentBeforeAChangeIsKeptForTheWindowsOwnRoot) {
  root.file("a.txt", "first");
  Folder other;
  lanes->bind("thread-1", other.path());
  ASSERT_TRUE(call("virelo_write_file", in_root({{"path", "a.txt"}, {"content", "second"}})));
  ASSERT_TRUE(call("virelo_write_file", in_root({{"path", "./a.txt"}, {"content", "third"}})));
  ASSERT_TRUE(call("virelo_write_file", in_root({{"path", (root.path() / "b.txt").string()}, {"content", "b"}})));
  ASSERT_TRUE(call("virelo_write_file", {{"path", "c.txt"}, {"content", "c"}, {"threadId", "thread-1"}}));
  // A path written whole is keyed as the file it names below the root, so
  // the review finds that file again.
  EXPECT_EQ(originals(), (std::map<std::string, std::string>{{"/a.txt", "first"}, {"/b.txt", ""}}));
}

TEST_F(CommandsTest, AReadOnlyBoundFolderRefusesEveryChange) {
  Folder reference;
  reference.file("r.txt", "r");
  // The chat gets the root as its main folder and the reference folder as an extra one; the false
  // beside it is what makes changes there be refused.
  lanes->bind("thread-1", root.path(), {{reference.path(), false}});
  const std::string r = (reference.path() / "r.txt").string();
  for (auto [command, args] : std::vector<std::pair<std::string, Json>>{
           {"virelo_write_file", {{"path", r}, {"content", "x"}}},
           {"virelo_create_folder", {{"path", (reference.path() / "d").string()}}},
           {"virelo_delete_file", {{"path", r}}},
           {"virelo_move_path", {{"fromPath", r}, {"toPath", "r.txt"}}},
       }) {
    // The pairs are taken by value, so the thread can be added to args here. No folder is named:
    // the absolute path alone leads to the extra folder.
    args["threadId"] = "thread-1";
    EXPECT_EQ(call(command, args).error(), "Path is read-only in this chat.") << command;
  }
  EXPECT_EQ(*call("virelo_read_file", {{"path", r}, {"threadId", "thread-1"}}), "r");
  EXPECT_EQ(reference.read("r.txt"), "r");
  // The move's destination lay in the writable root. It is refused all the same, because a move
  // also takes the file away from its source, and no copy may be left behind.
  EXPECT_FALSE(stdfs::exists(root.path() / "r.txt"));
}

TEST_F(CommandsTest, CreateFolderMakesParentsAndAcceptsAnExistingFolder) {
  root.file("file", "x");
  EXPECT_TRUE(call("virelo_create_folder", in_root({{"path", "a/b/c"}})));
  EXPECT_TRUE(stdfs::is_directory(root.path() / "a" / "b" / "c"));
  // Asking for a folder that is already there succeeds, so a caller need not check first. A file
  // of that name is still an error, as the next call shows.
  EXPECT_TRUE(call("virelo_create_folder", in_root({{"path", "a/b"}})));
  EXPECT_FALSE(call("virelo_create_folder", in_root({{"path", "file"}})));
}

}  // namespace
