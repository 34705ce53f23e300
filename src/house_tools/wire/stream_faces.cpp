#include "house_tools/wire/stream_faces.hpp"

#include <algorithm>

#include "house_tools/wire/salvage.hpp"
#include "llm/stream_reader.hpp"
#include "platform/text/trim.hpp"

namespace house_tools::wire {

namespace {

using platform::Json;

struct UnitDraft {
  std::string house;
  Json arguments;
};

Json object_or_empty(const Json& value) { return value.is_object() ? value : Json::object(); }

bool is_one_of(std::string_view key, std::initializer_list<std::string_view> keys) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::string first_tool_name(const Json& element) {
  for (std::string_view key : {"action", "toolName", "tool", "name"}) {
    auto value = platform::get_string(element, key);
    if (value && !platform::text::is_blank(*value)) return std::string(platform::text::trim(*value));
  }
  return {};
}

// The cards of a call made through the wrapper tool. A call that yields more
// than one card from its listed actions or its keys numbers them (call id,
// ":p", 1-based), so two cards never share an id; a single card named by the
// wrapper's "action" keeps the call id.
std::vector<PaintUnit> paint_units(const std::string& card_id, const Json& arguments) {
  std::vector<UnitDraft> drafts;
  // A wrapper naming one tool in its "action" is that one call.
  if (auto action = platform::get_string(arguments, "action"); action && !platform::text::is_blank(*action)) {
    if (auto house = catalog_house(platform::text::trim(*action))) {
      return {PaintUnit{card_id, *house, unwrap_tool_args(arguments)}};
    }
  }
  for (std::string_view list_key : {"actions", "payloads"}) {
    const Json* list = platform::find_member(arguments, list_key);
    if (list == nullptr || !list->is_array()) continue;
    for (const auto& element : *list) {
      if (std::string name = first_tool_name(element); !name.empty()) {
        if (auto house = catalog_house(name)) drafts.push_back({*house, unwrap_tool_args(element)});
        continue;
      }
      if (!element.is_object()) continue;
      for (const auto& [key, value] : element.items()) {
        if (is_one_of(key, {"tool", "name", "input", "action", "toolName", "arguments"})) continue;
        if (auto house = catalog_house(key)) {
          drafts.push_back({*house, object_or_empty(value)});
          break;
        }
      }
    }
  }
  if (drafts.empty() && arguments.is_object()) {
    for (const auto& [key, value] : arguments.items()) {
      if (is_one_of(key, {"input", "action", "actions", "payloads", "arguments"})) continue;
      if (auto house = catalog_house(key)) drafts.push_back({*house, object_or_empty(value)});
    }
  }
  const bool numbered = arguments.contains("actions") || arguments.contains("payloads") || drafts.size() > 1;
  std::vector<PaintUnit> units;
  for (std::size_t i = 0; i < drafts.size(); ++i) {
    units.push_back(PaintUnit{numbered ? card_id + ":p" + std::to_string(i + 1) : card_id, std::move(drafts[i].house),
                              std::move(drafts[i].arguments)});
  }
  return units;
}

// Moves the members of `from` except `skip` into `to`, in key order and
// each at the end.
void place_members(Json::object_t& to, Json& from, std::initializer_list<std::string_view> skip) {
  for (auto& [key, value] : from.get_ref<Json::object_t&>()) {
    if (!is_one_of(key, skip)) to.emplace_hint(to.end(), key, std::move(value));
  }
}

// The cards of one call: `text` is its argument text so far, `given` what
// stands for its arguments when no object can be read from the text.
std::vector<Json> mint_faces(const std::string& card_id, const std::string& transport, std::string_view text,
                             Json given, const std::optional<Json>& stream_index, const TerminalIntents* intents) {
  Json arguments;
  std::optional<Salvaged> salvaged;
  if (!platform::text::is_blank(text)) salvaged = salvage_streamed_object(text);
  arguments = salvaged ? std::move(salvaged->object) : std::move(given);
  // A call the stream cut at its budget shows its texts' heads with the cut's note.
  const std::string_view cut_note =
      text.ends_with(llm::TOOL_ARGUMENTS_CUT_NOTE) ? llm::TOOL_ARGUMENTS_CUT_NOTE : std::string_view();

  std::vector<Json> faces;
  if (auto house = catalog_house(transport)) {
    faces.push_back(mint_one_paint_face(card_id, transport, *house, unit_args_for_house(*house, std::move(arguments)),
                                        stream_index, text.size(), intents, cut_note));
  } else if (is_sak_transport(transport)) {
    for (const auto& unit : paint_units(card_id, arguments)) {
      faces.push_back(mint_one_paint_face(unit.card_id, transport, unit.house, unit.arguments, stream_index,
                                          text.size(), intents, cut_note));
    }
  }
  if (faces.empty()) {
    faces.push_back(mint_one_paint_face(card_id, transport, transport, Json::object(), stream_index, text.size(),
                                        intents));
  }
  return faces;
}

// One message per face: the shell's members with the card's delta, which
// holds the face. The last card takes the shell and delta themselves.
std::vector<Json> card_messages(Json shell, Json card_delta, std::vector<Json> faces) {
  std::vector<Json> out;
  out.reserve(faces.size());
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const bool last = i + 1 == faces.size();
    Json message = last ? std::move(shell) : shell;
    auto& members = message.get_ref<Json::object_t&>();
    Json& message_delta = members.insert_or_assign("delta", last ? std::move(card_delta) : card_delta).first->second;
    message_delta.get_ref<Json::object_t&>().insert_or_assign("face", std::move(faces[i]));
    out.push_back(std::move(message));
  }
  return out;
}

std::vector<Json> mint_card_envelopes(Json& envelope, const TerminalIntents* intents) {
  const Json* delta = platform::find_member(envelope, "delta");
  if (delta == nullptr || !delta->is_object()) return {};
  auto kind = platform::get_string(*delta, "kind");
  if (!kind || platform::text::trim(*kind) != "tool_call_delta") return {};
  auto raw_id = platform::get_string(*delta, "id");
  const std::string card_id = raw_id ? std::string(platform::text::trim(*raw_id)) : std::string();
  if (card_id.empty()) return {};
  auto raw_name = platform::get_string(*delta, "name");
  const std::string transport = raw_name ? std::string(platform::text::trim(*raw_name)) : std::string();

  const Json* arguments_member = platform::find_member(*delta, "arguments");
  const Json* args_member = platform::find_member(*delta, "args");
  std::string_view text;
  if (arguments_member != nullptr && arguments_member->is_string()) {
    text = arguments_member->get_ref<const std::string&>();
  } else if (args_member != nullptr && args_member->is_string()) {
    text = args_member->get_ref<const std::string&>();
  }
  Json given = Json::object();
  if (arguments_member != nullptr && arguments_member->is_object()) {
    given = *arguments_member;
  } else if (args_member != nullptr && args_member->is_object()) {
    given = *args_member;
  }
  std::optional<Json> stream_index;
  if (const Json* index = platform::find_member(*delta, "index")) stream_index = *index;
  std::vector<Json> faces = mint_faces(card_id, transport, text, std::move(given), stream_index, intents);

  // The envelope without its argument text, which may be large. The last
  // card takes the shell itself, so a call of one card never copies its
  // envelope.
  Json shell = Json::object();
  place_members(shell.get_ref<Json::object_t&>(), envelope, {"delta"});
  Json card_delta = Json::object();
  auto& delta_members = card_delta.get_ref<Json::object_t&>();
  place_members(delta_members, envelope["delta"], {"arguments", "args", "kind"});
  delta_members.emplace("kind", "paint_face");
  return card_messages(std::move(shell), std::move(card_delta), std::move(faces));
}

}  // namespace

std::vector<Json> attach_paint_faces(Json&& envelope, const TerminalIntents* intents) {
  return mint_card_envelopes(envelope, intents);
}

std::vector<Json> attach_call_paint_faces(turn_bus::feed_lane::CallFields call, const TerminalIntents* intents) {
  // The cards of the call's message (see CallFields::message), read from
  // its fields: no envelope is built to be taken apart again.
  const std::string card_id(platform::text::trim(call.id));
  if (card_id.empty()) return {};
  const std::string transport(platform::text::trim(call.name));
  std::vector<Json> faces = mint_faces(card_id, transport, call.arguments, Json::object(), Json(call.index), intents);
  Json shell = call.envelope && call.envelope->is_object() ? *call.envelope : Json::object();
  Json card_delta = Json::object();
  auto& delta_members = card_delta.get_ref<Json::object_t&>();
  delta_members.emplace("id", std::move(call.id));
  delta_members.emplace("name", std::move(call.name));
  delta_members.emplace("index", call.index);
  delta_members.emplace("kind", "paint_face");
  return card_messages(std::move(shell), std::move(card_delta), std::move(faces));
}

}  // namespace house_tools::wire
