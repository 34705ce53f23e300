/*
 * Keeps the wire, the tips and the collapsed-round records in step while a turn grows. A round
 * here is an assistant message with calls plus the tool messages directly behind it that answer
 * those calls. Collapsing swaps results for tip text, re-minting renders that text again and
 * spends its countdowns, and eviction takes calls out of all three tables. Superseded rounds,
 * spent browser tips and aged file hangs all end in the same eviction function, which drops
 * results together with their calls so that no answer is left without its question.
 */
#include "host_chat_turn/tool_round/wire_upkeep.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "house_tools/inspect/ageing.hpp"
#include "house_tools/inspect/receipts.hpp"
#include "house_tools/receipts/confirmations.hpp"
#include "house_tools/receipts/merge_render.hpp"
#include "house_tools/receipts/readers.hpp"
#include "platform/text/trim.hpp"
#include "workspace_files/paths/normalizers.hpp"

namespace host_chat_turn::tool_round {

namespace receipt = house_tools::receipts::receipt;
using house_tools::receipts::render_tips_for_call_ids;
using platform::Json;

namespace {

// Null means the id has no entry; an entry without tips comes back as an empty list, so a caller
// that needs tips must test for both.
const ReceiptList* tips_of(const ReceiptsByCall& receipts_by_call, const std::string& id) {
  auto found = receipts_by_call.find(id);
  return found == receipts_by_call.end() ? nullptr : &found->second;
}

std::string upkeep_tip_text(const std::string& id, const ReceiptsByCall& receipts_by_call, const OwnedPaths& owned) {
  return render_tips_for_call_ids({id}, receipts_by_call, owned);
}

// One file tip is enough, whatever other tips the call has beside it.
bool receipts_hold_file_tip(const ReceiptList& receipts) {
  return std::ranges::any_of(receipts, [](const auto& r) {
    return std::holds_alternative<receipt::Created>(r) || std::holds_alternative<receipt::Edited>(r) ||
           std::holds_alternative<receipt::ReadIntoCurrentVersions>(r);
  });
}

bool receipts_hold_query_tip(const ReceiptList& receipts) {
  return std::ranges::any_of(receipts, [](const auto& r) { return std::holds_alternative<receipt::QueryPaths>(r); });
}

// Whether a call's result keeps its own content when its round collapses:
// query results always, file results on user turns.
bool keeps_own_result(const ReceiptList* tips, bool user_turn) {
  if (tips == nullptr) return false;
  return (user_turn && receipts_hold_file_tip(*tips)) || receipts_hold_query_tip(*tips);
}

// The detail countdowns a re-mint spends: terminal tips only while they run
// in the foreground.
void spend_display_countdowns(ReceiptList& tips) {
  for (auto& tip : tips) {
    std::visit(
        [](auto& r) {
          using T = std::decay_t<decltype(r)>;
          // Chosen at compile time, so tip types without a countdown need no such member. The test
          // against 0 holds a spent count there: 2 goes to 1, then to 0, and stays 0.
          if constexpr (std::is_same_v<T, receipt::TerminalRan>) {
            if (!r.background && r.display_countdown > 0) --r.display_countdown;
          } else if constexpr (std::is_same_v<T, receipt::BrowserTip> || std::is_same_v<T, receipt::McpCall> ||
                               std::is_same_v<T, receipt::Researched> || std::is_same_v<T, receipt::QuorvexTip>) {
            if (r.display_countdown > 0) --r.display_countdown;
          }
        },
        tip);
  }
}

}  // namespace

// Without a deposit or without the current-versions service the list is empty, which the callers
// pass on as no deposit paths.
PathList deposit_paths_of(const std::optional<Json>& deposit, const RoundServices& services) {
  if (!deposit || services.current_versions == nullptr) return {};
  return services.current_versions->deposit_paths(*deposit);
}

// Walks the wire once and builds a new one. A round is collapsed only when all its calls have tips
// and at least one of them is not yet recorded. Otherwise just its opener is copied here, and its
// tool messages follow one by one as ordinary messages. Since kept calls are recorded and the
// others leave the opener, a second run does not collapse the same round again.
void collapse_prior_tool_rounds_in_host_wire(ToolWire& wire, const ReceiptsByCall& receipts_by_call,
                                             const OwnedPaths& owned, const std::vector<std::string>& research_queries,
                                             std::vector<CollapsedWireRound>& collapsed, bool user_turn) {
  (void)research_queries;
  if (receipts_by_call.empty() || wire.empty()) return;
  CallIdSet already;
  for (const auto& round : collapsed) already.insert(round.call_ids.begin(), round.call_ids.end());

  ToolWire out;
  out.reserve(wire.size());
  std::size_t i = 0;
  while (i < wire.size()) {
    const llm::ChatMessage& opener = wire[i];
    if (!opens_tool_round(opener)) {
      out.push_back(opener);
      ++i;
      continue;
    }
    const auto& calls = *opener.tool_calls;
    const bool some_untipped = std::ranges::any_of(calls, [&](const llm::ToolCall& call) {
      const ReceiptList* tips = tips_of(receipts_by_call, call.id);
      return tips == nullptr || tips->empty();
    });
    const bool all_done = std::ranges::all_of(calls, [&](const llm::ToolCall& call) { return already.contains(call.id); });
    if (some_untipped || all_done) {
      out.push_back(opener);
      ++i;
      continue;
    }

    // The round ends at the first message that is not an answer to one of its own calls. If a call
    // was answered twice in that stretch, the later answer is the one kept in `results`.
    CallIdSet round_ids;
    for (const auto& call : calls) round_ids.insert(call.id);
    std::unordered_map<std::string, llm::ChatMessage> results;
    std::size_t end = i + 1;
    while (end < wire.size() && wire[end].role == "tool" && wire[end].tool_call_id &&
           round_ids.contains(*wire[end].tool_call_id)) {
      results.insert_or_assign(*wire[end].tool_call_id, wire[end]);
      ++end;
    }

    // On a user turn a round made up only of file calls stays word for word, yet it is recorded so
    // that later passes skip it. The dereference relies on the untipped test above having ruled
    // out a null list.
    if (user_turn && std::ranges::all_of(calls, [&](const llm::ToolCall& call) {
          return receipts_hold_file_tip(*tips_of(receipts_by_call, call.id));
        })) {
      CollapsedWireRound whole;
      for (const auto& call : calls) whole.call_ids.push_back(call.id);
      out.insert(out.end(), wire.begin() + static_cast<std::ptrdiff_t>(i), wire.begin() + static_cast<std::ptrdiff_t>(end));
      collapsed.push_back(std::move(whole));
      i = end;
      continue;
    }

    std::vector<llm::ToolCall> kept_calls;
    ToolWire kept_results;
    CollapsedWireRound recorded;
    // Three outcomes per call. On a user turn, a call with a file tip keeps its arguments and
    // result, one with an ordinary text tip gets slimmed arguments and that text as its result,
    // and one whose tips render blank is dropped. A round with one of each comes out with two
    // calls and two results.
    for (const auto& call : calls) {
      const ReceiptList& tips = *tips_of(receipts_by_call, call.id);
      const bool file_mark = user_turn && receipts_hold_file_tip(tips);
      const bool query_mark = receipts_hold_query_tip(tips);
      const bool marked = file_mark || query_mark;
      std::string text = upkeep_tip_text(call.id, receipts_by_call, owned);
      if (!marked && platform::text::is_blank(text)) continue;

      llm::ToolCall copy = call;
      if (user_turn && !marked) copy.function.arguments = house_tools::receipts::slim_fire_arguments(call.function.arguments);
      kept_calls.push_back(std::move(copy));
      recorded.call_ids.push_back(call.id);

      // A kept call must still have an answer in the wire, so one is made when the round held
      // none.
      auto found = results.find(call.id);
      llm::ChatMessage result =
          found != results.end() ? found->second : llm::ChatMessage::tool_result(call.id, std::string());
      // Content and fingerprints are replaced together, so a message that shows only tip text
      // carries no fingerprints from its former result.
      if (!marked) {
        result.content = std::move(text);
        result.seated_fingerprints.reset();
      }
      kept_results.push_back(std::move(result));
    }

    // When no call is kept, an opener with words survives as a plain assistant message; its calls
    // are reset so that it no longer opens a round. A blank opener disappears with its results.
    if (!kept_calls.empty()) {
      llm::ChatMessage assistant = opener;
      assistant.tool_calls = std::move(kept_calls);
      out.push_back(std::move(assistant));
      for (auto& result : kept_results) out.push_back(std::move(result));
    } else if (!platform::text::is_blank(opener.content)) {
      llm::ChatMessage assistant = opener;
      assistant.tool_calls.reset();
      out.push_back(std::move(assistant));
    }
    // A round that kept nothing is not recorded, as there is no id left to find it by.
    if (!recorded.call_ids.empty()) collapsed.push_back(std::move(recorded));
    i = end;
  }
  wire = std::move(out);
}

// Removes the ids from the tips, the records and the wire together. A round that loses some calls
// keeps its opener with the rest; one that loses all of them goes entirely, including any words in
// its opener, unlike in a collapse.
void evict_wire_rounds_by_call_ids(ToolWire& wire, ReceiptsByCall& receipts_by_call,
                                   std::vector<CollapsedWireRound>& collapsed, const CallIdSet& ids) {
  if (ids.empty()) return;
  for (const auto& id : ids) receipts_by_call.erase(id);
  for (auto& round : collapsed) std::erase_if(round.call_ids, [&](const std::string& id) { return ids.contains(id); });
  // Records emptied by the line above go too, since re-minting takes an empty list to mean that
  // nothing was collapsed.
  std::erase_if(collapsed, [](const CollapsedWireRound& round) { return round.call_ids.empty(); });

  ToolWire out;
  out.reserve(wire.size());
  std::size_t i = 0;
  while (i < wire.size()) {
    const llm::ChatMessage& message = wire[i];
    if (opens_tool_round(message)) {
      const auto& calls = *message.tool_calls;
      std::vector<llm::ToolCall> kept;
      CallIdSet round_ids;
      for (const auto& call : calls) {
        round_ids.insert(call.id);
        if (!ids.contains(call.id)) kept.push_back(call);
      }
      // Nothing of this round is evicted, so only the opener is copied and its results pass
      // through the general branch below.
      if (kept.size() == calls.size()) {
        out.push_back(message);
        ++i;
        continue;
      }
      std::size_t end = i + 1;
      while (end < wire.size() && wire[end].role == "tool" && wire[end].tool_call_id &&
             round_ids.contains(*wire[end].tool_call_id)) {
        ++end;
      }
      if (!kept.empty()) {
        llm::ChatMessage assistant = message;
        assistant.tool_calls = std::move(kept);
        out.push_back(std::move(assistant));
        // With calls a, b and c and b evicted, the opener keeps a and c and is followed by their
        // results alone. The id can be dereferenced because the scan above stopped at the first
        // message without one.
        for (std::size_t j = i + 1; j < end; ++j) {
          if (!ids.contains(*wire[j].tool_call_id)) out.push_back(wire[j]);
        }
      }
      i = end;
      continue;
    }
    // Catches an answer to an evicted call that does not stand directly behind its opener.
    if (!(message.role == "tool" && message.tool_call_id && ids.contains(*message.tool_call_id))) {
      out.push_back(message);
    }
    ++i;
  }
  wire = std::move(out);
}

// Gathers ids from the file-read, terminal and query tests into one set and evicts them in a
// single pass, so an id named by two tests is handled once. The failed terminal rounds are looked
// at only when this execute value resolved a terminal command.
void evict_superseded_wire_rounds(const Json& execute, ToolWire& wire, ReceiptsByCall& receipts_by_call,
                                  std::vector<CollapsedWireRound>& collapsed, const PathList& superseded,
                                  const std::optional<Json>& deposit, bool user_turn, const RoundServices& services) {
  CallIdSet ids;
  const PathList released = house_tools::inspect::previous_file_reads_no_longer_needed_from_execute(execute);
  if (!superseded.empty() || !released.empty()) {
    ids.merge(house_tools::inspect::evict_superseded_inspect_wire_rounds(
        wire, receipts_by_call, superseded, released, deposit_paths_of(deposit, services), user_turn));
  }
  if (services.terminals != nullptr && services.terminals->execute_has_resolved_terminal(execute)) {
    ids.merge(services.terminals->evict_superseded_failed_terminal_wire_rounds(wire, receipts_by_call));
  }
  ids.merge(house_tools::inspect::evict_superseded_query_wire_rounds(execute, receipts_by_call));
  if (!ids.empty()) evict_wire_rounds_by_call_ids(wire, receipts_by_call, collapsed, ids);
}

namespace {

// Calls whose tips are spent browser tips, possibly beside tips that render
// nothing.
CallIdSet exhausted_browser_collapse_ids(const ReceiptsByCall& receipts_by_call) {
  // A call with a browser tip at 0 and a tip that renders empty is collected; a second browser tip
  // still at 1, or any tip that renders text, keeps it. A call without tips is not collected,
  // because at least one spent browser tip is required.
  CallIdSet ids;
  for (const auto& [id, tips] : receipts_by_call) {
    bool spent_browser = false;
    bool only_spent_or_silent = true;
    for (const auto& tip : tips) {
      if (const auto* browser = std::get_if<receipt::BrowserTip>(&tip)) {
        if (browser->display_countdown == 0) {
          spent_browser = true;
          continue;
        }
        only_spent_or_silent = false;
      } else if (!house_tools::receipts::render_collapsed_receipt(tip, {}).empty()) {
        only_spent_or_silent = false;
      }
    }
    if (spent_browser && only_spent_or_silent) ids.insert(id);
  }
  return ids;
}

}  // namespace

void remint_collapsed_wire_tips(ToolWire& wire, ReceiptsByCall& receipts_by_call, const OwnedPaths& owned,
                                const std::vector<std::string>& research_queries,
                                std::vector<CollapsedWireRound>& collapsed, bool user_turn) {
  (void)research_queries;
  // Comes before the early return, so spent browser calls leave even when no round is collapsed. A
  // collapsed call's browser tip at 1 is rendered once more, drops to 0 below and is evicted by
  // the next re-mint.
  evict_wire_rounds_by_call_ids(wire, receipts_by_call, collapsed, exhausted_browser_collapse_ids(receipts_by_call));
  if (collapsed.empty()) return;
  CallIdSet collapsed_ids;
  for (const auto& round : collapsed) collapsed_ids.insert(round.call_ids.begin(), round.call_ids.end());
  CallIdSet spent;
  for (auto& message : wire) {
    if (message.role != "tool" || !message.tool_call_id || !collapsed_ids.contains(*message.tool_call_id)) continue;
    const std::string& id = *message.tool_call_id;
    auto found = receipts_by_call.find(id);
    // Calls that kept their real result are neither rendered over nor charged a countdown.
    if (keeps_own_result(found == receipts_by_call.end() ? nullptr : &found->second, user_turn)) continue;
    std::string text = upkeep_tip_text(id, receipts_by_call, owned);
    // A blank rendering leaves the earlier text in place, but the call's countdowns are still
    // spent.
    if (!platform::text::is_blank(text)) {
      message.content = std::move(text);
      message.seated_fingerprints.reset();
    }
    if (found != receipts_by_call.end()) spent.insert(id);
  }
  // Spent only after every message rendered, so two messages of one call
  // show the same text.
  for (const auto& id : spent) spend_display_countdowns(receipts_by_call.at(id));
}

// Ages the hanging paths by one step and returns those to drop. Left untouched, a path goes from
// the fresh age to one below it in the first call and is dropped in the second; a touch in between
// makes it fresh again. A path first seen in this call is entered as fresh and then loses its step
// at once, unless it was touched.
PathList age_untouched_file_hangs(FileHangAges& ages, const PathList& hanging, const PathList& touched) {
  const std::set<std::string> hangs(hanging.begin(), hanging.end());
  const std::set<std::string> touches(touched.begin(), touched.end());
  // A path that neither hangs nor was touched is forgotten, so if it comes back it starts fresh.
  std::erase_if(ages, [&](const auto& entry) { return !hangs.contains(entry.first) && !touches.contains(entry.first); });
  for (const auto& path : hangs) ages.try_emplace(path, FILE_HANG_FRESH_AGE);
  for (const auto& path : touches) ages.try_emplace(path, FILE_HANG_FRESH_AGE);
  PathList dropped;
  for (auto it = ages.begin(); it != ages.end();) {
    if (touches.contains(it->first)) {
      it->second = FILE_HANG_FRESH_AGE;
    } else if (it->second < FILE_HANG_FRESH_AGE) {
      // `erase` already returns the next entry, so the `continue` must skip the increment below.
      if (hangs.contains(it->first)) dropped.push_back(it->first);
      it = ages.erase(it);
      continue;
    } else {
      --it->second;
    }
    ++it;
  }
  return dropped;
}

// Renews the paths this round touched, then ages the others only if a create or an edit completed;
// rounds that merely read or search cost no path its age. On turns that are not user turns nothing
// is changed.
bool apply_path_a_file_hang_age(FileHangInputs turn, const Json& execute, WireTables& tables, bool user_turn,
                                const RoundServices& services) {
  if (!user_turn) return false;
  PathList touched;
  for (const auto& path : house_tools::inspect::file_hang_touch_paths_from_execute(execute)) {
    std::string key = workspace_files::paths::tip_path_key(path);
    if (key.empty()) continue;
    // Written ahead of the early returns, so a touch counts even in a round without a file change.
    // Blank keys are passed over, as they name no path.
    turn.ages[key] = FILE_HANG_FRESH_AGE;
    touched.push_back(std::move(key));
  }
  static constexpr std::array<std::string_view, 2> FILE_CHANGE_KINDS = {"create", "edit"};
  if (!house_tools::receipts::execute_has_completed_file_kind(execute, FILE_CHANGE_KINDS)) return false;

  // The union over the context, the wire and the optional hang messages is a set, so a path that
  // hangs in several of them ages once.
  house_tools::inspect::PathKeySet all = house_tools::inspect::file_hang_paths_in_messages(turn.context_messages);
  all.merge(house_tools::inspect::file_hang_paths_in_messages(tables.wire));
  if (turn.hang_messages != nullptr) all.merge(house_tools::inspect::file_hang_paths_in_messages(*turn.hang_messages));
  const PathList hanging(all.begin(), all.end());
  const PathList dropped = age_untouched_file_hangs(turn.ages, hanging, touched);
  if (dropped.empty()) return false;

  // The wire gives up its seats first, and the calls named by that step are then evicted from all
  // tables.
  const CallIdSet evicted = house_tools::inspect::drop_file_hang_seats(
      tables.wire, tables.receipts_by_call, dropped, deposit_paths_of(turn.deposit, services), user_turn);
  evict_wire_rounds_by_call_ids(tables.wire, tables.receipts_by_call, tables.collapsed_rounds, evicted);
  // The result speaks for the context and hang messages only; a drop that touched nothing but the
  // wire returns false.
  bool changed = house_tools::inspect::drop_file_hang_paths_in_messages(turn.context_messages, dropped);
  if (turn.hang_messages != nullptr) {
    // The call stands to the left of `||` on purpose of order: the other way round, a true
    // `changed` would skip it and the dropped paths would stay in the hang messages.
    changed = house_tools::inspect::drop_file_hang_paths_in_messages(*turn.hang_messages, dropped) || changed;
  }
  return changed;
}

}  // namespace host_chat_turn::tool_round
