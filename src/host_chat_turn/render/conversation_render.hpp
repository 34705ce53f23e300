#pragma once

// Stored chat turns and the current request turned back into what the model
// is shown. Pure functions over the brain's JSON; nothing is written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "llm/chat_wire.hpp"
#include "platform/json.hpp"

namespace host_chat_turn::render {

std::optional<platform::Json> user_message_for_turn(const platform::Json& turn);
bool is_lite_interject_turn(const platform::Json& turn);
// A turn the orchestrator drove; the recall of earlier turns leaves it out.
bool is_tavrin_driven_turn(const platform::Json& turn);
std::string model_content_for_user_message(const platform::Json& message);
// Finished turns of the thread not driven by the orchestrator, oldest
// `skip` left out; the refs point into `thread`, for readers that only look.
std::vector<const platform::Json*> historical_turn_refs(const platform::Json& thread);
std::vector<platform::Json> historical_turns_for_projection(const platform::Json& thread, std::uint64_t skip);
// In this header for its test; the final answer's text calls it from this file only.
std::vector<platform::Json> timeline_from_raw_events(const platform::Json& turn);
std::string final_assistant_user_facing_text_from_turn(const platform::Json& turn);
std::string live_user_message_content(std::string_view user_text, const std::optional<platform::Json>& images,
                                      const std::optional<std::string>& model_content);
std::vector<llm::ImagePart> user_image_parts_from_value(const std::optional<platform::Json>& images);

}  // namespace host_chat_turn::render
