/*
 * Answers the receipt code's questions about tool results by handing them to the tool family
 * concerned: terminal, mutations, inspect, user, MCP or the current versions renderer. The bodies
 * are single calls that pass the arguments on and return the answer as it comes, so an empty
 * optional from a family reaches the caller as an empty optional. Only the inspect receipt does
 * more, since it first has the receipt code mint text from the same result. The class adds no
 * fields of its own, so nothing is kept here between one call and the next.
 */
#include "house_tools/routes/live_receipt_families.hpp"

#include "house_tools/inspect/receipts.hpp"
#include "house_tools/mcp/receipt.hpp"
#include "house_tools/mutations/checks.hpp"
#include "house_tools/mutations/receipts.hpp"
#include "house_tools/mutations/toolchains.hpp"
#include "house_tools/receipts/confirmations.hpp"
#include "house_tools/terminal/native_stamp.hpp"
#include "house_tools/terminal/tips.hpp"
#include "house_tools/user/ask.hpp"
#include "house_tools/user/snippet.hpp"
#include "house_tools/user/whiteboard.hpp"
#include "tavrin/current_versions/render.hpp"
#include "terminal/intent/intent.hpp"

namespace house_tools::routes {

using platform::Json;

// The leading :: is needed: inside house_tools, a plain terminal:: means house_tools::terminal,
// which the other terminal methods call, and not the top-level namespace that holds the intent
// code.
std::string LiveReceiptFamilies::terminal_sought(std::string_view command) const {
  return ::terminal::intent::terminal_sought(command);
}
bool LiveReceiptFamilies::terminal_is_typed_failure(const Json& result) const {
  return terminal::terminal_is_typed_failure(result);
}
receipts::ReceiptList LiveReceiptFamilies::mint_terminal_file_dump_tips(const Json& result) const {
  return terminal::mint_terminal_file_dump_tips(result);
}
std::optional<std::string> LiveReceiptFamilies::mint_terminal_control_tip(const Json& result) const {
  return terminal::mint_terminal_control_tip(result);
}
// Returns a plain string where the other two terminal confirmations return an optional, so an
// empty string is the only way it can say nothing.
std::string LiveReceiptFamilies::mint_terminal_failure_confirmation(const Json& result) const {
  return terminal::mint_terminal_failure_confirmation(result);
}
std::optional<std::string> LiveReceiptFamilies::mint_terminal_confirmation(const Json& result,
                                                                           const receipts::OwnedPaths& owned) const {
  return terminal::mint_terminal_confirmation(result, owned);
}
std::optional<std::string> LiveReceiptFamilies::mint_terminal_control_confirmation(const Json& result) const {
  return terminal::mint_terminal_control_confirmation(result);
}

// The checks come out as a typed list, the same type format_architecture_file_check_notes takes,
// so a caller can look through them before they become text. The toolchains below work in the same
// two steps.
std::vector<receipts::ArchitectureFileCheck> LiveReceiptFamilies::architecture_file_checks_from_result(
    const Json& result) const {
  return mutations::architecture_file_checks_from_result(result);
}
std::vector<receipts::ArchitectureToolchain> LiveReceiptFamilies::architecture_toolchains_from_result(
    const Json& result) const {
  return mutations::architecture_toolchains_from_result(result);
}
std::string LiveReceiptFamilies::format_architecture_file_check_notes(
    const std::vector<receipts::ArchitectureFileCheck>& checks) const {
  return mutations::format_architecture_file_check_notes(checks);
}
std::string LiveReceiptFamilies::format_architecture_toolchain_notes(
    const std::vector<receipts::ArchitectureToolchain>& toolchains) const {
  return mutations::format_architecture_toolchain_notes(toolchains);
}
// Goes from the result to text in one call, with no typed list in between for the caller to see.
std::string LiveReceiptFamilies::mutation_role_tool_notes(const Json& result) const {
  return mutations::mutation_role_tool_notes(result);
}
std::string LiveReceiptFamilies::mint_inspect_receipt(const Json& result) const {
  // The receipt code gets this object as its families, so it can call back into the methods here
  // while it works. That path must not lead back to mint_inspect_receipt for the same result, or
  // the calls would never end. When no file text is minted, value_or passes an empty string and
  // the inspect minter still runs.
  return inspect::mint_inspect_receipt(result, receipts::mint_file_on_result(result, *this).value_or(""));
}
std::optional<std::string> LiveReceiptFamilies::mint_inspect_confirmation(const Json& result,
                                                                          const receipts::OwnedPaths& owned) const {
  return inspect::mint_inspect_confirmation(result, owned);
}
receipts::ToolCollapsedReceipt LiveReceiptFamilies::mint_inspect_collapse_tips_from_result(const Json& result) const {
  return inspect::mint_inspect_collapse_tips_from_result(result);
}
bool LiveReceiptFamilies::inspect_result_all_failed(const Json& result) const {
  return inspect::inspect_result_all_failed(result);
}
receipts::receipt::QueryPaths LiveReceiptFamilies::mint_query_collapse(const Json& result) const {
  return inspect::mint_query_collapse(result);
}

std::optional<std::string> LiveReceiptFamilies::mint_ask_result(const Json& result) const {
  return user::mint_ask_result(result);
}
std::optional<receipts::receipt::McpCall> LiveReceiptFamilies::mint_mcp_tip(const Json& result) const {
  return mcp_tool::mint_mcp_tip(result);
}
std::optional<std::string> LiveReceiptFamilies::mint_ask_tip(const Json& result) const {
  return user::mint_ask_tip(result);
}
std::optional<std::string> LiveReceiptFamilies::mint_snippet_tip(const Json& result) const {
  return user::mint_snippet_tip(result);
}
std::optional<std::string> LiveReceiptFamilies::mint_whiteboard_tip(const Json& result) const {
  return user::mint_whiteboard_tip(result);
}
receipts::ToolFireReceipt LiveReceiptFamilies::mint_ask_confirmation_fire(const Json& result,
                                                                           std::string_view name) const {
  return user::mint_ask_confirmation_fire(result, name);
}
// The target carries no family in its name; the namespace mcp_tool sets it apart from the ask,
// snippet and whiteboard minters in user.
receipts::ToolFireReceipt LiveReceiptFamilies::mint_mcp_confirmation_fire(const Json& result,
                                                                           std::string_view name) const {
  return mcp_tool::mint_confirmation_fire(result, name);
}
receipts::ToolFireReceipt LiveReceiptFamilies::mint_snippet_confirmation_fire(const Json& result,
                                                                              std::string_view name) const {
  return user::mint_snippet_confirmation_fire(result, name);
}
receipts::ToolFireReceipt LiveReceiptFamilies::mint_whiteboard_confirmation_fire(const Json& result,
                                                                                 std::string_view name) const {
  return user::mint_whiteboard_confirmation_fire(result, name);
}
// Takes the blocks themselves and not a result, so picking them out is left to the caller.
std::optional<std::string> LiveReceiptFamilies::mint_editable_blocks_from_blocks(
    const std::vector<Json>& blocks) const {
  return tavrin::current_versions::mint_editable_blocks_from_blocks(blocks);
}

}  // namespace house_tools::routes
