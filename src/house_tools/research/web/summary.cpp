/*
 * Asks a model to condense lookups, opened pages and search hits into a brief with sources.
 * summarize builds the system and user messages, sends them with the JSON schema through
 * ask_structured, and passes the typed reply to format_brief. The prompt, the schema and the user
 * message depend on each other: the prompt names the evidence the message carries and the fields
 * the schema demands. An error is handed back to the caller, and no fallback text is made here.
 */
#include "house_tools/research/web/summary.hpp"

#include "house_tools/research/ask_structured.hpp"
#include "platform/text/trim.hpp"

namespace house_tools::research::web {

using platform::Json;

namespace {

// Page text comes from outside and may hold invalid UTF-8; the replace handler substitutes such
// bytes where the default one would throw. Other non-ASCII text is written as it is, not as
// escapes.
std::string pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// Both levels require all their fields and forbid others. The names "brief" and "sources"
// correspond to the members of SummaryJson that summarize reads, so they must change together.
Json summary_schema() {
  const Json text{{"type", "string"}};
  const Json source{{"type", "object"},
                    {"additionalProperties", false},
                    {"required", Json::array({"title", "url"})},
                    {"properties", {{"title", text}, {"url", text}}}};
  return Json{{"type", "object"},
              {"additionalProperties", false},
              {"required", Json::array({"brief", "sources"})},
              {"properties", {{"brief", text}, {"sources", {{"type", "array"}, {"items", source}}}}}};
}

// The ranking of evidence here relies on the two JSON documents that summary_user_message labels
// as opened page text and as fallback cards.
std::string summary_system_prompt() {
  return "You are Virelo's web research summarizer.\n"
         "Prefer opened page text as ground truth. Use SERP snippets only when a page failed or was not opened.\n"
         "Clean up and compress into one short factual brief a coding agent can act on.\n"
         "Strip nav chrome, cookie banners, and boilerplate \u2014 keep APIs, commands, constraints, versions, and "
         "concrete facts.\n"
         "Do not invent facts. When evidence is thin or off-topic, say so plainly.\n"
         "Prefer tight markdown sections or bullets; one section per lookup when multiple.\n"
         "Put the most relevant source URLs in sources (from the provided pages/SERP only).";
}

// Lays out three parts in a fixed order: the lookups, the pages and the cards. Empty lists still
// produce their document, with an empty array.
std::string summary_user_message(const std::vector<std::string>& lookups, const std::vector<DuckDuckGoBag>& bags,
                                 const std::vector<browser::DeepenPageResult>& pages) {
  std::string lookup_block = "Lookups:";
  for (std::size_t i = 0; i < lookups.size(); ++i) {
    // Numbering starts at 1, so two lookups give "Lookups:", "1. first" and "2. second" on
    // separate lines.
    lookup_block += "\n" + std::to_string(i + 1) + ". " + lookups[i];
  }
  Json page_rows = Json::array();
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const browser::DeepenPageResult& page = pages[i];
    // Every row has the same keys: a failed page carries null as its text, and a page without an
    // error carries null there. The query is null in each row, so the document does not tie a page
    // to a lookup.
    page_rows.push_back(Json{{"error", page.error ? Json(*page.error) : Json()},
                             {"index", i + 1},
                             {"ok", page.ok},
                             {"query", Json()},
                             {"text", page.ok ? Json(page.text) : Json()},
                             {"title", page.title},
                             {"url", page.url}});
  }
  Json bag_rows = Json::array();
  for (const DuckDuckGoBag& bag : bags) {
    Json cards = Json::array();
    // Card numbers start again at 1 for each lookup.
    for (std::size_t i = 0; i < bag.results.size(); ++i) {
      const DuckDuckGoHit& hit = bag.results[i];
      cards.push_back(Json{{"date", hit.date},
                           {"displayUrl", hit.display_url},
                           {"index", i + 1},
                           {"snippet", hit.snippet},
                           {"title", hit.title},
                           {"url", hit.url}});
    }
    bag_rows.push_back(Json{{"query", bag.query}, {"results", std::move(cards)}});
  }
  return lookup_block + "\n\nOpened page text (JSON):\n" + pretty(Json{{"pages", std::move(page_rows)}}) +
         "\n\nOriginal SERP cards (JSON, fallback only):\n" + pretty(Json{{"lookups", std::move(bag_rows)}});
}

platform::Result<std::string> summarize(const std::vector<std::string>& lookups,
                                        const std::vector<DuckDuckGoBag>& bags,
                                        const std::vector<browser::DeepenPageResult>& pages, const ResearchTools& tools,
                                        const ResearchLlm& llm, const platform::runtime::CancellationToken& cancel,
                                        side_calls::SideCallLedger& ledger) {
  // A blank model fails before anything is asked, so the ledger is left untouched.
  if (platform::text::trim(llm.model).empty()) return platform::fail(std::string(NO_MODEL_TEXT));
  const std::vector<llm::ChatMessage> messages = {llm::ChatMessage::bare("system", summary_system_prompt()),
                                                  llm::ChatMessage::user(summary_user_message(lookups, bags, pages))};
  // The ledger is passed through so that the call can be recorded for the caller even when no
  // brief comes of it.
  auto reply = ask_structured<SummaryJson>(tools, llm, SUMMARY_TRACE_TITLE, SUMMARY_SCHEMA_NAME, summary_schema(),
                                           messages, cancel, ledger);
  if (!reply) return platform::fail(std::move(reply.error()));
  return format_brief(lookups, reply->value.brief, reply->value.sources);
}

}  // namespace house_tools::research::web
