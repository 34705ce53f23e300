#pragma once

// Which toolchain the host offers for the languages a mutation just wrote:
// the version the project declares (package.json engines, rust-toolchain.toml
// or Cargo.toml, setup.cfg or pyproject.toml), the node / python3 / rustc found
// on the search path with its version and whether it lies in the declared
// range, and a command that would verify the project. Rendered for the model
// as the "━━━ HOST TOOLCHAIN ━━━" notes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "house_tools/mutations/services.hpp"
#include "house_tools/receipts/collapsed_receipt.hpp"
#include "platform/json.hpp"

namespace house_tools::mutations {

using receipts::ArchitectureToolchain;

struct ToolchainBinary {
  std::string name;
  std::string version;
  std::string path;
  bool is_default = true;
  bool in_declared_range = true;
  bool nearest = false;
  bool operator==(const ToolchainBinary&) const = default;
};

platform::Json to_value(const ToolchainBinary& binary);
platform::Json to_value(const ArchitectureToolchain& toolchain);

using MajorMinor = std::pair<std::uint32_t, std::uint32_t>;

struct BinaryProbe {
  std::string name;
  std::string version;
  std::string path;
  std::optional<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> parsed;
};

std::optional<std::string> language_for_path(std::string_view path);
// In this header for its table of version texts.
std::optional<MajorMinor> parse_major_minor(std::string_view text);
// "pnpm-lock.yaml" → pnpm, "bun.lockb" → bun, "yarn.lock" → yarn, else npm.
std::string node_package_manager(const std::filesystem::path& folder);

void attach_architecture_toolchains(const MutationScope& scope, platform::Json& result,
                                    const std::vector<platform::Json>& completed);
std::vector<ArchitectureToolchain> architecture_toolchains_from_result(const platform::Json& result);
std::string format_architecture_toolchain_notes(const std::vector<ArchitectureToolchain>& toolchains);

}  // namespace house_tools::mutations
