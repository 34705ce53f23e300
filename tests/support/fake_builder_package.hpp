#pragma once

// A builder package folder for the API-to-MCP builder jobs: "src/cli.js" is
// our fake builder (tests/mcp/fixtures/fake_builder.cjs, which says what each
// of its modes does), with an installed-looking "node_modules" beside it.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/process/launch.hpp"

namespace support {

inline std::optional<std::string> node_on_path() {
  const char* path = std::getenv("PATH");
  auto found = platform::process::detail::find_program("node", path ? std::optional<std::string>(path) : std::nullopt,
                                                       std::nullopt);
  return found ? std::optional<std::string>(*found) : std::nullopt;
}

// Builds the package under `parent` as "virelo_api_to_mcp" and returns it.
inline std::filesystem::path make_fake_builder_package(const std::filesystem::path& parent,
                                                       bool with_node_modules = true) {
  namespace fs = std::filesystem;
  const fs::path package = parent / "virelo_api_to_mcp";
  fs::create_directories(package / "src");
  fs::copy_file(fs::path(VV_TEST_SOURCE_DIR).parent_path() / "mcp" / "fixtures" / "fake_builder.cjs",
                package / "src" / "cli.js", fs::copy_options::overwrite_existing);
  if (with_node_modules) fs::create_directories(package / "node_modules");
  return package;
}

}  // namespace support
