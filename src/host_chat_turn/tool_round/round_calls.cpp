/*
 * Turns failed, cut and discarded calls into text and records for the model, and rewrites the
 * calls that did run. Failures are recognised by how their detail begins, so the guidance has to
 * stay at the front and short enough to survive shortening. The notes list a bounded number of
 * entries or bytes and count the rest. The confirmed calls keep their ids and order, which the
 * confirmation round relies on to match results.
 */
#include "host_chat_turn/tool_round/round_calls.hpp"

#include <algorithm>

#include "house_tools/dispatch/couriers.hpp"
#include "house_tools/mutations/texts.hpp"
#include "llm/stream_folding.hpp"
#include "llm/stream_reader.hpp"
#include "platform/text/name_escape.hpp"
#include "platform/text/trim.hpp"

namespace host_chat_turn::tool_round {

namespace {

// At most `limit` bytes, never splitting a UTF-8 character.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  // This return also guards the loop below: past it, text[limit] is inside the view.
  if (text.size() <= limit) return text;
  // Steps back while the first byte left out is a continuation byte. With limit 4 and "abcé" (5
  // bytes), byte 4 is the second half of "é", so the cut moves to 3, finds a lead byte and yields
  // "abc".
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// The note of calls past the limit names the limit the reader keeps.
static_assert(llm::MAX_TOOL_CALL_INDEX + 1 == 1024);

// The guidance of a cut call opens its detail and must survive the cut.
static_assert(house_tools::wire::TRUNCATED_ARGUMENTS_TIP.size() + llm::TOOL_ARGUMENTS_CUT_NOTE.size() + 1 <
              BOOKEND_DETAIL_BYTES);
static_assert(READ_BEFORE_EDIT_TIP.size() < BOOKEND_DETAIL_BYTES);

constexpr std::string_view READ_TOOL = "workspace_read_files";
constexpr std::string_view NOT_OFFERED_REASON = "action_not_available";

}  // namespace

// Matches on the opening of the detail, so text put in front of it makes the call no longer count
// as cut.
bool is_cut_call(const house_tools::wire::ExpandFailure& failure) {
  return failure.detail.starts_with(house_tools::wire::TRUNCATED_ARGUMENTS_TIP);
}

// Rewrites the details in place and leaves reason and action name alone. It does not check for a
// tip already present, so run it once per list; a second pass would put the tip in front again.
void explain_edits_before_read(std::vector<house_tools::wire::ExpandFailure>& failures,
                               const std::vector<std::string>& offered) {
  const auto offers = [&](std::string_view name) { return std::ranges::find(offered, name) != offered.end(); };
  if (offers(house_tools::mutations::MAKE_EDITS) || !offers(READ_TOOL)) return;
  for (auto& failure : failures) {
    if (failure.reason != NOT_OFFERED_REASON || failure.action_name != house_tools::mutations::MAKE_EDITS) continue;
    // The instruction leads, as the guidance of a cut call does; the
    // refusal after it is only the diagnosis.
    failure.detail = std::string(READ_BEFORE_EDIT_TIP) + " " + failure.detail;
  }
}

bool is_edit_before_read(const house_tools::wire::ExpandFailure& failure) {
  return failure.detail.starts_with(READ_BEFORE_EDIT_TIP);
}

// Results and events are added in pairs, so both lists have the same length and the order of the
// failures that carry an id. The name falls back from the action to the transport name, and the
// message from the detail to the reason.
house_tools::dispatch::HouseExecuteOut failed_expand_records(
    std::span<const house_tools::wire::ExpandFailure> failures) {
  house_tools::dispatch::HouseExecuteOut out;
  for (const auto& failure : failures) {
    const std::string id(platform::text::trim(failure.transport_tool_call_id));
    if (id.empty()) continue;
    std::string name(platform::text::trim(failure.action_name));
    if (name.empty()) name = std::string(platform::text::trim(failure.transport_name));
    const std::string message = platform::text::is_blank(failure.detail) ? failure.reason : failure.detail;
    const house_tools::wire::ExpandedToolCall call{id, name, id, platform::Json::object(), false};
    out.results.push_back(house_tools::dispatch::reject_courier(call, message));
    out.tool_events.push_back(house_tools::dispatch::reject_event(call, message));
  }
  return out;
}

// Ten failures give the heading, eight lines, "…and 2 more" and the closing. An empty span gets
// the fixed no-reason text instead.
std::string mint_empty_expand_bookend(std::span<const house_tools::wire::ExpandFailure> failures) {
  if (failures.empty()) return std::string(BOOKEND_NO_REASON_TEXT);
  std::string text(BOOKEND_HEADING);
  for (std::size_t i = 0; i < failures.size() && i < BOOKEND_LISTED_FAILURES; ++i) {
    const auto& failure = failures[i];
    std::string_view name = platform::text::trim(failure.action_name);
    if (name.empty()) name = platform::text::trim(failure.transport_name);
    if (name.empty()) name = "(unknown)";
    const std::string_view detail = platform::text::trim(failure.detail);
    text += "\n";
    if (detail.empty()) {
      text += "- " + std::string(name) + ": " + failure.reason;
    } else {
      // The ellipsis is added only after a real cut and comes on top of the limit: its 3 bytes can
      // bring a 400-byte detail to 403.
      std::string shown(utf8_prefix(detail, BOOKEND_DETAIL_BYTES));
      if (shown.size() < detail.size()) shown += "\u2026";
      text += "- " + std::string(name) + ": " + failure.reason + " \u2014 " + shown;
    }
  }
  if (failures.size() > BOOKEND_LISTED_FAILURES) {
    text += "\n- \u2026and " + std::to_string(failures.size() - BOOKEND_LISTED_FAILURES) + " more";
  }
  text += "\n";
  text += BOOKEND_CLOSING;
  return text;
}

// The count may exceed the number of calls kept in unrun_tool_calls. With a count of 1500 and 20
// calls kept, the note lists 20 and ends with "…and 1480 more".
std::string mint_unrun_calls_note(const llm::ToolsCompletion& completion) {
  if (completion.unrun_tool_call_count == 0) return {};
  std::string text(UNRUN_CALLS_HEADING);
  // Shown escaped and cut: a name or id is the model's own text, and one
  // with a line break must not add a line of its own to this note.
  const auto shown = [](std::string_view raw) {
    // Escaping comes before the cut, so the byte limit holds for the text as shown, even where
    // escaping made it longer.
    const std::string escaped = platform::text::escape_name(raw);
    std::string out(utf8_prefix(escaped, UNRUN_CALLS_SHOWN_BYTES));
    if (out.size() < escaped.size()) out += "\u2026";
    return out;
  };
  for (const auto& call : completion.unrun_tool_calls) {
    const std::string name = call.function.name.empty() ? std::string("(unknown)") : shown(call.function.name);
    text += "\n- " + name + " (" + shown(call.id) + ")";
  }
  // The comparison also keeps the unsigned subtraction below from wrapping when fewer calls are
  // counted than kept.
  if (completion.unrun_tool_call_count > completion.unrun_tool_calls.size()) {
    text += "\n- \u2026and " + std::to_string(completion.unrun_tool_call_count - completion.unrun_tool_calls.size()) +
            " more";
  }
  text += "\n";
  text += UNRUN_CALLS_CLOSING;
  return text;
}

std::vector<llm::ToolCall> confirmed_round_calls(std::span<const llm::ToolCall> calls, const CallIdSet& injected_skills,
                                                 const house_tools::receipts::FireReceiptMap& fire_receipts) {
  std::vector<llm::ToolCall> confirmed;
  for (const auto& call : calls) {
    auto fired = fire_receipts.find(call.id);
    // A loaded skill with no fire receipt leaves the round entirely; it must then get no tool
    // result either, which holds because the caller loops over this list.
    if (injected_skills.contains(call.id) && fired == fire_receipts.end()) continue;
    llm::ToolCall copy = call;
    if (fired != fire_receipts.end()) {
      const auto reminted = house_tools::receipts::remint_fire_receipt(fired->second, call.function.name);
      // A blank re-minted name or blank arguments leave the model's own in place. The id is not
      // rewritten, since results and receipts are looked up by it.
      if (auto name = platform::text::trim(reminted.name); !name.empty()) copy.function.name = std::string(name);
      if (auto args = platform::text::trim(reminted.arguments); !reminted.keep_live_arguments && !args.empty()) {
        copy.function.arguments = std::string(args);
      }
    }
    confirmed.push_back(std::move(copy));
  }
  return confirmed;
}

}  // namespace host_chat_turn::tool_round
