// The orchestrator's wake prompt: its system text, the brief, skills,
// preparation and verification messages, the conversation, and their order.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tavrin/wake_texts/prompt.hpp"
#include "tavrin/wake_texts/tool_catalogue.hpp"

namespace {

using llm::ChatMessage;
using llm::WorldSeat;
using platform::Json;
using tavrin::brief::SkillText;
using tavrin::brief::TavrinBrief;
using tavrin::prep::PrepReceipt;
using tavrin::session::TavrinSession;
using tavrin::session::TavrinTurn;
using namespace tavrin::wake_texts;

// The prompt pieces are spelled out here instead of being read from the production header, so a
// change of wording there fails these tests. This piece ends in a line break, which lets the
// expectations below build the start of the prompt by plain concatenation.
const std::string ROLE_PIECE =
    "You are the human's Tavrin.\nYou are the HUMAN proxy guiding a capable coding agent toward the Outcome_Intent. "
    "You are NOT the coding agent, and you do not write code. Your goal is to provide the NEXT BEST STEP towards "
    "delivering the outcome based on the current state of the world handed to you.\n";
const std::string MINIMUM_PATH =
    "Find the minimum architecturally correct path to reach the outcome_intent, always prioritizing UI and user "
    "experience polish when applicable.\n";
// Ends in a space and not a line break, so when this piece is present MINIMUM_PATH continues on
// the same line. Dropping that space would break both the starts_with check and the length sum in
// BodyPiecesFollowTheirFlags.
const std::string TRUST_CURRENT_VERSIONS =
    "Current Versions is ALWAYS UP TO DATE and can be trusted. Do not pointlessly re-inspect files and work sideways. ";
// The dash is written as its three UTF-8 bytes. size() counts bytes, so it adds three to the
// length sum, and the space after the last escape is what ends the hex number.
const std::string CURRENT_VERSIONS_AT_TOP =
    "CURRENT VERSIONS at the top are guaranteed current \xE2\x80\x94 do not re-inspect those paths.\n";
const std::string LOOKUP_GUIDANCE =
    "For looking up a couple files, call inspect_file (and search_repo for literal discovery). Prefer one "
    "inspect_file with every needed path together rather than one-by-one.\nIf you want specific questions answered "
    "from the workspace that need multi-file research (roughly 3+ files), call research_codebase with those questions "
    "\xE2\x80\x94 each question runs a parallel WorkspaceResearchAgent; they return with their answers together.\n";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The fields are padded with spaces, a tab and a line break so that the expected texts also prove
// trimming: " /home/u/shop " has to come out as "/home/u/shop". The system field is left alone,
// which is what makes resolve_system build its own prompt until a test sets it.
TavrinBrief sample_brief() {
  TavrinBrief brief;
  brief.project_folder = " /home/u/shop ";
  brief.outcome_intent = "\tA cart page that checks out\n";
  brief.notes_for_coding_agent_supervisor = "  keep it small ";
  return brief;
}

// Compares the two extremes, both flags on and both off. The mixed pairs are covered by
// ResolveSystem, which expects (false, true) and then (true, false).
TEST(WakePrompt, BodyPiecesFollowTheirFlags) {
  const std::string both = tavrin_system_prompt_body(true, true);
  const std::string neither = tavrin_system_prompt_body(false, false);
  EXPECT_TRUE(both.starts_with(ROLE_PIECE + TRUST_CURRENT_VERSIONS + MINIMUM_PATH));
  EXPECT_TRUE(neither.starts_with(ROLE_PIECE + MINIMUM_PATH));
  EXPECT_TRUE(contains(both, CURRENT_VERSIONS_AT_TOP) && contains(both, LOOKUP_GUIDANCE));
  // Looks for a short opening fragment of the trust sentence, so a reworded or truncated remainder
  // of that piece would still be noticed when the flags are off.
  EXPECT_FALSE(contains(neither, "Current Versions is ALWAYS") || contains(neither, CURRENT_VERSIONS_AT_TOP) ||
               contains(neither, LOOKUP_GUIDANCE));
  // The options only add pieces: the fixed rest is the same text.
  EXPECT_EQ(both.size(), neither.size() + TRUST_CURRENT_VERSIONS.size() + CURRENT_VERSIONS_AT_TOP.size() +
                             LOOKUP_GUIDANCE.size());
  // The body ends without a line break. resolve_system depends on this: the "\n\n" it puts before
  // the tools section then gives exactly one blank line.
  EXPECT_TRUE(neither.ends_with("You are the last line of defense against AI slop and poor implementation."));
  // These headings are looked up in the text with both flags off, which shows that they belong to
  // the fixed part and not to an optional piece.
  for (const char* heading : {"HOW YOU SEND WORK:\n", "--- Implementation Threshold ---\n", "TURN SIZING:\n"}) {
    EXPECT_TRUE(contains(neither, heading)) << heading;
  }
}

// Walks one brief and one session through three states, each built on the one before: nothing
// known yet, then current versions plus a receipt for a new build, then a system text supplied by
// the brief.
TEST(WakePrompt, ResolveSystem) {
  TavrinSession session;
  TavrinBrief brief = sample_brief();
  // No preparation receipt: the lookup tools count as offered.
  EXPECT_EQ(resolve_system(brief, session, nullptr),
            tavrin_system_prompt_body(false, true) + "\n\n" + tavrin_tools_system_section(true));
  // Flips both flags at once. The stored content turns the current versions flag on, while a new
  // build with no turns sent yet turns the lookup flag off, so (false, true) becomes (true,
  // false). The tools section has to follow the same lookup value as the body, or the prompt would
  // describe tools inconsistently.
  PrepReceipt empty_repo;
  empty_repo.building_new_in_empty_repo = true;
  session.latest_current_versions_content = "FILE /a.ts";
  EXPECT_EQ(resolve_system(brief, session, &empty_repo),
            tavrin_system_prompt_body(true, false) + "\n\n" + tavrin_tools_system_section(false));
  // A system text in the brief replaces the whole prompt. It is trimmed and gets no tools section,
  // although the session content and the receipt are still set.
  brief.system = "  host rules \n";
  EXPECT_EQ(resolve_system(brief, session, &empty_repo), "host rules");
}

// A null receipt and a default one mean different things. Null says preparation has told us
// nothing, so the tools are described; a default receipt says that no source files were found, and
// with no turns in the session the tools are left out.
TEST(WakePrompt, WithoutAPreparationReceiptTheLookupToolsAreDescribed) {
  TavrinSession session;
  EXPECT_TRUE(prompt_includes_lookup_tools(session, nullptr));
  PrepReceipt no_sources;
  EXPECT_FALSE(prompt_includes_lookup_tools(session, &no_sources));
}

TEST(WakePrompt, BriefAndSkillsMessages) {
  TavrinBrief brief = sample_brief();
  // Notes made of whitespace count as absent and are printed as "(none)", so the line itself stays
  // in the message.
  brief.notes_for_coding_agent_supervisor = " \n ";
  EXPECT_EQ(brief_system_message(brief),
            "Outcome Intent: A cart page that checks out\n\nProject folder (only folder the coding agent can access; "
            "results land here): /home/u/shop\nNotes for you to decide whether or not to share with the agent: "
            "(none)\n\nThe coding agent only sees what you send as chat messages and the files you nominate this "
            "turn.\nYou are ultimately responsible for this outcome being delivered. You own the final review of "
            "quality matching Outcome Intent.\nYou do not write code. If there are no more mutations to make, and you "
            "have personally validated the Outcome_Intent has been delivered, respond ONLY with the "
            "mark_outcome_as_fully_delivered tool.");
  // With no skills there is no message at all, rather than a heading with nothing under it.
  EXPECT_EQ(skills_system_message({}), std::nullopt);
  // The skill's text is trimmed but its name is printed as given, hence the two spaces before
  // "tone.md". The heading's own line break plus the "\n\n" that opens each skill leaves two blank
  // lines before the first one and a single blank line between skills.
  EXPECT_EQ(skills_system_message({SkillText{"ui.md", "\n Use 8px grid. \n"}, SkillText{" tone.md", "Plain words."}}),
            "SKILLS \xE2\x80\x94 apply these standards while driving the work:\n"
            "\n\n--- Skill: ui.md ---\nUse 8px grid.\n--- End skill: ui.md ---"
            "\n\n--- Skill:  tone.md ---\nPlain words.\n--- End skill:  tone.md ---");
}

// The message has two independent halves: display entities, driven by schema_paths, and the seed
// demand, driven by mock_needed. The table covers each half alone, both together and neither.
TEST(WakePrompt, MockSeedTable) {
  const std::string live_keys =
      "When live API keys are not available, the product must load seed matching those entities by default. An empty "
      "live response is not first-open delivery.";
  const std::string contracts =
      "Display entities:\nCURRENT VERSIONS holds the on-screen entity contracts:\n";
  // Has no line break at its end, because the message may stop here. When the seed half follows,
  // the break is added in front of it.
  const std::string binds = "Each file is the fields the UI binds. Build the surface from those entities.";
  struct Case {
    std::string name;
    // Blank paths are dropped, the others are trimmed and given a leading slash if they lack one:
    // "src/types/cart.ts" is listed as "/src/types/cart.ts", and " /src/types/item.ts " keeps its
    // single slash. A list holding only blanks counts as no entities.
    std::vector<std::string> schema_paths;
    bool mock_needed;
    // Trimmed before use; a blank reason is replaced by the default sentence about seed. Either
    // way the live keys sentence follows it.
    std::string reason;
    // Listed under "Minimum at first open" when seed is needed, trimmed and without blank entries.
    // On its own it does not cause a message, as the last row shows.
    std::vector<std::string> minimum;
    std::optional<std::string> expected;
  };
  // The "First open:" heading appears when the seed half stands alone. In the third row the
  // entities come first and the reason follows directly, without that heading.
  const std::vector<Case> cases = {
      {"entities only", {"src/types/cart.ts", " ", " /src/types/item.ts "}, false, "", {},
       contracts + "- /src/types/cart.ts\n- /src/types/item.ts\n" + binds},
      {"seed without entities, default reason", {"  "}, true, "  ", {" three products ", ""},
       "First open:\nFirst open requires seed so the outcome is observable without live credentials.\n" + live_keys +
           "\nMinimum at first open:\n- three products"},
      {"entities and seed with a reason", {"/schema.json"}, true, " No key in CI. ", {},
       contracts + "- /schema.json\n" + binds + "\nNo key in CI.\n" + live_keys},
      {"minimum inputs alone say nothing", {}, false, "", {"a product"}, std::nullopt},
  };
  for (const auto& c : cases) {
    PrepReceipt prep;
    prep.schema_paths = c.schema_paths;
    prep.mock_needed = c.mock_needed;
    prep.mock_needed_reason = c.reason;
    prep.minimum_inputs_or_data = c.minimum;
    EXPECT_EQ(mock_seed_message(prep), c.expected) << c.name;
  }
}

// The section is whatever follows the opening marker, trimmed, with closing markers removed from
// its end. Text in front of the opening marker is dropped.
TEST(WakePrompt, ReconResearchAnswersTable) {
  const std::string open = "\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81 RECON RESEARCH ANSWERS \xE2\x94\x81\xE2\x94\x81\xE2\x94\x81";
  const std::string close =
      "\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81 END RECON RESEARCH ANSWERS \xE2\x94\x81\xE2\x94\x81\xE2\x94\x81";
  // The rows cover, in order: no opening marker, so even a real answer yields nothing; markers
  // with nothing between them; two closing markers on one line; two on separate lines, which shows
  // that stripping repeats; and no closing marker, where the text runs to the end of the input.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Q: where is the cart?\nA: src/cart.ts", std::nullopt},
      {"intro\n" + open + "\n" + close, std::nullopt},
      {"intro\n" + open + "\nA: src/cart.ts\n" + close + close + "\n", "A: src/cart.ts"},
      {open + "\nA: one\n" + close + "\n" + close + "\n\n", "A: one"},
      {open + "\n  A: kept\n", "A: kept"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(recon_research_answers_section(input), expected) << input;
}

// Reduces each message to its role and first 24 bytes, enough to recognise it and keep the order
// readable. The cut counts bytes, not characters: "SKILLS", a space, the three-byte dash and "
// apply these s" make exactly 24. Shorter contents are kept whole, so those entries also check
// trimming.
std::vector<std::string> roles_and_heads(const std::vector<ChatMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& message : messages) out.push_back(message.role + ": " + message.content.substr(0, 24));
  return out;
}

// Fills nearly every source of a message at once, so the expected list fixes the complete order:
// current versions, system prompt, preparation texts, skills, brief, responsibilities, world
// state, verification, close challenge, then the conversation.
TEST(WakePrompt, WakeMessagesInWakeOrder) {
  TavrinBrief brief = sample_brief();
  brief.skill_texts = {SkillText{"ui.md", "grid"}};
  TavrinSession session;
  session.latest_current_versions_content = "  FILE /src/cart.ts\n";
  session.latest_verification_receipts = {{{"kind", "automatic_build_check"}, {"status", "failed"}}};
  // Together with the failed receipt above this yields two messages: the verification block at
  // index 10 and the close challenge at index 11.
  session.verification_close_challenge_issued = true;
  // Roles are swapped on the way out. What the session stores as "user" was said by the
  // orchestrator and becomes "assistant"; a stored "assistant" turn is the coding agent's reply
  // and becomes "user" with "Returned:" in front. Blank turns of either role are dropped, so five
  // turns give three messages.
  session.turns = {TavrinTurn{"user", " add the cart ", "a"}, TavrinTurn{"assistant", "  added it \n", "a"},
                   TavrinTurn{"user", " \n", {}}, TavrinTurn{"assistant", "", {}},
                   TavrinTurn{"user", "now checkout", "b"}};
  PrepReceipt prep;
  prep.polish_directives = " polish ";
  prep.mockup_vision = "mockup";
  // Blank on purpose: the expected list has no entry for it, which shows that a whitespace field
  // adds no empty message.
  prep.visual_surfaces = "  ";
  // Carries the opening marker so that the section is recognised. The message then holds just
  // "answers", without the marker.
  prep.recon_research_answers = "\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81 RECON RESEARCH ANSWERS "
                                "\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81\nanswers";
  prep.mock_needed = true;
  prep.responsibilities_map = "responsibilities";
  prep.current_world_state = "world";

  const auto messages = build_wake_messages(brief, session, &prep);
  EXPECT_EQ(roles_and_heads(messages),
            (std::vector<std::string>{
                "system: FILE /src/cart.ts",
                "system: You are the human's Tavr",
                "system: polish",
                "system: mockup",
                "system: answers",
                "system: First open:\nFirst open r",
                "system: SKILLS \xE2\x80\x94 apply these s",
                "system: Outcome Intent: A cart p",
                "system: responsibilities",
                "system: world",
                "system: ARCHITECTURE AUTOMATIC B",
                "system: You marked the Outcome I",
                "assistant: add the cart",
                "user: Returned:\nadded it",
                "assistant: now checkout",
            }));
  // The seat and the cache mark belong to the current versions message at the front; the loop
  // below checks that no later message carries either.
  EXPECT_EQ(messages[0].seat, WorldSeat::CurrentVersions);
  EXPECT_TRUE(messages[0].cache_ephemeral);
  for (std::size_t i = 1; i < messages.size(); ++i) {
    EXPECT_FALSE(messages[i].seat.has_value()) << i;
    EXPECT_FALSE(messages[i].cache_ephemeral) << i;
  }
  // Checks the whole system prompt against resolve_system with the same three arguments, since the
  // list above compares just its first bytes.
  EXPECT_EQ(messages[1].content, resolve_system(brief, session, &prep));
  // The verification block keeps its closing line break.
  EXPECT_TRUE(messages[10].content.ends_with("DO NOT ALLOW CRUFT TO COMPOUND.\n"));
}

// With no current versions content the system prompt moves up to index 0, and with no receipt the
// preparation messages drop out. What remains is the system text, the brief and the conversation.
TEST(WakePrompt, WakeMessagesWithoutPreparationOrCurrentVersions) {
  TavrinBrief brief = sample_brief();
  brief.system = " word ";
  TavrinSession session;
  session.turns = {TavrinTurn{"assistant", " ok ", {}}};
  const auto messages = build_wake_messages(brief, session, nullptr);
  // Fatal on a mismatch, because the lines below index three messages and would read past the end
  // of a shorter list.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].content, "word");
  EXPECT_EQ(messages[0].role, "system");
  EXPECT_EQ(messages[1].content, brief_system_message(brief));
  EXPECT_EQ(messages[2].content, "Returned:\nok");
  EXPECT_EQ(messages[2].role, "user");
}

}  // namespace
