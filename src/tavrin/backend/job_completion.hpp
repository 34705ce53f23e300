#pragma once

// The end state of a job that the desktop job task hands to the coding
// backend's finish_job once the session runner has returned.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/json.hpp"

namespace tavrin::backend {

struct BackendJobCompletion {
  // "done", "blocked", "failed", "cancelled" or "paused".
  std::string status;
  std::string summary;
  std::optional<std::string> blocker;
  std::optional<std::string> thread_id;
  std::uint32_t rounds = 0;

  // "status", "summary", "blocker" and "threadId" only when present,
  // "rounds"; keys in byte order, as the desktop's finish event carries it.
  platform::Json to_json_value() const;

  bool operator==(const BackendJobCompletion&) const = default;
};

}  // namespace tavrin::backend
