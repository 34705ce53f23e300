#pragma once

// The recall of a chat's earlier turns that opens the first wake: for each
// stored turn what the user said, what the agent finally answered and, for
// the ten most recent completed turns, compact diffs of the files it edited.
// Tool calls and results are left out. Pure functions over the brain's JSON.
//
// How much history fits is decided by leaving out the oldest turns. The
// cost of the world only falls as more turns are left out (a turn's parts do
// not depend on the turns before it), so fit_drop_oldest may binary-search
// the answer; fit_drop_oldest_linear is the plain scan it must agree with.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/chat_wire.hpp"
#include "platform/json.hpp"

namespace host_chat_turn::previous_turns {

inline constexpr std::string_view PREVIOUS_TURNS_HEADER =
    "\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81 PREVIOUS MESSAGES FROM THIS CONVO - TOOL CALLS OMITTED FOR BREVITY "
    "\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81";
// Turns with this many newer completed turns, or more, show no edits.
inline constexpr std::uint64_t EDITS_RECENT_TURNS = 10;

// "" when `omit` is set or nothing renders (no header then either).
std::string render_previous_turns_seat(const platform::Json& thread, bool omit, std::uint64_t skip,
                                       const std::optional<std::string>& turn_id);

struct FitInput {
  const platform::Json& thread;
  std::string_view system_text;
  std::string_view user_content;
  const std::vector<llm::ChatMessage>& extra_messages;
  std::uint64_t budget = 0;
  std::optional<std::string> turn_id;
};

// The smallest skip in 0..n for which `fits` holds, by binary search; none
// when even skip n does not fit. `fits` must hold for every skip above one
// it holds for.
std::optional<std::uint64_t> first_fitting_skip(std::uint64_t n, const std::function<bool(std::uint64_t)>& fits);

// The number of oldest turns to leave out so that the one-shot world fits
// the budget; every turn when nothing fits, 0 for a budget of 0.
std::uint64_t fit_drop_oldest(const FitInput& input);
std::uint64_t fit_drop_oldest_linear(const FitInput& input);

}  // namespace host_chat_turn::previous_turns
