#pragma once

// The three job events every window receives, and the receipt of a settled
// job. Emission failures (no window yet, a closed window) are ignored: the
// registry's state stands whether or not a window heard of it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "platform/json.hpp"
#include "tavrin/ledger/job_records.hpp"
#include "tavrin/ledger/wake_event.hpp"
#include "tavrin_host/disk_pulse/run_disk_pulse.hpp"

namespace tavrin_host {

inline constexpr std::string_view TAVRIN_CHANGED_EVENT = "virelo://tavrin-changed";
inline constexpr std::string_view TAVRIN_WAKE_EVENT = "virelo://tavrin-wake";
inline constexpr std::string_view TAVRIN_FINISHED_EVENT = "virelo://tavrin-finished";
inline constexpr std::string_view TAVRIN_PAUSED_EVENT = "virelo://tavrin-paused";

inline constexpr std::string_view FINISHED_RECEIPT_KIND = "codingTavrinFinished";
inline constexpr std::string_view PAUSED_RECEIPT_KIND = "codingTavrinPaused";
inline constexpr std::string_view TAVRIN_SOURCE = "virelo_tavrin";

struct FinishedTavrinReceipt {
  std::string kind{FINISHED_RECEIPT_KIND};
  std::string job_id;
  std::string status;
  std::string summary;
  std::string outcome_intent;
  std::string project_folder;
  std::optional<std::string> blocker;
  std::optional<std::string> thread_id;
  std::optional<std::string> window_label;
  std::uint32_t rounds = 0;
  std::vector<tavrin::ledger::AutopilotWakeEvent> wakes;
  tavrin::ledger::JobUsageRollup usage;
  std::optional<std::string> pause_reason;
  bool has_seal = false;
  disk_pulse::DiskPulse disk_pulse;

  // Keys in their fixed order, "kind" and "source" first among the fixed ones.
  platform::OrderedJson to_json() const;
};

// Sends the receipt to every window, then brings the job's window forward
// when its label names a window that exists.
void emit_tavrin_finished(const app_shell::AppHandle& app, const FinishedTavrinReceipt& receipt);

inline constexpr std::string_view TAVRIN_LITE_FINISHED_EVENT = "virelo://tavrin-lite-finished";

// Told of every Lite takeover event after the windows (settle, pause,
// resume, cancel), with the same payload; kept in the application state by
// whoever relays takeovers outside the windows (the peer server's event
// stream). Absent otherwise.
struct LiteFinishedListener {
  std::function<void(const app_shell::AppHandle& app, const platform::OrderedJson& payload)> notify;
};

// Sends a settled Lite takeover to every window; absent values are null.
void emit_lite_finished(const app_shell::AppHandle& app, const std::string& job_id, std::string_view status,
                        std::string_view summary, const std::optional<std::string>& thread_id,
                        std::string_view outcome_intent, std::string_view project_folder, std::uint32_t rounds,
                        const tavrin::ledger::JobUsageRollup& usage, const std::optional<std::string>& blocker,
                        const std::optional<std::string>& pause_reason);

// Emits an ordered value; a failure to emit is ignored.
void emit_ordered(const app_shell::AppHandle& app, std::string_view event, const platform::OrderedJson& payload);

}  // namespace tavrin_host
