/*
 * Turns a snippet courier into its two short records, reading the keys that snippet_courier
 * writes: snippetKind, snippetId, query and hitCount.
 */
#include "house_tools/user/snippet.hpp"

#include "house_tools/receipts/readers.hpp"
#include "house_tools/wire/catalogue.hpp"
#include "platform/text/trim.hpp"

namespace house_tools::user {

using platform::Json;
using receipts::str_field;

// Load and stash need an id and a search needs a query; otherwise there is no tip. A search for
// "retry" with hitCount 3 gives: ✓ Searched snippets: "retry" — 3 snippets.
std::optional<std::string> mint_snippet_tip(const Json& courier) {
  const std::string kind = str_field(courier, "snippetKind");
  const std::string id = str_field(courier, "snippetId");
  const std::string query = str_field(courier, "query");
  if (kind == "load" && !id.empty()) return "✓ Loaded snippet: " + id;
  if (kind == "stash" && !id.empty()) return "✓ Stashed snippet: " + id;
  if (kind != "search" || query.empty()) return std::nullopt;
  std::string count;
  if (courier.is_object() && courier.contains("hitCount")) {
    // Only a number stored as an integer is shown; 3.0 adds no count.
    if (auto hits = receipts::whole_i64(courier["hitCount"]); hits && courier["hitCount"].is_number_integer()) {
      count = *hits == 1 ? " — 1 snippet" : " — " + std::to_string(*hits) + " snippets";
    }
  }
  return "✓ Searched snippets: \"" + receipts::truncate_tip(query, 90) + "\"" + count;
}

receipts::ToolFireReceipt mint_snippet_confirmation_fire(const Json& courier, std::string_view transport_name) {
  const std::string kind = str_field(courier, "snippetKind");
  const std::string id = str_field(courier, "snippetId");
  const std::string query = str_field(courier, "query");
  Json arguments = Json::object();
  if (!id.empty()) arguments["id"] = id;
  if (!query.empty()) arguments["query"] = receipts::truncate_tip(query, 120);
  const std::string trimmed(platform::text::trim(transport_name));
  std::string name = trimmed.empty() ? std::string() : wire::transport_to_house(trimmed).value_or(trimmed);
  // A load is made through the search tool, so only stash needs a name of its own.
  if (name.empty()) name = kind == "stash" ? "user_snippets_stash" : "user_snippets_search";
  return {name, receipts::json_arg_object(arguments), false};
}

}  // namespace house_tools::user
