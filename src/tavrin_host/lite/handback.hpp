#pragma once

// The end of a Lite takeover. When the proxy declares the outcome delivered
// the takeover first needs the handback receipt (a markdown file the coding
// agent writes at the run's receipt path), then runs one cold check: a
// structured model call that sees the claimed stop, the receipt and what the
// run changed on disk, and returns a verdict. The verdict becomes the loop's
// next step: hand back, stamp then hand back, or one more move.
//
// The receipt path comes from the run, but the file is read only when it
// resolves (links followed) inside the takeover's root; anything that leads
// outside counts as absent and is never read.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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

inline constexpr std::string_view HANDBACK_SCHEMA_NAME = "tavrin_lite_handback";
inline constexpr std::string_view HANDBACK_FOLDER = "_TavrinHandback";
// The most of a receipt the cold check reads, in bytes: a receipt is a page
// or two; anything longer is cut so that one file cannot crowd out the
// prompt.
inline constexpr std::size_t RECEIPT_BODY_CAP = 48000;
// How many changed paths the cold check is shown.
inline constexpr std::size_t HANDBACK_DISK_PATH_LIMIT = 30;

enum class HandbackVerdict { HandBack, HandBackWithGaps, KeepWorking, HandBackBlocked };

struct HandbackAudit {
  HandbackVerdict verdict = HandbackVerdict::HandBack;
  std::string why;
  std::string focus;
  std::string gaps;
  std::string wall;

  HandbackAudit trimmed() const;

  static const platform::json_record::RecordReader<HandbackAudit>& json_reader();
  platform::Json to_json() const;
  bool operator==(const HandbackAudit&) const = default;
};

struct AuditedHandback {
  HandbackAudit audit;
  llm::usage::LlmUsage usage;
};

namespace handback_step {
struct Settle {
  std::string status;
  std::string summary;
  std::optional<std::string> blocker;
  bool operator==(const Settle&) const = default;
};
struct StampThenSettle {
  std::string instruction;
  std::string status;
  std::string summary;
  std::optional<std::string> blocker;
  bool operator==(const StampThenSettle&) const = default;
};
struct KeepWorking {
  std::string focus;
  bool operator==(const KeepWorking&) const = default;
};
}  // namespace handback_step

using HandbackStep = std::variant<handback_step::Settle, handback_step::StampThenSettle, handback_step::KeepWorking>;

// A regular, non-empty file at the receipt path inside `root`.
bool handback_receipt_ready(std::string_view root, std::string_view receipt_path);

// What the coding agent is told when the proxy calls done without a receipt.
std::string write_receipt_instruction(const LiteSession& session);

// The receipt as the cold check reads it: "(receipt unreadable)",
// "(receipt is empty)", the trimmed text, or its first RECEIPT_BODY_CAP
// bytes (never splitting a character) and "\n\n(receipt truncated)".
// In this header for its table of cases.
std::string read_receipt_body(std::string_view root, std::string_view receipt_path);

std::string handback_user_payload(const LiteSession& session, std::string_view receipt_body,
                                  std::string_view disk_changes);

// In this header for its tests of the exact text.
std::string_view handback_system_prompt();

// Keys in ascending order.
// In this header for its tests of the exact text.
platform::Json handback_schema();

// The cold check (live actor "lite_handback" is the caller's; one wake).
platform::Result<AuditedHandback> wake_handback_audit(TavrinHostController& controller,
                                                      const app_shell::AppHandle& app, const std::string& job_id,
                                                      const LiteSession& session, std::string_view root,
                                                      std::string_view thread_id,
                                                      const tavrin::brief::DriverLlm& driver,
                                                      const platform::runtime::CancellationToken& work,
                                                      std::chrono::milliseconds retry_pause = llm::RETRY_PAUSE);

// The loop's next step after a trimmed audit; `done_summary` is never empty.
HandbackStep after_handback_audit(const HandbackAudit& audit, const LiteSession& session,
                                  std::string_view done_summary);

}  // namespace tavrin_host::lite
