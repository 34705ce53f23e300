#pragma once

// The file-read route: one workspace_read_files call run by the code index's
// workspace tool on the blocking pool, turned into one courier and one event.
// The paths a read touched travel as "inspectPaths" so that later wakes can
// seat, supersede and age the file bodies. It never fails as a whole. When
// the read fails for one of its files, its paths are read one by one: the
// card shows what was read, and names each file that was not with why
// ("unreadPaths"), as the model is told.

#include <string>
#include <string_view>
#include <vector>

#include "house_tools/dispatch/execute_out.hpp"
#include "house_tools/dispatch/workspace_tool_runner.hpp"

namespace house_tools::dispatch {

inline constexpr std::string_view INSPECT_WIRE_KIND = "inspect";

// The paths the arguments name ("paths", else "path"); only when they name
// none, those of the observation ("paths", then each "blocks" entry's
// "path"). Trimmed, first occurrence kept.
std::vector<std::string> inspect_paths_from_args_or_observation(const Json& arguments, const Json& observation);

// `runner` may be null while no workspace tool is bound; the call then fails
// with the not-available text.
void execute_inspect(const ExpandedToolCall& call, const WorkspaceToolRunner* runner, const RunContext& context,
                     const workspace_files::paths::ChatBinding& binding, HouseExecuteOut& out);

}  // namespace house_tools::dispatch
