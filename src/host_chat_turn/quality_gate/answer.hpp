#pragma once

// What the gate decided and what it does to the turn: the answer with the
// verdict that counts, the hand-back text, and after a redo the instruction
// that stays in the agent's wire for the rest of the turn.

#include <string>
#include <string_view>

#include "host_chat_turn/quality_gate/request.hpp"
#include "host_chat_turn/turn_context/coding_turn_context.hpp"

namespace host_chat_turn::quality_gate {

inline constexpr std::string_view CONTINUE_TURN_TEXT =
    "Continue this turn. Do not hand back yet. Do not summarize as if you are done.";

struct QualityGateAnswer {
  std::string transition;
  std::string next_pass;
  std::string agent_instruction;
  QualityGateVerdict verdict = QualityGateVerdict::Acceptable;

  // The record's texts trimmed; a blank transition takes the one the feed
  // showed while the answer streamed.
  static QualityGateAnswer from_record(const QualityGateJson& record, std::string_view shown_transition);

  // Polish-only without a next pass and redo without an instruction count as
  // acceptable.
  QualityGateVerdict effective_verdict() const;
  // Transition, closer and (polish-only) the next pass, each trimmed, the
  // blank ones left out, joined by a blank line.
  std::string merge_handback_speech(std::string_view closer) const;
  // {"transition", "verdict" (the effective verdict's name), "next_pass",
  // "agent_instruction"}.
  platform::Json to_feed_json() const;
};

// Kept by a turn after a redo verdict, until the turn ends.
struct QualityGateTurnState {
  QualityGateAnswer answer;
  std::string withheld_closer;

  // Seats the redo instruction on the quality-gate seat of the wire's open
  // part, replacing whatever sat there.
  void inject_into_messages(turn_context::CodingTurnContext& context) const;
};

// The "transition" of an answer object that may still be arriving, as far
// as it has come; "" before its first complete key.
std::string transition_from_partial_json(std::string_view text);

}  // namespace host_chat_turn::quality_gate
