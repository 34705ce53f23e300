/*
 * Turns the gate model's reply into a decision and applies it to the turn. While the reply
 * streams, transition_from_partial_json pulls out the sentence to show; from_record then builds
 * the answer, with the shown sentence as its fallback. The verdict is stored as parsed, and
 * effective_verdict works out the one the feed reports. After a redo, QualityGateTurnState carries
 * the answer and the held-back closer into the agent's messages.
 */
#include "host_chat_turn/quality_gate/answer.hpp"

#include <vector>

#include "house_tools/wire/salvage.hpp"
#include "platform/text/trim.hpp"

namespace host_chat_turn::quality_gate {

using platform::Json;
using platform::text::trim;

namespace {

// Only truly empty parts are skipped, so callers trim first; a part of spaces would still get its
// separator.
std::string join_parts(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += part;
  }
  return out;
}

// "acceptable", "polish_only" or "redo".
std::string_view verdict_name(QualityGateVerdict verdict) {
  switch (verdict) {
    case QualityGateVerdict::PolishOnly:
      return "polish_only";
    case QualityGateVerdict::Redo:
      return "redo";
    case QualityGateVerdict::Acceptable:
      break;
  }
  return "acceptable";
}

}  // namespace

QualityGateAnswer QualityGateAnswer::from_record(const QualityGateJson& record, std::string_view shown_transition) {
  QualityGateAnswer answer;
  answer.transition = std::string(trim(record.transition));
  if (answer.transition.empty()) answer.transition = std::string(shown_transition);
  answer.verdict = parse_verdict(record.verdict);
  answer.next_pass = std::string(trim(record.next_pass));
  answer.agent_instruction = std::string(trim(record.agent_instruction));
  return answer;
}

QualityGateVerdict QualityGateAnswer::effective_verdict() const {
  if (verdict == QualityGateVerdict::PolishOnly && !platform::text::is_blank(next_pass)) return verdict;
  if (verdict == QualityGateVerdict::Redo && !platform::text::is_blank(agent_instruction)) return verdict;
  return QualityGateVerdict::Acceptable;
}

std::string QualityGateAnswer::merge_handback_speech(std::string_view closer) const {
  std::vector<std::string> parts{std::string(trim(transition)), std::string(trim(closer))};
  // The stored verdict is enough here: polish_only with a blank next_pass adds an empty part,
  // which join_parts drops, so the result matches the effective verdict.
  if (verdict == QualityGateVerdict::PolishOnly) parts.emplace_back(trim(next_pass));
  return join_parts(parts);
}

Json QualityGateAnswer::to_feed_json() const {
  return Json{{"transition", transition},
              {"verdict", verdict_name(effective_verdict())},
              {"next_pass", next_pass},
              {"agent_instruction", agent_instruction}};
}

void QualityGateTurnState::inject_into_messages(turn_context::CodingTurnContext& context) const {
  std::vector<std::string> parts{std::string(CONTINUE_TURN_TEXT), std::string(trim(answer.agent_instruction))};
  const std::string_view withheld = trim(withheld_closer);
  // Tested before the label goes on, because join_parts would keep a label with nothing under it.
  if (!withheld.empty()) parts.push_back("Withheld closer:\n" + std::string(withheld));
  const std::string text = join_parts(parts);
  turn_context::with_open_suffix(context, [&](std::vector<llm::ChatMessage>& open) {
    std::vector<llm::ChatMessage> seated;
    seated.push_back(llm::ChatMessage::bare("system", text));
    llm::replace_seated_messages(open, llm::WorldSeat::QualityGate, std::move(seated));
  });
}

std::string transition_from_partial_json(std::string_view text) {
  const auto salvaged = house_tools::wire::salvage_truncated_json_object(trim(text));
  // Early in the stream there may be nothing to salvage yet, and the value under the key may not
  // be a string; both give "" rather than an error, so this can be called on each longer prefix.
  if (!salvaged || !salvaged->object.is_object()) return "";
  auto transition = salvaged->object.find("transition");
  if (transition == salvaged->object.end() || !transition->is_string()) return "";
  return std::string(trim(transition->get_ref<const std::string&>()));
}

}  // namespace host_chat_turn::quality_gate
