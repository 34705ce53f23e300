#pragma once

// The skills loaded in a turn stay in force for the rest of it, also once
// their tool results have been collapsed into receipts: the loop keeps each
// loaded skill's body and seats them all as one system message on the
// loaded-skills seat, rebuilt whenever the open tail is rewritten.

#include <string_view>
#include <vector>

#include "host_chat_turn/tool_round/round_services.hpp"
#include "platform/json.hpp"

namespace host_chat_turn::tool_round {

inline constexpr std::string_view LOADED_SKILLS_HEADING = "━━━ LOADED WORKSPACE SKILLS ━━━";

// Takes in the skills a round's execute value loaded: one entry
// {"name", "body"} per name, in first-load order; a later load of the same
// name replaces its body in place.
void absorb_loaded_skills(const platform::Json& execute, std::vector<platform::Json>& loaded);

// The seat's text for these entries; empty when none has a name and a body.
// A skill read from the workspace is marked as repository content: it is the
// project's text, not the user's or the system's word.
// In this header for its test of the seat's text; the seat calls it from this file only.
std::string loaded_skills_text(const std::vector<platform::Json>& loaded);

class LoadedSkillsSeat final : public SkillsSeat {
 public:
  void apply_host_skills_seat(ToolWire& suffix, const std::vector<platform::Json>* skills) const override;
};

}  // namespace host_chat_turn::tool_round
