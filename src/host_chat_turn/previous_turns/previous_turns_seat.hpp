#pragma once

// The recall of a chat's earlier turns that opens the first wake: for each
// stored turn what the user said, what the agent finally answered and, for
// the ten most recent completed turns, compact diffs of the files it edited,
// and which of its edited files the person has since restored by undoing
// the change (so the model does not take an undone fix as in place). Tool
// calls and results are left out.
//
// How much history fits is decided by leaving out the oldest turns. A
// turn's parts depend only on the turn and on the turns after it (whether it
// is among the ten newest completed ones), never on how many older turns are
// left out, so RenderedTurns renders each turn once and answers every skip
// from those parts: a long chat's turn tries many skips (the budget fit, the
// wire cap, every wake's world) and would otherwise render the whole history
// for each. The cost of the world only falls as more turns are left out, so
// fit_drop_oldest may binary-search the answer; fit_drop_oldest_linear is the
// plain scan it must agree with.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host_chat_turn/previous_turns/turn_digest.hpp"
#include "llm/chat_wire.hpp"
#include "platform/json.hpp"

namespace host_chat_turn::previous_turns {

inline constexpr std::string_view PREVIOUS_TURNS_HEADER =
    "\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81 PREVIOUS MESSAGES FROM THIS CONVO - TOOL CALLS OMITTED FOR BREVITY "
    "\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81";
// Turns with this many newer completed turns, or more, show no edits.
inline constexpr std::uint64_t EDITS_RECENT_TURNS = 10;
// Opens the line that names a turn's files the person restored.
inline constexpr std::string_view UNDONE_HEADER =
    "[Undone]\nThe person undid this turn's change to these files and restored them: ";

// The seat of one stored thread, each turn rendered once; `turn_id` (the
// running turn) is never shown. Holds only the turns' digests, not the
// thread.
class RenderedTurns {
 public:
  RenderedTurns(const platform::Json& thread, const std::optional<std::string>& turn_id);
  RenderedTurns(const StoredThread& thread, const std::optional<std::string>& turn_id);

  // The turns a skip counts, shown or not.
  std::uint64_t turn_count() const { return turns_.size(); }
  // "" when nothing renders after the `skip` oldest turns (no header then
  // either).
  std::string seat(std::uint64_t skip) const;
  // The length of seat(skip) in code points, without building it.
  std::uint64_t seat_chars(std::uint64_t skip) const;

 private:
  // The digests the parts point into.
  std::vector<std::shared_ptr<const TurnDigest>> kept_;
  // The "[Undone]" parts, which belong to no digest; shared, so that a copy
  // of the seat points into parts that live as long as it does.
  std::vector<std::shared_ptr<const RecallPart>> undone_parts_;
  // turns_[i] holds the parts of the i-th turn; parts_after_[i] and
  // chars_after_[i] count the parts of turns i.. and their characters.
  std::vector<std::vector<const RecallPart*>> turns_;
  std::vector<std::uint64_t> parts_after_;
  std::vector<std::uint64_t> chars_after_;
  // What trimming the whole seat takes off the end of its last part.
  std::uint64_t trailing_trim_chars_ = 0;
};

// "" when `omit` is set or nothing renders (no header then either).
// In this header for the seat's tests; a turn renders through RenderedTurns.
std::string render_previous_turns_seat(const platform::Json& thread, bool omit, std::uint64_t skip,
                                       const std::optional<std::string>& turn_id);

struct FitInput {
  const RenderedTurns& turns;
  std::string_view system_text;
  std::string_view user_content;
  const std::vector<llm::ChatMessage>& extra_messages;
  std::uint64_t budget = 0;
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
