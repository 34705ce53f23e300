/*
 * Builds the request that asks the model to judge its own turn, and interprets the verdict it
 * sends back. quality_gate_messages copies the conversation, appends the closer the user has not
 * seen, and seats an instruction that lists the edited files. The response schema fixes the shape
 * of the reply, json_reader maps its keys to fields, and parse_verdict turns the verdict word into
 * the enum. The key names and verdict words must agree across all of these.
 */
#include "host_chat_turn/quality_gate/request.hpp"

#include <algorithm>

#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"
#include "tavrin/wake_order/wake_order.hpp"

namespace host_chat_turn::quality_gate {

using platform::Json;

namespace {

// The last line shows the reply's shape, so a key renamed here must also change in json_reader and
// the schema. The text ends without a newline, which is why each addition in quality_gate_messages
// starts with one.
constexpr std::string_view INSTRUCTION =
    "You are about to mark this task as complete. That closer has not been shown to the user yet. This is a "
    "waypoint \u2014 check the work you actually edited this turn against the user's intent and Virelo ethos. Tools "
    "are off for this beat. Do not rewrite the closer in prose. Reply with JSON only.\n"
    "\n"
    "transition is the first thing the user sees \u2014 one first-person sentence explaining the quality check you "
    "are doing right now.\n"
    "\n"
    "Deep left: is this an architecturally excellent way to handle this that delivers the outcome, or is this a "
    "regressive, middle-of-the-road solution that can barely be called \"good enough\"? Examples in code are brittle "
    "string matching, pointless abstraction, fallbacks for states that should be impossible by construction, "
    "downstream patches for upstream sources of truth. In UI/UX, clunky journeys, busy UIs with words for the sake "
    "of words, surfaces that lack intuitive understanding, or work that just deserves a better coat of polish \u2014 "
    "same rating, not a separate facet.\n"
    "\n"
    "Rate the task as:\n"
    "- acceptable \u2014 hand back. next_pass and agent_instruction empty.\n"
    "- polish_only \u2014 meets the need; leftover improvements are a next pass, not a teardown. next_pass is one "
    "first-person paragraph to the user, in this voice: \"On a next polish pass, I'd like to A, B, C. Would you like "
    "me to proceed with those improvements?\" agent_instruction empty.\n"
    "- redo \u2014 do not hand back. agent_instruction is what you must make true on the next turn, and why. Propose "
    "the architecturally proper changes. next_pass empty.\n"
    "\n"
    "{\"transition\":\"\",\"verdict\":\"acceptable\",\"next_pass\":\"\",\"agent_instruction\":\"\"}";

Json string_property(std::string_view description) {
  return Json{{"type", "string"}, {"description", description}};
}

}  // namespace

const platform::json_record::RecordReader<QualityGateJson>& QualityGateJson::json_reader() {
  using R = QualityGateJson;
  // Built once, on the first call, and shared by later ones. The keys are optional here although
  // the schema requires them; a verdict that ends up blank becomes acceptable in parse_verdict.
  static const auto reader = platform::json_record::RecordReader<R>("QualityGateJson")
                                 .optional("transition", &R::transition)
                                 .optional("verdict", &R::verdict)
                                 .optional("next_pass", &R::next_pass)
                                 .optional("agent_instruction", &R::agent_instruction);
  return reader;
}

std::string_view quality_gate_instruction() { return INSTRUCTION; }

std::vector<llm::ChatMessage> quality_gate_messages(const turn_context::CodingTurnContext& context,
                                                    std::string_view closer, std::string_view user_expects,
                                                    const std::vector<std::string>& edited_paths,
                                                    bool tavrin_driven) {
  // Works on a copy, so the closer and the gate's instruction do not enter the turn's own
  // messages.
  std::vector<llm::ChatMessage> messages = context.messages;
  const std::string_view spoken = platform::text::trim(closer);
  if (!spoken.empty()) messages.push_back(llm::ChatMessage::bare("assistant", std::string(spoken)));

  std::string instruction(INSTRUCTION);
  const std::string_view expects = platform::text::trim(user_expects);
  // The literal "(none)" is treated like a blank expectation, so it is not presented as something
  // the user wants.
  if (!expects.empty() && expects != "(none)") instruction += "\nUser expects: " + std::string(expects);
  instruction += "\nEdited this turn:";
  if (edited_paths.empty()) instruction += "\n- (none recorded)";
  // Paths past EDITED_PATHS_SHOWN are dropped without a mention, which bounds the number of lines;
  // the first ones in the given order are kept.
  const std::size_t shown = std::min(edited_paths.size(), EDITED_PATHS_SHOWN);
  for (std::size_t i = 0; i < shown; ++i) instruction += "\n- " + edited_paths[i];

  std::vector<llm::ChatMessage> seated;
  seated.push_back(llm::ChatMessage::bare("system", std::move(instruction)));
  llm::replace_seated_messages(messages, llm::WorldSeat::QualityGate, std::move(seated));
  // Ordering runs after seating, so the orderer receives the gate's instruction along with the
  // rest.
  messages = tavrin_driven ? tavrin::wake_order::order_tavrin_wake_messages(std::move(messages))
                           : tavrin::wake_order::order_coding_wake_messages(std::move(messages));
  // Applied to the ordered list. Messages without a seat stay, and the seat is tested before it is
  // read.
  std::erase_if(messages, [](const llm::ChatMessage& message) {
    return message.seat && *message.seat == llm::WorldSeat::ActionsTaken;
  });
  return messages;
}

Json quality_gate_response_schema() {
  Json verdict = string_property(
      "acceptable = hand back. polish_only = closer + first-person next-pass paragraph. redo = withhold closer and "
      "continue this turn with agent_instruction.");
  verdict["enum"] = Json::array({"acceptable", "polish_only", "redo"});
  // All four keys are required and no others allowed, so an unused field is expected as an empty
  // string, as the descriptions ask, not as a missing key.
  return Json{
      {"type", "object"},
      {"additionalProperties", false},
      {"required", Json::array({"transition", "verdict", "next_pass", "agent_instruction"})},
      {"properties",
       {{"transition", string_property("One first-person sentence explaining the quality check you are doing. First "
                                       "thing the user sees.")},
        {"verdict", std::move(verdict)},
        {"next_pass", string_property("When polish_only: one first-person paragraph to the user. Empty otherwise.")},
        {"agent_instruction",
         string_property("When redo: agent-facing instruction \u2014 what must be true, and why. Empty otherwise.")}}}};
}

QualityGateVerdict parse_verdict(std::string_view text) {
  // Trimming comes before the replacements, or outer spaces would turn into underscores and no
  // name would match. "Polish-Only " becomes "polish_only", and "redo before handback" becomes
  // "redo_before_handback".
  std::string normal = platform::text::ascii_lower(platform::text::trim(text));
  if (normal.empty()) return QualityGateVerdict::Acceptable;
  std::replace(normal.begin(), normal.end(), '-', '_');
  std::replace(normal.begin(), normal.end(), ' ', '_');
  for (std::string_view polish : {"polish_only", "polishonly", "next_pass", "nextpass"}) {
    if (normal == polish) return QualityGateVerdict::PolishOnly;
  }
  for (std::string_view redo : {"redo", "redo_before_handback", "redo_before_handback_to_user"}) {
    if (normal == redo) return QualityGateVerdict::Redo;
  }
  // An unknown word counts as acceptable instead of holding the turn: "polish only" typed with two
  // spaces becomes "polish__only" and ends here.
  return QualityGateVerdict::Acceptable;
}

}  // namespace host_chat_turn::quality_gate
