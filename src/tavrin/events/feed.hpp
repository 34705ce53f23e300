#pragma once

// The live channel of a wake: forwards one feed item (the wake's start, its
// tool starts and results, its seal) to the coding chat's window through the
// coding backend. Reporting never fails and never waits, so it cannot break
// or stall a wake.

#include <string>

#include "platform/json.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "tavrin/backend/coding_backend.hpp"

namespace tavrin::events {

// Pushes `item` for `thread_id` (unchanged, not trimmed) unless the thread id
// is blank or the job's token is cancelled; a stopped job shows nothing more,
// not even the wake's seal item.
void project_tavrin_feed(const backend::CodingBackend& backend, std::string job_id, std::string thread_id,
                         platform::Json item, const platform::runtime::CancellationToken& token);

}  // namespace tavrin::events
