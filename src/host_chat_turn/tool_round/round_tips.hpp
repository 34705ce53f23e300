#pragma once

// The bookkeeping around one tool round: the tips each call leaves in the
// turn's tip table, the text that will answer each call in the wire, the
// assistant's words for a round the model fired silently, and the
// actions-taken note that closes every wake. Nothing here fails: missing or
// mistyped JSON reads as empty.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host_chat_turn/tool_round/wire_tables.hpp"
#include "house_tools/receipts/families.hpp"
#include "house_tools/wire/normalize.hpp"
#include "llm/chat_wire.hpp"
#include "platform/json.hpp"

namespace host_chat_turn::tool_round {

inline constexpr std::string_view NO_TIPPABLE_RESULT_TEXT = "execute returned no tippable typed result.";
inline constexpr std::string_view SEARCH_SPEECH = "Let me do a search...";
inline constexpr std::string_view NEXT_MOVE_HEADING = "--- Next move ---";
inline constexpr std::string_view NEXT_MOVE_INSTRUCTION =
    "If you have delivered the user's request, return with no tool calls. Otherwise, your next action should be the "
    "minimum next batch of tool calls to advance toward or deliver the user's request in the architecturally "
    "cleanest way.";
extern const std::array<std::string_view, 10> INSPECT_OWNERSHIP_SPEECHES;

// Transport call ids of the couriers that loaded a skill into the context.
CallIdSet injected_skill_transport_ids(const platform::Json& execute);

struct RoundIngest {
  // Transport call id to the text that answers the call in the wire.
  std::map<std::string, std::string> receipts;
  // Transport call id to its last result courier.
  std::map<std::string, platform::Json> results;
};

RoundIngest ingest_host_round_tips(std::span<const llm::ToolCall> calls, const platform::Json& execute,
                                   ReceiptsByCall& receipts_by_call, std::vector<std::string>& tip_order,
                                   const house_tools::receipts::OwnedPaths& owned, bool user_turn,
                                   const house_tools::receipts::ReceiptFamilies& families);

// The canned line for pick `s` at `nanos` since the epoch.
// In this header for its test of the index; pick_inspect_ownership_speech calls it from this file only.
std::size_t inspect_speech_index(std::uint64_t s, std::uint64_t nanos);

std::string resolve_host_assistant_tool_speech(std::uint32_t wake_counter, std::string_view speech,
                                               std::span<const house_tools::wire::ExpandedToolCall> calls,
                                               bool mise_flag);

// Some message of the context or the wire seats a file body, or the deposit
// holds entries.
bool seated_files_this_turn(const ToolWire& context_messages, const ToolWire& wire,
                            const std::optional<platform::Json>& deposit);

using llm::upsert_seated_message;

// `datetime_line` is the user's current date and time line.
void deposit_host_actions_taken_from_tips(ToolWire& open_messages, std::string_view datetime_line);

}  // namespace host_chat_turn::tool_round
