#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace workspace_brain {

// The orchestrator job a thread belongs to: the trimmed, non-blank
// "tavrinJobId" string of the thread's metadata object.
std::optional<std::string> tavrin_job_id_from_metadata_raw(const std::optional<std::string>& metadata_json);

platform::Result<std::optional<std::string>> read_thread_tavrin_job_id(platform::sqlite::Connection& connection,
                                                                       std::string_view thread_id);

}  // namespace workspace_brain
