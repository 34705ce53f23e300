#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace workspace_brain {

inline constexpr std::string_view LEGACY_ARCHIVE_TAG = "legacy-desktop-blob";
inline constexpr std::string_view UNREADABLE_ARCHIVE_TAG = "unreadable";

// The only way to a brain database: creates the file and its folders when
// missing, moves aside a file of the legacy layout or one that is not a
// readable database (checked once per path and process run), brings the
// schema to the current shape and returns a fresh connection with foreign
// keys on and the 5000 ms busy wait.
platform::Result<platform::sqlite::Connection> open(const std::filesystem::path& path);

// Runs a schema batch in one write transaction, all of it or none of it; but
// when its create of the feed view meets a view another connection made
// meanwhile, what ran before the create is kept. In this header for its
// table of cases.
platform::Result<void> run_schema_batch(platform::sqlite::Connection& connection, std::string_view batch);

}  // namespace workspace_brain
