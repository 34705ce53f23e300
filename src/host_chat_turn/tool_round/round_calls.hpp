#pragma once

// What the model sees of its own calls: the note that follows a wake whose
// calls all failed to expand, and the calls a confirmation round writes into
// the wire, rewritten to what actually fired. Pure; nothing here fails.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "host_chat_turn/tool_round/wire_tables.hpp"
#include "house_tools/dispatch/execute_out.hpp"
#include "house_tools/receipts/fire_receipts.hpp"
#include "house_tools/wire/normalize.hpp"
#include "llm/chat_wire.hpp"

namespace host_chat_turn::tool_round {

inline constexpr std::string_view BOOKEND_NO_REASON_TEXT =
    "EXPAND FAILURE: transport tool_call(s) discarded before execute (no typed reason).";
inline constexpr std::string_view BOOKEND_HEADING = "EXPAND FAILURE: prior tool_call(s) did not expand to an executable action.";
inline constexpr std::string_view BOOKEND_CLOSING =
    "Re-emit a complete executable unit (valid JSON arguments). Do not repeat a truncated payload.";
inline constexpr std::size_t BOOKEND_LISTED_FAILURES = 8;
inline constexpr std::size_t BOOKEND_DETAIL_BYTES = 400;

std::string mint_empty_expand_bookend(std::span<const house_tools::wire::ExpandFailure> failures);

inline constexpr std::string_view UNRUN_CALLS_HEADING =
    "NOT RUN: one reply may run at most 1024 tool_call(s); these of the prior reply came past that and were "
    "discarded before execute:";
inline constexpr std::size_t UNRUN_CALLS_SHOWN_BYTES = 200;  // of each name and id
inline constexpr std::string_view UNRUN_CALLS_CLOSING =
    "Re-emit the ones still needed in a later reply, fewer at a time.";

// The note that tells the model which of its calls were past the limit of
// one reply and never ran; empty when none were.
std::string mint_unrun_calls_note(const llm::ToolsCompletion& completion);

// Whether a failure is a call whose arguments were cut off, such as by the
// model's output limit; its detail then opens with the guidance.
bool is_cut_call(const house_tools::wire::ExpandFailure& failure);

// Told to the model, and shown on the card, for an edit sent before any file
// of the turn was read: the edit tool is offered only once one is.
inline constexpr std::string_view READ_BEFORE_EDIT_TIP =
    "Not run: files_make_edits changes only files read in this turn. Read the file first with "
    "workspace_read_files, then send the edit again.";

// Opens the detail of every edit refused as not offered with the read
// instruction, when reading is offered (so the file not being read yet is
// why the edit was not); other failures stay as they are.
void explain_edits_before_read(std::vector<house_tools::wire::ExpandFailure>& failures,
                               const std::vector<std::string>& offered);

// Whether a failure is an edit sent before its file was read; its detail
// then opens with the read instruction.
bool is_edit_before_read(const house_tools::wire::ExpandFailure& failure);

// A refused courier and a failed card event for every call that did not
// expand (a call without an id has neither): the model reads the failure's
// detail as the call's result, and the window closes the call's card as
// failed instead of leaving it running until the turn ends.
house_tools::dispatch::HouseExecuteOut failed_expand_records(
    std::span<const house_tools::wire::ExpandFailure> failures);

// Skill-loading calls stay only with a fire receipt; a call with a receipt
// takes its re-minted name and, unless the receipt keeps the live
// arguments, its re-minted arguments.
std::vector<llm::ToolCall> confirmed_round_calls(std::span<const llm::ToolCall> calls, const CallIdSet& injected_skills,
                                                 const house_tools::receipts::FireReceiptMap& fire_receipts);

}  // namespace host_chat_turn::tool_round
