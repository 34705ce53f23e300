#pragma once

// The orchestrator's conversation, rebuilt from scratch before every wake out
// of the job's durable state: the brief, the session record and the
// preparation receipt. It owns the orchestrator's system prompt, the brief
// and skills messages, the messages drawn from the preparation, the
// mock-seed message and how recorded coding turns read to the model. Texts
// copied from job state are trimmed first, and a blank one never makes a
// message. Pure.
//
// `prep` is null for a wake without a preparation receipt (a job sealed
// before its preparation ran).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/chat_wire.hpp"
#include "tavrin/brief/brief.hpp"
#include "tavrin/prep/prep_receipt.hpp"
#include "tavrin/session/session.hpp"

namespace tavrin::wake_texts {

// Whether the system prompt describes the lookup tools: as the tool list
// does, and always when there is no preparation receipt.
// In this header for its table of cases.
bool prompt_includes_lookup_tools(const session::TavrinSession& session, const prep::PrepReceipt* prep);

// In this header for its tests of the exact texts.
std::string tavrin_system_prompt_body(bool has_current_versions, bool include_lookup);

// The brief's own system text when it has one (alone, without the tool
// section); otherwise the body and the AVAILABLE TOOLS section.
// In this header for its tests of the exact texts.
std::string resolve_system(const brief::TavrinBrief& brief, const session::TavrinSession& session,
                           const prep::PrepReceipt* prep);

// In this header for its tests of the exact texts.
std::string brief_system_message(const brief::TavrinBrief& brief);

// Nothing when the job has no skills.
// In this header for its tests of the exact texts.
std::optional<std::string> skills_system_message(const std::vector<brief::SkillText>& skills);

// What the first open of the product must show when live data may be
// missing; nothing when the preparation names no display entities and asks
// for no seed.
// In this header for its table of cases.
std::optional<std::string> mock_seed_message(const prep::PrepReceipt& prep);

// The text between the recon research answers' opening line and its closing
// lines, trimmed; nothing without the opening line.
// In this header for its table of cases.
std::optional<std::string> recon_research_answers_section(std::string_view recon_research_answers);

// The wake's messages in wake order: CURRENT VERSIONS, the system prompt,
// the preparation's messages, the skills (the brief's loaded skill texts),
// the brief, verification, then the conversation (coding replies as
// "Returned:" user messages, the orchestrator's own as assistant messages).
std::vector<llm::ChatMessage> build_wake_messages(const brief::TavrinBrief& brief,
                                                  const session::TavrinSession& session,
                                                  const prep::PrepReceipt* prep);

}  // namespace tavrin::wake_texts
