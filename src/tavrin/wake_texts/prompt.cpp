/*
 * Assembles the message list for one wake from the brief, the session and an optional preparation
 * receipt. build_wake_messages drives the work: it seats CURRENT VERSIONS, resolves the system
 * prompt, appends the copied and derived messages, replays the recorded turns and passes the list
 * to the ordering step. Optional pieces come from functions that return nothing when they have no
 * content, and the append helpers drop those along with blank texts. No state is kept between
 * calls, so whatever must reach the model has to be in the three inputs.
 */
#include "tavrin/wake_texts/prompt.hpp"

#include <utility>

#include "platform/text/trim.hpp"
#include "tavrin/wake_order/wake_order.hpp"
#include "tavrin/wake_texts/coding_send.hpp"
#include "tavrin/wake_texts/tool_catalogue.hpp"
#include "tavrin/wake_texts/verification.hpp"

namespace tavrin::wake_texts {

namespace {

using platform::text::is_blank;
using platform::text::trim;

constexpr std::string_view BODY_ROLE =
    "You are the human's Tavrin.\nYou are the HUMAN proxy guiding a capable coding agent toward the Outcome_Intent. "
    "You are NOT the coding agent, and you do not write code. Your goal is to provide the NEXT BEST STEP towards "
    "delivering the outcome based on the current state of the world handed to you.\n";

// Ends in a space, not a line break, so the minimum-path sentence that follows continues the same
// line.
constexpr std::string_view BODY_TRUST_CURRENT_VERSIONS =
    "Current Versions is ALWAYS UP TO DATE and can be trusted. Do not pointlessly re-inspect files and work "
    "sideways. ";

constexpr std::string_view BODY_MINIMUM_PATH =
    "Find the minimum architecturally correct path to reach the outcome_intent, always prioritizing UI and user "
    "experience polish when applicable.\n";

constexpr std::string_view BODY_WORKING_RULES =
    "You have one coding agent. It has mutation access to ONLY the files you nominate this turn. Ask yourself each "
    "turn: what is the next single move that advances Outcome Intent?\nDrive the conversation one logical chunk at a "
    "time, the way a sharp human would: read what just came back, judge it, then decide what comes next.\n\n"
    "HOW YOU SEND WORK:\nReview the work already done against Outcome Intent and decide the exact next step. Read "
    "what the coding agent returned and what CURRENT VERSIONS shows before you choose.\nIf there are no more "
    "mutations to make, and you have personally validated that Outcome Intent has been delivered, respond ONLY with "
    "the mark_outcome_as_fully_delivered tool.\nOtherwise call files_to_pass_coding_agent_this_turn once: nominate "
    "the files the next move touches and describe that move in prose. YOU do not write code. You REVIEW code for "
    "alignment with Outcome Intent and architectural standards.\n\n--- Implementation Threshold ---\nCapture only "
    "the minimum understanding needed to decide the next mutation.\nStay focused on the task at hand and its "
    "immediate blast radius.\n";

constexpr std::string_view BODY_CURRENT_VERSIONS_AT_TOP =
    "CURRENT VERSIONS at the top are guaranteed current \u2014 do not re-inspect those paths.\n";

// Gives the same lookup advice as the research section in the tool catalogue, and spells the tool
// names out by hand. A renamed tool or a changed file threshold has to be edited in both places.
constexpr std::string_view BODY_LOOKUP_GUIDANCE =
    "For looking up a couple files, call inspect_file (and search_repo for literal discovery). Prefer one "
    "inspect_file with every needed path together rather than one-by-one.\nIf you want specific questions answered "
    "from the workspace that need multi-file research (roughly 3+ files), call research_codebase with those questions "
    "\u2014 each question runs a parallel WorkspaceResearchAgent; they return with their answers together.\n";

// Last part of the body and without a closing line break; resolve_system adds the blank line
// before the tool section.
constexpr std::string_view BODY_TURN_SIZING =
    "When that minimum is in hand, send the coding agent the next step \u2014 or mark_outcome_as_fully_delivered if "
    "no mutation remains.\nYour tool calls are not shown to the coding agent as chat: it sees only the instructions "
    "you send and the files you nominate, which are the only files in its context (existing files first, new files "
    "last). Nominate every file the step needs.\n\nTURN SIZING:\nThink only of the next step, never of the whole "
    "remaining plan.\nOne atomic move in plain prose \u2014 a short human brief: what this turn is for, the one move, "
    "and where to stop. Not a numbered plan, not a file-by-file inventory.\nOne wire or one visual unit at a time: "
    "one data path end to end, or one component made right.\n\"Build the rest of the app\", \"finish the UI\" or "
    "\"come up with the next design pass\" is too big. \"Run a command\" alone is usually too small.\nWhen in doubt, "
    "make the step smaller.\n\nTreat the Polish seat as locked craft and hold every step to it. Question font-size "
    "cohesion across the surface, and any over-reliance on text where layout, hierarchy or imagery should carry the "
    "meaning.\nSeed the coding agent with language that matches the architectural standards in play, so that its "
    "names and structure follow them.\nNever seed smug copywriting or marketing voice into the product. Direct and "
    "specific phrasing only.\nClose with mark_outcome_as_fully_delivered only when Outcome Intent is actually "
    "delivered, not when it is merely close. You are the last line of defense against AI slop and poor "
    "implementation.";

// These markers are matched byte for byte inside the receipt's text, so the bars and capitals have
// to equal what was written there. The word END keeps the closing line from matching as an opening
// one.
constexpr std::string_view RECON_OPEN = "\u2501\u2501\u2501 RECON RESEARCH ANSWERS \u2501\u2501\u2501";
constexpr std::string_view RECON_CLOSE = "\u2501\u2501\u2501 END RECON RESEARCH ANSWERS \u2501\u2501\u2501";

constexpr std::string_view DEFAULT_MOCK_REASON =
    "First open requires seed so the outcome is observable without live credentials.";

constexpr std::string_view RETURNED_PREFIX = "Returned:\n";

// The break goes in front of a line once some text exists, so there is none at the end. Empty
// strings at the front add no break: {"", "a"} gives "a".
std::string joined_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// A text copied from job state: trimmed, and no message when blank.
void append_copied(std::vector<llm::ChatMessage>& messages, std::string_view text) {
  if (is_blank(text)) return;
  messages.push_back(llm::ChatMessage::bare("system", std::string(trim(text))));
}

// A text this module built: sent as built.
void append_built(std::vector<llm::ChatMessage>& messages, const std::optional<std::string>& text) {
  if (!text || is_blank(*text)) return;
  messages.push_back(llm::ChatMessage::bare("system", *text));
}

}  // namespace

bool prompt_includes_lookup_tools(const session::TavrinSession& session, const prep::PrepReceipt* prep) {
  // The null test comes first because include_lookup_tools takes a reference; swapping the
  // operands would dereference a null receipt.
  return prep == nullptr || include_lookup_tools(session, *prep);
}

// Each passage brings its own spacing, so reordering or inserting parts can run two sentences
// together or drop a line break. Both guarantees about CURRENT VERSIONS hang on the first flag,
// the lookup advice on the second.
std::string tavrin_system_prompt_body(bool has_current_versions, bool include_lookup) {
  std::string out;
  out += BODY_ROLE;
  if (has_current_versions) out += BODY_TRUST_CURRENT_VERSIONS;
  out += BODY_MINIMUM_PATH;
  out += BODY_WORKING_RULES;
  if (has_current_versions) out += BODY_CURRENT_VERSIONS_AT_TOP;
  if (include_lookup) out += BODY_LOOKUP_GUIDANCE;
  out += BODY_TURN_SIZING;
  return out;
}

std::string resolve_system(const brief::TavrinBrief& brief, const session::TavrinSession& session,
                           const prep::PrepReceipt* prep) {
  // A custom system text replaces everything, so neither flag affects it, and it carries tool
  // rules only if its author put them there.
  if (!is_blank(brief.system)) return std::string(trim(brief.system));
  // Uses the same blank test as refresh_current_versions_message, so in build_wake_messages the
  // body's guarantees about CURRENT VERSIONS appear only when that message was added too.
  const bool has_current_versions = !is_blank(session.latest_current_versions_content);
  const bool lookup = prompt_includes_lookup_tools(session, prep);
  return tavrin_system_prompt_body(has_current_versions, lookup) + "\n\n" + tavrin_tools_system_section(lookup);
}

std::string brief_system_message(const brief::TavrinBrief& brief) {
  const std::string_view notes = trim(brief.notes_for_coding_agent_supervisor);
  std::string out = "Outcome Intent: ";
  out += trim(brief.outcome_intent);
  out += "\n\nProject folder (only folder the coding agent can access; results land here): ";
  out += trim(brief.project_folder);
  out += "\nNotes for you to decide whether or not to share with the agent: ";
  // Blank notes read as "(none)", whereas a blank outcome or folder leaves its label with nothing
  // after it.
  out += notes.empty() ? std::string_view("(none)") : notes;
  out +=
      "\n\nThe coding agent only sees what you send as chat messages and the files you nominate this turn.\nYou are "
      "ultimately responsible for this outcome being delivered. You own the final review of quality matching Outcome "
      "Intent.\nYou do not write code. If there are no more mutations to make, and you have personally validated the "
      "Outcome_Intent has been delivered, respond ONLY with the mark_outcome_as_fully_delivered tool.";
  return out;
}

std::optional<std::string> skills_system_message(const std::vector<brief::SkillText>& skills) {
  // An empty list gives no message; without this test the heading would go out alone, since it is
  // not blank and append_built would send it.
  if (skills.empty()) return std::nullopt;
  std::string out = "SKILLS \u2014 apply these standards while driving the work:\n";
  // A skill with blank content still gets its opening and closing lines. The name is copied
  // untrimmed into both.
  for (const brief::SkillText& skill : skills) {
    out += "\n\n--- Skill: ";
    out += skill.skill_name;
    out += " ---\n";
    out += trim(skill.skill_content);
    out += "\n--- End skill: ";
    out += skill.skill_name;
    out += " ---";
  }
  return out;
}

std::optional<std::string> mock_seed_message(const prep::PrepReceipt& prep) {
  std::vector<std::string> lines;
  std::vector<std::string> paths;
  for (const std::string& path : prep.schema_paths) {
    const std::string_view trimmed = trim(path);
    if (trimmed.empty()) continue;
    // Paths are shown with a leading slash: "src/a.ts" becomes "/src/a.ts", and "/src/a.ts" stays
    // as it is. Duplicates are kept.
    paths.push_back(trimmed.starts_with('/') ? std::string(trimmed) : "/" + std::string(trimmed));
  }
  if (!paths.empty()) {
    lines.emplace_back("Display entities:");
    lines.emplace_back("CURRENT VERSIONS holds the on-screen entity contracts:");
    for (const std::string& path : paths) lines.push_back("- " + path);
    lines.emplace_back("Each file is the fields the UI binds. Build the surface from those entities.");
  }
  // Independent of the entity list, so there are four cases: entities and seed share one message,
  // either can stand alone, and with neither the function returns nothing below.
  if (prep.mock_needed) {
    if (paths.empty()) lines.emplace_back("First open:");
    const std::string_view reason = trim(prep.mock_needed_reason);
    lines.emplace_back(reason.empty() ? DEFAULT_MOCK_REASON : reason);
    lines.emplace_back(
        "When live API keys are not available, the product must load seed matching those entities by default. An "
        "empty live response is not first-open delivery.");
  }
  // The minimum inputs only make sense beside the entities or the seed.
  if (lines.empty()) return std::nullopt;
  std::vector<std::string> minimum;
  for (const std::string& entry : prep.minimum_inputs_or_data) {
    const std::string_view trimmed = trim(entry);
    if (!trimmed.empty()) minimum.push_back("- " + std::string(trimmed));
  }
  if (!minimum.empty()) {
    lines.emplace_back("Minimum at first open:");
    for (std::string& line : minimum) lines.push_back(std::move(line));
  }
  return joined_lines(lines);
}

std::optional<std::string> recon_research_answers_section(std::string_view recon_research_answers) {
  // Whatever comes before the first opening marker is dropped. A text lacking the marker gives
  // nothing, even if it holds answers.
  const std::size_t open = recon_research_answers.find(RECON_OPEN);
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view rest = recon_research_answers.substr(open + RECON_OPEN.size());
  // The closing line may be repeated and followed by a line break; neither
  // is part of the answers.
  rest = platform::text::trim_end(rest);
  // Trimming between removals lets stacked closing lines peel off one by one: "A" followed by two
  // closing lines and a line break is cut to "A" in two rounds. A closing line with other text
  // after it stays in the result, and a missing one leaves the whole tail.
  while (rest.ends_with(RECON_CLOSE)) {
    rest.remove_suffix(RECON_CLOSE.size());
    rest = platform::text::trim_end(rest);
  }
  rest = trim(rest);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

std::vector<llm::ChatMessage> build_wake_messages(const brief::TavrinBrief& brief,
                                                  const session::TavrinSession& session,
                                                  const prep::PrepReceipt* prep) {
  std::vector<llm::ChatMessage> messages;
  // Has to run while the list is empty: the message is put at the end of the list, which at this
  // point also makes it the first.
  refresh_current_versions_message(messages, session.latest_current_versions_content);
  messages.push_back(llm::ChatMessage::bare("system", resolve_system(brief, session, prep)));
  if (prep) {
    append_copied(messages, prep->polish_directives);
    append_copied(messages, prep->mockup_vision);
    append_copied(messages, prep->visual_surfaces);
    append_built(messages, recon_research_answers_section(prep->recon_research_answers));
    append_built(messages, mock_seed_message(*prep));
  }
  append_built(messages, skills_system_message(brief.skill_texts));
  messages.push_back(llm::ChatMessage::bare("system", brief_system_message(brief)));
  if (prep) {
    append_copied(messages, prep->responsibilities_map);
    append_copied(messages, prep->current_world_state);
  }
  append_built(messages, verification_system_message(session.latest_verification_receipts));
  // The challenge is added after the receipts' own message, not in place of it, and draws on the
  // same receipts.
  if (session.verification_close_challenge_issued) {
    append_built(messages, verification_done_challenge_message(session.latest_verification_receipts));
  }
  for (const session::TavrinTurn& turn : session.turns) {
    const std::string_view content = trim(turn.content);
    if (content.empty()) continue;
    // Recorded roles are swapped because the model here plays the orchestrator, to which a coding
    // reply is input. An "assistant" turn "Done." becomes the user message "Returned:", a line
    // break, "Done."; every other role, an unknown one included, becomes an assistant message.
    if (trim(turn.role) == "assistant") {
      messages.push_back(llm::ChatMessage::bare("user", std::string(RETURNED_PREFIX) + std::string(content)));
    } else {
      messages.push_back(llm::ChatMessage::bare("assistant", std::string(content)));
    }
  }
  // The push order above is input to this step, and the caller gets the step's result. The list
  // has been moved from, so nothing may read it after this.
  return wake_order::order_tavrin_wake_messages(std::move(messages));
}

}  // namespace tavrin::wake_texts
