/*
 * Gives receipt tests readable text for a collapsed receipt in a failed assertion, and predictable
 * answers to the family operations. A test puts keys such as askAnswer or inspectPaths into a JSON
 * result and passes FAMILIES to the code it checks. That code calls back through the
 * ReceiptFamilies interface, and an override turns the key, or a fixed phrase, into something the
 * test can compare. Nothing is kept between calls, so tests may share the object in any order.
 */
#pragma once

// A stand-in for the tool families the receipts dispatch to. Each answer is
// made from a field of the result record that names the family it came from,
// so a test sees which family operation the dispatch reached.

#include "house_tools/receipts/families.hpp"
#include "house_tools/receipts/readers.hpp"

#include <ostream>

namespace house_tools::receipts::receipt {

// Failure messages name the kind and its text instead of raw bytes.
inline void PrintTo(const ToolCollapsedReceipt& r, std::ostream* os) {
  // Read by the variant's index(), so the entries must keep the order of the variant's
  // alternatives. An alternative added without a name at the same position shifts the later names,
  // and the last one reads past the end of the table.
  static constexpr const char* NAMES[] = {"Created", "Edited", "FileChecks", "Toolchains", "ReadIntoCurrentVersions",
                                          "FileDump", "QueryPaths", "Researched", "QuorvexTip", "McpCall",
                                          "TerminalRan", "BrowserTip", "Tip", "RepeatedRequest", "Silent",
                                          "TerminalFailed"};
  *os << NAMES[r.index()];
  // The requires tests are settled at compile time for each alternative, so one lambda serves
  // kinds with different fields and prints just those a kind has.
  std::visit(
      [os](const auto& v) {
        if constexpr (requires { v.paths; }) for (const auto& p : v.paths) *os << " " << p;
        if constexpr (requires { v.queries; }) for (const auto& q : v.queries) *os << " " << q;
        if constexpr (requires { v.text; }) *os << " " << v.text;
        if constexpr (requires { v.command; }) *os << " " << v.command;
        // The cast makes the countdown print as a number even if its type is a character-sized
        // integer, which a stream would write as a character.
        if constexpr (requires { v.display_countdown; }) *os << " #" << int(v.display_countdown);
      },
      r);
}

}  // namespace house_tools::receipts::receipt

namespace house_tools::receipts::testing {

using platform::Json;

// Turns empty text into nullopt, so overrides that return this directly never hand back an
// optional holding an empty string.
inline std::optional<std::string> field_or_none(const Json& result, std::string_view key) {
  std::string text = str_field(result, key);
  if (text.empty()) return std::nullopt;
  return text;
}

// Holds no data: each answer depends on the arguments alone. The JSON keys read here are a
// contract with the test rows, so renaming one changes what those rows reach.
class StubFamilies : public ReceiptFamilies {
 public:
  std::string terminal_sought(std::string_view command) const override {
    // Keeps the first word: "npm test" gives "sought:npm". Without a space, find returns npos and
    // substr takes the whole command.
    return "sought:" + std::string(command.substr(0, command.find(' ')));
  }
  bool terminal_is_typed_failure(const Json& result) const override {
    // A flag that cannot be read as a bool counts as not rejected.
    return platform::get_bool(result, "rejected").value_or(false);
  }
  ReceiptList mint_terminal_file_dump_tips(const Json& result) const override {
    ReceiptList out;
    // The list has one entry, or none when the command is empty; the other fields of the entry are
    // left blank or zero.
    if (auto command = field_or_none(result, "command")) out.push_back(receipt::TerminalRan{*command, "", "", false, 0});
    return out;
  }
  std::optional<std::string> mint_terminal_control_tip(const Json& result) const override {
    return field_or_none(result, "controlTip");
  }
  std::string mint_terminal_failure_confirmation(const Json&) const override { return "terminal failure confirmation"; }
  std::optional<std::string> mint_terminal_confirmation(const Json& result, const OwnedPaths& owned) const override {
    // The count of owned paths is in the text so a test can tell that the set was passed on: ls
    // with one owned path gives "terminal confirmation of ls owning 1". A value comes back even
    // for an empty command.
    return "terminal confirmation of " + str_field(result, "command") + " owning " + std::to_string(owned.size());
  }
  std::optional<std::string> mint_terminal_control_confirmation(const Json& result) const override {
    // Reads the same key as mint_terminal_control_tip, so one controlTip in a result answers both
    // operations.
    return field_or_none(result, "controlTip");
  }
  std::vector<ArchitectureFileCheck> architecture_file_checks_from_result(const Json& result) const override {
    std::vector<ArchitectureFileCheck> out;
    for (const Json& entry : array_field(result, "architectureFileChecks")) {
      // The values are positional and must follow the field order of ArchitectureFileCheck. A
      // check with no readable passed flag counts as failed.
      out.push_back({str_field(entry, "path"), str_field(entry, "kind"), str_field(entry, "label"), "",
                     platform::get_bool(entry, "passed").value_or(false)});
    }
    return out;
  }
  std::vector<ArchitectureToolchain> architecture_toolchains_from_result(const Json& result) const override {
    std::vector<ArchitectureToolchain> out;
    for (const Json& entry : array_field(result, "architectureToolchains")) {
      out.push_back({str_field(entry, "language"), str_field(entry, "declared"), "", "", Json::array()});
    }
    return out;
  }
  std::string format_architecture_file_check_notes(const std::vector<ArchitectureFileCheck>& checks) const override {
    // Gives just the number, as in "checks:2"; an empty list gives empty text rather than
    // "checks:0".
    return checks.empty() ? "" : "checks:" + std::to_string(checks.size());
  }
  std::string format_architecture_toolchain_notes(const std::vector<ArchitectureToolchain>& toolchains) const override {
    return toolchains.empty() ? "" : "toolchains:" + std::to_string(toolchains.size());
  }
  std::string mutation_role_tool_notes(const Json& result) const override { return str_field(result, "stubNotes"); }
  std::string mint_inspect_receipt(const Json&) const override { return "inspect receipt"; }
  std::optional<std::string> mint_inspect_confirmation(const Json& result, const OwnedPaths&) const override {
    return field_or_none(result, "inspectConfirmation");
  }
  ToolCollapsedReceipt mint_inspect_collapse_tips_from_result(const Json& result) const override {
    auto paths = string_list(result, "inspectPaths");
    // No paths means nothing to show, and inspect_result_all_failed reads the same key, so a
    // result without inspectPaths is both silent and failed.
    if (paths.empty()) return receipt::Silent{};
    return receipt::ReadIntoCurrentVersions{paths};
  }
  bool inspect_result_all_failed(const Json& result) const override {
    return string_list(result, "inspectPaths").empty();
  }
  receipt::QueryPaths mint_query_collapse(const Json& result) const override {
    return {string_list(result, "paths")};
  }
  std::optional<std::string> mint_ask_result(const Json& result) const override {
    return field_or_none(result, "askAnswer");
  }
  std::optional<receipt::McpCall> mint_mcp_tip(const Json& result) const override {
    auto tool = field_or_none(result, "tool");
    if (!tool) return std::nullopt;
    // Any error text marks the call as failed, which changes both the label and the flag: tool "t"
    // gives "Called MCP: t", or "MCP failed: t" with an error.
    const bool failed = !str_field(result, "error").empty();
    return receipt::McpCall{(failed ? "MCP failed: " : "Called MCP: ") + *tool, str_field(result, "displayResult"),
                            failed, MCP_DISPLAY_COUNTDOWN};
  }
  std::optional<std::string> mint_ask_tip(const Json& result) const override { return field_or_none(result, "askTip"); }
  std::optional<std::string> mint_snippet_tip(const Json& result) const override {
    return field_or_none(result, "snippetTip");
  }
  std::optional<std::string> mint_whiteboard_tip(const Json& result) const override {
    return field_or_none(result, "whiteboardTip");
  }
  ToolFireReceipt mint_ask_confirmation_fire(const Json&, std::string_view name) const override {
    return {"ask:" + std::string(name), R"({"questions":[]})", false};
  }
  ToolFireReceipt mint_mcp_confirmation_fire(const Json& result, std::string_view name) const override {
    // An empty name falls back to "mcp_call". The arguments are built as JSON and then dumped, so
    // quotes in the tool name are escaped.
    return {name.empty() ? "mcp_call" : std::string(name), platform::dump_compact(Json{{"tool", str_field(result, "tool")}}),
            false};
  }
  ToolFireReceipt mint_snippet_confirmation_fire(const Json&, std::string_view name) const override {
    return {"snippet:" + std::string(name), "{}", false};
  }
  ToolFireReceipt mint_whiteboard_confirmation_fire(const Json&, std::string_view name) const override {
    return {"whiteboard:" + std::string(name), "{}", false};
  }
  std::optional<std::string> mint_editable_blocks_from_blocks(const std::vector<Json>& blocks) const override {
    std::string out;
    for (const Json& block : blocks) {
      const std::string body = str_field(block, "body");
      // Empty bodies are skipped before the separator is added, so "a", "" and "b" join as "a", a
      // blank line and "b", with no double gap.
      if (body.empty()) continue;
      if (!out.empty()) out += "\n\n";
      out += body;
    }
    // No blocks, or blocks with empty bodies only, give nullopt rather than empty text.
    if (out.empty()) return std::nullopt;
    return out;
  }
};

// One stand-in shared by the receipt tests.
inline const StubFamilies FAMILIES;

}  // namespace house_tools::receipts::testing
