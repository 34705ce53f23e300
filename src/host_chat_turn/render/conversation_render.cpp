/*
 * Turns stored turn JSON and the live request into the text, image parts and turn lists used for
 * the model. The readers accept loosely shaped input: missing or wrongly typed members give empty,
 * null or default values. Raw events are folded into a timeline in which a tool's call and result
 * share one entry, and the final answer is read from that timeline. Turn selection works on
 * pointers into the thread and copies only when a caller asks for whole turns. Live messages are
 * built separately from the request's text and image list.
 */
#include "host_chat_turn/render/conversation_render.hpp"

#include <map>

#include "platform/text/trim.hpp"

namespace host_chat_turn::render {

using platform::Json;

namespace {

// Takes a JSON pointer such as "/metadata/pending". Only a real boolean true counts: a missing
// path, the string "true" or the number 1 all give false.
bool true_at(const Json& value, const char* pointer) {
  const Json::json_pointer path(pointer);
  if (!value.is_object() || !value.contains(path)) return false;
  const Json& found = value.at(path);
  return found.is_boolean() && found.get<bool>();
}

// A missing member becomes null, so timeline entries keep the same keys whether or not the row had
// them.
Json copied(const Json& row, const char* key) {
  const Json* member = platform::find_member(row, key);
  return member != nullptr ? *member : Json(nullptr);
}

// Unlike the other members, a missing time is left out instead of being set to null; the merge of
// tool results tests for its presence.
void copy_created_at(const Json& row, Json& entry) {
  if (const Json* created = platform::find_member(row, "createdAt")) entry["createdAt"] = *created;
}

// "toolCallId" decides whenever it is present, and "id" is read only without it. An id that is not
// a string gives an empty string.
std::string call_id_of(const Json& row) {
  const Json* id = platform::find_member(row, "toolCallId");
  if (id == nullptr) id = platform::find_member(row, "id");
  return id != nullptr && id->is_string() ? id->get<std::string>() : std::string();
}

// The first key present decides. With a number under "url" and a good string under "dataUrl" the
// result is still nothing, because the search stops at "url".
std::optional<std::string> image_url(const Json& entry) {
  if (entry.is_string()) return entry.get<std::string>();
  for (const char* key : {"url", "dataUrl", "src"}) {
    if (const Json* value = platform::find_member(entry, key)) {
      if (!value->is_string()) return std::nullopt;
      return value->get<std::string>();
    }
  }
  return std::nullopt;
}

// "\r\n" to "\n", trimmed; anything but a string gives "".
std::string clean_block(const Json& value) {
  if (!value.is_string()) return {};
  const std::string& text = value.get_ref<const std::string&>();
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops a carriage return only when a line feed follows; a lone one inside the text stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return std::string(platform::text::trim(out));
}

}  // namespace

// A user message among the raw events wins over the turn's "userMessage" member. The first such
// row is taken, and the result is a copy.
std::optional<Json> user_message_for_turn(const Json& turn) {
  if (const Json* rows = platform::find_member(turn, "rawEvents"); rows != nullptr && rows->is_array()) {
    for (const Json& row : *rows) {
      if (platform::get_string(row, "type") == "message" && platform::get_string(row, "role") == "user") return row;
    }
  }
  if (const Json* message = platform::find_member(turn, "userMessage")) return *message;
  return std::nullopt;
}

bool is_lite_interject_turn(const Json& turn) {
  // A turn read back from the brain carries its metadata flattened into it.
  if (true_at(turn, "/metadata/liteInterject") || true_at(turn, "/liteInterject") ||
      true_at(turn, "/userMessage/metadata/liteInterject")) {
    return true;
  }
  // The message may come from the raw events, which the fixed paths above do not reach, so its own
  // metadata is checked as well.
  auto message = user_message_for_turn(turn);
  return message && true_at(*message, "/metadata/liteInterject");
}

// A non-empty "modelContent" string in the metadata replaces the message's content. Either one
// goes through the same cleaning, so missing content gives an empty string.
std::string model_content_for_user_message(const Json& message) {
  const Json::json_pointer path("/metadata/modelContent");
  if (message.is_object() && message.contains(path)) {
    const Json& content = message.at(path);
    if (content.is_string() && !content.get_ref<const std::string&>().empty()) return clean_block(content);
  }
  return clean_block(copied(message, "content"));
}

// The pointers are valid only while the thread lives and its turns are not changed.
std::vector<const Json*> historical_turn_refs(const Json& thread) {
  const Json* turns = platform::find_member(thread, "turns");
  if (turns == nullptr || !turns->is_array() || turns->empty()) return {};
  std::vector<const Json*> kept;
  kept.reserve(turns->size());
  for (const Json& turn : *turns) kept.push_back(&turn);
  // Only the last turn is tested for completion; earlier ones count as finished. This has to come
  // before the filter below, since after it the last kept turn might no longer be the thread's
  // last one. The early return for an empty list makes back() valid here.
  if (const Json* completed = platform::find_member(*kept.back(), "completedAt");
      completed == nullptr || !completed->is_string()) {
    kept.pop_back();
  }
  std::erase_if(kept, [](const Json* turn) { return is_tavrin_driven_turn(*turn); });
  return kept;
}

bool is_tavrin_driven_turn(const Json& turn) {
  return true_at(turn, "/metadata/tavrinDriven") || true_at(turn, "/tavrinDriven") ||
         true_at(turn, "/userMessage/metadata/tavrinDriven");
}

std::vector<Json> historical_turns_for_projection(const Json& thread, std::uint64_t skip) {
  const std::vector<const Json*> kept = historical_turn_refs(thread);
  // The skip counts turns left after filtering: with five kept and a skip of two, the last three
  // are copied. This test also keeps the unsigned subtraction below from wrapping.
  if (skip >= kept.size()) return {};
  std::vector<Json> turns;
  turns.reserve(kept.size() - skip);
  for (std::size_t i = skip; i < kept.size(); ++i) turns.push_back(*kept[i]);
  return turns;
}

// Builds entries in row order. Assistant messages, system rows, tool calls and tool results are
// used; user messages and rows without a type are passed over.
std::vector<Json> timeline_from_raw_events(const Json& turn) {
  std::vector<Json> entries;
  const Json* rows = platform::find_member(turn, "rawEvents");
  if (rows == nullptr || !rows->is_array()) return entries;
  // Maps a call id to its entry's index rather than its address, because the vector may move its
  // elements as it grows. Entries are erased only after the loop, so the indexes hold throughout.
  std::map<std::string, std::size_t> positions;
  for (const Json& row : *rows) {
    const auto type = platform::get_string(row, "type");
    if (!type) continue;
    if (*type == "system" || (*type == "message" && platform::get_string(row, "role") == "assistant")) {
      Json entry = Json::object();
      entry["id"] = copied(row, "id");
      entry["type"] = *type == "system" ? "system" : "text";
      entry["content"] = copied(row, "content");
      entry["metadata"] = copied(row, "metadata");
      copy_created_at(row, entry);
      entries.push_back(std::move(entry));
    } else if (*type == "tool_call") {
      const std::string call_id = call_id_of(row);
      Json entry = Json::object();
      entry["id"] = call_id;
      entry["type"] = "tool";
      entry["name"] = copied(row, "name");
      entry["args"] = copied(row, "args");
      const Json* status = platform::find_member(row, "status");
      // A call without a status counts as running until its result overwrites this value.
      entry["status"] = status != nullptr ? *status : Json("running");
      entry["metadata"] = copied(row, "metadata");
      copy_created_at(row, entry);
      positions[call_id] = entries.size();
      entries.push_back(std::move(entry));
    } else if (*type == "tool_result") {
      const std::string call_id = call_id_of(row);
      // The row's own status string comes first; without one, an "error" member means "error" and
      // anything else means "done".
      std::string status = "done";
      if (auto given = platform::get_string(row, "status")) {
        status = *given;
      } else if (platform::find_member(row, "error") != nullptr) {
        status = "error";
      }
      Json partial = Json::object();
      partial["id"] = call_id;
      partial["type"] = "tool";
      partial["name"] = copied(row, "name");
      partial["status"] = status;
      partial["result"] = copied(row, "result");
      partial["error"] = copied(row, "error");
      partial["observation"] = copied(row, "observation");
      partial["metadata"] = copied(row, "metadata");
      if (auto known = positions.find(call_id); known != positions.end()) {
        Json& earlier = entries[known->second];
        Json merged = earlier.is_object() ? earlier : Json::object();
        // The result's members replace the call's, so "running" gives way to the final status. The
        // call's "args" survive because the partial entry has no such key, and the entry keeps the
        // call's place in the timeline.
        for (auto& [key, value] : partial.items()) merged[key] = value;
        // The time of the call is kept; the result's time is used only when the call had none.
        if (const Json* created = platform::find_member(earlier, "createdAt")) {
          merged["createdAt"] = *created;
        } else {
          copy_created_at(row, merged);
        }
        earlier = std::move(merged);
      } else {
        // A result with no earlier call gets an entry of its own, registered so that a second
        // result with the same id merges into it.
        positions[call_id] = entries.size();
        copy_created_at(row, partial);
        entries.push_back(std::move(partial));
      }
    }
  }
  // Removes blank text entries unless they are marked pending or streaming. System and tool
  // entries stay, even when empty.
  std::erase_if(entries, [](const Json& entry) {
    return entry.value("type", "") == "text" && clean_block(copied(entry, "content")).empty() &&
           !true_at(entry, "/metadata/pending") && !true_at(entry, "/metadata/streaming");
  });
  return entries;
}

// The last non-empty text outside reasoning wins: for "Checking", a tool entry and then "Done",
// the answer is "Done". With no such text the result is empty.
std::string final_assistant_user_facing_text_from_turn(const Json& turn) {
  std::string answer;
  for (const Json& entry : timeline_from_raw_events(turn)) {
    if (entry.value("type", "") != "text" || true_at(entry, "/metadata/reasoning")) continue;
    std::string text = clean_block(copied(entry, "content"));
    if (!text.empty()) answer = std::move(text);
  }
  return answer;
}

namespace {

// Lists names only, without addresses: two images give "User has attached images: [a.png],
// [image-2]". The caller makes sure the list is not empty.
std::string format_user_image_attachment_notice(const std::vector<std::pair<std::string, std::string>>& images) {
  std::string out = images.size() == 1 ? "User has attached image: " : "User has attached images: ";
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (i > 0) out += ", ";
    out += "[" + images[i].second + "]";
  }
  return out;
}

}  // namespace

// Joins the message text and the image notice with a blank line between them. "Fix it" with one
// unnamed image becomes "Fix it", a blank line, then "User has attached image: [image-1]".
// Non-blank model content takes the place of the user's text, and a part that is empty adds no
// separator.
std::string live_user_message_content(std::string_view user_text, const std::optional<Json>& images,
                                      const std::optional<std::string>& model_content) {
  std::vector<std::string> parts;
  std::string first;
  if (model_content && !platform::text::is_blank(*model_content)) {
    first = std::string(platform::text::trim(*model_content));
  } else {
    first = std::string(platform::text::trim(user_text));
  }
  if (!first.empty()) parts.push_back(std::move(first));
  if (images && images->is_array()) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t position = 0;
    for (const Json& entry : *images) {
      // Counts every element, including those skipped below, so a fallback name gives the place in
      // the request's list: if the first element is unusable, an unnamed second one is still
      // "image-2".
      ++position;
      const std::string fallback = "image-" + std::to_string(position);
      if (entry.is_string()) {
        pairs.emplace_back(entry.get<std::string>(), fallback);
        continue;
      }
      if (!entry.is_object()) continue;
      auto url = image_url(entry);
      if (!url || url->empty()) continue;
      std::string name = fallback;
      if (auto given = platform::get_string(entry, "name"); given && !platform::text::is_blank(*given)) {
        name = std::string(platform::text::trim(*given));
      }
      pairs.emplace_back(std::move(*url), std::move(name));
    }
    if (!pairs.empty()) parts.push_back(format_user_image_attachment_notice(pairs));
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += parts[i];
  }
  return out;
}

// Keeps the order of the list and leaves out elements without a non-empty address; a missing or
// non-array value gives no parts.
std::vector<llm::ImagePart> user_image_parts_from_value(const std::optional<Json>& images) {
  std::vector<llm::ImagePart> parts;
  if (!images || !images->is_array()) return parts;
  for (const Json& entry : *images) {
    auto url = image_url(entry);
    if (url && !url->empty()) parts.push_back(llm::ImagePart{std::move(*url)});
  }
  return parts;
}

}  // namespace host_chat_turn::render
