#pragma once

// The request bodies inside stored model-call traces, kept once per message.
// Every call of a chat repeats the chat so far and the same tool list, so a
// trace that stored its request whole made the history file grow with the
// square of the turns. A stored trace keeps its request's frame (model,
// options) in `trace_json` and, in `request_parts_json`, where its messages
// and tool list are: each message and tool list is a row of
// `model_call_request_parts`, found by the SHA-256 of its text, and a
// request's message list is one row of `model_call_request_chains`, the
// last link of a chain whose every link adds one message to the list its
// parent link ends. A call that repeats the chat so far and adds a few
// messages adds only those links, so neither the parts nor a trace's own
// row grow with the length of the chat. Triggers count the users of each
// link (traces that end on it, links that continue it) and of each part
// (traces, links) and drop what the last user leaves, whichever way the
// trace goes (its own delete, a turn's or a thread's cascade).

#include <chrono>
#include <cstddef>
#include <cstdint>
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

// The message chain a writer stored last, link by link with the message
// each link adds, so that the next call of the same chat, which repeats
// those messages, is matched by comparing them rather than by hashing and
// looking up each one again. Links are never renumbered (their ids are
// never given out twice), so a remembered link that still exists still
// ends the same messages. A writer whose transaction was rolled back must
// clear it: the links it stored are gone and their ids free again.
struct RequestChainMemo {
  struct Link {
    platform::Json message;
    std::int64_t id = 0;
  };
  std::vector<Link> links;
};

// Splits the trace's request bodies into parts and chains, storing those
// not stored yet. Runs inside the caller's transaction, before the trace row
// that refers to them is written.
platform::Result<StoredTraceText> store_trace_requests(platform::sqlite::StatementCache& statements,
                                                       const platform::Json& trace, RequestChainMemo& memo);

// The trace as it was written, request bodies whole, from the two columns
// of its row. Text that is not JSON gives nothing; a part that is missing is
// an error.
platform::Result<std::optional<platform::Json>> load_stored_trace(platform::sqlite::Connection& connection,
                                                                  std::string_view trace_json,
                                                                  const std::optional<std::string>& request_parts_json);

// The bounds of one transaction of the conversion below, and the pause
// after each: another connection to the file waits at most about one batch
// for the lock, however large the file. A batch ends once it holds `rows`
// traces or `bytes` bytes of them.
struct TraceConversionBatch {
  std::size_t rows = 512;
  std::size_t bytes = std::size_t{2} << 20;
  std::chrono::milliseconds pause{5};
};
inline constexpr TraceConversionBatch TRACE_CONVERSION_BATCH{};

// Once per file: creates the part and chain tables and rewrites every trace
// that still holds its requests whole, or lists each message of its
// requests, into the chained form; and once per file, cuts the keys its
// parts are found by to their short form. Both in short transactions, each
// converting some rows whole, so a conversion cut off anywhere goes on with
// the next open and nothing is half done. `path` names the file: while one
// thread of the process converts it, another open goes on without waiting,
// as a trace reads back in any of its forms.
platform::Result<void> share_trace_requests_once(platform::sqlite::Connection& connection, const std::string& path,
                                                 const TraceConversionBatch& batch = TRACE_CONVERSION_BATCH);

}  // namespace workspace_brain
