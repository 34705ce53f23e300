/*
 * Puts a special file of each available kind in a bound folder and sends it through the single
 * read, the batch read, the window's write and the agent's write. Each call runs under a deadline,
 * so one that blocks on the file fails the test instead of hanging it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commands_fixture.hpp"
#include "support/special_files.hpp"
#include "workspace_files/writes/write_path.hpp"

namespace {

using commands_test::CommandsTest;
using platform::Json;
using special_files::DEADLINE;
using special_files::within;
using workspace_files::writes::write_workspace_file_for_thread;

// `lstat` judges the path itself and not a link's target; a path that is gone counts as false.
bool still_special(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// A pipe with no writer held the window's read and every write that first
// reads what is there; a socket or device is no file to show or replace.
// Each is refused at once, and left as it was.
TEST_F(CommandsTest, PipesSocketsAndDevicesAreRefusedWithoutWaiting) {
  lanes->bind("thread-1", root.path());
  const auto handle = app.handle();
  const commands_test::FixedBrain brain(home.root() / "brain");
  const workspace_files::writes::AgentWriteServices agent{*lanes, brain, {index.get(), &handle}};
  for (const auto& kind : special_files::kinds()) {
    SCOPED_TRACE(kind.name);
    const auto file = root.path() / kind.name;
    // A kind that cannot be made is recorded as a failure, and the remaining kinds still run.
    if (!kind.make(file)) {
      ADD_FAILURE() << "cannot make a " << kind.name << " here";
      continue;
    }
    const std::string text = "Not a regular file: " + kind.name + ".";
    // Reads name the file by its full path, writes by the path they were given.
    const std::string full_text = "Not a regular file: " + file.string() + ".";

    auto read = within<app_shell::CommandReply>(DEADLINE, [&] { return call("virelo_read_file", in_root({{"path", kind.name}})); });
    // `within` gives an empty result when the deadline passes; the command's own reply sits inside
    // it.
    ASSERT_TRUE(read) << "the read did not return";
    EXPECT_EQ(read->error(), full_text);

    auto reads = within<app_shell::CommandReply>(DEADLINE, [&] { return call("virelo_read_files", in_root({{"paths", {kind.name}}})); });
    ASSERT_TRUE(reads) << "the reads did not return";
    // The batch as a whole succeeds and carries the refusal in the entry for that path.
    ASSERT_TRUE(*reads) << reads->error();
    EXPECT_EQ((**reads)[0]["error"], full_text);

    auto write = within<app_shell::CommandReply>(
        DEADLINE, [&] { return call("virelo_write_file", in_root({{"path", kind.name}, {"content", "x"}})); });
    ASSERT_TRUE(write) << "the window's write did not return";
    EXPECT_EQ(write->error(), text);

    auto agent_write = within<platform::Result<workspace_files::writes::WriteFileResult>>(
        DEADLINE, [&] { return write_workspace_file_for_thread(agent, "thread-1", kind.name, "x", "bot"); });
    ASSERT_TRUE(agent_write) << "the agent's write did not return";
    EXPECT_EQ(agent_write->error(), text);
    EXPECT_TRUE(still_special(file));
  }
}

}  // namespace
