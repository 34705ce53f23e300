#pragma once

// Interjections: what the user types into a chat while Tavrin Lite drives
// it. The text is addressed to the proxy in the user's seat, not to the
// coding agent. The command stores it as a turn of the chat (marked
// "liteInterject", which the proxy's view of the conversation leaves out),
// announces it, queues it in the job's mailbox and, when asked, cuts the
// coding turn that runs right now. A detached reply task of its own asks
// the model for a short structured answer, stores it in the same turn,
// announces it and packages it for the loop; the loop takes packaged
// interjections into its next proxy wake (`drain_lite_interjects`) and does
// not start that wake while a reply is still being minted.
//
// The command answers once the user's turn is stored and queued; the reply
// arrives later on LITE_INTERJECT_EVENT. Neither the reply nor the loop's
// wait for it is open-ended: a reply call that fails or outlasts its
// deadline answers with the user's own words, and the loop stops waiting
// for a reply that is overdue and takes the user's words in its place (the
// reply, should it come after all, is still stored and announced in the
// chat, but not passed to the loop a second time).

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_shell/app_handle.hpp"
#include "llm/usage/llm_usage.hpp"
#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "tavrin/brief/model_settings.hpp"
#include "tavrin_host/lite/session.hpp"
#include "tavrin_host/registry/controller.hpp"

namespace chat_lanes {
class ChatLaneHost;
}
namespace turn_bus {
class HostTurnDispatch;
}

namespace tavrin_host::lite {

inline constexpr std::string_view LITE_INTERJECT_EVENT = "virelo://tavrin-lite-interject";
inline constexpr std::string_view INTERJECT_SCHEMA_NAME = "tavrin_lite_interject";
inline constexpr std::string_view INTERJECT_TURN_PREFIX = "lite-interject-";
inline constexpr std::string_view INTERJECT_PHASE_USER = "user";
inline constexpr std::string_view INTERJECT_PHASE_REPLY = "reply";
inline constexpr double INTERJECT_TEMPERATURE = 0.2;
// How many conversation blocks the reply call is shown.
inline constexpr std::size_t INTERJECT_RECENT_BLOCKS = 12;
// The reply call's time, all attempts together. The user is waiting to read
// the answer and the loop to pass it on, so a provider that hangs must not
// keep either.
inline constexpr std::chrono::milliseconds INTERJECT_REPLY_DEADLINE{45'000};
// How long the loop waits for a reply, counted from when the user sent the
// interjection. Longer than the reply's own deadline, so the reply task's
// own fallback normally comes first; this catches a task stuck elsewhere.
inline constexpr std::chrono::milliseconds INTERJECT_GATHER_BOUND{60'000};

inline constexpr std::string_view INTERJECT_TEXT_REQUIRED_TEXT = "Interject text is required.";
inline constexpr std::string_view TAKEOVER_HAS_NO_CHAT_TEXT = "This takeover has no chat.";
inline constexpr std::string_view EMPTY_INTERJECT_WAKE_ERROR = "Empty interject reply.";
inline constexpr std::string_view EMPTY_INTERJECT_TEXT = "Tavrin returned an empty interject.";
inline constexpr std::string_view INTERJECT_REPLY_TIMED_OUT_TEXT = "Interject reply timed out.";
inline constexpr std::string_view NO_RECENT_BEATS_TEXT = "(no recent beats yet)";
inline constexpr std::string_view INTERJECT_GUIDANCE_TAIL =
    "Prioritize incorporating this guidance into the remainder of the task.";

// The argument record of "virelo_tavrin_lite_interject" (under "request").
struct InterjectTavrinLiteRequest {
  std::string job_id;
  std::string text;
  bool now = false;  // cut the running coding turn
  std::string api_key;
  std::string model;
  std::optional<std::string> provider;
  std::optional<std::string> endpoint;
  std::optional<std::string> byok_key;

  static const platform::json_record::RecordReader<InterjectTavrinLiteRequest>& json_reader();
};

// The model's structured answer to an interjection.
struct InterjectMint {
  std::string why;
  std::string process_change;
  std::string added_knowledge;
  std::string address_immediately;

  // Each text trimmed.
  InterjectMint trimmed() const;
  // The non-empty texts among address_immediately, why, process_change,
  // added_knowledge, in that order, separated by a blank line.
  std::string speech() const;

  static const platform::json_record::RecordReader<InterjectMint>& json_reader();
  platform::Json to_json() const;
  bool operator==(const InterjectMint&) const = default;
};

// The user-side text of the reply call: the takeover's standing seat, the
// last INTERJECT_RECENT_BLOCKS conversation blocks of the stored thread
// (interjection turns left out) and the interjection itself.
// In this header for its tests of the exact text.
std::string interject_recent_payload(const LiteSession& session, const std::optional<platform::Json>& thread,
                                     std::string_view user_text);

// What the reply task works from.
struct InterjectReplyInputs {
  std::string job_id;
  std::filesystem::path root;
  std::string thread_id;
  tavrin::brief::DriverLlm settings;
  std::string user_text;  // trimmed
  std::string turn_id;
  std::string interjected_at;
  bool now = false;
  // The pause between attempts of the reply call; tests shorten it.
  std::chrono::milliseconds retry_pause = std::chrono::milliseconds(750);
  std::chrono::milliseconds reply_deadline = INTERJECT_REPLY_DEADLINE;
};

struct InterjectReply {
  std::string speech;
  llm::usage::LlmUsage usage;
};

// The command. Answers once the user's turn is stored, announced and
// queued; the reply task runs detached.
platform::Result<void> virelo_tavrin_lite_interject(const app_shell::AppHandle& app,
                                                    std::shared_ptr<TavrinHostController> controller,
                                                    turn_bus::HostTurnDispatch* dispatch,
                                                    chat_lanes::ChatLaneHost* lanes,
                                                    const InterjectTavrinLiteRequest& request);

// The loop's step before each proxy wake: folds every packaged interjection
// into `session.pending_interjections` (in queue order, separated by blank
// lines) and, while replies are still being minted, waits for them; a reply
// not packaged `gather_bound` after its interjection was sent is replaced
// by the user's own words. Ends early, adding nothing more, once `cancel`
// fires or the job's mailbox is gone.
void drain_lite_interjects(TavrinHostController& controller, std::string_view job_id,
                           const platform::runtime::CancellationToken& cancel, LiteSession& session,
                           std::chrono::milliseconds gather_bound);

}  // namespace tavrin_host::lite
