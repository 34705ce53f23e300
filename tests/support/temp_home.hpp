#pragma once

// Temporary folders and a private HOME for tests, so that nothing a test does
// reaches the real user's files. Header only.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support {

// A fresh folder under the system's temporary folder, removed with everything
// in it afterwards. The path is canonical, so that it compares equal to what
// the code under test resolves.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "vv-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = std::filesystem::canonical(pattern);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string text() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Sets or unsets environment variables and restores them, latest first, on
// destruction.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }

  void set(const char* name, std::optional<std::string> value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    apply(name, value);
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// HOME at a temporary folder, and XDG_DATA_HOME, XDG_CACHE_HOME and
// XDG_CONFIG_HOME at its "data", "cache" and "config" (not created), for the
// object's life. The session bus points nowhere, so that no test reaches the
// real user's keyring either.
class TempHome {
 public:
  explicit TempHome(std::string_view prefix = "vv-home") : dir_(prefix) {
    env_.set("HOME", dir_.text());
    env_.set("XDG_DATA_HOME", (dir_.path() / "data").string());
    env_.set("XDG_CACHE_HOME", (dir_.path() / "cache").string());
    env_.set("XDG_CONFIG_HOME", (dir_.path() / "config").string());
    env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_.path() / "no-session-bus").string());
  }

  const std::filesystem::path& root() const { return dir_.path(); }
  const TempDir& dir() const { return dir_; }
  // For more variables that the test's life should bound.
  ScopedEnv& env() { return env_; }

 private:
  TempDir dir_;
  ScopedEnv env_;  // after dir_: restored before the folder goes
};

}  // namespace support
