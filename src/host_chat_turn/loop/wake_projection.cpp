#include "host_chat_turn/loop/wake_projection.hpp"

#include <algorithm>
#include <set>
#include <span>

#include "code_index/map/splices.hpp"
#include "house_tools/wire/paint_face.hpp"
#include "llm/stream_reader.hpp"
#include "platform/text/trim.hpp"
#include "tavrin/wake_order/wake_order.hpp"
#include "terminal/intent/intent_source.hpp"

namespace host_chat_turn::loop {

using platform::text::trim;

void FeedRoute::send(std::uint32_t wake_index, Json delta) const {
  dispatch_notify(app, *bus, FEED_KIND, feed_payload(address, session_id, turn_id, wake_index, std::move(delta)),
                  overlay);
}

void stamp_minted_wake_request(const FeedRoute& route, turn_context::CodingTurnContext& context,
                               std::uint32_t wake_index, bool provider_wait) {
  const bool orchestrated = route.address.tavrin_mode;
  // Producers seat their messages wherever they stand; the wake sends them in
  // the fixed order, so every seat holds the same place on every wake. The
  // sealed prefix is never reordered.
  turn_context::with_open_suffix(context, [&](std::vector<llm::ChatMessage>& suffix) {
    if (orchestrated) code_index::map::splice_polish_directives(suffix, context.polish_directives);
    suffix = orchestrated ? tavrin::wake_order::order_tavrin_wake_messages(std::move(suffix))
                          : tavrin::wake_order::order_coding_wake_messages(std::move(suffix));
  });
  Json extras = Json::object();
  if (provider_wait) extras["providerWait"] = true;
  FeedRoute stamped = route;
  stamped.session_id = context.coding_session_id;
  stamped.turn_id = context.turn_id;
  stamped.send(wake_index, minted_request_delta(context.model, extras));
}

namespace {

// How much of a text the stream cut at its budget the window is shown here
// with its note.
constexpr std::size_t CUT_TEXT_SHOWN_BYTES = 16 * 1024;

// A text the stream cut at its budget (an answer, a reasoning, a call's
// arguments) ends with the cut's note. The window was streamed the answer
// and the reasoning already, and a cut call is refused unrun, while a model
// may flood every wake: the wake's return gives a head and the note, not
// megabytes again each time.
std::string shown_in_feed(const std::string& text, std::string_view note) {
  if (!text.ends_with(note) || text.size() <= CUT_TEXT_SHOWN_BYTES + note.size()) return text;
  std::size_t cut = CUT_TEXT_SHOWN_BYTES;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + std::string(note);
}

Json feed_tool_calls_json(std::span<const llm::ToolCall> calls) {
  Json out = Json::array();
  for (const auto& call : calls) {
    out.push_back(Json{{"id", call.id},
                       {"type", "function"},
                       {"function", Json{{"name", call.function.name},
                                         {"arguments", shown_in_feed(call.function.arguments,
                                                                     llm::TOOL_ARGUMENTS_CUT_NOTE)}}}});
  }
  return out;
}

}  // namespace

void project_host_wake_return(const FeedRoute& route, std::uint32_t wake_index, std::string_view branch,
                              std::string_view model, const llm::ToolsCompletion& completion,
                              const house_tools::wire::ExpandOutcome* outcome, std::size_t available_action_count) {
  Json delta = Json::object();
  delta["kind"] = "wake_return";
  delta["actor"] = "coding";
  delta["branch"] = std::string(branch);
  delta["model"] = std::string(model);
  delta["assistantContent"] = shown_in_feed(completion.content, llm::ANSWER_CUT_NOTE);
  delta["reasoning"] = shown_in_feed(completion.reasoning, llm::REASONING_CUT_NOTE);
  delta["reasoningDetails"] = completion.reasoning_details ? *completion.reasoning_details : Json(nullptr);
  delta["transportToolCalls"] = feed_tool_calls_json(completion.tool_calls);
  delta["finishReason"] = completion.finish_reason;
  delta["rawFinishReason"] = completion.raw_finish_reason;
  delta["expandedActions"] = outcome ? expanded_calls_brief_json(outcome->expanded) : Json::array();
  delta["expandFailures"] = outcome ? outcome->failures_json() : Json::array();
  delta["availableActionNameCount"] = available_action_count;
  delta["usage"] = usage_json(completion.usage);
  route.send(wake_index, std::move(delta));
}

void project_host_tools_firing(const FeedRoute& route, std::uint32_t wake_index,
                               const std::vector<house_tools::wire::ExpandedToolCall>& calls) {
  const auto intents = ::terminal::intent::classified_intents();
  for (Json& face : house_tools::wire::paint_faces_for_expanded_calls(calls, intents.get())) {
    route.bus->emit_feed_push(route.app, feed_payload(route.address, route.session_id, route.turn_id, wake_index,
                                                      Json{{"kind", "paint_face"}, {"face", std::move(face)}}));
  }
}

void close_open_paints(std::vector<std::string>& open_paint_ids, const Json& execute) {
  const Json* events = platform::find_member(execute, "toolEvents");
  if (events == nullptr || !events->is_array()) return;
  std::set<std::string> settled;
  auto collect = [&settled](const Json& holder, std::string_view key) {
    auto value = platform::get_string(holder, key);
    if (value && !trim(*value).empty()) settled.insert(std::string(trim(*value)));
  };
  for (const Json& event : *events) {
    const auto status = platform::get_string(event, "status");
    if (!status) continue;
    const std::string_view trimmed = trim(*status);
    if (trimmed != "done" && trimmed != "error" && trimmed != "stopped") continue;
    collect(event, "id");
    if (const Json* metadata = platform::find_member(event, "metadata"); metadata && metadata->is_object()) {
      collect(*metadata, "mutationFlightId");
    }
  }
  if (settled.empty()) return;
  std::erase_if(open_paint_ids, [&settled](const std::string& id) { return settled.contains(id); });
}

void project_host_abandon_paints(const FeedRoute& route, std::uint32_t wake_index,
                                 const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  route.send(wake_index, Json{{"kind", "abandon_running_paints"}, {"ids", ids}});
}

}  // namespace host_chat_turn::loop
