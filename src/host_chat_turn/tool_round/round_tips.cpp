/*
 * Turns the couriers of a round into two kinds of receipt: tips that stay in the turn's tables for
 * later collapsing, and texts that answer the calls right now. Both are keyed by transport call
 * id, so couriers expanded from one call gather under it. Loaded skills are recognised first and
 * kept out of both. The other functions choose the assistant's opening speech, tell whether files
 * are already seated, and seat the next-move message.
 */
#include "host_chat_turn/tool_round/round_tips.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "house_tools/receipts/collapse_mint.hpp"
#include "house_tools/receipts/confirmations.hpp"
#include "house_tools/receipts/merge_render.hpp"
#include "house_tools/receipts/readers.hpp"
#include "house_tools/receipts/result_receipt.hpp"
#include "platform/text/trim.hpp"

namespace host_chat_turn::tool_round {

namespace receipts = house_tools::receipts;
using platform::Json;

const std::array<std::string_view, 10> INSPECT_OWNERSHIP_SPEECHES = {
    "Let me start by inspecting the relevant workspace files...",
    "Let me take a look at what's going on in the code...",
    "Let me dig into the relevant files to see what we're working with...",
    "Let me pull up the relevant workspace files to get my bearings...",
    "Let me peek at the code to understand the current state...",
    "Let me scan the relevant files to see what's happening here...",
    "Let me open up the relevant workspace files and take stock...",
    "Let me check out the code to see where things stand...",
    "Let me look over the relevant files to get a sense of the lay of the land...",
    "Let me check relevant workspace files to see what's going on...",
};

namespace {

// Prefers the explicit transport id and otherwise derives it from the expanded id. Empty means the
// courier cannot be tied to a call, and callers skip it.
std::string courier_transport_id(const Json& courier) {
  std::string tid = receipts::str_field(courier, "transportToolCallId");
  if (!tid.empty()) return tid;
  const std::string id = receipts::str_field(courier, "id");
  return id.empty() ? std::string() : receipts::transport_id_from_expanded_tool_id(id);
}

// A call keeps the place where it first appeared; later tips for it do not move it.
void join_tip_order(std::vector<std::string>& tip_order, const std::string& id) {
  if (std::ranges::find(tip_order, id) == tip_order.end()) tip_order.push_back(id);
}

// Joins the texts of several couriers of one call without repeating any. "A" then "B" gives "A", a
// blank line and "B"; adding "A" again changes nothing, because a text already contained in the
// held one is dropped.
void add_receipt_text(std::map<std::string, std::string>& texts, const std::string& id, std::string text) {
  if (text.empty()) return;
  std::string& held = texts[id];
  if (held.empty()) {
    held = std::move(text);
  } else if (held != text && held.find(text) == std::string::npos) {
    held += "\n\n";
    held += text;
  }
}

// Shared by all turns of the process, hence atomic. The first pick reads 1.
std::atomic<std::uint64_t> INSPECT_SPEECH_PICKS{1};

}  // namespace

// Only a skill courier with a skill name and no error counts. A failed skill call is therefore
// treated like any other call and gets a tip and a text.
CallIdSet injected_skill_transport_ids(const Json& execute) {
  CallIdSet ids;
  for (const Json& courier : receipts::array_field(execute, "results")) {
    if (receipts::str_field(courier, "wireKind") != "skill" || !receipts::str_field(courier, "error").empty() ||
        receipts::str_field(courier, "skill").empty()) {
      continue;
    }
    std::string id = courier_transport_id(courier);
    if (!id.empty()) ids.insert(std::move(id));
  }
  return ids;
}

// Works in two passes: couriers first, then calls. The second pass fills the gaps, so afterwards
// each call that is not a loaded skill has at least one tip and a place in tip_order, even if no
// courier came back for it.
RoundIngest ingest_host_round_tips(std::span<const llm::ToolCall> calls, const Json& execute,
                                   ReceiptsByCall& receipts_by_call, std::vector<std::string>& tip_order,
                                   const receipts::OwnedPaths& owned, bool user_turn,
                                   const receipts::ReceiptFamilies& families) {
  const CallIdSet injected = injected_skill_transport_ids(execute);
  RoundIngest ingest;
  for (const Json& courier : receipts::array_field(execute, "results")) {
    const std::string id = courier_transport_id(courier);
    if (id.empty() || injected.contains(id)) continue;
    // With several couriers for one call the last one is kept here, while their tips and texts
    // accumulate.
    ingest.results.insert_or_assign(id, courier);
    receipts::ReceiptList tips = receipts::mint_collapsed_receipts(courier, families);
    if (!tips.empty()) {
      join_tip_order(tip_order, id);
      // An entry already present keeps its tips and the new ones are merged in. Plain assignment
      // would lose those of an earlier courier.
      auto [entry, fresh] = receipts_by_call.try_emplace(id);
      if (fresh) {
        entry->second = std::move(tips);
      } else {
        receipts::merge_collapsed_receipts(entry->second, std::move(tips));
      }
    }
    add_receipt_text(ingest.receipts, id, receipts::mint_result_receipt(courier, owned, user_turn, families));
  }
  for (const auto& call : calls) {
    if (injected.contains(call.id)) continue;
    auto held = receipts_by_call.find(call.id);
    // Such a call may still have no text in ingest.receipts; the confirmation round then renders
    // its tips.
    if (held != receipts_by_call.end() && !held->second.empty()) {
      join_tip_order(tip_order, call.id);
      continue;
    }
    // Starts from the generic reason and the model's name for the call, then lets the courier's
    // error and name replace them when they are not empty.
    std::string reason(NO_TIPPABLE_RESULT_TEXT);
    std::string name = call.function.name;
    if (auto courier = ingest.results.find(call.id); courier != ingest.results.end()) {
      if (std::string error = receipts::str_field(courier->second, "error"); !error.empty()) reason = std::move(error);
      if (std::string own = receipts::str_field(courier->second, "name"); !own.empty()) name = std::move(own);
    }
    receipts_by_call[call.id] = {receipts::receipt::Tip{receipts::mint_rejected_collapse_tip(name, reason)}};
    join_tip_order(tip_order, call.id);
    // Indexing creates the entry when missing, so the call gets the reason as its text; a text
    // already minted from a courier stays.
    if (ingest.receipts[call.id].empty()) ingest.receipts[call.id] = reason;
  }
  return ingest;
}

namespace {

// A workspace query or file read among the calls.
bool expanded_includes_inspect(std::span<const house_tools::wire::ExpandedToolCall> calls) {
  return std::ranges::any_of(calls, [](const auto& call) {
    const std::string_view name = call.name;
    return name == "workspace_query" || name == "workspace.query" || name == "workspace_read_files" ||
           name == "workspace.read_files" || name.starts_with("deduzuzu.") || name.starts_with("deduzuzu_");
  });
}

}  // namespace

// The product wraps modulo 2^64, which is well defined for unsigned values, and the remainder
// keeps the index inside the array. With nanos 0, s = 1 gives 11400714819323198485 % 10 = 5, and s
// = 2 wraps to 4354685564936845354 and gives 4. Taking both values as parameters makes the choice
// repeatable.
std::size_t inspect_speech_index(std::uint64_t s, std::uint64_t nanos) {
  return static_cast<std::size_t>((s * 0x9E3779B97F4A7C15ULL + nanos) % INSPECT_OWNERSHIP_SPEECHES.size());
}

namespace {

std::string pick_inspect_ownership_speech() {
  const std::uint64_t s = INSPECT_SPEECH_PICKS.fetch_add(1);
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A clock set before the epoch gives a negative count; the pick number stands in for it rather
  // than a huge converted value.
  const std::uint64_t t = nanos < 0 ? s : static_cast<std::uint64_t>(nanos);
  return std::string(INSPECT_OWNERSHIP_SPEECHES[inspect_speech_index(s, t)]);
}

}  // namespace

// The model's own speech wins on any wake. A stock line is possible only when wake_counter is 1,
// and an empty result means no speech.
std::string resolve_host_assistant_tool_speech(std::uint32_t wake_counter, std::string_view speech,
                                               std::span<const house_tools::wire::ExpandedToolCall> calls,
                                               bool mise_flag) {
  const std::string_view trimmed = platform::text::trim(speech);
  if (!trimmed.empty()) return std::string(trimmed);
  if (wake_counter != 1) return {};
  // Inspecting is decided before searching: a round that does both with mise_flag off gets no
  // speech, not the search line.
  if (expanded_includes_inspect(calls)) return mise_flag ? pick_inspect_ownership_speech() : std::string();
  const bool searches = std::ranges::any_of(calls, [](const auto& call) {
    const std::string_view name = platform::text::trim(call.name);
    return name == "research_web" || name == "research.web" || name == "prose.search";
  });
  return searches ? std::string(SEARCH_SPEECH) : std::string();
}

namespace {

// An empty fingerprint object does not count as seated.
bool seats_fingerprints(const ToolWire& messages) {
  return std::ranges::any_of(messages, [](const llm::ChatMessage& message) {
    return message.seated_fingerprints && message.seated_fingerprints->is_object() &&
           !message.seated_fingerprints->empty();
  });
}

}  // namespace

// Messages are checked first. The deposit counts only when its "entries" is a non-empty array, so
// a deposit without entries does not pass for seated files.
bool seated_files_this_turn(const ToolWire& context_messages, const ToolWire& wire,
                            const std::optional<Json>& deposit) {
  if (seats_fingerprints(context_messages) || seats_fingerprints(wire)) return true;
  if (!deposit) return false;
  const Json* entries = platform::find_member(*deposit, "entries");
  return entries != nullptr && entries->is_array() && !entries->empty();
}

// Builds the datetime line, the heading and the instruction, one after the other on new lines, as
// a system message for the NextMove seat.
void deposit_host_actions_taken_from_tips(ToolWire& open_messages, std::string_view datetime_line) {
  std::string content(datetime_line);
  content += "\n";
  content += NEXT_MOVE_HEADING;
  content += "\n";
  content += NEXT_MOVE_INSTRUCTION;
  upsert_seated_message(open_messages, llm::WorldSeat::NextMove, llm::ChatMessage::bare("system", std::move(content)));
}

}  // namespace host_chat_turn::tool_round
