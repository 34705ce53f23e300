#pragma once

// The inspect seating service: reads the requested paths under the chat's
// folder binding with the workspace read tool and seats each one in
// CURRENT VERSIONS form. Paths the deposit already holds whole are seated
// as "complete" without a read. Runs synchronously on the caller's task
// (the read touches the disk and the code index: call it off the main
// thread).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "house_tools/inspect/hold.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "workspace_files/paths/services.hpp"

namespace house_tools::inspect {

inline constexpr std::string_view SEAT_READ_TOOL = "workspace_read_files";
inline constexpr std::string_view SEAT_RUN_ID = "host:inspect_seat";
inline constexpr std::string_view SEAT_NO_LANES_TEXT = "Chat lanes are not available.";
// After the size in bytes of a file too large to load: what its seat line
// tells the model.
inline constexpr std::string_view TOO_LARGE_REASON =
    " bytes, over the 2 MiB read limit. The body is not indexed and was not loaded. Use the terminal to read it.";

// `coverage`: the deposit's path coverage; a path whose record says
// "complete" is not read again. Errors: the chat's binding cannot be looked
// up, or the read failed.
platform::Result<InspectSeatBatch> seat_inspect_paths(const workspace_files::paths::LaneBindingLookup& lanes,
                                                      std::string_view thread_id, const std::vector<std::string>& paths,
                                                      const std::optional<platform::Json>& coverage);

// The same over the chat lanes the application holds.
platform::Result<InspectSeatBatch> seat_inspect_paths(const app_shell::AppHandle& app, std::string_view thread_id,
                                                      const std::vector<std::string>& paths,
                                                      const std::optional<platform::Json>& coverage);

// `seat_inspect_paths` bound to one chat, in the shape the hold and the
// promotion of written paths take.
SeatInspectPaths seat_inspect_paths_for(const app_shell::AppHandle& app, std::string thread_id);

}  // namespace house_tools::inspect
