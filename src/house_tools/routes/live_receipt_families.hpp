#pragma once

// The receipt families of the tools this build has: the agent terminal, the
// file mutations, reads and queries with their inspect seats, MCP calls, the
// question to the user, the snippet library and the whiteboard. The
// CURRENT VERSIONS renderer of editable file blocks is not built yet;
// until it is, a result's file blocks render as nothing and mutation and
// read receipts fall back to their notes and confirmations.

#include "house_tools/receipts/families.hpp"

namespace house_tools::routes {

class LiveReceiptFamilies final : public receipts::ReceiptFamilies {
 public:
  std::string terminal_sought(std::string_view command) const override;
  bool terminal_is_typed_failure(const platform::Json& result) const override;
  receipts::ReceiptList mint_terminal_file_dump_tips(const platform::Json& result) const override;
  std::optional<std::string> mint_terminal_control_tip(const platform::Json& result) const override;
  std::string mint_terminal_failure_confirmation(const platform::Json& result) const override;
  std::optional<std::string> mint_terminal_confirmation(const platform::Json& result,
                                                        const receipts::OwnedPaths& owned) const override;
  std::optional<std::string> mint_terminal_control_confirmation(const platform::Json& result) const override;

  std::vector<receipts::ArchitectureFileCheck> architecture_file_checks_from_result(
      const platform::Json& result) const override;
  std::vector<receipts::ArchitectureToolchain> architecture_toolchains_from_result(
      const platform::Json& result) const override;
  std::string format_architecture_file_check_notes(
      const std::vector<receipts::ArchitectureFileCheck>& checks) const override;
  std::string format_architecture_toolchain_notes(
      const std::vector<receipts::ArchitectureToolchain>& toolchains) const override;
  std::string mutation_role_tool_notes(const platform::Json& result) const override;
  std::string mint_inspect_receipt(const platform::Json& result) const override;
  std::optional<std::string> mint_inspect_confirmation(const platform::Json& result,
                                                       const receipts::OwnedPaths& owned) const override;
  receipts::ToolCollapsedReceipt mint_inspect_collapse_tips_from_result(const platform::Json& result) const override;
  bool inspect_result_all_failed(const platform::Json& result) const override;
  receipts::receipt::QueryPaths mint_query_collapse(const platform::Json& result) const override;

  std::optional<std::string> mint_ask_result(const platform::Json& result) const override;
  std::optional<receipts::receipt::McpCall> mint_mcp_tip(const platform::Json& result) const override;
  std::optional<std::string> mint_ask_tip(const platform::Json& result) const override;
  std::optional<std::string> mint_snippet_tip(const platform::Json& result) const override;
  std::optional<std::string> mint_whiteboard_tip(const platform::Json& result) const override;
  receipts::ToolFireReceipt mint_ask_confirmation_fire(const platform::Json& result,
                                                       std::string_view name) const override;
  receipts::ToolFireReceipt mint_mcp_confirmation_fire(const platform::Json& result,
                                                       std::string_view name) const override;
  receipts::ToolFireReceipt mint_snippet_confirmation_fire(const platform::Json& result,
                                                           std::string_view name) const override;
  receipts::ToolFireReceipt mint_whiteboard_confirmation_fire(const platform::Json& result,
                                                              std::string_view name) const override;

  std::optional<std::string> mint_editable_blocks_from_blocks(const std::vector<platform::Json>& blocks) const override;
};

}  // namespace house_tools::routes
