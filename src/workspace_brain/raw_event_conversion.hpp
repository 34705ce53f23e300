#pragma once

#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace workspace_brain {

// Copies a tool card's face (label, wire kind) from the source event into
// the target and into the target's metadata, so it survives storage.
void stamp_durable_paint_face(const platform::Json& source, platform::Json& target);

// One runtime tool event as the durable "tool_call" event and, once the call
// has an outcome, the "tool_result" event after it. Events already in
// durable form come back unchanged, so the conversion is idempotent.
std::vector<platform::Json> durable_raw_events_from_runtime_tool_event(const platform::Json& event,
                                                                       std::string_view fallback_created_at);

}  // namespace workspace_brain
