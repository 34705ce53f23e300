#pragma once

// The wake ledger of a Lite takeover and its end. Every model call of a
// takeover (intent mint, proxy wake, handback check, interjection reply) is
// opened as a "running" wake and emitted later under the same wake id, so
// the window sees it start and finish; every coding turn it drives is pushed
// once, complete. The Designer's wakes go through the same functions.
//
// A takeover ends once, through `settle_lite`: the record takes its final
// status (a user's "cancelled" is never overwritten), the job leaves the
// registry, its handle, mailbox and window binding go, and only a settle
// that actually wrote the record sends "virelo://tavrin-lite-finished".
// Nothing here fails: emission failures are ignored.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "host_chat_turn/loop/turn_result.hpp"
#include "llm/chat_wire.hpp"
#include "llm/usage/llm_usage.hpp"
#include "platform/json.hpp"
#include "tavrin/ledger/job_records.hpp"
#include "tavrin/ledger/wake_event.hpp"
#include "tavrin_host/registry/controller.hpp"
#include "tavrin_host/views/job_events.hpp"

namespace tavrin_host::lite {

using tavrin::ledger::JobUsageRollup;
using tavrin::ledger::WakeActor;
using tavrin::ledger::WakeResult;

// A wake pushed as "running", held by its caller until it is emitted.
struct OpenLiteWake {
  tavrin::ledger::AutopilotWakeEvent event;
  std::chrono::steady_clock::time_point started;
};

// Opens a wake of `actor` for the job: the messages sent, the chat's thread
// (none when blank) and "running"; pushes a copy to the controller.
OpenLiteWake open_lite_wake(TavrinHostController& controller, const app_shell::AppHandle& app,
                            std::string_view job_id, std::string_view thread_id, WakeActor actor,
                            std::string_view model, const std::vector<llm::ChatMessage>& messages);

// Completes an opened wake and pushes it again; the controller replaces the
// "running" entry with the same wake id.
void emit_lite_wake(TavrinHostController& controller, const app_shell::AppHandle& app, OpenLiteWake open,
                    std::string_view job_id, std::string_view thread_id, const std::vector<llm::ChatMessage>& messages,
                    const llm::usage::LlmUsage& usage, std::string reasoning, WakeResult result,
                    std::optional<std::string> error, std::string result_summary,
                    std::vector<llm::ToolCall> tool_calls, std::optional<platform::Json> structured_output,
                    std::string raw_structured_content);

// `total` less `spent`, counter by counter, never below zero.
// In this header for its table of cases.
llm::usage::LlmUsage usage_less(const llm::usage::LlmUsage& total, const llm::usage::LlmUsage& spent);

// Records one coding turn as a complete "coding" wake. Its usage is the
// turn's less `subtract` (what the takeover's own calls already counted).
void emit_lite_coding_wake(TavrinHostController& controller, const app_shell::AppHandle& app,
                           std::string_view job_id, std::string_view thread_id, std::string_view model,
                           std::string_view coding_message, const llm::usage::LlmUsage& subtract,
                           const host_chat_turn::loop::TurnResult& turn,
                           std::chrono::steady_clock::time_point started);

// The job's usage over its finished wakes as the controller holds them.
// In this header for its test that the sums saturate.
JobUsageRollup lite_usage_rollup(TavrinHostController& controller, std::string_view job_id);

// Ends the takeover (see the header comment).
void settle_lite(const app_shell::AppHandle& app, TavrinHostController& controller, const std::string& job_id,
                 const std::string& status, std::string summary, std::optional<std::string> blocker,
                 std::optional<std::string> thread_id, std::uint32_t rounds);

// Sends "virelo://tavrin-lite-finished" (settle, pause, resume and cancel).
using tavrin_host::emit_lite_finished;

}  // namespace tavrin_host::lite
