#pragma once

#include <optional>
#include <string_view>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/sqlite/sqlite.hpp"
#include "workspace_brain/sql_name.hpp"

namespace workspace_brain {

using platform::sqlite::Connection;

platform::Result<bool> table_exists(Connection& connection, std::string_view name);
platform::Result<bool> view_exists(Connection& connection, std::string_view name);

// Adds `column` as nullable TEXT when the table lacks it (exact,
// case-sensitive name match).
platform::Result<void> ensure_column(Connection& connection, SqlName table, SqlName column);

// The meta value of `key`; nothing when there is no row or its text is not
// JSON. A value that is not text is the engine's column-type error.
platform::Result<std::optional<platform::Json>> read_meta(Connection& connection, std::string_view key);
platform::Result<void> write_meta(Connection& connection, std::string_view key, const platform::Json& value);

// The tab-to-thread map as {scope: thread id}; {} when the table is missing.
platform::Result<platform::Json> read_json_map(Connection& connection);

}  // namespace workspace_brain
