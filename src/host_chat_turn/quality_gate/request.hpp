#pragma once

// The quality gate's question: before a turn's closing speech reaches the
// person, one schema-bound side call asks whether the work edited in this
// turn is good enough to hand back, worth a proposed polish pass, or must be
// redone within the turn. This builds that call's messages and schema and
// reads its answer; running it is the gate's run (run.hpp).

#include <string>
#include <string_view>
#include <vector>

#include "host_chat_turn/turn_context/coding_turn_context.hpp"
#include "llm/chat_wire.hpp"
#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"

namespace host_chat_turn::quality_gate {

enum class QualityGateVerdict { Acceptable = 0, PolishOnly = 1, Redo = 2 };

// The answer as the model wrote it; a missing field is empty. Read from an
// object (these four keys, each a string) or an array of up to four strings.
struct QualityGateJson {
  std::string transition;
  std::string verdict;
  std::string next_pass;
  std::string agent_instruction;

  static const platform::json_record::RecordReader<QualityGateJson>& json_reader();
  bool operator==(const QualityGateJson&) const = default;
};

inline constexpr std::size_t EDITED_PATHS_SHOWN = 24;

// The gate's instruction, without the lines that follow it.
std::string_view quality_gate_instruction();

// The context's messages (left as they are), the trimmed closer as an
// assistant message, the instruction with the user's expectation and the
// edited paths on the quality-gate seat, in the wake order, without the
// actions-taken message.
std::vector<llm::ChatMessage> quality_gate_messages(const turn_context::CodingTurnContext& context,
                                                    std::string_view closer, std::string_view user_expects,
                                                    const std::vector<std::string>& edited_paths, bool tavrin_driven);

platform::Json quality_gate_response_schema();

// Recognised spellings of polish-only and redo; anything else is acceptable.
QualityGateVerdict parse_verdict(std::string_view text);

}  // namespace host_chat_turn::quality_gate
