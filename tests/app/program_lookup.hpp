#pragma once

// Whether the window tests' outside programs (Xvfb, WebKitWebDriver) are
// installed, so that a machine without them skips instead of failing.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace app_tests {

inline bool program_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string rest = path == nullptr ? "" : path;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find(':', start);
    std::string dir = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && ::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

}  // namespace app_tests
