#pragma once

// Where the MCP servers of the tests are: node on PATH, the reference
// servers that scripts/install-deps puts under tests/support/mcp_servers, and
// our own fixture server. Tests skip, saying so, only when node is missing;
// a missing reference server is a failure, never a silent pass.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mcp/config.hpp"
#include "platform/process/launch.hpp"

namespace mcp_test {

inline std::optional<std::string> node_program() {
  const char* path = std::getenv("PATH");
  auto found = platform::process::detail::find_program("node", path ? std::optional<std::string>(path) : std::nullopt,
                                                       std::nullopt);
  if (!found) return std::nullopt;
  return *found;
}

inline std::filesystem::path source_dir() { return std::filesystem::path(VV_TEST_SOURCE_DIR); }

inline std::filesystem::path fixture_script() { return source_dir() / "fixtures" / "fixture_server.mjs"; }

inline std::filesystem::path reference_server(const std::string& package) {
  return source_dir().parent_path() / "support" / "mcp_servers" / "node_modules" / "@modelcontextprotocol" /
         package / "dist" / "index.js";
}

inline mcp::config::Stdio fixture_config(const std::string& node, const std::string& flavour) {
  return mcp::config::Stdio{node, {fixture_script().string(), flavour}, {}};
}

}  // namespace mcp_test

// Skips the test when node is missing; fails when a reference server is.
#define VV_REQUIRE_NODE(node_var)                                                                  \
  const auto node_var##_found = mcp_test::node_program();                                          \
  if (!node_var##_found) GTEST_SKIP() << "node is not installed: the MCP server tests need it";    \
  const std::string node_var = *node_var##_found

#define VV_REQUIRE_REFERENCE_SERVER(package)                                                        \
  ASSERT_TRUE(std::filesystem::exists(mcp_test::reference_server(package)))                          \
      << "the MCP reference server " << package << " is not installed; run scripts/install-deps"
