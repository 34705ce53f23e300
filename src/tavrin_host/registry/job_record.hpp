#pragma once

// One job of the host's registry: an orchestrator job ("full"), a Lite
// takeover ("lite") or a Designer takeover ("design"), as the registry keeps
// it while it runs, is paused or is being settled. Records live only in
// memory; a restart forgets them, and finds the jobs that were not finished
// again from their seals.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "tavrin/ledger/job_records.hpp"
#include "tavrin_host/disk_pulse/run_disk_pulse.hpp"

namespace tavrin_host::store {

inline constexpr std::string_view STATUS_RUNNING = "running";
inline constexpr std::string_view STATUS_PAUSED = "paused";
inline constexpr std::string_view STATUS_CANCELLING = "cancelling";
inline constexpr std::string_view STATUS_DONE = "done";
inline constexpr std::string_view STATUS_BLOCKED = "blocked";
inline constexpr std::string_view STATUS_FAILED = "failed";
inline constexpr std::string_view STATUS_CANCELLED = "cancelled";
// A job an earlier run of the program left unfinished (it was killed, it
// crashed, or it quit mid-job): its seal is on disk, nothing runs it.
inline constexpr std::string_view STATUS_INTERRUPTED = "interrupted";

inline constexpr std::string_view KIND_FULL = "full";
inline constexpr std::string_view KIND_LITE = "lite";
inline constexpr std::string_view KIND_DESIGN = "design";

inline constexpr std::string_view OWNER_VIRELO_HOST = "virelo_host";
inline constexpr std::string_view OWNER_GRAVELIN_PEER = "gravelin_peer";

inline constexpr std::string_view PAUSED_BY_USER_SUMMARY = "Paused by you.";
inline constexpr std::string_view PAUSE_REASON_USER = "user";

struct TavrinJobRecord {
  std::string id;
  std::string status{STATUS_RUNNING};
  std::string outcome_intent;
  std::string summary;
  std::string project_folder;
  std::string run_owner;
  std::string kind{KIND_FULL};
  std::string briefing;
  std::string handback_trigger;
  std::string receipt_must_contain;
  std::string receipt_path;
  std::optional<std::string> live_actor;
  std::optional<std::string> thread_id;
  std::optional<std::string> thread_id_b;
  // Kept for look-ups and receipts; never part of the view.
  std::optional<std::string> window_label;
  std::uint32_t rounds = 0;
  std::optional<std::string> blocker;
  std::int64_t started_at_ms = 0;
  std::optional<std::int64_t> finished_at_ms;
  std::optional<std::string> pause_reason;
  bool has_seal = false;
  // What changed on disk during the run, as its comparison wrote it.
  disk_pulse::DiskPulse disk_pulse;
};

// The kind a start asks for, as the registry stores it: exactly "design" or
// "lite" once trimmed, anything else "full".
std::string normalize_kind(std::string_view requested);

// The record as the windows see it, keys in their fixed order; absent values
// and empty takeover texts are left out, nothing is ever null. "usage" is the
// given rollup (all zero unless the snapshot fills it).
platform::OrderedJson to_view(const TavrinJobRecord& record, const tavrin::ledger::JobUsageRollup& usage = {});

// A record the registry keeps after a settle: running, paused, cancelling or
// interrupted, compared exactly.
bool kept_after_settle(std::string_view status);

// Writes a settle onto a record. A record that reads "cancelled" is left as
// it is unless the new status is "cancelled" too (a cancel wins over a late
// settle): false then. A "paused" settle keeps the pause reason and the seal
// flag; every other status clears them.
bool apply_settle(TavrinJobRecord& record, const std::string& status, std::string summary,
                  std::optional<std::string> blocker, std::optional<std::string> thread_id, std::uint32_t rounds,
                  std::int64_t now_ms);

// Milliseconds since the Unix epoch; 0 for a clock that reads before it.
std::int64_t epoch_ms_now();

}  // namespace tavrin_host::store
