#pragma once

// A run of consecutive workspace_query calls answered by one search: the
// calls' queries merged, the code index searched once on the blocking pool,
// and the one result fanned back out so that every call still gets its own
// courier and event. The first call carries the search; the others' events
// say they were folded into it.

#include <string>
#include <string_view>
#include <vector>

#include "house_tools/dispatch/execute_out.hpp"
#include "house_tools/dispatch/workspace_tool_runner.hpp"

namespace house_tools::dispatch {

inline constexpr std::string_view QUERY_WIRE_KIND = "query";
inline constexpr std::string_view WORKSPACE_QUERY_TOOL = "workspace_query";

// The trimmed "query", then the trimmed strings of "queries"; blanks and
// later repeats dropped.
// In this header for its edge cases (non-text entries, blanks, repeats).
std::vector<std::string> collect_queries(const Json& arguments);

// The arguments the one search runs with: the first call's, with the merged
// queries set in "query" (and "queries" when there are two or more) for a run
// of several calls whose first arguments are an object.
// In this header for its table of cases.
Json merged_query_arguments(const std::vector<ExpandedToolCall>& calls);

// `runner` may be null while no workspace tool is bound; every call then
// fails with the not-available text.
void execute_query_batch(const std::vector<ExpandedToolCall>& calls, const WorkspaceToolRunner* runner,
                         const RunContext& context, const workspace_files::paths::ChatBinding& binding,
                         HouseExecuteOut& out);

}  // namespace house_tools::dispatch
