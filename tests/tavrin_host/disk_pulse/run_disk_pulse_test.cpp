/*
 * Checks the snapshot of a project's text files and the two reports made from it, the counted
 * pulse and the written change list. A capture maps each kept path, starting with a slash, to its
 * full text. A later comparison reads the folder again under the same rules, so a file that stops
 * qualifying counts as deleted even though it is still on disk. The tests therefore write files,
 * capture, change the folder and only then compare. Unreadable folders need a second user when the
 * tests run as root, which a forked child provides.
 */
#include "tavrin_host/disk_pulse/run_disk_pulse.hpp"

#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_home.hpp"

namespace tavrin_host::disk_pulse {
namespace {

namespace fs = std::filesystem;

// Writes by length in binary mode, so NUL bytes survive and a file has exactly the size a limit
// test asks for.
void put(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Sorted, so that comparisons do not depend on the order in which the baseline is walked.
std::vector<std::string> keys_of(const DiskBaseline& baseline) {
  std::vector<std::string> keys;
  for (const auto& [key, text] : baseline) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(DiskPulseCapture, KeepsOnlyTextFilesTheWorkspaceShows) {
  support::TempDir root;
  const auto& r = root.path();
  put(r / "src/main.ts", "let a = 1;\n");
  // The size limit is inclusive: a file of exactly the maximum is kept, and one byte more leaves
  // it out.
  put(r / "at_edge.txt", std::string(DISK_PULSE_MAX_FILE_BYTES, 'a'));
  put(r / "past_edge.txt", std::string(DISK_PULSE_MAX_FILE_BYTES + 1, 'a'));
  // The length is spelled out because a string built from the bare literal would end at the NUL.
  put(r / "nul.bin", std::string("ab\0cd", 5));
  // A lone E9 byte is not valid UTF-8, so this file is left out, while the two-byte form of the
  // same letter on the next line is kept.
  put(r / "latin1.txt", "caf\xe9\n");
  put(r / "utf8.txt", "caf\xc3\xa9\n");
  put(r / "empty.txt", "");
  put(r / ".gitignore", "build/\n");
  put(r / "build/out.js", "x");
  // A folder's own ignore file holds for everything beneath it, also after
  // a deeper folder without one was walked.
  put(r / "a/.gitignore", "*.log\n");
  put(r / "a/b/keep.txt", "k");
  put(r / "a/b/deep.log", "d");
  put(r / "a/x.log", "x");
  put(r / "a/y.txt", "y");
  put(r / "other/x.log", "kept: only a/ ignores logs");
  // Neither link shows up among the expected keys, although both point inside the project.
  fs::create_directory_symlink(r / "src", r / "linked_dir");
  fs::create_symlink(r / "utf8.txt", r / "linked_file.txt");
  // A link pointing outside the project must not pull that file in.
  support::TempDir outside;
  put(outside.path() / "secret.txt", "secret");
  fs::create_symlink(outside.path() / "secret.txt", r / "outside.txt");

  // The blanks and line feed around the folder are trimmed before it is opened.
  const DiskBaseline baseline = capture_baseline("  " + root.text() + "\n");
  EXPECT_EQ(keys_of(baseline), (std::vector<std::string>{"/.gitignore", "/a/.gitignore", "/a/b/keep.txt", "/a/y.txt",
                                                          "/at_edge.txt", "/empty.txt", "/other/x.log",
                                                          "/src/main.ts", "/utf8.txt"}));
  EXPECT_EQ(baseline.at("/src/main.ts"), "let a = 1;\n");
  EXPECT_EQ(baseline.at("/at_edge.txt").size(), DISK_PULSE_MAX_FILE_BYTES);
}

// A missing folder, a path that is a file and a blank path each give an empty baseline rather than
// an error.
TEST(DiskPulseCapture, NoFolderIsTheEmptyBaseline) {
  support::TempDir root;
  put(root.path() / "file.txt", "x");
  EXPECT_TRUE(capture_baseline((root.path() / "missing").string()).empty());
  EXPECT_TRUE(capture_baseline((root.path() / "file.txt").string()).empty());
  EXPECT_TRUE(capture_baseline("   ").empty());
}

// The baseline's keys as another user than root sees them, for root reads
// every folder: the capture runs in a child that has given root up. None
// when this machine lets no child do that.
std::optional<std::vector<std::string>> keys_as_nobody(const fs::path& root) {
  constexpr uid_t NOBODY = 65534;
  // The child writes its keys into ends[1] and the parent reads them from ends[0].
  int ends[2];
  if (::pipe(ends) != 0) return std::nullopt;
  const pid_t child = ::fork();
  // Each branch of the child ends in _exit, so it never returns into the test runner it was copied
  // from.
  if (child == 0) {
    ::close(ends[0]);
    // Groups go first and the user id last, because a process that has given up root may no longer
    // change its groups. Setting the real, effective and saved ids together leaves no way back to
    // root.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
        ::setresuid(NOBODY, NOBODY, NOBODY) != 0) {
      ::_exit(2);
    }
    // A temporary folder under one only root may enter is no test of this.
    if (::access(root.c_str(), R_OK | X_OK) != 0) ::_exit(4);
    std::string out;
    // A line feed ends each key, the last one too; the parent's split relies on that.
    for (const auto& key : keys_of(capture_baseline(root.string()))) out += key + '\n';
    // A short write is reported as a failure, so a cut list is not mistaken for the full one.
    const bool written = ::write(ends[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
    ::_exit(written ? 0 : 3);
  }
  ::close(ends[1]);
  if (child < 0) {
    ::close(ends[0]);
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  pollfd readable{ends[0], POLLIN, 0};
  // Reading ends at end of file, which comes only because the parent has closed its own copy of
  // the write end. The 30 second limit starts anew for each chunk and keeps a stuck child from
  // hanging the test.
  while (::poll(&readable, 1, 30'000) > 0) {
    const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(ends[0]);
  ::kill(child, SIGKILL);  // only a child stuck past the poll's deadline is still there
  int status = 0;
  ::waitpid(child, &status, 0);
  // A killed child and the exit codes 2, 3 and 4 all mean that no usable look was had, which the
  // caller turns into a skip.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  std::vector<std::string> keys;
  // "/a\n/b\n" gives "/a" and "/b"; anything after the last line feed would be dropped.
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    keys.push_back(text.substr(at, end - at));
  }
  return keys;
}

TEST(DiskPulseCapture, UnreadableFolderIsLeftOutAndTheRestKept) {
  support::TempDir root;
  put(root.path() / "locked/inner.txt", "x");
  put(root.path() / "open.txt", "y");
  fs::permissions(root.path() / "locked", fs::perms::none);
  std::optional<std::vector<std::string>> keys;
  // Without root the locked folder is already closed to this process, so no child is needed.
  if (::geteuid() != 0) {
    keys = keys_of(capture_baseline(root.text()));
  } else {
    // The other user walks the folder from the root's own, which it may
    // enter when every folder above lets anyone through, as /tmp does.
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    keys = keys_as_nobody(root.path());
  }
  // Rights come back before the skip below can leave the test, so that the folder can be listed
  // and emptied again.
  fs::permissions(root.path() / "locked", fs::perms::owner_all);
  if (!keys) GTEST_SKIP() << "root reads every folder, and no child here could look as another user";
  EXPECT_EQ(*keys, (std::vector<std::string>{"/open.txt"}));
}

// One comparison: the files before the capture, the changes after it and the pulse they must give.
// A file not named in "after" stays as it was. The pulse lists created, edited, deleted, files,
// added lines, removed lines, activity.
struct PulseCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> before;  // path -> text; text "<none>" = absent
  std::vector<std::pair<std::string, std::string>> after;
  DiskPulse expected;
};

const std::string ABSENT = "<none>";

TEST(DiskPulseDiff, CountsFilesAndLines) {
  const std::string at_edge(DISK_PULSE_MAX_FILE_BYTES, 'a');
  const std::string past_edge(DISK_PULSE_MAX_FILE_BYTES + 1, 'a');
  // A final line feed does not open another line, so "hello\n" adds one. Deleting an empty file is
  // activity with no lines removed. In the mixed case 3 new lines and 1 edited give 4 added, and 1
  // edited and 2 deleted give 3 removed. Crossing the size limit, gaining a NUL or losing valid
  // UTF-8 reads as a deletion, because the second capture no longer keeps the file.
  const std::vector<PulseCase> cases = {
      {"no change", {{"a.txt", "x\n"}}, {{"a.txt", "x\n"}}, {}},
      {"line appended", {{"a.txt", "x"}}, {{"a.txt", "x\ny"}}, {0, 1, 0, 1, 1, 0, true}},
      {"new file with a final line feed", {}, {{"n.txt", "hello\n"}}, {1, 0, 0, 1, 1, 0, true}},
      {"deleted empty file", {{"e.txt", ""}}, {{"e.txt", ABSENT}}, {0, 0, 1, 1, 0, 0, true}},
      {"create three lines, edit one, delete two lines",
       {{"edit.txt", "1\n2\n3\n"}, {"gone.txt", "a\nb"}},
       {{"new.txt", "x\ny\nz"}, {"edit.txt", "1\nTWO\n3\n"}, {"gone.txt", ABSENT}},
       {1, 1, 1, 3, 4, 3, true}},
      {"grows past the edge: deleted", {{"big.txt", at_edge}}, {{"big.txt", past_edge}}, {0, 0, 1, 1, 0, 1, true}},
      {"shrinks to the edge: created", {{"big.txt", past_edge}}, {{"big.txt", at_edge}}, {1, 0, 0, 1, 1, 0, true}},
      {"gains a NUL byte: deleted", {{"t.txt", "ok"}}, {{"t.txt", std::string("o\0k", 3)}}, {0, 0, 1, 1, 0, 1, true}},
      {"becomes invalid UTF-8: deleted", {{"t.txt", "ok"}}, {{"t.txt", "o\xffk"}}, {0, 0, 1, 1, 0, 1, true}},
      {"binary file appears: nothing", {}, {{"b.bin", std::string("\0\1\2", 3)}}, {}},
      {"ignored file changes: nothing",
       {{".gitignore", "*.log\n"}, {"x.log", "a"}},
       {{"x.log", "b\nc"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir root;
    for (const auto& [path, text] : c.before) put(root.path() / path, text);
    // Must sit between the two loops: taken later it would already contain the changes.
    const DiskBaseline baseline = capture_baseline(root.text());
    for (const auto& [path, text] : c.after) {
      if (text == ABSENT) {
        fs::remove(root.path() / path);
      } else {
        put(root.path() / path, text);
      }
    }
    EXPECT_EQ(diff_against_baseline(root.text(), baseline), c.expected);
  }
}

// The two lines of a.txt and the one of b.txt make 3 removed lines.
TEST(DiskPulseDiff, MissingFolderCountsEveryBaselineFileDeleted) {
  DiskBaseline baseline{{"/a.txt", "1\n2"}, {"/b.txt", "x"}};
  EXPECT_EQ(diff_against_baseline("/nonexistent/vv-disk-pulse", baseline), (DiskPulse{0, 0, 2, 2, 0, 3, true}));
}

TEST(DiskPulseJson, KeysInOrder) {
  // Neighbouring values differ, so two swapped fields would show.
  EXPECT_EQ(platform::dump_compact(to_json(DiskPulse{1, 2, 3, 6, 7, 8, true})),
            R"({"created":1,"edited":2,"deleted":3,"files":6,"addedLines":7,"removedLines":8,"hasActivity":true})");
  EXPECT_EQ(platform::dump_compact(to_json(DiskPulse{})),
            R"({"created":0,"edited":0,"deleted":0,"files":0,"addedLines":0,"removedLines":0,"hasActivity":false})");
}

TEST(DiskPulseChangeList, GroupsSortsLimitsAndExcludes) {
  support::TempDir root;
  put(root.path() / "b.ts", "1");
  put(root.path() / "c.ts", "1");
  put(root.path() / "gone.ts", "1");
  put(root.path() / "_TavrinHandback/old.md", "1");
  const DiskBaseline baseline = capture_baseline(root.text());
  // Six paths change in all: a.ts and new.md appear, b.ts and c.ts are edited, gone.ts and old.md
  // vanish. Excluding the handback folder leaves four.
  put(root.path() / "a.ts", "new");
  put(root.path() / "c.ts", "2");
  put(root.path() / "b.ts", "2");
  fs::remove(root.path() / "gone.ts");
  fs::remove_all(root.path() / "_TavrinHandback");
  put(root.path() / "_TavrinHandback/new.md", "n");

  struct Case {
    std::string exclude;
    std::size_t limit;
    std::string expected;
  };
  // A heading counts its whole group, not the paths printed: with limit 2 it says "Edited (2)"
  // over one path. A group with no printed path loses its heading, and the tail counts what was
  // cut, 4 - 2 = 2. Limit 0 leaves the tail alone. Underscore sorts before small letters, so
  // new.md precedes a.ts.
  const std::vector<Case> cases = {
      {" _TavrinHandback ", 2, "Created (1)\n- /a.ts\nEdited (2)\n- /b.ts\n(2 more paths not listed)"},
      {"_TavrinHandback", 10, "Created (1)\n- /a.ts\nEdited (2)\n- /b.ts\n- /c.ts\nDeleted (1)\n- /gone.ts"},
      {"", 0, "(6 more paths not listed)"},
      {"", 3, "Created (2)\n- /_TavrinHandback/new.md\n- /a.ts\nEdited (2)\n- /b.ts\n(3 more paths not listed)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exclude + "/" + std::to_string(c.limit));
    EXPECT_EQ(format_changes_against_baseline(root.text(), baseline, c.exclude, c.limit), c.expected);
  }
}

TEST(DiskPulseChangeList, NothingChanged) {
  support::TempDir root;
  put(root.path() / "a.txt", "same");
  const DiskBaseline baseline = capture_baseline(root.text());
  // The list and the pulse must agree that nothing happened.
  EXPECT_EQ(format_changes_against_baseline(root.text(), baseline, "", 10), NOTHING_CHANGED_TEXT);
  EXPECT_FALSE(diff_against_baseline(root.text(), baseline).has_activity);
}

}  // namespace
}  // namespace tavrin_host::disk_pulse
