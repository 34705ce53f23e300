// A file that holds no text, replaced by the agent and brought back by Undo:
// its bytes are kept on disk beside the workspace's cache, the review tells
// it by its sizes, and Undo writes those very bytes back. A file that cannot
// be read is never replaced.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "commands_fixture.hpp"
#include "support/peak_memory.hpp"
#include "support/unprivileged_rerun.hpp"
#include "workspace_files/writes/write_path.hpp"

namespace {

using commands_test::CommandsTest;
using workspace_files::writes::write_workspace_file_for_thread;
namespace stdfs = std::filesystem;

// The file's SHA-256 as sha256sum prints it, read in pieces (a 512 MiB
// image is never held whole).
std::string sha_of(const stdfs::path& file) {
  const std::string command = "sha256sum '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "<no sha256sum>";
  char digest[65] = {};
  const std::size_t got = std::fread(digest, 1, 64, pipe);
  ::pclose(pipe);
  return std::string(digest, got);
}

std::string random_bytes(std::size_t size) {
  std::mt19937_64 random(7);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// The process's peak resident memory in KiB since it was last reset.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

bool reset_peak() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

struct KeptOriginalTest : CommandsTest {
  void SetUp() override {
    services = std::make_shared<workspace_commands::WorkspaceCommandServices>();
    services->lanes = lanes;
    services->bound_folders = lanes;
    services->brain = std::make_shared<commands_test::FixedBrain>(home.root() / "brain");
    services->code_index = index;
    lanes->bind("thread-1", root.path());
  }

  platform::Result<workspace_files::writes::WriteFileResult> agent_writes(const std::string& path,
                                                                          const std::string& content) {
    const auto handle = app.handle();
    const workspace_files::writes::AgentWriteServices agent{*services->lanes, *services->brain,
                                                            {services->code_index.get(), &handle}};
    return write_workspace_file_for_thread(agent, "thread-1", path, content, "bot");
  }

  // Undo as the Review panel asks for it: the kept copy written back while
  // the file still holds what the agent left.
  app_shell::CommandReply undo(const std::string& path, const std::string& kept, const std::string& left) {
    return call("virelo_write_file", in_root({{"path", path},
                                              {"content", ""},
                                              {"keptOriginal", kept},
                                              {"source", "human"},
                                              {"expectedContent", left}}));
  }

  std::shared_ptr<workspace_commands::WorkspaceCommandServices> services;
};

TEST_F(KeptOriginalTest, UndoWritesBackTheBytesOfAFileThatHeldNoText) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"logo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", 20) + random_bytes(4000)},
      {"latin1.c", "/* caf\xe9 cr\xe8me */\nint na\xefve = 1;\n"},
      {"noise.bin", random_bytes(40u << 20)},
  };
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    root.file(c.name, c.bytes);
    const std::string before = sha_of(root.path() / c.name);

    auto written = agent_writes(c.name, "replaced\n");
    ASSERT_TRUE(written) << written.error();
    EXPECT_TRUE(written->existed);
    EXPECT_EQ(written->before_content, "");
    ASSERT_TRUE(written->kept_before);
    EXPECT_EQ(written->kept_before->size, c.bytes.size());
    EXPECT_EQ(root.read(c.name), "replaced\n");
    // The change event tells the window which copy was kept.
    auto events = app.shell->wait_for_events("main", ++seen);
    ASSERT_EQ(events.size(), seen);
    EXPECT_EQ(events.back().payload["beforeKept"], written->kept_before->id);
    // The copy is the user's alone.
    struct stat kept {};
    const stdfs::path copy = root.path() / "kept-originals" / written->kept_before->id;
    ASSERT_EQ(::stat(copy.c_str(), &kept), 0);
    EXPECT_EQ(kept.st_mode & 0777, 0600u);
    EXPECT_EQ(sha_of(copy), before);

    const std::string line = "- /" + std::string(c.name) + " binary " + std::to_string(c.bytes.size()) + " -> 9 bytes";
    auto review = call("virelo_review_workspace_diffs", platform::Json::object());
    ASSERT_TRUE(review) << review.error();
    EXPECT_EQ(review->get<std::string>(), "Workspace Diffs\n" + line);

    // A file changed since is left as it is.
    auto refused = undo(c.name, written->kept_before->id, "something else\n");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "/" + std::string(c.name) + " has changed since that change was made, so Undo left it as it is.");

    auto undone = undo(c.name, written->kept_before->id, "replaced\n");
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_EQ((*undone)["bytesWritten"], c.bytes.size());
    EXPECT_EQ(sha_of(root.path() / c.name), before);
    review = call("virelo_review_workspace_diffs", platform::Json::object());
    ASSERT_TRUE(review) << review.error();
    EXPECT_EQ(review->get<std::string>(), "Workspace Diffs\nNo current workspace changes.");
  }
  // A copy that is not there, or a name of another form, writes nothing.
  root.file("again.bin", "x");
  EXPECT_EQ(undo("again.bin", "kept-00000000-0000-4000-8000-000000000000", "x").error(),
            "The copy of this file kept for Undo is no longer there.");
  EXPECT_EQ(undo("again.bin", "../again.bin", "x").error(), "The copy of this file kept for Undo is no longer there.");
  EXPECT_EQ(root.read("again.bin"), "x");
}

TEST_F(KeptOriginalTest, ALargeSparseImageIsKeptOnDiskWithItsHolesAndBroughtBack) {
  const stdfs::path image = root.path() / "disk.img";
  {
    const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 512ll << 20), 0);
    ASSERT_EQ(::pwrite(fd, "\xeb\x3c\x90MSDOS", 8, 0), 8);
    ASSERT_EQ(::pwrite(fd, "\x55\xaa", 2, (300ll << 20) + 510), 2);
    ::close(fd);
  }
  const std::string before = sha_of(image);
  ASSERT_TRUE(reset_peak()) << "the peak of resident memory cannot be reset here";
  const long start = peak_kib();

  auto written = agent_writes("disk.img", "gone\n");
  ASSERT_TRUE(written) << written.error();
  ASSERT_TRUE(written->kept_before);
  EXPECT_EQ(written->kept_before->size, 512u << 20);
  auto undone = undo("disk.img", written->kept_before->id, "gone\n");
  ASSERT_TRUE(undone) << undone.error();
  // Neither the keep nor the undo held the image in memory.
  std::printf("[ figures ] keep and undo of a 512 MiB sparse image: peak +%ld KiB\n", peak_kib() - start);
  if (support::MEMORY_FIGURES_HOLD) EXPECT_LT(peak_kib() - start, 8 * 1024);

  struct stat kept {};
  ASSERT_EQ(::stat((root.path() / "kept-originals" / written->kept_before->id).c_str(), &kept), 0);
  EXPECT_LT(kept.st_blocks * 512, 16ll << 20) << "the copy filled the image's holes";
  struct stat back {};
  ASSERT_EQ(::stat(image.c_str(), &back), 0);
  EXPECT_EQ(back.st_size, 512ll << 20);
  EXPECT_LT(back.st_blocks * 512, 16ll << 20);
  EXPECT_EQ(sha_of(image), before);
}

TEST_F(KeptOriginalTest, AWriteWhoseCopyCannotBeKeptIsRefusedAndChangesNothing) {
  // The cache has no room for the folder of copies: a file stands there.
  root.file("kept-originals", "not a folder");
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0", 10);
  root.file("logo.png", png);
  auto written = agent_writes("logo.png", "replaced\n");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("logo.png was left as it is: a copy of what it holds could not be kept for Undo ("))
      << written.error();
  EXPECT_EQ(root.read("logo.png"), png);
  auto review = call("virelo_review_workspace_diffs", platform::Json::object());
  ASSERT_TRUE(review) << review.error();
  EXPECT_EQ(review->get<std::string>(), "Workspace Diffs\nNo current workspace changes.");
  // Text needs no copy, and a new file has nothing to keep.
  root.file("notes.txt", "plain\n");
  EXPECT_TRUE(agent_writes("notes.txt", "changed\n"));
  EXPECT_TRUE(agent_writes("new.bin", "fresh\n"));
}

// Run as a user who cannot read the file (root reads every file).
TEST_F(KeptOriginalTest, AFileThatCannotBeReadIsLeftAsItIs) {
  if (support::needs_unprivileged_rerun()) {
    const auto status = support::rerun_unprivileged("KeptOriginalTest.AFileThatCannotBeReadIsLeftAsItIs");
    if (!status) GTEST_SKIP() << "root reads every file, and no child here could give that up";
    EXPECT_EQ(*status, 0) << "the unprivileged run failed; its output is above";
    return;
  }
  const stdfs::path dump = root.file("dump.sql", "INSERT INTO t VALUES (1);\n");
  ASSERT_EQ(::chmod(dump.c_str(), 0), 0);
  struct stat was {};
  ASSERT_EQ(::stat(dump.c_str(), &was), 0);

  const std::string refusal =
      "dump.sql cannot be read (Permission denied), so it was left as it is: what it holds could not be kept for Undo.";
  auto written = agent_writes("dump.sql", "fresh\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), refusal);
  auto saved = call("virelo_write_file", in_root({{"path", "dump.sql"}, {"content", "fresh\n"}}));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), refusal);

  struct stat now {};
  ASSERT_EQ(::stat(dump.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, was.st_ino);
  EXPECT_EQ(now.st_size, was.st_size);
  EXPECT_EQ(now.st_mode & 0777, 0u);
  // Nothing to review: the file never changed.
  auto review = call("virelo_review_workspace_diffs", platform::Json::object());
  ASSERT_TRUE(review) << review.error();
  EXPECT_EQ(review->get<std::string>(), "Workspace Diffs\nNo current workspace changes.");
  ::chmod(dump.c_str(), 0600);
}

}  // namespace
