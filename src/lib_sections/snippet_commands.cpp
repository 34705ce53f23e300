/*
 * Offers the snippet library to the page as six commands: stash, search, read, archive, edit text
 * and set agent visibility. Each handler opens the library for its own call through a shared
 * helper, runs one library operation and turns the outcome into JSON. Nothing is kept between
 * calls, so no connection is shared. Errors from opening or from the operation pass to the page as
 * they are.
 */
#include "lib_sections/snippet_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "lib_sections/command_params.hpp"
#include "lib_sections/snippets.hpp"

namespace lib_sections {
namespace {

using platform::Json;

// Opens the library for one operation; the connection closes with the call.
template <class Op>
auto with_library(Op op) -> decltype(op(std::declval<platform::sqlite::Connection&>())) {
  // A library that cannot be opened ends the call here and the operation never runs. The result
  // type is taken from the operation, so this failure and the operation's own result reach the
  // handler in one type.
  auto db = snippets::snippets_db();
  if (!db) return platform::fail(std::move(db.error()));
  return op(*db);
}

// Shared by the commands that answer with a single snippet: an error is passed on, a snippet
// becomes its JSON object.
platform::Result<platform::OrderedJson> snippet_reply(platform::Result<snippets::Snippet> snippet) {
  if (!snippet) return platform::fail(std::move(snippet.error()));
  return snippets::to_json(*snippet);
}

}  // namespace

platform::Result<void> register_snippet_commands(CommandTable& table) {
  using platform::sqlite::Connection;
  const CommandEntry entries[] = {
      make_command(
          "virelo_stash_snippet", CommandMode::Inline,
          [](const CommandContext&, snippets::StashSnippetInput input,
             std::optional<std::string> creator) -> platform::Result<platform::OrderedJson> {
            // A bad creator is refused before the library is touched.
            auto settled = snippets::settle_creator(creator);
            if (!settled) return platform::fail(std::move(settled.error()));
            // Capturing by reference is enough, since with_library runs the operation before it
            // returns and the handler's arguments are still alive.
            return with_library([&](Connection& db) {
              return snippet_reply(snippets::stash(db, input, *settled));
            });
          },
          required<snippets::StashSnippetInput>("input"), optional<std::string>("creator")),
      make_command(
          "virelo_search_snippets", CommandMode::Inline,
          [](const CommandContext&, std::string query, std::optional<std::uint64_t> limit,
             std::optional<bool> for_agent) -> platform::Result<platform::OrderedJson> {
            // The return type is spelled out because the body returns both a failure and a JSON
            // value, from which the compiler could not deduce one type.
            return with_library([&](Connection& db) -> platform::Result<platform::OrderedJson> {
              // A missing limit asks for the largest number of results allowed, and a missing
              // "forAgent" means the search is not made for an agent.
              auto found = snippets::search(db, query, limit.value_or(snippets::MAX_SEARCH_LIMIT),
                                            for_agent.value_or(false));
              if (!found) return platform::fail(std::move(found.error()));
              // Starts as an array, so a search without hits answers [] and not null.
              platform::OrderedJson out = platform::OrderedJson::array();
              for (const auto& snippet : *found) out.push_back(snippets::to_json(snippet));
              return out;
            });
          },
          required<std::string>("query"), optional<std::uint64_t>("limit"),
          optional<bool>("forAgent")),
      make_command(
          "virelo_read_snippet", CommandMode::Inline,
          [](const CommandContext&, std::string id,
             std::optional<bool> for_agent) -> platform::Result<platform::OrderedJson> {
            return with_library([&](Connection& db) -> platform::Result<platform::OrderedJson> {
              auto found = snippets::get(db, id, for_agent.value_or(false));
              if (!found) return platform::fail(std::move(found.error()));
              // Three outcomes are kept apart: an error was returned above, an id with no result
              // answers JSON null, and a found snippet answers its object.
              return *found ? snippets::to_json(**found) : platform::OrderedJson(nullptr);
            });
          },
          required<std::string>("id"), optional<bool>("forAgent")),
      make_command(
          "virelo_set_snippet_archived", CommandMode::Inline,
          [](const CommandContext&, std::string id, bool archived) -> platform::Result<platform::OrderedJson> {
            return with_library([&](Connection& db) {
              return snippet_reply(snippets::set_archived(db, id, archived));
            });
          },
          required<std::string>("id"), required<bool>("archived")),
      make_command(
          "virelo_update_snippet_text", CommandMode::Inline,
          [](const CommandContext&, std::string id, std::string content,
             std::string note) -> platform::Result<platform::OrderedJson> {
            return with_library([&](Connection& db) {
              return snippet_reply(snippets::update_text(db, id, content, note));
            });
          },
          required<std::string>("id"), required<std::string>("content"),
          required<std::string>("note")),
      make_command(
          "virelo_set_snippet_agent_visible", CommandMode::Inline,
          [](const CommandContext&, std::string id, bool visible) -> platform::Result<platform::OrderedJson> {
            // The flag is named "agentVisible" in the JSON; arguments are matched to the handler's
            // parameters by position, so the list below must keep the handler's order.
            return with_library([&](Connection& db) {
              return snippet_reply(snippets::set_agent_visible(db, id, visible));
            });
          },
          required<std::string>("id"), required<bool>("agentVisible")),
  };
  for (const auto& entry : entries) {
    // Stops at the first entry the table refuses and returns that error; entries added before it
    // are not taken out here.
    if (auto added = table.add(entry); !added) return added;
  }
  return {};
}

}  // namespace lib_sections
