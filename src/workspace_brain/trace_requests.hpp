#pragma once

// The request bodies inside stored model-call traces, kept once per message.
// Every call of a chat repeats the chat so far and the same tool list, so a
// trace that stored its request whole made the history file grow with the
// square of the turns. A stored trace keeps its request's frame (model,
// options) in `trace_json` and, in `request_parts_json`, the ids of the
// messages and tool list it sent; each of those is a row of
// `model_call_request_parts`, found by the SHA-256 of its text, so a message
// every later call repeats is stored once. Triggers on `model_call_traces`
// count the traces that use each part and drop a part the last one leaves,
// whichever way the trace goes (its own delete, a turn's or a thread's
// cascade).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/sqlite/sqlite.hpp"
#include "platform/sqlite/statement_cache.hpp"

namespace workspace_brain {

// A trace as its row stores it: the trace without the parts of its request
// bodies, and the ids of those parts (nothing when it sent no request).
struct StoredTraceText {
  std::string trace_json;
  std::optional<std::string> request_parts_json;
};

// Splits the trace's request bodies into parts, storing the parts that are
// not stored yet. Runs inside the caller's transaction, before the trace row
// that refers to them is written.
platform::Result<StoredTraceText> store_trace_requests(platform::sqlite::StatementCache& statements,
                                                       const platform::Json& trace);

// The trace as it was written, request bodies whole, from the two columns
// of its row. Text that is not JSON gives nothing; a part that is missing is
// an error.
platform::Result<std::optional<platform::Json>> load_stored_trace(platform::sqlite::Connection& connection,
                                                                  std::string_view trace_json,
                                                                  const std::optional<std::string>& request_parts_json);

// Once per file: creates the part table and rewrites every trace that still
// holds its requests whole into the shared form, in one transaction.
platform::Result<void> share_trace_requests_once(platform::sqlite::Connection& connection);

}  // namespace workspace_brain
