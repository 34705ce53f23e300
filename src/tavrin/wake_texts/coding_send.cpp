/*
 * Supplies the small text rules the wake code leans on: slot names and tool arguments are reduced
 * to plain strings, and a coding reply becomes one recorded text. The CURRENT VERSIONS functions
 * recognise their message by its seat, not by its wording or position. Unusable input yields a
 * default or the empty text, with no error reported.
 */
#include "tavrin/wake_texts/coding_send.hpp"

#include <utility>

#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"

namespace tavrin::wake_texts {

namespace {

using platform::text::is_blank;
using platform::text::trim;

constexpr std::string_view NO_ERROR_RECEIPT = "Coding backend failed without an error receipt.";
constexpr std::string_view NO_USER_FACING_TEXT = "(coding agent returned no user-facing text)";
constexpr std::string_view TOO_LARGE_NOTE =
    "This step was TOO LARGE for one step. Review the work to ensure it aligns, and in the future, make SMALLER "
    "STEPS for each coding agent. You operate in bite size turns so quality and adherence to the outcome intent is "
    "maintained.";

}  // namespace

std::string normalize_slot(std::string_view slot) {
  return platform::text::ascii_lower(trim(slot)) == "b" ? "b" : "a";
}

std::string slot_from_tool_args(const platform::Json& /*args*/) { return "a"; }

std::string instructions_to_coding_agent_this_turn_from_args(const platform::Json& args) {
  if (!args.is_object()) return {};
  const platform::Json* chosen = platform::find_member(args, "instructions_to_coding_agent_this_turn");
  // The fallback depends on the key being absent, not on its value being usable: with an empty
  // instructions text and the message "go", the result is the empty text, not "go".
  if (chosen == nullptr) chosen = platform::find_member(args, "message");
  if (chosen == nullptr || !chosen->is_string()) return {};
  return std::string(trim(chosen->get_ref<const std::string&>()));
}

void remove_current_versions_message(std::vector<llm::ChatMessage>& messages) {
  std::erase_if(messages, [](const llm::ChatMessage& message) {
    return message.seat == llm::WorldSeat::CurrentVersions;
  });
}

void refresh_current_versions_message(std::vector<llm::ChatMessage>& messages, std::string_view current_versions) {
  if (is_blank(current_versions)) return;
  llm::ChatMessage message = llm::ChatMessage::bare("system", std::string(trim(current_versions)));
  message.cache_ephemeral = true;
  llm::upsert_seated_message(messages, llm::WorldSeat::CurrentVersions, std::move(message));
}

std::string assistant_text_for_tavrin(std::string_view reply, bool failed, const std::optional<std::string>& error,
                                      bool step_budget_exhausted) {
  std::string text;
  if (failed) {
    // A blank error counts as no error, so the bracketed note is not left empty. A failed turn
    // with reply " Done " and error "timeout" records "Done", a blank line, then "(coding agent
    // failed: timeout)".
    const std::string failure = error && !is_blank(*error) ? *error : std::string(NO_ERROR_RECEIPT);
    text = is_blank(reply) ? "(coding agent failed: " + failure + ")"
                           : std::string(trim(reply)) + "\n\n(coding agent failed: " + failure + ")";
  } else {
    // A successful reply keeps its outer blanks here; they are cut further down if the step budget
    // ran out, so that one blank line precedes the note.
    text = is_blank(reply) ? std::string(NO_USER_FACING_TEXT) : std::string(reply);
  }
  if (!step_budget_exhausted) return text;
  const std::string_view kept = trim(text);
  if (kept.empty()) return std::string(TOO_LARGE_NOTE);
  return std::string(kept) + "\n\n" + std::string(TOO_LARGE_NOTE);
}

}  // namespace tavrin::wake_texts
