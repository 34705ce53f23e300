/*
 * Works out why a chat was started and when to hand it back, by asking a model for three texts.
 * mint_outcome_intent drives it: lite_intent_conversation reduces the stored thread to a plain
 * transcript, intent_user_payload joins that with the briefing, and the result is sent with the
 * schema. The answer passes through trimmed, fill_intent_from_trigger and complete in that order,
 * since the later two test for empty strings. A wake is opened before the call and recorded on
 * success and failure alike.
 */
#include "tavrin_host/lite/intent_mint.hpp"

#include <utility>
#include <vector>

#include "host_chat_turn/render/conversation_render.hpp"
#include "llm/service_endpoints.hpp"
#include "llm/structured_completion.hpp"
#include "platform/text/trim.hpp"
#include "tavrin_host/lite/thread_blocks.hpp"
#include "tavrin_host/lite/wake_events.hpp"

namespace tavrin_host::lite {

namespace render = host_chat_turn::render;
using platform::Json;
using platform::text::trim;

namespace {

constexpr double INTENT_TEMPERATURE = 0.2;
constexpr std::string_view LIVE_ACTOR_INTENT = "lite_intent";

// The three names described near the end are also the keys of intent_schema and
// IntentMint::json_reader; renaming one means changing all of these together.
constexpr std::string_view INTENT_SYSTEM_PROMPT =
    "The user just handed this chat to Tavrin. Tavrin will sit in the user's seat and keep working with the coding "
    "agent until handback_trigger is true.\n\n"
    "Your job is the stop: recover what this chat is actually for, then name the moment we give the thread back.\n\n"
    "Always read the conversation as the source of truth, in this order:\n"
    "1. Why did this chat start? What did they want at the first turn?\n"
    "2. What happened after: decisions, work done, dead ends, shifts in aim?\n"
    "3. Did the intent change, or is the first destination still live?\n"
    "4. Is there a current obvious focus and deliverable? Describe it.\n\n"
    "TRIGGER (optional overlay):\n"
    "Text they wrote when tagging Tavrin is the current focus. It does not replace the destination and it is not the "
    "whole job. Short nudges such as \"Keep going\" or \"finish this\" still point at the real goal; they are not a "
    "new product. An empty trigger means they only tagged Tavrin in: recover everything from the conversation and "
    "invent no briefing.\n\n"
    "Intermediate steps, completed work and the next implementation chunk are not the destination.\n\n"
    "RECEIPT:\n"
    "Every run ends by writing one markdown receipt. Architecture places it at _TavrinHandback/ as a run-stamped "
    "file. You do not choose the path. You define what that file must contain so that opening it is enough to hand "
    "the thread back. The receipt is not a diary and not a plan.\n\n"
    "outcome_intent: one tight paragraph of the destination — the original aim as it stands now, after whatever the "
    "chat changed.\n"
    "handback_trigger: one sentence. \"Hand back when …\" Must be checkable without asking the human. \"When the "
    "review is thorough\" is not a trigger. \"When the receipt exists and covers X, Y, and Z with evidence\" is a "
    "trigger. Bound it. A proxy completes too early unless the trigger is smaller than the wish.\n"
    "receipt_must_contain: concrete coverage for that file. For a review: the layers or questions it must answer. "
    "For a build: what shipped and where it lives. For an exploratory chat: the smallest honest receipt that still "
    "matches the destination.\n\n"
    "If the destination is unbounded, bound it. Do not ask the human. Choose the smallest stop that still honors why "
    "the chat started.";

// minLength asks for at least one character, but a single space meets it, so mint_outcome_intent
// still trims the answer and checks complete() afterwards.
Json text_property(std::string_view description) {
  return Json{{"type", "string"}, {"minLength", 1}, {"description", std::string(description)}};
}

}  // namespace

IntentMint IntentMint::trimmed() const {
  return IntentMint{std::string(trim(outcome_intent)), std::string(trim(handback_trigger)),
                    std::string(trim(receipt_must_contain))};
}

// Trigger here means the person's own briefing, not handback_trigger. It fills in outcome_intent
// alone: with an empty intent and " fix login " the result says "fix login", while an empty
// handback_trigger stays empty and complete() then fails. Expects trimmed fields, as an intent of
// blanks would count as present.
IntentMint IntentMint::fill_intent_from_trigger(std::string_view trigger) const {
  IntentMint out = *this;
  const std::string_view trimmed_trigger = trim(trigger);
  if (out.outcome_intent.empty() && !trimmed_trigger.empty()) out.outcome_intent = std::string(trimmed_trigger);
  return out;
}

bool IntentMint::complete() const {
  return !outcome_intent.empty() && !handback_trigger.empty() && !receipt_must_contain.empty();
}

// A missing key fails the parse itself; an empty value gets through and is left to complete().
const platform::json_record::RecordReader<IntentMint>& IntentMint::json_reader() {
  static const auto reader = platform::json_record::RecordReader<IntentMint>("IntentMint")
                                 .required("outcome_intent", &IntentMint::outcome_intent)
                                 .required("handback_trigger", &IntentMint::handback_trigger)
                                 .required("receipt_must_contain", &IntentMint::receipt_must_contain);
  return reader;
}

Json IntentMint::to_json() const {
  return Json{{"outcome_intent", outcome_intent},
              {"handback_trigger", handback_trigger},
              {"receipt_must_contain", receipt_must_contain}};
}

// Puts each text under a "User:" or "Coding agent:" label, with a blank line between pieces. Blank
// texts add nothing, so the result is empty when no turn has usable text, which the caller relies
// on to notice that there is no input.
std::string lite_intent_conversation(const Json& thread) {
  std::vector<std::string> pieces;
  for (const Json& turn : render::historical_turns_for_projection(thread, 0)) {
    const bool interjection = render::is_lite_interject_turn(turn);
    const std::optional<Json> user = render::user_message_for_turn(turn);
    // What the proxy wrote is the takeover talking to itself, not the
    // person's aim: leave the whole exchange out.
    if (user && via_tavrin_user(*user)) continue;
    if (user) {
      const std::string text(trim(render::model_content_for_user_message(*user)));
      if (!text.empty()) pieces.push_back("User:\n" + text);
    }
    // For an interjected turn the person's words are kept and the agent's reply is left out. The
    // test has to stay below the user part, or those words would be lost too.
    if (interjection) continue;
    const std::string reply(trim(render::final_assistant_user_facing_text_from_turn(turn)));
    if (!reply.empty()) pieces.push_back("Coding agent:\n" + reply);
  }
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += pieces[i];
  }
  return out;
}

// Empty input is replaced by a sentence saying so, and the model sees a stated absence rather than
// a bare heading. The test is for empty, not blank, so both arguments have to be trimmed first.
std::string intent_user_payload(std::string_view trigger, std::string_view conversation) {
  std::string out = "They tagged Tavrin with this (current focus, may be empty):\n";
  out += trigger.empty() ? std::string_view("(none — they only tagged in. Recover from the conversation.)") : trigger;
  out += "\n\nConversation so far:\n";
  out += conversation.empty() ? std::string_view("(none — only the trigger)") : conversation;
  return out;
}

std::string_view intent_system_prompt() { return INTENT_SYSTEM_PROMPT; }

Json intent_schema() {
  return Json{
      {"type", "object"},
      {"additionalProperties", false},
      {"required", Json::array({"outcome_intent", "handback_trigger", "receipt_must_contain"})},
      {"properties",
       {{"outcome_intent", text_property("Destination — why this chat exists, as it stands now after whatever the "
                                         "conversation changed. Not the next chunk.")},
        {"handback_trigger", text_property("Stop condition. One sentence: we hand the thread back when this is true. "
                                           "Must be checkable without asking the human.")},
        {"receipt_must_contain",
         text_property("What the architecture-owned `_TavrinHandback` markdown receipt must cover for handback to be "
                       "legal. Concrete coverage, not tone.")}}}};
}

platform::Result<MintedIntent> mint_outcome_intent(TavrinHostController& controller, const app_shell::AppHandle& app,
                                                   const std::string& job_id, const LiteSession& session,
                                                   std::string_view root, std::string_view thread_id,
                                                   const tavrin::brief::DriverLlm& driver,
                                                   const platform::runtime::CancellationToken& work,
                                                   std::chrono::milliseconds retry_pause) {
  // Set before the thread is loaded, so it is in place even when the mint stops early for lack of
  // input.
  controller.set_live_actor(app, job_id, std::string(LIVE_ACTOR_INTENT));

  // A chat whose thread cannot be read is minted from the briefing alone.
  std::string conversation;
  if (auto thread = load_thread_json(root, thread_id)) conversation = lite_intent_conversation(*thread);

  const std::string briefing(trim(session.briefing));
  const std::string trimmed_conversation(trim(conversation));
  // Either source alone is enough; with neither there is nothing to mint from. Returning before
  // the wake is opened means no wake is left without a result.
  if (briefing.empty() && trimmed_conversation.empty()) return platform::fail(std::string(MINT_NEEDS_INPUT_TEXT));

  const std::vector<llm::ChatMessage> messages{
      llm::ChatMessage::bare("system", std::string(INTENT_SYSTEM_PROMPT)),
      llm::ChatMessage::bare("user", intent_user_payload(briefing, trimmed_conversation)),
  };
  // From here each path has to pass `open` to emit_lite_wake once, as the failure and success
  // paths below do.
  OpenLiteWake open =
      open_lite_wake(controller, app, job_id, thread_id, WakeActor::LiteIntent, driver.model, messages);

  const Json schema = intent_schema();
  std::optional<std::string> endpoint;
  if (driver.endpoint && !trim(*driver.endpoint).empty()) endpoint = std::string(trim(*driver.endpoint));
  // Made from a view into endpoint, so that string has to outlive the call. A blank endpoint was
  // left unset by the line above.
  const llm::OptionalEndpoint call_endpoint = endpoint ? llm::OptionalEndpoint(std::string_view(*endpoint)) : std::nullopt;
  llm::CompletionTuning tuning;
  tuning.retry_pause = retry_pause;
  auto answer = llm::structured_completion_at<IntentMint>(driver.api_key, driver.model, messages, INTENT_SCHEMA_NAME,
                                                          schema, INTENT_TEMPERATURE, thread_id,
                                                          llm::current_endpoints().site_address, call_endpoint,
                                                          work, tuning);
  if (!answer) {
    // The wake is given the error first and the return then moves it out, so the order can't be
    // swapped.
    emit_lite_wake(controller, app, std::move(open), job_id, thread_id, messages, {}, std::string(),
                   WakeResult::Failed, answer.error(), std::string(), {}, std::nullopt, std::string());
    return platform::fail(std::move(answer.error()));
  }

  // Trimming comes first so that an intent of blanks counts as empty and is replaced by the
  // briefing.
  const IntentMint mint = answer->value.trimmed().fill_intent_from_trigger(briefing);
  const Json written = mint.to_json();
  emit_lite_wake(controller, app, std::move(open), job_id, thread_id, messages, answer->usage,
                 std::move(answer->reasoning), WakeResult::Ok, std::nullopt, written.dump(), {}, written,
                 std::move(answer->raw_text));
  // Checked after the wake is recorded, so an answer with a blank field still leaves its text,
  // reasoning and usage there, marked Ok because the call itself worked, while the caller gets an
  // error. A blank handback_trigger, which has no fallback, ends the mint here.
  if (!mint.complete()) return platform::fail(std::string(MINT_INCOMPLETE_TEXT));
  return MintedIntent{mint, answer->usage};
}

}  // namespace tavrin_host::lite
