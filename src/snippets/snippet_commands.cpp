/*
 * Turns snippet commands into calls on the snippet operations and their results into JSON. Each
 * handler receives decoded arguments, borrows a fresh connection from with_library and passes it
 * to one operation. Failures at any stage travel back as the error text of the reply. No state is
 * kept between commands, so whatever one command changes reaches the next only through the
 * database.
 */
#include "snippets/snippet_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "app_shell/command_params.hpp"
#include "snippets/snippets.hpp"

namespace snippets {
namespace {

using platform::Json;

// Opens the library for one operation; the connection closes with the call.
template <class Op>
auto with_library(Op op) -> decltype(op(std::declval<platform::sqlite::Connection&>())) {
  // The connection is a local of this call, so op must return values that own their data, not
  // references into db.
  auto db = snippets_db();
  if (!db) return platform::fail(std::move(db.error()));
  return op(*db);
}

// Shared ending of the four commands that change a snippet: the error passes through unchanged,
// and a success becomes the full record after the change.
platform::Result<platform::OrderedJson> snippet_reply(platform::Result<Snippet> snippet) {
  if (!snippet) return platform::fail(std::move(snippet.error()));
  return to_json(*snippet);
}

}  // namespace

platform::Result<void> register_snippet_commands(app_shell::CommandTable& table) {
  using platform::sqlite::Connection;
  // The descriptors after each handler stand in the order of its parameters, with the names
  // callers use, so for_agent is "forAgent". Keep both lists in step when adding a parameter.
  const app_shell::CommandEntry entries[] = {
      app_shell::make_command(
          "virelo_stash_snippet", app_shell::CommandMode::Inline,
          [](const app_shell::CommandContext&, StashSnippetInput input,
             std::optional<std::string> creator) -> platform::Result<platform::OrderedJson> {
            // A bad creator is refused before the library is touched.
            auto settled = settle_creator(creator);
            if (!settled) return platform::fail(std::move(settled.error()));
            // Capturing by reference is fine here because with_library runs the lambda before it
            // returns.
            return with_library([&](Connection& db) {
              return snippet_reply(stash(db, input, *settled));
            });
          },
          app_shell::required<StashSnippetInput>("input"), app_shell::optional<std::string>("creator")),
      app_shell::make_command(
          "virelo_search_snippets", app_shell::CommandMode::Inline,
          [](const app_shell::CommandContext&, std::string query, std::optional<std::uint64_t> limit,
             std::optional<bool> for_agent) -> platform::Result<platform::OrderedJson> {
            return with_library([&](Connection& db) -> platform::Result<platform::OrderedJson> {
              // Without a limit the largest page is requested. search clamps whatever is given, so
              // 0 becomes 1 and 200 becomes 50.
              auto found = search(db, query, limit.value_or(MAX_SEARCH_LIMIT),
                                            for_agent.value_or(false));
              if (!found) return platform::fail(std::move(found.error()));
              platform::OrderedJson out = platform::OrderedJson::array();
              // The array keeps the order search returned, and is empty rather than an error when
              // nothing matches.
              for (const auto& snippet : *found) out.push_back(to_json(snippet));
              return out;
            });
          },
          app_shell::required<std::string>("query"), app_shell::optional<std::uint64_t>("limit"),
          app_shell::optional<bool>("forAgent")),
      app_shell::make_command(
          "virelo_read_snippet", app_shell::CommandMode::Inline,
          [](const app_shell::CommandContext&, std::string id,
             std::optional<bool> for_agent) -> platform::Result<platform::OrderedJson> {
            return with_library([&](Connection& db) -> platform::Result<platform::OrderedJson> {
              auto found = get(db, id, for_agent.value_or(false));
              if (!found) return platform::fail(std::move(found.error()));
              // An id that is unknown, archived or, for the agent, hidden yields JSON null. Only a
              // failed read is an error.
              return *found ? to_json(**found) : platform::OrderedJson(nullptr);
            });
          },
          app_shell::required<std::string>("id"), app_shell::optional<bool>("forAgent")),
      app_shell::make_command(
          "virelo_set_snippet_archived", app_shell::CommandMode::Inline,
          [](const app_shell::CommandContext&, std::string id,
             bool archived) -> platform::Result<platform::OrderedJson> {
            // Works in both directions: false brings an archived snippet back.
            return with_library([&](Connection& db) {
              return snippet_reply(set_archived(db, id, archived));
            });
          },
          app_shell::required<std::string>("id"), app_shell::required<bool>("archived")),
      app_shell::make_command(
          "virelo_update_snippet_text", app_shell::CommandMode::Inline,
          [](const app_shell::CommandContext&, std::string id, std::string content,
             std::string note) -> platform::Result<platform::OrderedJson> {
            return with_library([&](Connection& db) {
              return snippet_reply(update_text(db, id, content, note));
            });
          },
          app_shell::required<std::string>("id"), app_shell::required<std::string>("content"),
          app_shell::required<std::string>("note")),
      app_shell::make_command(
          "virelo_set_snippet_agent_visible", app_shell::CommandMode::Inline,
          [](const app_shell::CommandContext&, std::string id,
             bool visible) -> platform::Result<platform::OrderedJson> {
            return with_library([&](Connection& db) {
              return snippet_reply(set_agent_visible(db, id, visible));
            });
          },
          app_shell::required<std::string>("id"), app_shell::required<bool>("agentVisible")),
  };
  for (const auto& entry : entries) {
    VV_TRY(table.add(entry));
  }
  return {};
}

}  // namespace snippets
