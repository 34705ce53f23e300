#pragma once

// What the receipts need of the tool families that write the result records:
// the terminal core and agent terminal tool, the mutation and inspect tools,
// the user-facing tools (ask, MCP, snippets, whiteboard) and the CURRENT
// VERSIONS deposit. Each family implements its own operations; the receipt
// code only dispatches to them by a result's "wireKind". Every operation is a
// pure function of its arguments and never fails.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "house_tools/receipts/collapsed_receipt.hpp"
#include "house_tools/receipts/fire_receipt.hpp"
#include "platform/json.hpp"

namespace house_tools::receipts {

using OwnedPaths = std::vector<std::string>;

class ReceiptFamilies {
 public:
  virtual ~ReceiptFamilies() = default;

  // Terminal core: what a command is after (package script or first stage).
  virtual std::string terminal_sought(std::string_view command) const = 0;

  // Agent terminal tool.
  virtual bool terminal_is_typed_failure(const platform::Json& result) const = 0;
  // A TerminalRan and a FileDump, each when present, in that order.
  virtual ReceiptList mint_terminal_file_dump_tips(const platform::Json& result) const = 0;
  virtual std::optional<std::string> mint_terminal_control_tip(const platform::Json& result) const = 0;
  // Never empty.
  virtual std::string mint_terminal_failure_confirmation(const platform::Json& result) const = 0;
  virtual std::optional<std::string> mint_terminal_confirmation(const platform::Json& result,
                                                                const OwnedPaths& owned) const = 0;
  virtual std::optional<std::string> mint_terminal_control_confirmation(const platform::Json& result) const = 0;

  // Mutation tools and inspect seats.
  virtual std::vector<ArchitectureFileCheck> architecture_file_checks_from_result(
      const platform::Json& result) const = 0;
  virtual std::vector<ArchitectureToolchain> architecture_toolchains_from_result(
      const platform::Json& result) const = 0;
  virtual std::string format_architecture_file_check_notes(const std::vector<ArchitectureFileCheck>& checks) const = 0;
  virtual std::string format_architecture_toolchain_notes(
      const std::vector<ArchitectureToolchain>& toolchains) const = 0;
  // Apply failures, architecture check and host toolchain notes; "" for none.
  virtual std::string mutation_role_tool_notes(const platform::Json& result) const = 0;
  virtual std::string mint_inspect_receipt(const platform::Json& result) const = 0;
  virtual std::optional<std::string> mint_inspect_confirmation(const platform::Json& result,
                                                               const OwnedPaths& owned) const = 0;
  // One ReadIntoCurrentVersions, or one Silent.
  virtual ToolCollapsedReceipt mint_inspect_collapse_tips_from_result(const platform::Json& result) const = 0;
  virtual bool inspect_result_all_failed(const platform::Json& result) const = 0;
  virtual receipt::QueryPaths mint_query_collapse(const platform::Json& result) const = 0;

  // User-facing tools.
  virtual std::optional<std::string> mint_ask_result(const platform::Json& result) const = 0;
  // Nothing or one McpCall.
  virtual std::optional<receipt::McpCall> mint_mcp_tip(const platform::Json& result) const = 0;
  virtual std::optional<std::string> mint_ask_tip(const platform::Json& result) const = 0;
  virtual std::optional<std::string> mint_snippet_tip(const platform::Json& result) const = 0;
  virtual std::optional<std::string> mint_whiteboard_tip(const platform::Json& result) const = 0;
  // The fire receipt of each tool; `name` is the call's trimmed name.
  virtual ToolFireReceipt mint_ask_confirmation_fire(const platform::Json& result, std::string_view name) const = 0;
  virtual ToolFireReceipt mint_mcp_confirmation_fire(const platform::Json& result, std::string_view name) const = 0;
  virtual ToolFireReceipt mint_snippet_confirmation_fire(const platform::Json& result,
                                                         std::string_view name) const = 0;
  virtual ToolFireReceipt mint_whiteboard_confirmation_fire(const platform::Json& result,
                                                            std::string_view name) const = 0;

  // CURRENT VERSIONS: the rendered editable file blocks; none when no block
  // renders.
  virtual std::optional<std::string> mint_editable_blocks_from_blocks(
      const std::vector<platform::Json>& blocks) const = 0;
};

}  // namespace house_tools::receipts
