/*
 * Turns the raw parts of a model's tool calls into values and texts the wake can use. Arguments
 * are parsed leniently, and a close tool's arguments then become a decision; malformed arguments
 * never fail here, only an unknown close tool name does. The remaining functions build fixed
 * wording for the model and keep no state.
 */
#include "tavrin/wake/batch_texts.hpp"

#include "platform/text/trim.hpp"
#include "tavrin/wake_texts/tool_catalogue.hpp"

namespace tavrin::wake {

using wake_texts::TOOL_HANDOFF;

// Valid JSON that is not an object, such as 5 or a list, is returned as it is, so callers must
// check is_object() before looking up a key.
platform::Json parse_tool_arguments(std::string_view text) {
  const std::string_view trimmed = platform::text::trim(text);
  if (trimmed.empty()) return platform::Json::object();
  // With exceptions off, a syntax error yields a discarded value instead of a throw, and the next
  // check turns that into an empty object.
  platform::Json parsed = platform::Json::parse(trimmed, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return platform::Json::object();
  return parsed;
}

namespace {

// A missing or non-string summary counts as empty, so a close decision is still made without one.
std::string batch_summary_argument(const platform::Json& arguments) {
  if (!arguments.is_object()) return "";
  const auto found = arguments.find("summary");
  if (found == arguments.end() || !found->is_string()) return "";
  return std::string(platform::text::trim(found->get_ref<const std::string&>()));
}

}  // namespace

platform::Result<TavrinDecision> decision_from_close_tool(std::string_view name, const platform::Json& arguments) {
  TavrinDecision decision;
  decision.summary = batch_summary_argument(arguments);
  if (name == wake_texts::TOOL_BLOCKED) {
    decision.action = std::string(types::ACTION_BLOCKED);
    if (arguments.is_object()) {
      const auto found = arguments.find("blocker");
      if (found != arguments.end() && found->is_string()) {
        const std::string_view blocker = platform::text::trim(found->get_ref<const std::string&>());
        // A blank blocker leaves the field unset, so a reader can tell "no blocker given" by the
        // optional alone.
        if (!blocker.empty()) decision.blocker = std::string(blocker);
      }
    }
    return decision;
  }
  if (name == wake_texts::TOOL_MARK_DELIVERED) {
    decision.action = std::string(types::ACTION_DONE);
    return decision;
  }
  return platform::fail("Unknown close tool `" + std::string(name) + "`.");
}

std::string tavrin_tool_calls_summary(const std::vector<llm::ToolCall>& calls) {
  std::string out;
  for (const llm::ToolCall& call : calls) {
    const std::string_view name = platform::text::trim(call.function.name);
    // Skipped before the separator is added, so the names " a ", "" and "b" give "a, b" with no
    // stray comma.
    if (name.empty()) continue;
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

bool is_tavrin_tool_choice_miss(std::string_view error) {
  const std::string_view trimmed = platform::text::trim(error);
  // Only the start of the text is matched, so an error that merely quotes one of these codes
  // further on is not taken for a miss.
  return trimmed.starts_with("virelo.empty_completion") || trimmed.starts_with("virelo.lost_tool_calls");
}

llm::ChatMessage tavrin_tool_required_message() {
  // Sorted keys and no spaces: the text is the same on every wake.
  const platform::Json body{
      {"kind", "tavrin_tool_required"},
      {"toolChoice", "required"},
      {"codingChatTool", std::string(TOOL_HANDOFF)},
      {"requiredFields", platform::Json::array({"existing_files_to_edit", "new_files_to_create",
                                                "instructions_to_coding_agent_this_turn"})},
      {"reason", "empty_tool_calls"}};
  return llm::ChatMessage::bare("system", body.dump(-1, ' ', false, platform::Json::error_handler_t::replace));
}

std::string close_beside_handoff_text(std::string_view close_tool) {
  return "`" + std::string(close_tool) + "` is not valid in the same turn as `" + std::string(TOOL_HANDOFF) +
         "` with instructions_to_coding_agent_this_turn. Ignored. The coding handoff is the only outcome of this "
         "turn.";
}

std::string handoff_already_filled_text() {
  return "`" + std::string(TOOL_HANDOFF) +
         "` already filled this turn. One coding agent only \u2014 do not call it again. Files not applied.";
}

std::string handoff_needs_instructions_text() {
  return "`" + std::string(TOOL_HANDOFF) +
         "` requires non-empty instructions_to_coding_agent_this_turn. Files not applied. Call again with "
         "existing_files_to_edit, new_files_to_create, and instructions_to_coding_agent_this_turn.";
}

std::string lookup_not_offered_text(std::string_view name) {
  return "Tool `" + std::string(name) + "` is not available in the current catalog.";
}

std::string workspace_tool_failed_text(std::string_view name, std::string_view error) {
  return "Tool `" + std::string(name) + "` failed: " + std::string(error);
}

std::string unknown_tool_text(std::string_view name, bool include_lookup) {
  // These names are written out by hand, unlike the handoff name taken from TOOL_HANDOFF
  // elsewhere, so renaming a tool means changing them here too. The lookup tools are listed only
  // when include_lookup is set, which keeps the model from being pointed at tools it was not
  // offered.
  const std::string_view offered =
      include_lookup ? "files_to_pass_coding_agent_this_turn, inspect_file, search_repo, research_codebase, "
                       "mark_outcome_as_fully_delivered, or blocked"
                     : "files_to_pass_coding_agent_this_turn, mark_outcome_as_fully_delivered, or blocked";
  return "Unknown tool `" + std::string(name) + "`. Available: " + std::string(offered) + ".";
}

}  // namespace tavrin::wake
