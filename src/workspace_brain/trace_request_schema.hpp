#pragma once

// The tables that hold the parts and message chains of stored model-call
// traces' requests, and the triggers on `model_call_traces` that keep count
// of who uses each, whichever way a trace row goes.

#include <array>
#include <string>
#include <string_view>

namespace workspace_brain {

// The members of a trace that hold a request body: the request of a model
// call, and the body a failed or side call was about to send.
inline constexpr std::array<std::string_view, 2> TRACE_REQUEST_BODY_MEMBERS = {"rawRequestBody", "requestBody"};
// The key of a body's parts record that names the last link of its
// message chain.
inline constexpr std::string_view MESSAGE_CHAIN_KEY = "messageChain";

// Creates what is missing and replaces the triggers of earlier builds.
std::string trace_request_schema_sql();

}  // namespace workspace_brain
