#pragma once

// The agent's snippet tools: `user_snippets_stash` keeps a text (and a note)
// in the user's snippet library as the agent's; `user_snippets_search` finds
// agent-visible snippets by text, or loads one whole by its id. Each call
// opens its own store connection, runs one operation on the turn's task and
// leaves one result courier and one tool event; a failure is a courier with
// "error", never raised.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "house_tools/dispatch/execute_out.hpp"
#include "platform/result.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace house_tools::user {

inline constexpr std::string_view STASH_REQUIRES_CONTENT_TEXT = "user_snippets_stash requires content.";
inline constexpr std::int64_t DEFAULT_SEARCH_LIMIT = 20;
// Characters of each hit's content a search shows; a load shows it all.
inline constexpr std::size_t SEARCH_HIT_CHARS = 800;

// Opens the snippet library; the program's opens the user's own.
using SnippetStoreOpener = std::function<platform::Result<platform::sqlite::Connection>()>;

void execute_snippet(const SnippetStoreOpener& open_store, std::string_view thread_id,
                     const dispatch::ExpandedToolCall& call, dispatch::HouseExecuteOut& out);

}  // namespace house_tools::user
