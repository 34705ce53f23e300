#include "house_tools/terminal/side_calls.hpp"

#include <array>

#include "terminal/shaping/shaping.hpp"

namespace house_tools::terminal {
namespace {

const std::array<SideCallKind, 3>& side_call_kinds() {
  static const std::array<SideCallKind, 3> kinds{{
      {BLOCKED_DECISION_KIND,
       "TERMINAL BLOCKED DECISION",
       "terminal_blocked_decision",
       "Reply with JSON only.",
       {"action", "input"}},
      {OUTPUT_CONDENSE_KIND,
       "TERMINAL OUTPUT CONDENSE",
       "terminal_output_condense",
       "A terminal command produced large output. Condense the bounded response for the coding agent. Return answer "
       "(one concise paragraph: what happened) and suggested_next_command (a better next call, or empty string if "
       "the command already answered its intent). Do not echo the raw output.",
       {"answer", "suggested_next_command"}},
      {PURPOSE_SETTLEMENT_KIND,
       "TERMINAL PURPOSE SETTLEMENT",
       "terminal_purpose_settlement",
       "This terminal receipt came from a coding agent pipeline. The agent will act on your answer alone and cannot "
       "re-run the command. Condense the result into the actionable substance the agent needs to decide its next "
       "step: the specific failures, file paths, line numbers, and error messages that caused the result. Do not "
       "give a count and drop the details — the agent must not have to re-run the command to recover what it needs. "
       "Do not invent a purpose. Put that condensed substance in answer. Extract the clean core command into "
       "sanitized_command. Classify the result into the closest result_classification_enum value.",
       {"answer", "sanitized_command", "result_classification"}},
  }};
  return kinds;
}

platform::OrderedJson string_property() {
  platform::OrderedJson property = platform::OrderedJson::object();
  property["type"] = "string";
  return property;
}

}  // namespace

const SideCallKind* side_call_kind(std::string_view kind) {
  for (const auto& known : side_call_kinds()) {
    if (known.kind == kind) return &known;
  }
  return nullptr;
}

platform::OrderedJson side_call_schema(const SideCallKind& kind) {
  platform::OrderedJson schema = platform::OrderedJson::object();
  schema["type"] = "object";
  schema["additionalProperties"] = false;
  platform::OrderedJson required = platform::OrderedJson::array();
  platform::OrderedJson properties = platform::OrderedJson::object();
  for (auto field : kind.fields) properties[std::string(field)] = string_property();
  if (kind.kind == BLOCKED_DECISION_KIND) {
    required.push_back("action");
  } else if (kind.kind == OUTPUT_CONDENSE_KIND) {
    required = {"answer", "suggested_next_command"};
  } else {
    required = {"answer", "sanitized_command", "result_classification"};
    properties["answer"]["description"] =
        "The condensed actionable substance the agent needs to act: specific failures, file paths, line numbers, and "
        "error messages. Not a one-line count summary.";
    properties["result_classification"]["enum"] = {
        "success",      "unclassified_failure",      "dependency_store_corruption", "type_error",
        "syntax_error", "import_resolution_failure", "build_configuration_error",   "test_failure",
        "lint_failure"};
  }
  schema["required"] = std::move(required);
  schema["properties"] = std::move(properties);
  return schema;
}

platform::Json blocked_prompt(std::string_view command, const ::terminal::boundary::TerminalBoundary& boundary,
                              std::uint8_t attempt) {
  platform::Json input = platform::Json::object();
  input["command"] = std::string(command);
  input["status"] = boundary.status;
  input["recentOutput"] = ::terminal::shaping::tail_chars(boundary.recent_output, BLOCKED_PROMPT_OUTPUT_CHARS);
  input["attempt"] = attempt;
  input["maxAttempts"] = BLOCKED_MAX_ATTEMPTS;
  return input;
}

std::string reply_text(const platform::Json& reply, std::string_view key) {
  if (!reply.is_object()) return {};
  auto member = reply.find(std::string(key));
  if (member == reply.end() || !member->is_string()) return {};
  return member->get<std::string>();
}

}  // namespace house_tools::terminal
