/*
 * Turns a chat's earlier turns into one recall text and finds how many of the oldest to leave out
 * for a token budget. The RenderedTurns constructor picks each turn's parts and sums their counts
 * from the newest turn back, so seat_chars answers for any skip without a loop, while seat builds
 * the text itself. The fit functions add that length to the fixed text of the request and compare
 * the token estimate with the budget. seat and seat_chars must agree on header, separators and
 * trimming, so a change to one needs the same change in the other.
 */
#include "host_chat_turn/previous_turns/previous_turns_seat.hpp"

#include <algorithm>
#include <map>

#include "host_chat_turn/wire_cap/token_estimate.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/trim.hpp"

namespace host_chat_turn::previous_turns {

using platform::Json;

namespace {

// Estimates the tokens of the request for a given skip. The text that does not depend on the skip
// is counted once, in the constructor. It refers to the input and must not outlive it.
struct FitCost {
  const FitInput& input;
  std::uint64_t fixed_chars = 0;

  explicit FitCost(const FitInput& in) : input(in) {
    fixed_chars = platform::text::count_chars(in.system_text) + platform::text::count_chars(in.user_content);
    for (const llm::ChatMessage& message : in.extra_messages) {
      fixed_chars = wire_cap::saturating_add(fixed_chars, platform::text::count_chars(message.content));
    }
  }

  std::uint64_t operator()(std::uint64_t skip) const {
    return wire_cap::tokens_for_chars(wire_cap::saturating_add(fixed_chars, input.turns.seat_chars(skip)));
  }
};

constexpr std::string_view PART_SEPARATOR = "\n\n";

// The restored files of each turn, by trimmed turn id, in path order.
std::map<std::string, std::vector<std::string>, std::less<>> undone_by_turn(
    const std::vector<workspace_brain::journal::UndoneChange>& undone) {
  std::map<std::string, std::vector<std::string>, std::less<>> by_turn;
  for (const auto& change : undone) {
    auto& paths = by_turn[std::string(platform::text::trim(change.turn_id))];
    // A file undone more than once in a turn is named once, at its first place.
    if (std::find(paths.begin(), paths.end(), change.path) == paths.end()) paths.push_back(change.path);
  }
  return by_turn;
}

RecallPart undone_part(const std::vector<std::string>& paths) {
  std::string text(UNDONE_HEADER);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) text += ", ";
    text += paths[i];
  }
  const std::uint64_t chars = platform::text::count_chars(text);
  return RecallPart{std::move(text), chars};
}

}  // namespace

// The digested thread is a temporary; its digests live on because the other constructor copies
// their shared pointers into kept_.
RenderedTurns::RenderedTurns(const Json& thread, const std::optional<std::string>& turn_id)
    : RenderedTurns(digest_thread(thread), turn_id) {}

RenderedTurns::RenderedTurns(const StoredThread& thread, const std::optional<std::string>& turn_id) {
  const std::string current = turn_id ? std::string(platform::text::trim(*turn_id)) : std::string();
  // The turns a recall counts: finished ones (a last turn still running is
  // not) that the orchestrator did not drive.
  std::vector<const TurnDigest*> turns;
  turns.reserve(thread.turns.size());
  for (const auto& turn : thread.turns) turns.push_back(turn.get());
  if (!turns.empty() && !turns.back()->completed) turns.pop_back();
  std::erase_if(turns, [](const TurnDigest* turn) { return turn->orchestrated; });
  // Turns that show nothing, such as the running one, still get an empty slot, so a skip means the
  // same number of turns whatever they render.
  turns_.resize(turns.size());
  const auto undone = undone_by_turn(thread.undone);
  std::uint64_t completed_after = 0;
  // Going from the newest turn back makes the number of newer completed turns known at each step.
  // It is taken before the turn counts itself, and skipped turns count too. With 12 completed
  // turns, index 2 has 9 newer ones and shows its edits, while index 1 has 10 and does not.
  for (std::size_t i = turns.size(); i-- > 0;) {
    const TurnDigest& turn = *turns[i];
    const std::uint64_t newer_completed = completed_after;
    if (turn.completed) ++completed_after;
    if (!current.empty() && turn.id == current) continue;
    if (turn.lite_interject) continue;
    for (const RecallPart& part : turn.parts) turns_[i].push_back(&part);
    if (newer_completed < EDITS_RECENT_TURNS && turn.edits) turns_[i].push_back(&*turn.edits);
    if (auto restored = undone.find(turn.trimmed_id); restored != undone.end() && !turn.trimmed_id.empty()) {
      // Each part is allocated on its own, so the raw pointer stored in turns_ stays valid when
      // undone_parts_ grows.
      undone_parts_.push_back(std::make_shared<const RecallPart>(undone_part(restored->second)));
      turns_[i].push_back(undone_parts_.back().get());
    }
  }
  kept_ = thread.turns;

  // The extra last slot is the zero the sums start from. Turns with 2, 0 and 3 parts give
  // parts_after_ 5, 3, 3, 0.
  parts_after_.assign(turns_.size() + 1, 0);
  chars_after_.assign(turns_.size() + 1, 0);
  for (std::size_t i = turns_.size(); i-- > 0;) {
    parts_after_[i] = parts_after_[i + 1] + turns_[i].size();
    chars_after_[i] = chars_after_[i + 1];
    for (const RecallPart* part : turns_[i]) chars_after_[i] = wire_cap::saturating_add(chars_after_[i], part->chars);
  }
  // Every part opens with its "[...]" tag, so trimming the whole seat only
  // ever takes white space off the end of the very last part.
  for (std::size_t i = turns_.size(); i-- > 0;) {
    // The last turn with parts ends every seat that is not empty, whatever the skip, so one trim
    // count serves them all.
    if (turns_[i].empty()) continue;
    const RecallPart& last = *turns_[i].back();
    trailing_trim_chars_ = last.chars - platform::text::count_chars(platform::text::trim(last.text));
    break;
  }
}

std::string RenderedTurns::seat(std::uint64_t skip) const {
  if (skip >= turns_.size() || parts_after_[skip] == 0) return {};
  std::string text(PREVIOUS_TURNS_HEADER);
  for (std::size_t i = skip; i < turns_.size(); ++i) {
    for (const RecallPart* part : turns_[i]) {
      text += PART_SEPARATOR;
      text += part->text;
    }
  }
  return std::string(platform::text::trim(text));
}

std::uint64_t RenderedTurns::seat_chars(std::uint64_t skip) const {
  if (skip >= turns_.size() || parts_after_[skip] == 0) return 0;
  static const std::uint64_t header_chars = platform::text::count_chars(PREVIOUS_TURNS_HEADER);
  // A separator stands before each part, the first included, so 3 parts add 6 characters. Its byte
  // size can be used because it is plain ASCII; the header is not, and is counted in code points.
  const std::uint64_t separators = parts_after_[skip] * PART_SEPARATOR.size();
  return wire_cap::saturating_add(header_chars + separators, chars_after_[skip]) - trailing_trim_chars_;
}

std::string render_previous_turns_seat(const Json& thread, bool omit, std::uint64_t skip,
                                       const std::optional<std::string>& turn_id) {
  if (omit) return {};
  return RenderedTurns(thread, turn_id).seat(skip);
}

std::uint64_t fit_drop_oldest_linear(const FitInput& input) {
  // A budget of 0 means no limit, so nothing is left out.
  if (input.budget == 0) return 0;
  const std::uint64_t n = input.turns.turn_count();
  const FitCost cost(input);
  for (std::uint64_t k = 0; k <= n; ++k) {
    if (cost(k) <= input.budget) return k;
  }
  return n;
}

std::optional<std::uint64_t> first_fitting_skip(std::uint64_t n, const std::function<bool(std::uint64_t)>& fits) {
  // Trying 0 first settles a short history with one call, and testing n makes sure there is an
  // answer before the search starts.
  if (fits(0)) return 0;
  if (n == 0 || !fits(n)) return std::nullopt;
  // fits(lo) is false and fits(hi) true throughout.
  std::uint64_t lo = 0;
  std::uint64_t hi = n;
  // With n = 8 and fits true from 3 on, mid is 4 (hi = 4), then 2 (lo = 2), then 3 (hi = 3), and 3
  // is returned. While the gap is above 1, mid lies strictly between the two, so each round
  // narrows it.
  while (hi - lo > 1) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (fits(mid)) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return hi;
}

std::uint64_t fit_drop_oldest(const FitInput& input) {
  if (input.budget == 0) return 0;
  const std::uint64_t n = input.turns.turn_count();
  const FitCost cost(input);
  // A result of n can mean that the request fits without any history or that it does not fit at
  // all; the caller cannot tell which from the number.
  return first_fitting_skip(n, [&](std::uint64_t skip) { return cost(skip) <= input.budget; }).value_or(n);
}

}  // namespace host_chat_turn::previous_turns
