#pragma once

// The user's snippet library: short texts set aside from conversations, kept
// in one SQLite file per user and shared by every workspace. The front end
// reaches it through the six snippet commands; the agent's snippet tool calls
// the same operations with the "agent" creator and the agent flag.
//
// The snippets library owns this store and its commands (snippet_commands).
// May use: platform, app_shell.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"
#include "platform/result.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace snippets {

inline constexpr std::string_view DATABASE_FILE_NAME = "snippets.sqlite";
inline constexpr std::size_t MAX_CONTENT_CHARS = 100000;
inline constexpr std::size_t MAX_NOTE_CHARS = 2000;
inline constexpr std::uint64_t MAX_SEARCH_LIMIT = 50;

struct Snippet {
  std::string id;
  std::string content;
  std::string note;
  std::string creator;
  std::optional<std::string> conversation_id;
  std::optional<std::string> message_id;
  std::optional<std::string> source_role;
  std::string created_at;
  std::string updated_at;
  bool agent_visible = true;
};

// The front end's record, keys in declaration order; the three ids are
// left out when absent.
platform::OrderedJson to_json(const Snippet& snippet);

struct StashSnippetInput {
  std::string content;
  std::string note;
  std::optional<std::string> conversation_id;
  std::optional<std::string> message_id;
  std::optional<std::string> source_role;
  bool agent_visible = true;

  static const platform::json_record::RecordReader<StashSnippetInput>& json_reader();
};

// Opens (creating if need be) the library in `folder` and migrates it.
// In this header so that tests can keep a library in a folder of their own.
platform::Result<platform::sqlite::Connection> open_in(const std::filesystem::path& folder);
// The library in application_data_dir().
platform::Result<platform::sqlite::Connection> snippets_db();

platform::Result<Snippet> stash(platform::sqlite::Connection& db, const StashSnippetInput& input,
                                std::string_view creator);
platform::Result<std::vector<Snippet>> search(platform::sqlite::Connection& db,
                                              std::string_view query, std::uint64_t limit,
                                              bool for_agent);
platform::Result<std::optional<Snippet>> get(platform::sqlite::Connection& db, std::string_view id,
                                             bool for_agent);
platform::Result<Snippet> update_text(platform::sqlite::Connection& db, std::string_view id,
                                      std::string_view content, std::string_view note);
platform::Result<Snippet> set_archived(platform::sqlite::Connection& db, std::string_view id,
                                       bool archived);
platform::Result<Snippet> set_agent_visible(platform::sqlite::Connection& db, std::string_view id,
                                            bool visible);

// The creator argument of the stash command: blank or absent means "user".
platform::Result<std::string> settle_creator(const std::optional<std::string>& creator);

}  // namespace snippets
