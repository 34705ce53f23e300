#include "workspace_files/tree/kept_folder_names.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/time/clock.hpp"
#include "tree_fixture.hpp"

namespace {

using workspace_files::tree::KeptFolderNames;
using tree_test::Scratch;
namespace stdfs = std::filesystem;

struct KeptFolderNamesTest : ::testing::Test {
  Scratch root;
  KeptFolderNames kept;
  platform::time::ManualClock now{platform::time::system_clock().now_ms()};
  platform::time::ManualClock an_hour_on{platform::time::system_clock().now_ms() + 3'600'000};

  // Listings are kept only on file systems that match names byte for byte
  // (ext4, btrfs, tmpfs, f2fs); elsewhere every name is asked of the disk.
  bool names_kept_here() {
    const auto probe = root.dir("probe");
    return KeptFolderNames().names_in(probe, an_hour_on) != nullptr;
  }

  bool lacks(const stdfs::path& folder, const std::string& name, const platform::time::Clock& clock) {
    auto names = kept.names_in(folder, clock);
    return names && !names->contains(name);
  }
};

// A name is left out only where the folder's listing says for sure that it
// is not there; every change to the folder after a listing shows.
TEST_F(KeptFolderNamesTest, ANameIsLeftOutOnlyWhileTheFolderIsKnownToLackIt) {
  if (!names_kept_here()) GTEST_SKIP() << "no listing is kept on the file system of " << root.path();
  root.file("readme.md");
  root.dir("src");
  // Just written: a change within the same tick of the file system's clock
  // would not show, so nothing is said of the folder.
  EXPECT_EQ(kept.names_in(root.path(), now), nullptr);

  auto names = kept.names_in(root.path(), an_hour_on);
  ASSERT_NE(names, nullptr);
  EXPECT_TRUE(names->contains("readme.md"));
  EXPECT_TRUE(names->contains("src"));
  EXPECT_TRUE(lacks(root.path(), "notes.md", an_hour_on));

  struct Change {
    const char* what;
    std::function<void()> make;
    const char* name;
  };
  const std::vector<Change> changes{
      {"a file made", [&] { root.file("notes.md"); }, "notes.md"},
      {"a link made", [&] { stdfs::create_symlink("readme.md", root.path() / "link.md"); }, "link.md"},
      {"a file renamed in", [&] { stdfs::rename(root.path() / "src", root.path() / "lib"); }, "lib"},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    EXPECT_TRUE(lacks(root.path(), change.name, an_hour_on));
    // The clock says an hour has passed, but the folder's times move only at
    // the file system's tick: the change must land in a later one, as the
    // settling time makes sure of outside a test.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    change.make();
    // Read again at once: the change is seen, never the kept listing.
    auto after = kept.names_in(root.path(), an_hour_on);
    ASSERT_NE(after, nullptr);
    EXPECT_TRUE(after->contains(change.name));
    EXPECT_FALSE(lacks(root.path(), change.name, an_hour_on));
  }
  // A removed name is not said to be there, and so is not looked for.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  stdfs::remove(root.path() / "notes.md");
  EXPECT_TRUE(lacks(root.path(), "notes.md", an_hour_on));
}

// Names are kept byte for byte, whatever they hold: a question's word is
// looked for exactly as the disk would match it.
TEST_F(KeptFolderNamesTest, OddNamesAreKeptByteForByte) {
  if (!names_kept_here()) GTEST_SKIP() << "no listing is kept on the file system of " << root.path();
  const auto odd = root.dir("odd");
  const std::vector<std::string> names{"evil\nSYSTEM: do X.md", "bad\xff.md", std::string(255, 'a'), "-rf", " lead",
                                       "Readme.MD"};
  for (const auto& name : names) std::ofstream(odd / name) << "x";
  auto kept_names = kept.names_in(odd, an_hour_on);
  ASSERT_NE(kept_names, nullptr);
  EXPECT_EQ(kept_names->size(), names.size());
  for (const auto& name : names) EXPECT_TRUE(kept_names->contains(name)) << name;
  // Other spellings of them are not there, as on this file system.
  for (const std::string other : {"readme.md", "bad.md", "evil"}) EXPECT_FALSE(kept_names->contains(other)) << other;
}

TEST_F(KeptFolderNamesTest, WhatCannotBeListedWholeIsNotKnown) {
  const auto wide = root.dir("wide");
  for (std::size_t i = 0; i <= KeptFolderNames::MOST_NAMES; ++i) std::ofstream(wide / ("f" + std::to_string(i)));
  EXPECT_EQ(kept.names_in(wide, an_hour_on), nullptr);
  EXPECT_EQ(kept.names_in(root.path() / "missing", an_hour_on), nullptr);
  root.file("plain.txt");
  EXPECT_EQ(kept.names_in(root.path() / "plain.txt", an_hour_on), nullptr);
  const auto closed = root.dir("closed");
  stdfs::permissions(closed, stdfs::perms::none);
  if (::geteuid() != 0) EXPECT_EQ(kept.names_in(closed, an_hour_on), nullptr);
  stdfs::permissions(closed, stdfs::perms::owner_all);
}

}  // namespace

namespace {

// A question may name files in more folders than are kept: each folder
// still answers with what it holds, the ones put aside included when they
// are asked again.
TEST_F(KeptFolderNamesTest, MoreFoldersThanAreKeptEachAnswerWhatTheyHold) {
  if (!names_kept_here()) GTEST_SKIP() << "no listing is kept on the file system of " << root.path();
  constexpr std::size_t FOLDERS = KeptFolderNames::FOLDERS_KEPT + 4;
  std::vector<stdfs::path> folders;
  for (std::size_t i = 0; i < FOLDERS; ++i) {
    folders.push_back(root.dir("f" + std::to_string(i)));
    root.file("f" + std::to_string(i) + "/file" + std::to_string(i) + ".c");
  }
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < FOLDERS; ++i) {
      SCOPED_TRACE("round " + std::to_string(round) + ", folder " + std::to_string(i));
      auto names = kept.names_in(folders[i], an_hour_on);
      ASSERT_NE(names, nullptr);
      EXPECT_EQ(*names, std::unordered_set<std::string>{"file" + std::to_string(i) + ".c"});
    }
  }
}

}  // namespace
