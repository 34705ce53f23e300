#pragma once

// The first step of a Lite takeover: one structured model call reads the
// chat's stored conversation and the user's briefing and names what
// "finished" means for this chat: the outcome intent (the destination), the
// handback trigger (one checkable stop sentence) and the receipt terms (what
// the handback receipt must cover). The call is recorded as a "lite_intent"
// wake. An accepted mint has all three texts non-empty.

#include <string>
#include <string_view>

#include "app_shell/app_handle.hpp"
#include "llm/chat_post.hpp"
#include "llm/usage/llm_usage.hpp"
#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "tavrin/brief/model_settings.hpp"
#include "tavrin_host/lite/session.hpp"
#include "tavrin_host/registry/controller.hpp"

namespace tavrin_host::lite {

inline constexpr std::string_view INTENT_SCHEMA_NAME = "tavrin_lite_intent";
inline constexpr std::string_view MINT_NEEDS_INPUT_TEXT = "Takeover needs a conversation or a briefing for Tavrin.";
inline constexpr std::string_view MINT_INCOMPLETE_TEXT = "Could not mint a handback stop from this chat.";

struct IntentMint {
  std::string outcome_intent;
  std::string handback_trigger;
  std::string receipt_must_contain;

  // Each field without surrounding white space.
  IntentMint trimmed() const;
  // An empty outcome intent becomes the trimmed trigger when that has text.
  IntentMint fill_intent_from_trigger(std::string_view trigger) const;
  bool complete() const;

  static const platform::json_record::RecordReader<IntentMint>& json_reader();
  platform::Json to_json() const;
  bool operator==(const IntentMint&) const = default;
};

struct MintedIntent {
  IntentMint mint;
  llm::usage::LlmUsage usage;
};

// The conversation as the mint reads it: "User:" and "Coding agent:" pieces
// joined by a blank line; turns the proxy wrote are left out whole, an
// interjection keeps its question but not its reply.
// In this header for its tests of the exact text.
std::string lite_intent_conversation(const platform::Json& thread);

// The mint's user message; both inputs already trimmed.
// In this header for its table of cases.
std::string intent_user_payload(std::string_view trigger, std::string_view conversation);

std::string_view intent_system_prompt();

// Keys in ascending order.
// In this header for its tests of the exact text.
platform::Json intent_schema();

// Runs the mint (live actor "lite_intent", one wake). `retry_pause` is the
// pause between attempts; tests shorten it.
platform::Result<MintedIntent> mint_outcome_intent(TavrinHostController& controller, const app_shell::AppHandle& app,
                                                   const std::string& job_id, const LiteSession& session,
                                                   std::string_view root, std::string_view thread_id,
                                                   const tavrin::brief::DriverLlm& driver,
                                                   const platform::runtime::CancellationToken& work,
                                                   std::chrono::milliseconds retry_pause = llm::RETRY_PAUSE);

}  // namespace tavrin_host::lite
