/*
 * Runs this same test binary a second time under strace, filtered to one test that writes seals,
 * and reads the recorded system calls to prove their order: temporary file opened, flushed,
 * renamed, then the folder opened and flushed. Later searches start at a line an earlier one
 * found, so position in the trace stands for order in time. Without strace on PATH the test is
 * skipped.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>
#include <sstream>

#include "support/temp_home.hpp"

namespace {

namespace stdfs = std::filesystem;

std::optional<stdfs::path> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && ::access((stdfs::path(dir) / name).c_str(), X_OK) == 0) return stdfs::path(dir) / name;
  }
  return std::nullopt;
}

// The first line at or after `from` that contains every needle.
std::size_t find_line(const std::vector<std::string>& lines, std::size_t from,
                      std::initializer_list<std::string> needles) {
  for (std::size_t i = from; i < lines.size(); ++i) {
    bool all = true;
    for (const auto& needle : needles) all = all && lines[i].find(needle) != std::string::npos;
    if (all) return i;
  }
  // No match yields the line count, so a missing call fails the callers' less-than checks before
  // the result is used as an index.
  return lines.size();
}

// Takes the descriptor from the end of a trace line: one ending in "= 7" gives "7". The caller
// then searches for "fsync(7)", where the closing bracket keeps 7 from matching 71.
std::string result_fd(const std::string& line) { return line.substr(line.rfind("= ") + 2); }

// A pause must survive a crash right after it: the seal's bytes reach the
// disk before the rename, and the folder's new entry after it. Watched from
// outside with strace while the round-trip test writes its seals.
TEST(TavrinSealDurabilityIntegration, SealIsFlushedBeforeAndItsFolderAfterTheRename) {
  const auto strace = find_on_path("strace");
  if (!strace) GTEST_SKIP() << "strace is not installed";
  support::TempDir dir("vv-seal-trace");
  const stdfs::path trace = dir.path() / "trace.txt";
  // Resolved before the command is built, because /proc/self inside the command would name
  // whichever process reads it.
  const std::string self = stdfs::read_symlink("/proc/self/exe").string();
  const std::string command = strace->string() + " -f -qq -e trace=openat,fsync,rename -o '" + trace.string() +
                              "' '" + self + "' --gtest_filter=TavrinSealFile.WriteReadDeleteRoundTrip >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  std::ifstream in(trace);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::size_t open_temp = find_line(lines, 0, {"openat(", "tavrin-seals/job-1.json.tmp\"", "O_CREAT"});
  ASSERT_LT(open_temp, lines.size()) << "no temporary file was opened";
  const std::size_t sync_temp = find_line(lines, open_temp, {"fsync(" + result_fd(lines[open_temp]) + ")", "= 0"});
  const std::size_t rename = find_line(lines, open_temp, {"rename(", "job-1.json.tmp\"", "job-1.json\")", "= 0"});
  ASSERT_LT(rename, lines.size()) << "the seal was not renamed into place";
  EXPECT_LT(sync_temp, rename) << "the temporary file was not flushed before the rename";
  // Starting at the rename leaves out an earlier opening of the folder.
  const std::size_t open_folder = find_line(lines, rename, {"openat(", "/tavrin-seals\"", "O_DIRECTORY"});
  ASSERT_LT(open_folder, lines.size()) << "the seal folder was not opened after the rename";
  EXPECT_LT(find_line(lines, open_folder, {"fsync(" + result_fd(lines[open_folder]) + ")", "= 0"}), lines.size())
      << "the seal folder was not flushed after the rename";
}

}  // namespace
