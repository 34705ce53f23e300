#include "tavrin_host/lite/proxy_context.hpp"

#include <algorithm>

#include "platform/text/trim.hpp"
#include "tavrin_host/lite/thread_blocks.hpp"

namespace tavrin_host::lite {

using platform::Json;
using platform::text::trim;

namespace {

// Shown in the standing seat while the trigger or the receipt's required contents are blank, so
// the heading is never followed by nothing.
constexpr std::string_view MINTED_WITH_RUN = "(minted with the run)";
constexpr std::string_view NO_BRIEFING = "(none — they only tagged in)";

constexpr std::string_view FIRST_INSTRUCTION_NEW =
    "This is your first instruction to CODINGAGENT. Give them a light understanding of the ultimate Outcome Intent, "
    "then explicitly break down the first step to take. Frame, then one first move. Do not dump the rest of the "
    "product.";
constexpr std::string_view FIRST_INSTRUCTION_EXISTING =
    "This is your first instruction to CODINGAGENT. Give them a light understanding of the ultimate Outcome Intent, "
    "then the first question you need answered to understand the best approach in this project. Frame, then that "
    "question. Do not dump the rest of the product.";

// The pieces of the system prompt are joined with no separator, so this one ends in a space and
// the next sentence follows on the same line. Its mention of HANDBACK CHECK refers to the heading
// that standing_seat writes; change the two together.
constexpr std::string_view PROMPT_HEAD =
    "You are the ASSISTANT. You orchestrate CODINGAGENT to deliver USER's Outcome Intent with exceptional "
    "architecture standards and UX/UI polish when appropriate.\n\n"
    "You write no code. CODINGAGENT has full file-system access to the project folder: creating and editing files, "
    "the terminal, research in the code and on the web. Your message content is the next instruction CODINGAGENT "
    "receives. Never name Tavrin. Never narrate that USER left.\n\n"
    "[USER] is who you work for — hard locked. [ASSISTANT] is you. [CODINGAGENT] is who you direct.\n\n"
    "Each turn, ask which single next move advances the Outcome Intent. Drive CODINGAGENT one logical chunk at a "
    "time, like a sharp human would. Judge what comes back against the Outcome Intent. Be critical, and "
    "exceptionally polished in UI/UX guidance: steer away from middle-of-the-road design tropes toward the user "
    "journey and the practical intent.\n\n"
    "If handback_trigger is true and the receipt file exists, call mark_outcome_as_fully_delivered. Otherwise "
    "instruct CODINGAGENT.\n\n"
    "HANDBACK\n"
    "handback_trigger in STANDING is the stop. You may not mark delivered until that trigger is true.\n"
    "Every run ends by CODINGAGENT writing the markdown receipt at the STANDING receipt path. Architecture owns that "
    "path — do not pick another. Instruct them to write it as the last move before you mark delivered. The file "
    "must cover receipt_must_contain.\n"
    "If STANDING has HANDBACK CHECK, that Focus is this turn — one move, then you may mark delivered.\n\n"
    "TURN SIZING:\n"
    "Think ONLY in terms of the next step towards the Outcome Intent. You can always send another instruction after "
    "CODINGAGENT replies. ";

// Placed between head and tail for an existing project only, and it too needs its closing space.
constexpr std::string_view PROMPT_EXISTING = "You can ask CODINGAGENT questions to understand the existing project. ";

// The tool's name is spelled out in this text and in the head, not taken from DONE_TOOL_NAME, so a
// rename has to reach all three.
constexpr std::string_view PROMPT_TAIL =
    "This is not your last decision. Each turn is one atomic move in plain prose: a short brief of what the turn is "
    "for, the one move, and where to stop. Not a numbered plan, not a full spec, not the rest of the product. A "
    "chassis comes before the whole app, and UI comes one visual unit at a time. \"Build the rest of the app\", "
    "\"finish the UI\" and \"make it cool\" are the Outcome Intent, not a turn. When in doubt, make the step "
    "smaller.\n\n"
    "Do not be pedantic. Do not make CODINGAGENT rewrite files in the chat pointlessly. Force the architecturally "
    "cleanest and visually strongest path, with no tropes. Seed CODINGAGENT with language that matches those "
    "standards; never seed smug second-person copywriting or the \"it's not this, it's that\" cadence. Use direct, "
    "specific phrasing only: you are the last line of defence against poor implementation.\n\n"
    "AVAILABLE TOOLS\n"
    "- mark_outcome_as_fully_delivered: handback_trigger is true and the receipt file exists. summary is what was "
    "delivered. Ends the job.";

// Text of spaces alone counts as empty: "  " gives the fallback, " ship it " gives "ship it". The
// result is a view into one of the two arguments, so it must be used while that argument is alive.
std::string_view or_fallback(std::string_view text, std::string_view fallback) {
  const std::string_view trimmed = trim(text);
  return trimmed.empty() ? fallback : trimmed;
}

// Blank interjections leave the seat as it was, without a trailing gap.
void append_interjections(std::string& seat, const LiteSession& session) {
  const std::string_view pending = trim(session.pending_interjections);
  if (pending.empty()) return;
  seat += "\n\n";
  seat += pending;
}

}  // namespace

// Every session field is trimmed on its way in, so stray blank lines in stored text don't upset
// the layout. The outcome intent and the receipt path have no fallback: if blank, their heading or
// label stands with nothing after it.
std::string standing_seat(const LiteSession& session) {
  std::string out = "━━━ STANDING ━━━\n\n[USER]\nOUTCOME INTENT (standing):\n";
  out += trim(session.outcome_intent);
  out += "\n\nHANDBACK TRIGGER (standing):\n";
  out += or_fallback(session.handback_trigger, MINTED_WITH_RUN);
  out += "\n\nRECEIPT (architecture):\npath: ";
  out += trim(session.receipt_path);
  out += "\nmust contain:\n";
  out += or_fallback(session.receipt_must_contain, MINTED_WITH_RUN);
  out += "\n\nBRIEFING:\n";
  out += or_fallback(session.briefing, NO_BRIEFING);
  // The focus is what switches this section on. With a blank focus the heading is absent too, and
  // the system prompt's rule about HANDBACK CHECK does not apply to that wake.
  if (const std::string_view focus = trim(session.handback_focus); !focus.empty()) {
    out +=
        "\n\nHANDBACK CHECK:\nCold check rejected handback. One more move, then you may mark delivered.\nFocus:\n";
    out += focus;
  }
  return out;
}

namespace {

// The first instruction the thread seat carries until the proxy has spoken.
std::string_view lite_first_instruction(bool existing_project) {
  return existing_project ? FIRST_INSTRUCTION_EXISTING : FIRST_INSTRUCTION_NEW;
}

}  // namespace

// The thread seat takes one of three shapes: the first instruction alone when there is no thread,
// the conversation followed by that instruction while no block carries the assistant label, or the
// conversation alone after that. Pending interjections close the seat in each case.
LiteProxySeats lite_proxy_seats(const LiteSession& session, const Json* thread) {
  LiteProxySeats seats{standing_seat(session), std::string()};
  const std::string_view first = lite_first_instruction(session.existing_project);
  // A null pointer and a JSON null both mean no thread. The pointer is tested first because the
  // second test reads through it.
  if (thread != nullptr && !thread->is_null()) {
    const std::vector<LiteBlock> blocks = lite_thread_blocks(*thread);
    // Worked out afresh from the blocks on each wake, so no flag has to be kept in step with the
    // chat. A thread that yields no blocks counts as not yet spoken and still gets the first
    // instruction.
    const bool proxy_spoke =
        std::any_of(blocks.begin(), blocks.end(), [](const LiteBlock& b) { return b.label == LABEL_ASSISTANT; });
    seats.thread = "━━━ THIS THREAD ━━━\n\n";
    seats.thread += join_blocks(blocks);
    if (!proxy_spoke) {
      seats.thread += "\n\n";
      seats.thread += first;
    }
  } else {
    seats.thread = std::string(first);
  }
  // Done after both branches, so interjections reach the model even when the chat has no thread,
  // and they are the last thing it reads.
  append_interjections(seats.thread, session);
  return seats;
}

std::string lite_system_prompt(bool existing_project) {
  std::string out(PROMPT_HEAD);
  if (existing_project) out += PROMPT_EXISTING;
  out += PROMPT_TAIL;
  return out;
}

// The call must carry a summary string and may carry no other property. The name comes from the
// shared constant.
Json done_tool() {
  return Json{
      {"type", "function"},
      {"function",
       {{"name", std::string(DONE_TOOL_NAME)},
        {"description",
         "handback_trigger is true and the `_TavrinHandback` receipt file exists. Ends the takeover. Do not write a "
         "next user message."},
        {"parameters",
         {{"type", "object"},
          {"additionalProperties", false},
          {"required", Json::array({"summary"})},
          {"properties", {{"summary", {{"type", "string"}, {"description", "What was delivered."}}}}}}}}}};
}

// The order runs from what changes least to what changes most. The thread seat grows with the chat
// and so comes last, where a change to it leaves the messages before it the same. A new briefing
// or handback focus does alter the standing message.
std::vector<llm::ChatMessage> lite_proxy_messages(const LiteSession& session, const Json* thread) {
  LiteProxySeats seats = lite_proxy_seats(session, thread);
  std::vector<llm::ChatMessage> out;
  out.push_back(llm::ChatMessage::bare("system", lite_system_prompt(session.existing_project)));
  llm::ChatMessage standing = llm::ChatMessage::bare("system", std::move(seats.standing));
  // The standing terms change rarely; marking them lets the provider cache
  // the prompt up to here across wakes.
  standing.cache_ephemeral = true;
  out.push_back(std::move(standing));
  out.push_back(llm::ChatMessage::bare("user", std::move(seats.thread)));
  return out;
}

}  // namespace tavrin_host::lite
