/*
 * Turns tool markup that a model wrote into its speech back into tool calls and takes it out of
 * the text that is kept. Both public functions share one routine and differ only in the builder
 * they hand it. That builder runs only when markup was found and the completion brought no calls
 * of its own.
 */
#include "llm/dsml/leak_repair.hpp"

#include <algorithm>
#include <array>
#include <functional>

#include "llm/dsml/classic_tool_calls.hpp"
#include "llm/dsml/invoke_parsing.hpp"
#include "llm/dsml/recovered_ids.hpp"
#include "llm/tool_markup/dsml_markup.hpp"
#include "llm/tool_markup/markup_range.hpp"
#include "llm/tool_markup/speech_strip.hpp"
#include "llm/tool_markup/xml_markup.hpp"

namespace llm::dsml {

namespace {

using llm::ToolCall;
using CallBuilder = std::function<std::vector<ToolCall>(std::string_view)>;

constexpr std::array<std::string_view, 7> TAVRIN_OWN_TOOLS = {
    "blocked",
    "search_repo",
    "inspect_file",
    "research_codebase",
    "research.codebase",
    "mark_outcome_as_fully_delivered",
    "files_to_pass_coding_agent_this_turn",
};

TransportLeakRepair repair(std::string_view input, std::vector<ToolCall> tool_calls,
                           const CallBuilder& build_calls) {
  // NUL characters go first, so the search, the stripping and the builder all read the same text.
  // The content loses them even when no markup is found.
  std::string text = tool_markup::remove_nul_characters(input);
  TransportLeakRepair out;
  if (!tool_markup::find_dsml_start(text) &&
      !tool_markup::find_xml_tool_transport_start(text)) {
    out.content = std::move(text);
    out.tool_calls = std::move(tool_calls);
    return out;
  }
  out.content = tool_markup::strip_tool_transport_speech(text);
  out.markup_stripped = true;
  // Markup beside real calls is the model narrating; never add calls to them.
  if (!tool_calls.empty()) {
    out.tool_calls = std::move(tool_calls);
    return out;
  }
  // Built from the text before stripping, because the invocations are in the markup. Markup that
  // yields no call leaves markup_stripped true and rebuilt_count 0.
  out.tool_calls = build_calls(text);
  out.rebuilt_count = out.tool_calls.size();
  out.calls_rebuilt = out.rebuilt_count != 0;
  return out;
}

std::vector<ToolCall> coding_calls(std::string_view text) {
  std::vector<DsmlInvoke> invokes = parse_dsml_tool_calls_from_content(text);
  std::vector<DsmlInvoke> hermes = parse_hermes_invokes_from_content(text);
  // DSML invocations come before all Hermes ones, whatever their order in the text.
  invokes.insert(invokes.end(), std::make_move_iterator(hermes.begin()),
                 std::make_move_iterator(hermes.end()));
  return invokes_to_classic_tool_calls(invokes);
}

std::vector<ToolCall> tavrin_calls(std::string_view text) {
  std::vector<ToolCall> calls;
  std::size_t number = 0;
  for (const DsmlInvoke& invoke : parse_dsml_tool_calls_from_content(text)) {
    // Counted before the filter: "blocked", "other", "search_repo" give dsml-recovered-1 and
    // dsml-recovered-3.
    ++number;
    if (std::find(TAVRIN_OWN_TOOLS.begin(), TAVRIN_OWN_TOOLS.end(), invoke.name) ==
        TAVRIN_OWN_TOOLS.end()) {
      continue;
    }
    calls.push_back(recovered_tool_call(number, invoke.name, invoke.arguments));
  }
  return calls;
}

}  // namespace

TransportLeakRepair repair_coding_tool_transport_leak(std::string_view content,
                                                      std::vector<ToolCall> tool_calls) {
  return repair(content, std::move(tool_calls), coding_calls);
}

TransportLeakRepair repair_tavrin_dsml_leak(std::string_view content,
                                            std::vector<ToolCall> tool_calls) {
  return repair(content, std::move(tool_calls), tavrin_calls);
}

}  // namespace llm::dsml
