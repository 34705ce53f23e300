#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "code_index/store/build.hpp"
#include "index_fixture.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace code_index::store;
using code_index_test::Workspace;

constexpr int CANNOT_MOUNT = 77;

// Runs `body` in a child process that sees a fresh tmpfs of `mebibytes` at
// `folder` (a mount of its own, gone with it); what it returns is the
// child's report, "" when all held. Skips where no tmpfs can be mounted
// (mounting needs root, as in CI).
std::string on_small_disk(const stdfs::path& folder, int mebibytes, const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    ::close(fds[0]);
    const std::string size = "size=" + std::to_string(mebibytes) + "m";
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()) != 0) {
      ::_exit(CANNOT_MOUNT);
    }
    const std::string report = body();
    if (::write(fds[1], report.data(), report.size()) != static_cast<ssize_t>(report.size())) ::_exit(2);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    report.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == CANNOT_MOUNT) return "skip";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child ended with status " + std::to_string(status);
  return report;
}

std::uintmax_t free_bytes(const stdfs::path& folder) {
  struct statvfs disk {};
  if (::statvfs(folder.c_str(), &disk) != 0) return 0;
  return static_cast<std::uintmax_t>(disk.f_bavail) * disk.f_frsize;
}

// Files whose words are all different, so that their index is many times
// larger than their text.
void write_wordy_files(const Workspace& ws, const std::string& prefix, int files) {
  for (int f = 0; f < files; ++f) {
    std::string text;
    for (int w = 0; w < 1500; ++w) text += prefix + "w" + std::to_string(f) + "x" + std::to_string(w) + "\n";
    ws.write(prefix + std::to_string(f) + ".txt", text);
  }
}

// A build that runs out of room on a disk with too little of it stops with
// an error that says so, and gives the space back: no half-built file is
// left, the disk is as free as before, a first index left nothing at all and
// an earlier index is still there as it was. What the chats store next (a
// file of a few hundred kilobytes here) still fits.
TEST(CodeIndexFullDiskIntegration, ABuildThatRunsOutOfRoomStopsAndGivesTheSpaceBack) {
  struct Case {
    const char* name;
    int disk_mebibytes;  // the reserve is 64 MiB: below it, nothing fits
    bool built_before;   // a small index is there from an earlier build
  };
  const Case cases[] = {
      {"a first build on a nearly full disk", 3, false},
      {"a first build that outgrows the room left", 72, false},
      {"a rebuild that outgrows the room left", 72, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace ws;
    const stdfs::path disk = ws.dir.path() / "disk";
    stdfs::create_directories(disk);
    const stdfs::path database = disk / "cache" / "workspace-blocks.sqlite";
    const std::string report = on_small_disk(disk, c.disk_mebibytes, [&]() -> std::string {
      std::string failures;
      const auto expect = [&](bool held, const std::string& what) {
        if (!held) failures += what + "\n";
      };
      ws.write("small.txt", "alpha beta");
      if (c.built_before) {
        auto first = build_workspace_index(ws.root, database);
        expect(first.has_value(), "the small index was not built: " + (first ? "" : first.error()));
      }
      const std::uintmax_t free_before = free_bytes(disk);
      write_wordy_files(ws, "big", 400);
      auto built = build_workspace_index(ws.root, database);
      expect(!built, "the build did not stop");
      if (!built) {
        expect(built.error().starts_with(INDEX_DISK_FULL_TEXT),
               "the error does not say the disk is full: " + built.error());
      }
      std::vector<std::string> left;
      std::error_code error;
      for (const auto& entry : stdfs::directory_iterator(disk / "cache", error)) {
        left.push_back(entry.path().filename().string());
      }
      std::sort(left.begin(), left.end());
      const std::vector<std::string> wanted =
          c.built_before ? std::vector<std::string>{"workspace-blocks.sqlite"} : std::vector<std::string>{};
      std::string names;
      for (const auto& name : left) names += name + " ";
      expect(left == wanted, "left in the cache folder: " + names);
      expect(free_bytes(disk) + (64 << 10) >= free_before, "the disk did not get its space back");
      if (c.built_before) {
        Workspace view;
        view.database = database;
        expect(view.paths() == std::vector<std::string>{"/small.txt"}, "the earlier index changed");
      }
      std::ofstream history(disk / "history.sqlite", std::ios::binary);
      history << std::string(256 << 10, 'h');
      history.flush();
      expect(history.good(), "no room was left for the history");
      return failures;
    });
    if (report == "skip") GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    EXPECT_EQ(report, "");
  }
}

}  // namespace
