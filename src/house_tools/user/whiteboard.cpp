/*
 * Builds the tip and the confirmation from a whiteboard courier, both taking the number of scenes
 * from scene_count so that they agree.
 */
#include "house_tools/user/whiteboard.hpp"

#include <algorithm>
#include <cstdint>

#include "house_tools/receipts/readers.hpp"
#include "house_tools/wire/catalogue.hpp"
#include "platform/text/trim.hpp"

namespace house_tools::user {

using platform::Json;
using receipts::str_field;

namespace {

constexpr std::string_view WHITEBOARD_TOOL = "user_explain_with_whiteboard";

// The courier's positive "sceneCount", else how many scene summaries it
// holds; 0 when neither says.
std::int64_t scene_count(const Json& courier) {
  if (!courier.is_object()) return 0;
  if (auto it = courier.find("sceneCount"); it != courier.end() && it->is_number_integer()) {
    // An unsigned value is read as unsigned and capped at INT64_MAX, since a larger one cast
    // straight to signed would turn negative. A count of 0 or less falls through to the scenes
    // array.
    if (it->is_number_unsigned()) {
      const auto count = it->get<std::uint64_t>();
      if (count > 0) return static_cast<std::int64_t>(std::min<std::uint64_t>(count, INT64_MAX));
    } else if (const auto count = it->get<std::int64_t>(); count > 0) {
      return count;
    }
  }
  if (auto it = courier.find("scenes"); it != courier.end() && it->is_array()) {
    return static_cast<std::int64_t>(it->size());
  }
  return 0;
}

}  // namespace

// The title "Cache flow" with 3 scenes gives: ✓ Whiteboard: Cache flow · 3 scenes. The title is
// cut at 70 when a count follows and at 90 when it stands alone.
std::string mint_whiteboard_tip(const Json& courier) {
  const std::string title = str_field(courier, "title");
  const std::int64_t count = scene_count(courier);
  const std::string count_text = count == 0 ? "" : count == 1 ? "1 scene" : std::to_string(count) + " scenes";
  if (!title.empty() && !count_text.empty()) {
    return "✓ Whiteboard: " + receipts::truncate_tip(title, 70) + " · " + count_text;
  }
  if (!title.empty()) return "✓ Whiteboard: " + receipts::truncate_tip(title, 90);
  if (!count_text.empty()) return "✓ Whiteboard: " + count_text;
  return "✓ Whiteboard delivered";
}

receipts::ToolFireReceipt mint_whiteboard_confirmation_fire(const Json& courier, std::string_view call_name) {
  Json arguments = Json::object();
  if (const std::string title = str_field(courier, "title"); !title.empty()) arguments["title"] = title;
  // Zero means that no count is known, so the key is left out.
  if (const std::int64_t count = scene_count(courier); count > 0) arguments["sceneCount"] = count;
  const std::string trimmed(platform::text::trim(call_name));
  // A blank call name falls back to the tool's own name; an unmapped one is kept.
  std::string name = trimmed.empty() ? std::string(WHITEBOARD_TOOL) : wire::transport_to_house(trimmed).value_or(trimmed);
  return {name, receipts::json_arg_object(arguments), false};
}

}  // namespace house_tools::user
