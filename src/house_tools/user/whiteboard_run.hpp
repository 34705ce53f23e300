#pragma once

// The agent's whiteboard tool, `user_explain_with_whiteboard`: the model
// sends one to eight scene descriptions (and may add a title); the tool
// checks them into a draw plan, posts the plan with the user's own OpenRouter
// key to the maker's scene service, and hands the scene script it gets back
// to the chat window, which plays it in the side panel. One result courier
// and one tool event per call; a failure is a courier with "error", never
// raised.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "house_tools/dispatch/execute_out.hpp"
#include "platform/json_record/json_record.hpp"
#include "platform/result.hpp"
#include "turn_bus/provider_seat/backend_model_config.hpp"

namespace house_tools::user {

inline constexpr std::string_view WHITEBOARD_KEY_REQUIRED_TEXT =
    "OpenRouter key is required for explain_with_whiteboard.";
inline constexpr std::string_view WHITEBOARD_SCENES_COUNT_TEXT = "user.explain_with_whiteboard requires 1-8 scenes.";
inline constexpr std::string_view WHITEBOARD_NO_SCRIPT_TEXT = "Whiteboard service returned no sceneScript.";
inline constexpr std::string_view WHITEBOARD_NOT_DRAWABLE_TEXT =
    "Whiteboard scene generation did not produce a drawable scene. Try a simpler visual explanation with abstract "
    "shapes, labels, and non-photorealistic diagrams.";
inline constexpr std::size_t WHITEBOARD_MAX_SCENES = 8;
inline constexpr std::chrono::seconds WHITEBOARD_TOTAL_TIMEOUT{180};
// A reply larger than this is read as unreadable rather than held whole.
inline constexpr std::size_t WHITEBOARD_MAX_REPLY_BYTES = 32u << 20;

// The scene service's reply. `sceneScript` and `scene` may be present as
// null, which then is the value chosen; a null `scene_script` or
// `scene_count` counts as absent.
struct DrawScenesReply {
  bool ok = false;
  std::string error;
  std::optional<platform::Json> scene_script;
  platform::json_record::Nullable<platform::Json> scene_script_camel;
  platform::json_record::Nullable<platform::Json> scene;
  std::optional<std::int64_t> scene_count;
  platform::json_record::Nullable<std::int64_t> scene_count_camel;
  platform::json_record::Nullable<platform::Json> assets;
  platform::json_record::Nullable<platform::Json> draw_plan;

  static const platform::json_record::RecordReader<DrawScenesReply>& json_reader();
};

// The reply read strictly: a text that is not one JSON object, a field of
// the wrong type or a repeated field gives the all-default reply.
// In this header for its test of hostile replies.
DrawScenesReply parse_draw_scenes_reply(std::string_view body);

// {"scenes": [...]} with each scene's accepted keys only, in the model's
// order; or the refusal the model reads.
// In this header for its table of cases.
platform::Result<platform::Json> normalize_draw_plan(const platform::Json& arguments);

platform::Json whiteboard_courier(const dispatch::ExpandedToolCall& call, std::string_view title,
                                  const platform::Json& scenes, std::int64_t scene_count, std::string_view content,
                                  const std::optional<std::string>& error);

// The user's own OpenRouter key of the turn: the BYOK key, else the turn's
// key when it goes to OpenRouter itself. A custom or hosted endpoint's key is
// never the whiteboard's; "" when there is none.
// In this header for its table of cases.
std::string whiteboard_openrouter_key(const turn_bus::provider_seat::BackendModelConfig& model);

// Whether a call could reach the scene service at all: the turn has the
// user's OpenRouter key and the configured service address is one a key may
// go to. The model is offered the tool only then.
bool whiteboard_can_run(const turn_bus::provider_seat::BackendModelConfig& model);

void execute_whiteboard(const turn_bus::provider_seat::BackendModelConfig& model,
                        const dispatch::ExpandedToolCall& call, dispatch::HouseExecuteOut& out);

}  // namespace house_tools::user
