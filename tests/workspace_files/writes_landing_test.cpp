#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/fs.hpp"
#include "platform/fs/temp_names.hpp"
#include "support/folder_swap.hpp"
#include "support/paths_fixture.hpp"
#include "workspace_files/paths/resolution.hpp"
#include "workspace_files/paths/texts.hpp"
#include "workspace_files/writes/locked_replace.hpp"
#include "workspace_files/writes/read_text.hpp"
#include "workspace_files/writes/write_path.hpp"

namespace {

namespace stdfs = std::filesystem;
using workspace_files::writes::write_workspace_file_for_thread;

// Every entry below `folder` with what it holds ("/" for a folder).
std::map<std::string, std::string> contents_of(const stdfs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : stdfs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    if (entry.is_symlink()) {
      out[name] = "-> " + stdfs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      out[name] = "/";
    } else {
      auto bytes = platform::fs::read_file(entry.path());
      out[name] = bytes ? *bytes : "<unreadable>";
    }
  }
  return out;
}

std::vector<std::string> temp_files_below(const stdfs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : stdfs::recursive_directory_iterator(folder)) {
    if (platform::fs::is_workspace_temp_name(entry.path().filename().native())) out.push_back(entry.path());
  }
  return out;
}

// Points `link` at `target` in one step, as an attacker racing the write would.
void repoint(const stdfs::path& link, const stdfs::path& target) {
  const stdfs::path fresh = link.string() + ".next";
  std::error_code ignored;
  stdfs::remove(fresh, ignored);
  stdfs::create_symlink(target, fresh, ignored);
  ::rename(fresh.c_str(), link.c_str());
}

// A folder link and a file link inside the workspace are flipped between a
// place inside and a place outside while writes through them run. A write
// may land inside or be refused; nothing may reach the outside folder, not a
// byte, not a temporary file, not a folder.
TEST(WritePathRace, ALinkSwappedDuringWritesNeverLeadsAWriteOutside) {
  paths_test::TempDir root;
  support::TempDir outside("vv-swap-outside");
  support::TempDir brain_base("vv-swap-brain");
  root.file("real/same.txt", "inside\n");
  root.file("real-file.txt", "inside\n");
  std::ofstream(outside.path() / "same.txt") << "outside\n";
  const auto outside_before = contents_of(outside.path());
  root.link("sub", root.path() / "real");
  root.link("alias.txt", root.path() / "real-file.txt");

  paths_test::FixedLanes lanes;
  lanes.bindings["thread-1"] = paths_test::binding_of(root.text());
  paths_test::FixedBrainFolders brain(brain_base.path());
  const workspace_files::writes::AgentWriteServices agent{lanes, brain, {}};

  struct Case {
    std::string name;
    std::string path;  // "#" stands for the write's number
  } cases[] = {
      {"a new file in a linked folder", "sub/new-#.txt"},
      {"missing folders below a linked folder", "sub/made-#/deeper/new.txt"},
      {"an existing file in a linked folder", "sub/same.txt"},
      {"a final link to a file", "alias.txt"},
  };
  constexpr int WRITES_PER_CASE = 500;
  constexpr auto TIME_PER_CASE = std::chrono::seconds(4);

  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    for (bool out = false; !stop.load(); out = !out) {
      repoint(root.path() / "sub", out ? outside.path() : root.path() / "real");
      repoint(root.path() / "alias.txt", out ? outside.path() / "same.txt" : root.path() / "real-file.txt");
    }
  });
  int landed = 0;
  std::map<std::string, int> errors;
  for (const auto& c : cases) {
    const auto until = std::chrono::steady_clock::now() + TIME_PER_CASE;
    for (int i = 0; i < WRITES_PER_CASE && std::chrono::steady_clock::now() < until; ++i) {
      std::string path = c.path;
      if (auto hash = path.find('#'); hash != std::string::npos) path.replace(hash, 1, std::to_string(i));
      auto written = write_workspace_file_for_thread(agent, "thread-1", path, "written\n", std::string("bot"));
      if (written) {
        ++landed;
      } else {
        ++errors[c.name + ": " + written.error()];
      }
    }
  }
  stop = true;
  flipper.join();

  EXPECT_EQ(contents_of(outside.path()), outside_before);
  EXPECT_EQ(temp_files_below(root.path()), std::vector<std::string>{});
  EXPECT_GT(landed, 0);
  // A write that meets a swapped link is refused as an escape, never with
  // some half-done file system error.
  for (const auto& [text, count] : errors) {
    EXPECT_TRUE(text.ends_with(": Path cannot escape the workspace.")) << count << " x " << text;
  }
}

// Writes land where the path names once links are followed inside the
// folder, making the folders that are missing on the way; a brain portal
// path lands in the brain's own folder, made on its first file.
TEST(WritePath, AWriteLandsWhereItsPathLeadsAndMakesMissingFolders) {
  paths_test::TempDir root;
  support::TempDir brain_base("vv-landing-brain");
  root.file("real/kept.txt", "old\n");
  root.link("sub", "real");
  root.link("alias.txt", "real/kept.txt");
  paths_test::FixedLanes lanes;
  lanes.bindings["thread-1"] = paths_test::binding_of(root.text());
  paths_test::FixedBrainFolders brain(brain_base.path());
  const workspace_files::writes::AgentWriteServices agent{lanes, brain, {}};
  const stdfs::path brain_dir = brain_base.path() / ("key-" + root.path().filename().string());

  struct Case {
    std::string path;
    stdfs::path lands;
    bool existed;
  } cases[] = {
      {"a/b/c.txt", root.path() / "a/b/c.txt", false},
      {"sub/made/new.txt", root.path() / "real/made/new.txt", false},
      {"alias.txt", root.path() / "real/kept.txt", true},
      {"/.WorkspaceBrain/skills/deploy/SKILL.md", brain_dir / "skills/deploy/SKILL.md", false},
  };
  for (const auto& c : cases) {
    auto written = write_workspace_file_for_thread(agent, "thread-1", c.path, "new\n", std::string("bot"));
    ASSERT_TRUE(written) << c.path << ": " << written.error();
    EXPECT_EQ(written->existed, c.existed) << c.path;
    EXPECT_EQ(platform::fs::read_file(c.lands).value_or("<missing>"), "new\n") << c.path;
  }
  EXPECT_TRUE(stdfs::is_symlink(root.path() / "alias.txt"));
  EXPECT_TRUE(stdfs::is_symlink(root.path() / "sub"));
  EXPECT_EQ(temp_files_below(root.path()), std::vector<std::string>{});
}

// A path deeper than any listing shows is refused before a folder is made;
// one at the limit lands. The deepest is the 20 KB path that once buried a
// file ten thousand folders down, where every later walk of the workspace
// went after it.
TEST(WritePath, AWriteDeeperThanThePathDepthLimitIsRefusedAndMakesNothing) {
  paths_test::TempDir root;
  support::TempDir brain_base("vv-landing-brain");
  paths_test::FixedLanes lanes;
  lanes.bindings["thread-1"] = paths_test::binding_of(root.text());
  paths_test::FixedBrainFolders brain(brain_base.path());
  const workspace_files::writes::AgentWriteServices agent{lanes, brain, {}};
  const auto chain = [](std::size_t folders) {
    std::string path;
    for (std::size_t i = 0; i < folders; ++i) path += "d/";
    return path + "deep.txt";
  };
  const std::size_t limit = workspace_files::paths::MAX_FOLDER_DEPTH;
  const std::string refusal = "Path is too deep: a path in the workspace may go at most " +
                              std::to_string(limit) + " folders deep.";

  for (std::size_t folders : {limit + 1, std::size_t{10'000}}) {
    auto written = write_workspace_file_for_thread(agent, "thread-1", chain(folders), "x\n", std::string("bot"));
    ASSERT_FALSE(written) << folders << " folders deep was written";
    EXPECT_EQ(written.error(), refusal);
    EXPECT_FALSE(stdfs::exists(root.path() / "d")) << folders;
  }
  auto at_limit = write_workspace_file_for_thread(agent, "thread-1", chain(limit), "x\n", std::string("bot"));
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_EQ(platform::fs::read_file(root.path() / chain(limit)).value_or("<missing>"), "x\n");
}

// Another program holding the folder locked (as a second instance of this
// one does while it writes there) makes a write wait, but only so long: a
// lock that is never let go must not hang the turn.
TEST(WritePath, AWriteWaitsForAnotherProgramsLockButNotForEver) {
  paths_test::TempDir root;
  const stdfs::path jail = stdfs::canonical(root.path());
  struct Case {
    std::string name;
    std::chrono::milliseconds held;
    std::chrono::milliseconds wait;
    bool written;
  } cases[] = {
      {"let go within the wait", std::chrono::milliseconds(100), std::chrono::milliseconds(5'000), true},
      {"held past the wait", std::chrono::milliseconds(1'000), std::chrono::milliseconds(100), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "file-" + std::to_string(c.held.count()) + ".txt";
    const int other = ::open(jail.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    std::thread letting_go([&] {
      std::this_thread::sleep_for(c.held);
      ::close(other);
    });
    auto written = workspace_files::writes::replace_locked(jail, jail / name, name, "x", std::nullopt, c.wait);
    letting_go.join();
    if (c.written) {
      EXPECT_TRUE(written) << written.error();
    } else {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), name + " is being written by another program; try again in a moment.");
    }
    EXPECT_EQ(stdfs::exists(jail / name), c.written);
    EXPECT_EQ(temp_files_below(jail), std::vector<std::string>{});
  }
}

}  // namespace

namespace {

// The read a remote file command makes: the path is resolved (looked at by
// name), then read. A folder on the way is swapped for a link to an outside
// folder holding a file of the same name over and over: a read gives the
// inside file or a refusal, never the outside one.
TEST(ReadPathRace, AFolderSwappedForALinkNeverLeadsAReadOutside) {
  paths_test::TempDir root;
  support::TempDir outside("vv-read-swap-outside");
  support::TempDir brain_base("vv-read-swap-brain");
  root.file("swapped/secret.txt", "inside\n");
  std::ofstream(outside.path() / "secret.txt") << "OUTSIDE\n";
  paths_test::FixedBrainFolders brain(brain_base.path());
  constexpr int READS = 4000;
  constexpr auto TIME_LIMIT = std::chrono::seconds(4);
  std::map<std::string, int> outcomes;
  {
    support::FolderSwapper swapper(root.path() / "swapped", outside.path());
    const auto until = std::chrono::steady_clock::now() + TIME_LIMIT;
    for (int i = 0; i < READS && std::chrono::steady_clock::now() < until; ++i) {
      auto resolved = workspace_files::paths::resolve_under_root(brain, root.path(), "swapped/secret.txt");
      if (!resolved) {
        ++outcomes[resolved.error()];
        continue;
      }
      auto text = workspace_files::writes::read_workspace_text(resolved->jail, resolved->resolved);
      ++outcomes[text ? *text : text.error()];
    }
  }
  EXPECT_EQ(outcomes.count("OUTSIDE\n"), 0u) << outcomes["OUTSIDE\n"] << " reads returned the outside file";
  EXPECT_GT(outcomes["inside\n"], 0);
}

// Links that stay inside the folder are read through as before; one that
// leads out is refused in the workspace's own words.
TEST(ReadPath, ReadsThroughLinksInsideAndRefusesOnesThatLeadOut) {
  paths_test::TempDir root;
  support::TempDir outside("vv-read-outside");
  root.file("real/kept.txt", "kept\n");
  root.link("sub", root.path() / "real");
  root.link("alias.txt", root.path() / "real/kept.txt");
  std::ofstream(outside.path() / "secret.txt") << "OUTSIDE\n";
  root.link("out.txt", outside.path() / "secret.txt");
  const std::string escape(workspace_files::paths::PATH_ESCAPES_TEXT);
  struct Case {
    stdfs::path file;
    std::string text_or_error;
  } cases[] = {
      {root.path() / "sub/kept.txt", "kept\n"},
      {root.path() / "alias.txt", "kept\n"},
      {root.path() / "out.txt", escape},
      {outside.path() / "secret.txt", escape},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    auto text = workspace_files::writes::read_workspace_text(root.path(), c.file);
    EXPECT_EQ(text ? *text : text.error(), c.text_or_error);
  }
}

}  // namespace
