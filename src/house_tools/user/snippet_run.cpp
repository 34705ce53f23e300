/*
 * Runs one snippet call against the library: the tool name picks stash, else an id picks load,
 * else the query is searched. Arguments are read first and the store is opened after them, the
 * connection living until the call returns. Each operation pushes exactly one result, and failures
 * and successes alike build their courier through snippet_courier. The later tip and confirmation
 * are made from that courier's keys.
 */
#include "house_tools/user/snippet_run.hpp"

#include <algorithm>
#include <vector>

#include "house_tools/dispatch/couriers.hpp"
#include "house_tools/wire/catalogue.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/join.hpp"
#include "platform/text/trim.hpp"
#include "snippets/snippets.hpp"

namespace house_tools::user {

using dispatch::ExpandedToolCall;
using dispatch::HouseExecuteOut;
using platform::Json;

namespace {

constexpr std::string_view STASH_TOOL = "user_snippets_stash";

Json snippet_courier(const ExpandedToolCall& call, std::string_view kind, std::string_view snippet_id,
                     std::string_view query, std::int64_t hit_count, std::string_view content,
                     const std::optional<std::string>& error);

void fail(HouseExecuteOut& out, const ExpandedToolCall& call, std::string_view kind, std::string_view id,
          std::string_view query, const std::string& error) {
  dispatch::push_error(out, call, snippet_courier(call, kind, id, query, 0, "", error), error);
}

void stash(const SnippetStoreOpener& open_store, std::string_view thread_id, const ExpandedToolCall& call,
           HouseExecuteOut& out) {
  const std::string content = dispatch::arg_string(call.arguments, "content");
  // Checked before the store is opened, so an empty stash costs no connection.
  if (content.empty()) return fail(out, call, "stash", "", "", std::string(STASH_REQUIRES_CONTENT_TEXT));
  snippets::StashSnippetInput input;
  input.content = content;
  input.note = dispatch::arg_string(call.arguments, "note");
  input.conversation_id = std::string(thread_id);
  // This role, and the "agent" passed to the store below, mark the entry as the agent's and not
  // the user's.
  input.source_role = "assistant";
  input.agent_visible = true;
  auto db = open_store();
  if (!db) return fail(out, call, "stash", "", "", db.error());
  auto stored = snippets::stash(*db, input, "agent");
  if (!stored) return fail(out, call, "stash", "", "", stored.error());
  const std::string text = "Stashed snippet `" + stored->id + "`.";
  Json observation{{"kind", call.name}, {"snippetId", stored->id}, {"mode", "stash"}};
  dispatch::push_ok_with_label(out, call, snippet_courier(call, "stash", stored->id, "", 0, text, std::nullopt), text,
                               std::move(observation), std::nullopt);
}

void load(platform::sqlite::Connection& db, const std::string& id, const ExpandedToolCall& call,
          HouseExecuteOut& out) {
  auto found = snippets::get(db, id, true);
  if (!found) return fail(out, call, "load", id, "", found.error());
  // There are two layers: the outer result fails when the store does, the inner one is empty when
  // the id matches nothing.
  if (!*found) return fail(out, call, "load", id, "", "Snippet not found: " + id);
  // Refers into "found", which must outlive each use below.
  const snippets::Snippet& snippet = **found;
  std::vector<std::string> lines{"Snippet `" + snippet.id + "`"};
  if (!platform::text::is_blank(snippet.note)) lines.push_back("Note: " + snippet.note);
  lines.push_back(snippet.content);
  const std::string text = platform::text::join(lines, "\n");
  Json observation{{"kind", call.name}, {"snippetId", snippet.id}, {"mode", "id"}, {"hitCount", 1}};
  dispatch::push_ok_with_label(out, call, snippet_courier(call, "load", snippet.id, "", 1, text, std::nullopt), text,
                               std::move(observation), std::nullopt);
}

void search(platform::sqlite::Connection& db, const std::string& query, std::int64_t limit,
            const ExpandedToolCall& call, HouseExecuteOut& out) {
  // The caller has clamped limit to at least 1, so the cast to unsigned cannot wrap.
  auto hits = snippets::search(db, query, static_cast<std::uint64_t>(limit), true);
  if (!hits) return fail(out, call, "search", "", query, hits.error());
  const auto count = static_cast<std::int64_t>(hits->size());
  std::string text;
  if (hits->empty()) {
    text = "No snippets matched \"" + query + "\".";
  } else {
    std::vector<std::string> lines{"Snippet search: \"" + query + "\" — " + std::to_string(count) + " snippets"};
    for (const auto& hit : *hits) {
      // The empty entry becomes a blank line before each hit's heading once the lines are joined.
      lines.emplace_back();
      lines.push_back("## `" + hit.id + "`");
      if (!platform::text::is_blank(hit.note)) lines.push_back("Note: " + hit.note);
      // Cut by characters, not bytes, so a multi-byte letter is not split; the id above lets the
      // model load the rest.
      lines.push_back(std::string(platform::text::take_chars(hit.content, SEARCH_HIT_CHARS)));
    }
    text = platform::text::join(lines, "\n");
  }
  Json observation{{"kind", call.name}, {"query", query}, {"mode", "search"}, {"hitCount", count}};
  dispatch::push_ok_with_label(out, call, snippet_courier(call, "search", "", query, count, text, std::nullopt), text,
                               std::move(observation), std::nullopt);
}

Json snippet_courier(const ExpandedToolCall& call, std::string_view kind, std::string_view snippet_id,
                     std::string_view query, std::int64_t hit_count, std::string_view content,
                     const std::optional<std::string>& error) {
  Json courier = dispatch::courier_identity(call);
  courier["wireKind"] = "snippet";
  courier["snippetKind"] = std::string(kind);
  if (!snippet_id.empty()) courier["snippetId"] = std::string(snippet_id);
  if (!query.empty()) courier["query"] = std::string(query);
  // A search states its count even when it is 0, so that finding nothing is on record; a load that
  // succeeds carries 1, and a stash or a failed load has no hitCount.
  if (hit_count > 0 || kind == "search") courier["hitCount"] = hit_count;
  if (!content.empty()) courier["content"] = std::string(content);
  if (error) courier["error"] = *error;
  return courier;
}

}  // namespace

void execute_snippet(const SnippetStoreOpener& open_store, std::string_view thread_id, const ExpandedToolCall& call,
                     HouseExecuteOut& out) {
  // The call may carry the transport name, so it is mapped to the house name before comparing; a
  // name with no mapping is used as it stands.
  const std::string trimmed(platform::text::trim(call.name));
  const std::string name = wire::transport_to_house(trimmed).value_or(trimmed);
  if (name == STASH_TOOL) return stash(open_store, thread_id, call, out);

  const std::string id = dispatch::arg_string(call.arguments, "id");
  const std::string query = dispatch::arg_string(call.arguments, "query");
  // With no limit given 20 is used; a limit of 0 or -5 becomes 1, and one above MAX_SEARCH_LIMIT
  // is cut to it.
  const std::int64_t limit = std::clamp<std::int64_t>(
      dispatch::arg_i64(call.arguments, "limit").value_or(DEFAULT_SEARCH_LIMIT), 1,
      static_cast<std::int64_t>(snippets::MAX_SEARCH_LIMIT));
  auto db = open_store();
  // The kind is chosen as it would be below, so a store that will not open is still reported as
  // the load or search that was asked for.
  if (!db) return fail(out, call, id.empty() ? "search" : "load", id, query, db.error());
  if (!id.empty()) return load(*db, id, call, out);
  search(*db, query, limit, call, out);
}

}  // namespace house_tools::user
