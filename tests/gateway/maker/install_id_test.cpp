#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "gateway/maker/install_id.hpp"
#include "platform/fs/fs.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using gateway::maker::canonical_uuid;
using gateway::maker::DesktopInstall;
using gateway::maker::load_or_mint;
using gateway::maker::read_install_id;

constexpr const char* ID = "0f8fad5b-d9cb-469f-a165-70867728950e";

bool is_canonical_v4(const std::string& id) {
  return id.size() == 36 && canonical_uuid(id) == id && id[14] == '4';
}

TEST(InstallIdForms, EveryUsualFormReadsAsTheCanonicalId) {
  const struct {
    const char* text;
    std::optional<std::string> id;
  } cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", ID},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", ID},
      {"{0F8FAD5B-D9CB-469F-A165-70867728950E}", ID},
      {"0f8fad5bd9cb469fa16570867728950e", ID},
      {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", ID},
      {"hello", std::nullopt},
      {"0f8fad5b-d9cb-469f-a165-70867728950", std::nullopt},
      {"0f8fad5bd-9cb-469f-a165-70867728950e", std::nullopt},
      {"0g8fad5b-d9cb-469f-a165-70867728950e", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_uuid(c.text), c.id) << c.text;
}

class InstallIdFile : public ::testing::Test {
 protected:
  support::TempDir dir_{"install-id"};
  fs::path file_ = dir_.path() / "desktop-install-id";
};

TEST_F(InstallIdFile, FirstStartMintsThenKeeps) {
  auto first = load_or_mint(file_);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(is_canonical_v4(*first)) << *first;
  EXPECT_EQ(*platform::fs::read_file(file_), *first + "\n");
  auto second = load_or_mint(file_);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
}

TEST_F(InstallIdFile, OtherFormsAreReadAndTheFileIsNotRewritten) {
  const std::string text = "\n\n  {0F8FAD5B-D9CB-469F-A165-70867728950E}  \n\n";
  std::ofstream(file_) << text;
  EXPECT_EQ(read_install_id(file_), ID);
  EXPECT_EQ(load_or_mint(file_).value_or(""), ID);
  EXPECT_EQ(*platform::fs::read_file(file_), text);
}

TEST_F(InstallIdFile, AnUnreadableFileIsNeverReplaced) {
  std::ofstream(file_) << "hello";
  for (int i = 0; i < 2; ++i) {
    auto id = load_or_mint(file_);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), "Desktop install id file exists but is unreadable");
  }
  EXPECT_EQ(*platform::fs::read_file(file_), "hello");
}

TEST_F(InstallIdFile, RacingStartsAgreeOnOneId) {
  // Threads of one process and separate processes, all at once.
  constexpr int THREADS = 8;
  constexpr int PROCESSES = 4;
  std::vector<pid_t> children;
  int pipes[PROCESSES][2];
  for (int p = 0; p < PROCESSES; ++p) {
    ASSERT_EQ(::pipe(pipes[p]), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipes[p][0]);
      // One attempt each: a start never sees the file half-written.
      std::string id;
      if (auto got = load_or_mint(file_)) id = *got;
      ssize_t ignored = ::write(pipes[p][1], id.data(), id.size());
      (void)ignored;
      ::_exit(0);
    }
    ::close(pipes[p][1]);
    children.push_back(pid);
  }
  std::vector<std::string> ids(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      if (auto got = load_or_mint(file_)) ids[t] = *got;
    });
  }
  for (auto& thread : threads) thread.join();
  for (int p = 0; p < PROCESSES; ++p) {
    char buffer[64] = {};
    const ssize_t got = ::read(pipes[p][0], buffer, sizeof buffer);
    ::close(pipes[p][0]);
    ids.emplace_back(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
    int status = 0;
    ::waitpid(children[p], &status, 0);
  }
  const std::set<std::string> distinct(ids.begin(), ids.end());
  ASSERT_EQ(distinct.size(), 1u);
  EXPECT_TRUE(is_canonical_v4(*distinct.begin()));
  EXPECT_EQ(*platform::fs::read_file(file_), *distinct.begin() + "\n");
}

TEST(DesktopInstallCache, TheIdStaysForTheProcessAndErrorsAreNotKept) {
  support::TempDir dir{"install-cache"};
  bool available = false;
  DesktopInstall install([&]() -> platform::Result<fs::path> {
    if (!available) return platform::fail(std::string("no HOME"));
    return dir.path() / "data";
  });
  auto missing = install.ensure();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Virelo app data dir unavailable: no HOME");
  available = true;
  auto id = install.ensure();
  ASSERT_TRUE(id) << id.error();
  fs::remove(dir.path() / "data" / "desktop-install-id");
  EXPECT_EQ(install.ensure().value_or(""), *id);
  EXPECT_FALSE(fs::exists(dir.path() / "data" / "desktop-install-id"));
}

}  // namespace
