#pragma once

// The orchestrator's conversation, rebuilt from scratch before every wake out
// of the job's durable state: the brief, the session record and the
// preparation receipt. It owns the orchestrator's system prompt, the brief
// and skills messages, the messages drawn from the preparation, the
// mock-seed message and how recorded coding turns read to the model. Texts
// copied from job state are trimmed first, and a blank one never makes a
// message. Pure.
//
// The inputs are the plain values the prompt reads, so that the records
// they come from stay free to grow.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/chat_wire.hpp"
#include "platform/json.hpp"

namespace tavrin::wake_texts {

struct PromptSkill {
  std::string name;  // the skill file's name, shown as stored
  std::string text;
};

struct PromptBrief {
  std::string project_folder;
  std::string outcome_intent;
  std::string notes_for_coding_agent_supervisor;
  // A replacement for the whole system prompt, when not blank.
  std::string system;
  std::vector<PromptSkill> skills;
};

struct PromptTurn {
  std::string role;  // "user": the orchestrator's message; "assistant": a coding agent's reply
  std::string content;
};

struct PromptSession {
  std::vector<PromptTurn> turns;
  std::string latest_current_versions_content;
  std::vector<platform::Json> latest_verification_receipts;
  bool verification_close_challenge_issued = false;
};

struct PromptPrep {
  std::string current_world_state;
  std::string responsibilities_map;
  std::string polish_directives;
  std::string mockup_vision;
  std::string visual_surfaces;
  std::string recon_research_answers;
  bool mock_needed = false;
  std::string mock_needed_reason;
  std::vector<std::string> schema_paths;
  std::vector<std::string> minimum_inputs_or_data;
  bool workspace_had_source_files = false;
  bool building_new_in_empty_repo = false;
};

// Whether some recorded orchestrator message (a "user" turn) has text: the
// orchestrator has handed a coding agent work at least once.
bool has_sent_coding_message(const std::vector<PromptTurn>& turns);

// Whether this wake offers the lookup tools. A wake with no preparation
// receipt at all (a resumed job sealed before preparation) offers them.
bool include_lookup_tools(const PromptSession& session, const std::optional<PromptPrep>& prep);

std::string tavrin_system_prompt_body(bool has_current_versions, bool include_lookup);

// The brief's own system text when it has one (alone, without the tool
// section); otherwise the body and the AVAILABLE TOOLS section.
std::string resolve_system(const PromptBrief& brief, const PromptSession& session,
                           const std::optional<PromptPrep>& prep);

std::string brief_system_message(const PromptBrief& brief);

// Nothing when the job has no skills.
std::optional<std::string> skills_system_message(const std::vector<PromptSkill>& skills);

// What the first open of the product must show when live data may be
// missing; nothing when the preparation names no display entities and asks
// for no seed.
std::optional<std::string> mock_seed_message(const PromptPrep& prep);

// The text between the recon research answers' opening line and its closing
// lines, trimmed; nothing without the opening line.
std::optional<std::string> recon_research_answers_section(std::string_view recon_research_answers);

// The wake's messages in wake order: CURRENT VERSIONS, the system prompt,
// the preparation's messages, skills, brief, verification, then the
// conversation (coding replies as "Returned:" user messages, the
// orchestrator's own messages as assistant messages).
std::vector<llm::ChatMessage> build_wake_messages(const PromptBrief& brief, const PromptSession& session,
                                                  const std::optional<PromptPrep>& prep);

}  // namespace tavrin::wake_texts
