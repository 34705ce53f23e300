#include "house_tools/wire/normalize.hpp"

#include <array>

#include "house_tools/wire/catalogue.hpp"
#include "house_tools/wire/salvage.hpp"
#include "llm/stream_reader.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/trim.hpp"

namespace house_tools::wire {

namespace {

using platform::Json;

constexpr std::array<std::string_view, 12> KNOWN_LIST_FIELDS = {
    "paths",   "edits",           "scenes",           "queries",
    "options", "questions",       "allowed_domains",  "excluded_domains",
    "new_files_to_create", "exact_texts_to_replace", "existing_files_to_edit", "codebase_understanding_queries"};

bool has_nonempty_string(const Json& object, std::string_view key) {
  auto value = platform::get_string(object, key);
  return value && !platform::text::is_blank(*value);
}

bool is_whole_create(const Json& arguments) {
  return arguments.is_object() && has_nonempty_string(arguments, "path") && has_nonempty_string(arguments, "content");
}

// The reader's message cut to PARSE_ERROR_SHOWN_BYTES, never inside a
// character, saying so when it was cut.
std::string shown_parse_error(std::string_view message) {
  if (message.size() <= PARSE_ERROR_SHOWN_BYTES) return std::string(message);
  std::string shown(message.substr(0, platform::text::char_boundary_at_or_before(message, PARSE_ERROR_SHOWN_BYTES)));
  shown += "\u2026 [message cut at " + std::to_string(shown.size()) + " of " + std::to_string(message.size()) +
           " bytes]";
  return shown;
}

// The guidance of a cut call; when the stream's reader cut the arguments at
// its budget, its note follows, since the quoted head no longer reaches the
// note at their end and the model must learn that the size was the cause.
std::string cut_guidance(std::string_view raw) {
  std::string text(TRUNCATED_ARGUMENTS_TIP);
  text += " ";
  if (raw.ends_with(llm::TOOL_ARGUMENTS_CUT_NOTE)) {
    text += platform::text::trim(llm::TOOL_ARGUMENTS_CUT_NOTE);
    text += " ";
  }
  return text;
}

std::string with_chars(std::string_view head, std::string_view problem, std::size_t chars) {
  std::string detail(head);
  detail += problem;
  detail += " (arguments_chars=" + std::to_string(chars) + ")";
  return detail;
}

}  // namespace

Json ExpandedToolCall::to_json() const {
  return Json{{"id", id}, {"name", name}, {"arguments", arguments}, {"transportToolCallId", transport_tool_call_id}};
}

Json ExpandOutcome::failures_json() const {
  Json out = Json::array();
  for (const auto& failure : failures) {
    out.push_back(Json{{"transportToolCallId", failure.transport_tool_call_id},
                       {"transportName", failure.transport_name},
                       {"actionName", failure.action_name},
                       {"reason", failure.reason},
                       {"detail", failure.detail}});
  }
  return out;
}

namespace {

void push_failure(ExpandOutcome& outcome, std::string_view transport_id, std::string_view transport_name,
                  std::string_view action_name, std::string_view reason, std::string detail) {
  outcome.failures.push_back(ExpandFailure{std::string(transport_id), std::string(transport_name),
                                           std::string(action_name), std::string(reason), std::move(detail)});
}

// Gives every call whose trimmed id is blank the id "call_synth_{i}" (its
// position in the list) and trims the others, in place.
void stamp_call_ids(std::vector<llm::ToolCall>& calls) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    std::string id(platform::text::trim(calls[i].id));
    if (id.empty()) id = "call_synth_" + std::to_string(i);
    calls[i].id = std::move(id);
  }
}

}  // namespace

std::optional<std::string> resolve_available_house_action(std::string_view name, const AvailableActions& available) {
  const std::string_view trimmed = platform::text::trim(name);
  if (trimmed.empty()) return std::nullopt;
  std::string house = transport_to_house(trimmed).value_or(std::string(trimmed));
  if (!available.contains(house)) return std::nullopt;
  return house;
}

namespace {

std::optional<Json> coerce_json_array_string(const Json& value) {
  if (value.is_array()) return value;
  if (!value.is_string()) return std::nullopt;
  const std::string_view trimmed = platform::text::trim(value.get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.front() == '[') {
    if (auto parsed = platform::parse_json(trimmed); parsed && parsed->is_array()) return *parsed;
  }
  return Json::array({std::string(trimmed)});
}

Json coerce_json_array_list_elements(const std::vector<Json>& elements) {
  Json out = Json::array();
  for (const auto& element : elements) {
    if (element.is_array()) {
      for (const auto& inner : element) out.push_back(inner);
    } else if (element.is_string()) {
      if (auto spread = coerce_json_array_string(element)) {
        for (auto& inner : *spread) out.push_back(std::move(inner));
      } else {
        out.push_back(element);
      }
    } else {
      out.push_back(element);
    }
  }
  return out;
}

}  // namespace

Json coerce_known_list_argument_fields(const Json& arguments) {
  if (!arguments.is_object()) return arguments;
  Json out = arguments;
  for (std::string_view field : KNOWN_LIST_FIELDS) {
    auto member = out.find(field);
    if (member == out.end()) continue;
    if (member->is_string()) {
      if (auto spread = coerce_json_array_string(*member)) {
        *member = coerce_json_array_list_elements(spread->get<std::vector<Json>>());
      }
    } else if (member->is_array()) {
      *member = coerce_json_array_list_elements(member->get<std::vector<Json>>());
    }
  }
  return out;
}

ExpandOutcome normalize_tool_calls(std::vector<llm::ToolCall>& calls, const AvailableActions& available) {
  stamp_call_ids(calls);
  ExpandOutcome outcome;
  for (const auto& call : calls) {
    const std::string name(platform::text::trim(call.function.name));
    const std::string& id = call.id;
    if (name.empty()) {
      push_failure(outcome, id, "", "", "empty_transport_name", "provider tool_call had an empty function name");
      continue;
    }
    const std::string& raw = call.function.arguments;
    const std::string_view text = platform::text::trim(raw);
    std::string problem;
    Json arguments = Json::object();
    if (!text.empty()) {
      auto parsed = platform::parse_json(text);
      if (!parsed) {
        problem = "JSON parse error: " + shown_parse_error(parsed.error());
      } else if (!parsed->is_object() && !parsed->is_array()) {
        problem = "Tool arguments must be a JSON object or array.";
      } else {
        arguments = std::move(*parsed);
      }
    }
    const std::string house = transport_to_house(name).value_or(name);
    if (problem.empty()) {
      if (available.empty()) {
        push_failure(outcome, id, name, house, "available_action_catalog_empty",
                     "host ctx.available_action_names was empty");
        continue;
      }
      Json coerced = coerce_known_list_argument_fields(arguments);
      auto action = resolve_available_house_action(house, available);
      if (!action) {
        push_failure(outcome, id, name, house, "action_not_available",
                     "action `" + house + "` not in host available_action_names");
        continue;
      }
      if (*action == "files_create_new" && !is_whole_create(arguments)) {
        push_failure(outcome, id, name, *action, "create_missing_nonempty_content",
                     "action `" + *action + "` requires non-empty path + content; refuse hollow create expand");
        continue;
      }
      outcome.expanded.push_back(ExpandedToolCall{id, *action, id, std::move(coerced), false});
      continue;
    }
    const std::size_t chars = raw.size();
    if (available.empty() || !available.contains(house)) {
      push_failure(outcome, id, name, name, "arguments_json_parse", with_chars("", problem, chars));
      continue;
    }
    auto salvaged = salvage_truncated_json_object(raw);
    if (!salvaged) {
      push_failure(outcome, id, name, name, "arguments_json_parse", with_chars("", problem, chars));
      continue;
    }
    // The guidance leads: whoever shows the detail cut to a length keeps it
    // whole, and the parse error after it is only a diagnosis.
    if (house == "files_create_new" && !is_whole_create(salvaged->object)) {
      push_failure(outcome, id, name, house, "create_missing_nonempty_content",
                   cut_guidance(raw) + with_chars("salvaged direct create lacked non-empty content; ", problem, chars));
      continue;
    }
    // What salvage kept shows the model what arrived; the call itself does
    // not run on it.
    push_failure(outcome, id, name, house,
                 salvaged->string_closed ? "arguments_json_truncated_string_closed" : "arguments_json_prefix_salvaged",
                 cut_guidance(raw) + with_chars("kept arg fields from truncated/broken JSON; ", problem, chars));
  }
  return outcome;
}

}  // namespace house_tools::wire
