#pragma once

// The model-call trace rows of one turn, written the way a full rewrite
// writes them, and brought up to date row by row for a live turn that is
// stored after every wake. A wake trace carries the whole request of its
// call, so rewriting every trace on every store made each store cost the
// whole turn so far.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/sqlite/statement_cache.hpp"
#include "workspace_brain/observation_writer.hpp"
#include "workspace_brain/trace_requests.hpp"

namespace workspace_brain {

// The columns of a trace's `model_call_traces` row after storage_id, in
// table order; the last two are `trace_json` and `request_parts_json`. The
// parts of the trace's requests are stored on the way, so the row must be
// written in the same transaction; `memo` is the writer's memory of the
// message chain it stored last.
platform::Result<std::vector<SqlValue>> trace_row_values(platform::sqlite::StatementCache& statements,
                                                         std::string_view turn_id, std::int64_t index,
                                                         const platform::Json& trace, RequestChainMemo& memo);

// Writes one trace row under its storage id, in place of a row of that id.
platform::Result<void> put_trace_row(platform::sqlite::StatementCache& statements, std::string_view storage_id,
                                     const std::vector<SqlValue>& values);

// A stored trace row as its writer left it: the columns after storage_id
// but `trace_json`, and that text by its length and hash, so telling
// whether the row is still what was written does not keep a second copy of
// every trace.
struct TraceRowPrint {
  std::vector<SqlValue> values;
  std::size_t json_size = 0;
  std::size_t json_hash = 0;
  friend bool operator==(const TraceRowPrint&, const TraceRowPrint&) = default;
};

// No copy of the trace itself: each carries a whole request, and keeping
// it made every store copy the chat so far and the next turn's first store
// free it.
struct KnownTrace {
  TraceRowPrint row;
};

// What a session knows of one turn's stored traces. While `verified`, the
// turn's stored rows are exactly `rows` (index i under storage id
// "<turn id>:<i>"). Once another connection may have written, `verified` is
// cleared: the next sync reads the rows back and keeps of `rows` only what
// the file still holds.
struct KnownTraces {
  std::vector<std::optional<KnownTrace>> rows;
  bool verified = false;
};

// Brings the stored traces of a turn to `traces`, leaving the rows that
// `write_model_call_trace_rows` would leave, and writes only the rows that
// differ. Without `known` (or unverified) the stored rows are read back first; a
// row whose key does not follow the writer's scheme is deleted. Runs inside
// the caller's transaction; on success `known` holds `traces`, verified; on
// failure the caller must forget it. The first `unchanged` traces that
// `known` holds, verified, are taken as equal without a look.
platform::Result<void> sync_model_call_trace_rows(platform::sqlite::StatementCache& statements,
                                                  std::string_view turn_id, const platform::Json* traces,
                                                  std::optional<KnownTraces>& known, RequestChainMemo& memo,
                                                  std::size_t unchanged = 0);

}  // namespace workspace_brain
