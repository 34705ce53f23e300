/*
 * Estimates a wake's size in tokens and, when it exceeds the context's cap, rewrites one message
 * of the context in place. A count by bytes comes first; the slower count by characters is taken
 * when that bound fails, and its total goes to one of two helpers. Each helper subtracts its own
 * message's share to learn what the rest of the wire costs, then cuts in a fixed order until the
 * estimate fits. The result is not measured again, and sealed_len has to follow when a message is
 * removed.
 */
#include "host_chat_turn/wire_cap/wire_cap.hpp"

#include <algorithm>
#include <exception>
#include <string_view>

#include "host_chat_turn/wire_cap/token_estimate.hpp"
#include "platform/text/chars.hpp"

namespace host_chat_turn::wire_cap {

using llm::ChatMessage;
using llm::WorldSeat;
using platform::Json;

namespace {

// How long a text counts: in characters for the estimate, or in bytes for
// a bound above it (a character takes one to four bytes).
using TextLength = std::uint64_t (*)(std::string_view);

std::uint64_t length_in_chars(std::string_view text) { return platform::text::count_chars(text); }
std::uint64_t length_in_bytes(std::string_view text) { return text.size(); }

std::uint64_t tool_calls_tokens(const std::vector<llm::ToolCall>& calls, TextLength length) {
  try {
    platform::OrderedJson list = platform::OrderedJson::array();
    for (const llm::ToolCall& call : calls) list.push_back(call.to_json());
    return tokens_for_chars(length(platform::dump_compact(list)));
  } catch (const std::exception&) {
    // A list that cannot be serialised adds nothing under either measure, so the byte count stays
    // an upper bound of the character count.
    return 0;
  }
}

// Each text is rounded up on its own: 10 characters cost (20 + 6) / 7 = 3 tokens, an empty text 0.
// Both measures run through this one function because the byte count is a bound only while it adds
// up the same pieces.
std::uint64_t wire_tokens_by(const std::vector<ChatMessage>& messages, const std::vector<Json>& tools,
                             TextLength length) {
  std::uint64_t total = 0;
  for (const ChatMessage& message : messages) {
    total = saturating_add(total, tokens_for_chars(length(message.content)));
    if (message.tool_calls && !message.tool_calls->empty()) {
      total = saturating_add(total, tool_calls_tokens(*message.tool_calls, length));
    }
    if (message.image_parts) {
      for (std::size_t i = 0; i < message.image_parts->size(); ++i) total = saturating_add(total, IMAGE_PART_TOKENS);
    }
  }
  for (const Json& tool : tools) {
    std::string text;
    try {
      text = platform::dump_compact(tool);
    } catch (const std::exception&) {
    }
    total = saturating_add(total, tokens_for_chars(length(text)));
  }
  return total;
}

std::optional<std::size_t> first_message_on_seat(const std::vector<ChatMessage>& messages, WorldSeat seat) {
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].seat == seat) return i;
  }
  return std::nullopt;
}

// Stops at zero, since an unsigned difference below it would wrap to a huge number and read as
// over the cap.
std::uint64_t floored_token_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

void remove_capped_message(turn_context::CodingTurnContext& context, std::size_t index) {
  context.messages.erase(context.messages.begin() + static_cast<std::ptrdiff_t>(index));
  // A removed sealed message takes its place in the sealed count with it, so
  // the first open message stays open.
  if (index < context.sealed_len) --context.sealed_len;
}

// With cap 1,000 and total 1,100, a message of 700 characters costs 200 tokens, so base is 900.
// Shedding a first file of 350 characters leaves 350, or 100 tokens; 900 + 100 meets the cap and
// the loop stops after that one file.
void shed_tavrin_cv(const WireCapServices& services, turn_context::CodingTurnContext& context,
                    std::optional<Json>& deposit, std::uint64_t total, std::uint64_t cap) {
  const auto index = first_message_on_seat(context.messages, WorldSeat::CurrentVersions);
  if (!index || !deposit || services.deposits == nullptr) return;
  const auto& ops = *services.deposits;
  const std::vector<current_versions::DepositPathSize> sizes = ops.deposit_path_char_sizes(*deposit);
  if (sizes.empty()) return;
  const std::uint64_t cv = platform::text::count_chars(context.messages[*index].content);
  const std::uint64_t base = floored_token_sub(total, tokens_for_chars(cv));
  // The rest of the wire is too big even without this message, so no file is given up for nothing.
  if (base > cap) return;

  // Sorted in a copy: `sizes` keeps the deposit's own order for the kept list below, and files
  // with equal retain_wakes are shed in that order.
  std::vector<current_versions::DepositPathSize> by_expiry = sizes;
  std::stable_sort(by_expiry.begin(), by_expiry.end(),
                   [](const auto& a, const auto& b) { return a.retain_wakes < b.retain_wakes; });
  std::vector<std::string> shed;
  std::uint64_t removed = 0;
  for (const auto& entry : by_expiry) {
    // Text of the message that belongs to no file stays counted, because only file sizes are
    // subtracted. Sizes adding up to cv or more give base instead of wrapping.
    const std::uint64_t estimated = removed < cv ? saturating_add(base, tokens_for_chars(cv - removed)) : base;
    if (estimated <= cap) break;
    shed.push_back(entry.path);
    removed = saturating_add(removed, entry.chars);
  }
  if (shed.empty()) return;
  std::vector<std::string> kept;
  for (const auto& entry : sizes) {
    if (std::find(shed.begin(), shed.end(), entry.path) == shed.end()) kept.push_back(entry.path);
  }

  // Narrowing comes first: the new text and the fingerprints are both made from the narrowed
  // deposit, so all three describe the same files. The caller's deposit changes too, not only the
  // context's copy.
  ops.narrow_deposit_to_paths(*deposit, kept);
  const Json narrowed = *deposit;
  const std::optional<std::string> text = ops.mint_current_versions_from_deposit(narrowed);
  const Json prints = ops.deposit_path_fingerprints(narrowed);
  // Refers into context.messages and dangles once remove_capped_message erases the element, so
  // nothing after the branches may use it.
  ChatMessage& message = context.messages[*index];
  if (!prints.is_object() || prints.empty()) {
    if (!text) {
      remove_capped_message(context, *index);
    } else {
      message.content = *text;
      message.seated_fingerprints.reset();
    }
  } else {
    message.content = text.value_or(std::string());
    message.seated_fingerprints = prints;
  }
  context.current_versions_deposit = narrowed;
}

// With cap 1,000 and base 800 the seat may cost 200 tokens. If skipping 0, 1 or 2 turns leaves
// 1,400, 1,050 or 700 characters, the costs are 400, 300 and 200, so two turns are skipped. The
// search needs lengths alone; the text is rendered once, for the chosen skip.
void shrink_previous_turns_seat(const WireCapServices& services, turn_context::CodingTurnContext& context,
                                std::uint64_t total, std::uint64_t cap) {
  const auto index = first_message_on_seat(context.messages, WorldSeat::PreviousTurns);
  if (!index || !services.previous_turns) return;
  const previous_turns::RenderedTurns* rendered = services.previous_turns();
  if (rendered == nullptr) return;
  const previous_turns::RenderedTurns& turns = *rendered;
  const std::uint64_t base = floored_token_sub(total, text_tokens(context.messages[*index].content));
  // Leaving out more turns never makes the seat longer, so the first skip
  // that fits can be searched for instead of trying every one.
  const std::optional<std::uint64_t> skip = previous_turns::first_fitting_skip(
      turns.turn_count(),
      [&](std::uint64_t k) { return saturating_add(base, tokens_for_chars(turns.seat_chars(k))) <= cap; });
  // The seat stays whole here, since dropping turns would lose history and still leave the wire
  // over the cap.
  if (!skip) return;
  std::string candidate = turns.seat(*skip);
  if (candidate.empty()) {
    remove_capped_message(context, *index);
  } else {
    context.messages[*index].content = std::move(candidate);
  }
}

}  // namespace

std::uint64_t wire_tokens(const std::vector<ChatMessage>& messages, const std::vector<Json>& tools) {
  return wire_tokens_by(messages, tools, length_in_chars);
}

void enforce_wire_cap(const WireCapServices& services, turn_context::CodingTurnContext& context,
                      const WireCapTurn& turn) {
  const std::uint64_t cap = context.wire_cap;
  if (cap == 0) return;
  // Counting characters walks every byte of a long chat's wire on every
  // wake; a wire within the cap even counted in bytes is within it as
  // counted in characters, so only a wire near the cap is counted.
  if (wire_tokens_by(context.messages, context.tools, length_in_bytes) <= cap) return;
  // The helpers subtract shares counted in characters, so they need this total and not the byte
  // bound above.
  const std::uint64_t total = wire_tokens(context.messages, context.tools);
  if (total <= cap) return;
  if (turn.orchestrated) {
    shed_tavrin_cv(services, context, turn.deposit, total, cap);
  } else {
    shrink_previous_turns_seat(services, context, total, cap);
  }
}

}  // namespace host_chat_turn::wire_cap
