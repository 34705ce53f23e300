#pragma once

// What every tool family's records share: the family of a call, the wire
// kind its records carry, the card labels, and the builders of the result
// courier (for the model) and the tool event (for the chat window) of a
// refused, stopped, failed or finished call. Every call a round handles
// leaves exactly one of each. Builders copy what they need and never fail.

#include <optional>
#include <string>
#include <string_view>

#include "house_tools/dispatch/execute_out.hpp"
#include "house_tools/wire/catalogue.hpp"
#include "platform/runtime/cancellation_token.hpp"

namespace house_tools::dispatch {

using wire::ToolKind;

inline constexpr std::string_view STOPPED_BY_USER_TEXT = "Stopped by user.";
inline constexpr std::string_view PROGRAM_CLOSED_CALL_TEXT = "Stopped because the program was closed.";

// What a call stopped now is told: the person's Stop, or the program's way
// out (quit, a signal), which the model must not take for the person's.
std::string_view stopped_call_text();

// The words a tool's wait ends with once its token fires.
inline constexpr std::string_view CANCELLED_SENTINEL = "cancelled";
inline constexpr std::string_view STOPPED_SENTINEL = "stopped";

// Whether a call whose wait ended with `error` was ended by its stop: its
// token fired and the wait gave a stop's word. A peer's own error that only
// reads so (an MCP tool answering "cancelled") stays the peer's.
bool ended_by_stop(std::string_view error, const platform::runtime::CancellationToken& token);

inline constexpr std::string_view REJECT_WIRE_KIND = "reject";

// The trimmed name's catalogue row, directly or through its house name;
// Unresolved for a blank or unknown name.
// In this header for its table of cases.
ToolKind family_of_name(std::string_view name);
ToolKind family_of(const ExpandedToolCall& call);

// The wire kind of a family's records. The remote analysis family's records
// say "observer" (its live cards say otherwise).
std::string_view family_wire_kind(ToolKind family);

// Sets "wireKind" at the top and inside "metadata"; a "metadata" that is not
// an object becomes {"workspaceRuntime": true, "wireKind": kind}.
Json stamp_wire_kind(Json record, std::string_view kind);

// The family's error label for the text when one is given, else its done label.
std::string tool_face_label(const ExpandedToolCall& call, const std::optional<std::string_view>& error);

// {"id", "name", "transportToolCallId", "emittedArguments"} of the call.
Json courier_identity(const ExpandedToolCall& call);

// Identity, "wireKind": "reject", "error".
Json reject_courier(const ExpandedToolCall& call, std::string_view message);
// Identity, the family's "wireKind", "stopped": true, "error".
Json stopped_courier(const ExpandedToolCall& call, std::string_view message);
// status "error", the family's error label for the text, stamped with the family's wire kind.
Json reject_event(const ExpandedToolCall& call, std::string_view message);
// As reject_event with status "stopped", the family's stopped title and the
// two streamed-start flags false.
Json stopped_event(const ExpandedToolCall& call, std::string_view message);

void push_error(HouseExecuteOut& out, const ExpandedToolCall& call, Json courier, std::string_view message);
// A call its stop ended: the family's courier, with what it carries kept,
// marked "stopped" with the stop's words (stopped_call_text()), and the
// family's stopped card. The model reads it as the person's stop (or the
// program's closing), not as a failure to retry.
void push_stopped(HouseExecuteOut& out, const ExpandedToolCall& call, Json courier);
void push_ok_with_label(HouseExecuteOut& out, const ExpandedToolCall& call, Json courier, std::string_view result,
                        Json observation, const std::optional<std::string_view>& label);

void reject_unbound_folder_io(const ExpandedToolCall& call, std::string_view thread_id, HouseExecuteOut& out);

}  // namespace house_tools::dispatch
