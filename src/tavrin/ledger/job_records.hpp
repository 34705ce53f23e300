#pragma once

// What a whole job used and how it ended, as the job views, finished-job
// receipts and the coding backend's finish step carry them. Written only,
// never read back.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "tavrin/ledger/wake_event.hpp"

namespace tavrin::ledger {

// The usage of a job over its finished wakes. Every sum and the count stop
// at the largest 32-bit value instead of wrapping.
struct JobUsageRollup {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  std::uint32_t total_tokens = 0;
  std::uint32_t cached_tokens = 0;
  std::uint32_t wake_count = 0;
  double cost = 0.0;

  // Adds one wake; a wake still running is left out.
  void add(const AutopilotWakeEvent& event);
  static JobUsageRollup from_events(const std::vector<AutopilotWakeEvent>& events);

  // Declared key order.
  platform::OrderedJson to_json() const;
  bool operator==(const JobUsageRollup&) const = default;
};

// The end state of a job as the coding backend's finish step receives it.
struct BackendJobCompletion {
  std::string status;
  std::string summary;
  std::optional<std::string> blocker;
  std::optional<std::string> thread_id;
  std::uint32_t rounds = 0;

  // A run that ended with an error text: "failed", the error as summary.
  static BackendJobCompletion failed(std::string error);

  // Keys in byte order; blocker and threadId only when present.
  platform::Json to_json_value() const;
  bool operator==(const BackendJobCompletion&) const = default;
};

}  // namespace tavrin::ledger
