#pragma once

// The orchestrator's conversation with its coding agents, and the side facts
// the latest coding round reported back (its CURRENT VERSIONS, verification
// receipts and turn receipt). One job's runner owns it; it is stored only
// inside the job's seal. Operations never fail.
//
// Coding slots: slot A is the job's main coding chat, slot B its second one.
// A slot text names B exactly when, trimmed and lower-cased, it is "b".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"
#include "tavrin/ledger/turn_receipt.hpp"

namespace tavrin::session {

using ledger::TurnReceipt;

inline constexpr std::string_view ROLE_USER = "user";
inline constexpr std::string_view ROLE_ASSISTANT = "assistant";
inline constexpr std::string_view CODING_AGENT_A = "CodingAgentA";
inline constexpr std::string_view CODING_AGENT_B = "CodingAgentB";

struct TavrinTurn {
  std::string role;
  std::string content;
  std::optional<std::string> slot;

  platform::OrderedJson to_json() const;
  static const platform::json_record::RecordReader<TavrinTurn>& json_reader();
  bool operator==(const TavrinTurn&) const = default;
};

// One coding agent's reply of a parallel round.
struct ParallelAgentTurn {
  std::string reply;
  TurnReceipt receipt;
  std::optional<std::string> current_versions;
  std::optional<platform::Json> deposit;
  std::string slot;
};

struct TavrinSession {
  std::vector<TavrinTurn> turns;
  std::optional<std::string> coding_thread_id;
  std::optional<std::string> coding_thread_id_b;
  std::optional<TurnReceipt> latest_turn_receipt;
  std::optional<platform::Json> current_versions_deposit;
  std::string latest_current_versions_content;
  std::vector<platform::Json> latest_verification_receipts;
  bool verification_close_challenge_issued = false;
  std::vector<std::string> quality_gate_iteration_focus;
  bool quality_gate_redirect_issued = false;
  std::uint32_t quality_gate_run_count = 0;
  bool ui_chassis_dispatched = false;

  void push_user_slot(std::string_view message, const std::optional<std::string>& slot);
  void record_agent_turn_slot(std::string reply, TurnReceipt receipt, std::optional<std::string> current_versions,
                              std::optional<platform::Json> deposit, const std::optional<std::string>& slot);
  // The replies of one round, recorded together once all have arrived.
  void record_parallel_agent_turns(std::vector<ParallelAgentTurn> entries);
  // The chat thread id of the slot, trimmed; none when unset or blank.
  std::optional<std::string> thread_for_slot(std::string_view slot) const;
  // True when the CURRENT VERSIONS text was replaced.
  bool absorb_current_versions_facts(const std::vector<platform::Json>& blocks,
                                     const std::optional<std::vector<std::string>>& paths, bool cleared);

  // Declared key order; codingThreadIdB and currentVersionsDeposit only when
  // present, codingThreadId and latestTurnReceipt null when absent.
  platform::OrderedJson to_json() const;
  // The reader of the seal's "session" value (also used by ValueReader).
  static const platform::json_record::RecordReader<TavrinSession>& record_reader();

  bool operator==(const TavrinSession&) const = default;

 private:
  void absorb_turn_side_channels(TurnReceipt receipt, std::optional<std::string> current_versions,
                                 std::optional<platform::Json> deposit);
  void reset_round_flags();
};

// "CodingAgentB" for slot B, "CodingAgentA" for anything else or no slot.
std::string_view coding_agent_name(const std::optional<std::string_view>& slot);

}  // namespace tavrin::session

namespace platform::json_record {

// An object, or an array that holds at least turns, both thread ids and the
// latest receipt (the later values default when it ends early).
template <>
struct ValueReader<tavrin::session::TavrinSession> {
  static Result<tavrin::session::TavrinSession> read(const Node& node, const Context& context);
};

}  // namespace platform::json_record
