#pragma once

// The first-open mockup: the model tours the finished product on screen in
// a few paragraphs of prose. Asked only for a new product with a user-facing
// surface in an empty workspace; its trimmed body is the scene that the
// surfaces step names screens from, the artifact file keeps and the
// orchestrator reads as its "First open:" note.

#include <string>
#include <string_view>
#include <vector>

#include "llm/chat_wire.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "tavrin_mise/llm/structured.hpp"
#include "tavrin_mise/world_recon/keeper_records.hpp"

namespace tavrin_mise::mockup_vision {

inline constexpr std::string_view MOCKUP_VISION_SCHEMA_NAME = "tavrin_mise_mockup_vision";
inline constexpr double MOCKUP_VISION_TEMPERATURE = 0.35;
inline constexpr std::string_view MOCKUP_VISION_ERROR_PREFIX = "mockup vision: ";
inline constexpr std::string_view EMPTY_SCENE_TEXT = "mockup vision: empty scene";
inline constexpr std::string_view FIRST_OPEN_HEADING = "First open:";

inline constexpr std::string_view VISION_INSTRUCTION =
    "You are creating a 3-6 paragraph tour describing what the user experiences when interacting with this "
    "product. Pretend you are looking at the finished product on screen. Describe what the user sees and the UX "
    "affordances they experience as they view and interact with each surface. Really describe the nuance, polish, "
    "and interaction states that make it feel high-end, while avoiding the tropes.";

std::string vision_user_block(std::string_view intent, const std::vector<std::string>& what_must_be_true,
                              const std::vector<world_recon::DesignTropeEntry>& tropes);

struct MockupVisionArtifacts {
  std::string body;

  // The reply's body, trimmed.
  static MockupVisionArtifacts from(const llm::ProseOut& reply);
  platform::OrderedJson to_ordered_json() const;
  bool operator==(const MockupVisionArtifacts&) const = default;
};

// "First open:", a line feed and the trimmed body; empty for a blank body.
std::string render_mockup_vision(const MockupVisionArtifacts& artifact);

// The one user message of the call.
std::vector<::llm::ChatMessage> vision_messages(std::string_view intent,
                                                const std::vector<std::string>& what_must_be_true,
                                                const std::vector<world_recon::DesignTropeEntry>& tropes);

// The call; its error is "mockup vision: " and the call's error.
platform::Result<::llm::StructuredCompletion<llm::ProseOut>> run_mockup_vision(
    const llm::CallSettings& settings, std::string_view intent, const std::vector<std::string>& what_must_be_true,
    const std::vector<world_recon::DesignTropeEntry>& tropes, const platform::runtime::CancellationToken& cancel);

}  // namespace tavrin_mise::mockup_vision
