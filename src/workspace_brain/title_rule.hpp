#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/sqlite/sqlite.hpp"
#include "platform/sqlite/statement_cache.hpp"

namespace workspace_brain {

inline constexpr std::string_view DEFAULT_THREAD_TITLE = "New Chat";

// The text of a turn's user message: a string as is, an object's "content"
// string, or the texts of its "content" parts joined with single spaces.
std::string user_content_from_message(const platform::Json* message);

// White space collapsed to single spaces; 45 characters or more are cut to
// the first 41 and "...".
std::string title_from_user_content(std::string_view text);

// Sets the title only over a placeholder (NULL, blank, "New Chat",
// "New Thread", "Side chat") or over the caller's expected old title; true
// when a row changed. One statement tests and writes.
platform::Result<bool> apply_title_if_unlocked(platform::sqlite::Connection& connection, std::string_view thread_id,
                                               std::string_view title,
                                               const std::optional<std::string>& expected_old_title);
// The same through a cache that keeps the statement compiled.
platform::Result<bool> apply_title_if_unlocked(platform::sqlite::StatementCache& statements,
                                               std::string_view thread_id, std::string_view title,
                                               const std::optional<std::string>& expected_old_title);

}  // namespace workspace_brain
