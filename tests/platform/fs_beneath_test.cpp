#include "platform/fs/beneath.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <map>
#include <string>

#include "platform/fs/fs.hpp"
#include "support/folder_swap.hpp"
#include "support/special_files.hpp"
#include "support/temp_home.hpp"

namespace beneath_test {

namespace stdfs = std::filesystem;
using namespace platform::fs;

void write_plain(const stdfs::path& path, const std::string& bytes) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

const char* name_of(BeneathResolver resolver) {
  return resolver == BeneathResolver::best ? "kernel resolver" : "descriptor walk";
}

constexpr BeneathResolver RESOLVERS[] = {BeneathResolver::best, BeneathResolver::descriptor_walk};

// A workspace with links that stay inside it and links that lead out.
struct Workspace {
  support::TempDir dir;
  stdfs::path root = dir.path() / "root";
  stdfs::path outside = dir.path() / "outside";

  Workspace() {
    write_plain(root / "top.txt", "top");
    write_plain(root / "real/file.txt", "real");
    write_plain(outside / "secret.txt", "SECRET");
    stdfs::create_directory_symlink("real", root / "sub");
    stdfs::create_symlink("real/file.txt", root / "alias.txt");
    stdfs::create_directory_symlink("../outside", root / "out");
    stdfs::create_symlink("../outside/secret.txt", root / "out.txt");
    special_files::make_fifo(root / "pipe");
    stdfs::create_symlink(root / "real/file.txt", root / "absolute.txt");
    stdfs::create_symlink("../root/top.txt", root / "round.txt");
    stdfs::create_symlink("/proc/self/root" + (outside / "secret.txt").string(), root / "proc.txt");
    stdfs::create_directory_symlink("/proc/self/cwd", root / "cwd");
    write_plain(root / "odd\n\xff name.txt", "odd");
  }
};

platform::Result<std::string> read_inside(const stdfs::path& root, const stdfs::path& file, BeneathResolver resolver) {
  auto opened = open_file_inside(root, file, resolver);
  if (!opened) return platform::fail(opened.error());
  return read_to_end(opened->fd.get(), opened->size);
}

// The size a file was opened at is only a hint: a file that grew or shrank
// since, or one read without a size, is still read whole, whatever side of
// a buffer's length its size lies.
TEST(ReadToEnd, ReadsTheWholeFileWhateverSizeItWasExpectedAt) {
  support::TempDir dir;
  std::string large(200 * 1024 + 7, 'x');
  for (std::size_t i = 0; i < large.size(); i += 997) large[i] = static_cast<char>('a' + i % 26);
  struct Case {
    std::string bytes;
    std::uint64_t hint;
  };
  const Case cases[] = {
      {large, large.size()},     {large, 0},  {large, 100},         {large, large.size() - 1},
      {large, large.size() * 2}, {"", 0},     {"", 16},             {"short", 5},
      {"short", 64 * 1024},      {"short", 2}, {std::string(64 * 1024, 'q'), 64 * 1024},
  };
  for (const Case& c : cases) {
    const stdfs::path file = dir.path() / "read.txt";
    write_plain(file, c.bytes);
    platform::process::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0) << file;
    auto read = read_to_end(fd.get(), c.hint);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->size(), c.bytes.size()) << "hint " << c.hint;
    EXPECT_TRUE(*read == c.bytes) << "hint " << c.hint;
  }
}

// Links inside the folder are followed to where they lead, as a read through
// them always was; every way out is refused, and a pipe neither opens nor
// waits.
TEST(ReadInside, ReadsWhatLiesInsideAndRefusesEveryWayOut) {
  Workspace ws;
  struct Case {
    std::string name;
    stdfs::path file;
    std::string bytes_or_error;
  } cases[] = {
      {"a plain file", ws.root / "top.txt", "top"},
      {"a folder link that stays inside", ws.root / "sub/file.txt", "real"},
      {"a file link that stays inside", ws.root / "alias.txt", "real"},
      {"a relative path with a '..' that stays inside", "real/../top.txt", "top"},
      {"a folder link that leads out", ws.root / "out/secret.txt", std::string(OUTSIDE_ROOT_TEXT)},
      {"a file link that leads out", ws.root / "out.txt", std::string(OUTSIDE_ROOT_TEXT)},
      {"an absolute link to a file inside", ws.root / "absolute.txt", "real"},
      {"a link that leaves and comes back in", ws.root / "round.txt", "top"},
      {"a link out through /proc", ws.root / "proc.txt", std::string(OUTSIDE_ROOT_TEXT)},
      {"a /proc link to the working folder", ws.root / "cwd/secret.txt", std::string(OUTSIDE_ROOT_TEXT)},
      {"a '..' that climbs out", ws.root / "../outside/secret.txt", std::string(OUTSIDE_ROOT_TEXT)},
      {"an absolute path outside", ws.outside / "secret.txt", std::string(OUTSIDE_ROOT_TEXT)},
      {"a name of odd bytes", ws.root / "odd\n\xff name.txt", "odd"},
      {"a path longer than the system takes", ws.root / std::string(5000, 'a'), "File name too long"},
      {"a fifo", ws.root / "pipe", "Not a regular file: " + (ws.root / "pipe").string() + "."},
      {"a folder", ws.root / "real", "Is a directory"},
      {"the folder itself", ws.root, "Is a directory"},
      {"a missing file", ws.root / "missing.txt", "No such file or directory"},
  };
  for (const auto resolver : RESOLVERS) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name_of(resolver)) + ": " + c.name);
      auto read = special_files::within<platform::Result<std::string>>(
          special_files::DEADLINE, [&] { return read_inside(ws.root, c.file, resolver); });
      ASSERT_TRUE(read) << "the read did not return";
      EXPECT_EQ(read->has_value() ? **read : read->error(), c.bytes_or_error);
    }
  }
}

// The open itself follows no link, wherever it sits, and never steps out.
TEST(OpenBeneath, FollowsNoLinkAndNeverStepsOut) {
  Workspace ws;
  const int root = ::open(ws.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root, 0);
  const platform::process::UniqueFd held(root);
  const std::string link = std::string(LINK_ON_THE_WAY_TEXT);
  const std::string outside = std::string(OUTSIDE_ROOT_TEXT);
  struct Case {
    std::string name;
    stdfs::path relative;
    std::string error;  // empty: opened
  } cases[] = {
      {"plain names", "real/file.txt", ""},
      {"a link in the middle", "sub/file.txt", link},
      {"a link at the end", "alias.txt", link},
      {"a link to a folder outside", "out/secret.txt", link},
      {"a file where a folder should be", "top.txt/more", link},
      {"a '..'", "real/../top.txt", outside},
      {"an absolute path", ws.outside / "secret.txt", outside},
  };
  for (const auto resolver : RESOLVERS) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name_of(resolver)) + ": " + c.name);
      auto opened = open_beneath(root, c.relative, O_RDONLY, resolver);
      EXPECT_EQ(opened ? std::string() : opened.error(), c.error);
    }
  }
}

// A folder on the way is swapped for a link to an outside folder holding a
// file of the same name, over and over, while the file is read thousands of
// times: a read gives the inside file or a refusal (which one depends on the
// moment the swap lands), never the outside one.
TEST(ReadInsideRace, AFolderSwappedForALinkNeverLeadsAReadOutside) {
  Workspace ws;
  write_plain(ws.root / "swapped/secret.txt", "inside");
  constexpr int READS = 4000;
  constexpr auto TIME_LIMIT = std::chrono::seconds(4);
  for (const auto resolver : RESOLVERS) {
    SCOPED_TRACE(name_of(resolver));
    std::map<std::string, int> outcomes;
    {
      support::FolderSwapper swapper(ws.root / "swapped", ws.outside);
      const auto until = std::chrono::steady_clock::now() + TIME_LIMIT;
      for (int i = 0; i < READS && std::chrono::steady_clock::now() < until; ++i) {
        auto read = read_inside(ws.root, ws.root / "swapped/secret.txt", resolver);
        ++outcomes[read ? *read : read.error()];
      }
      swapper.stop();
      EXPECT_GT(swapper.swaps(), 0);
    }
    EXPECT_EQ(outcomes.count("SECRET"), 0u) << outcomes["SECRET"] << " reads returned the outside file";
    EXPECT_GT(outcomes["inside"], 0);
    // A refusal says what was refused, whichever moment the swap hit.
    for (const auto& [outcome, count] : outcomes) {
      EXPECT_TRUE(outcome == "inside" || is_escape_refusal(outcome)) << count << " reads gave \"" << outcome << "\"";
    }
  }
}

}  // namespace beneath_test
