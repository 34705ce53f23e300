/*
 * Carries out a web research call from its raw arguments to the pushed result. Queries are
 * normalised, searched as a batch, filtered by domain, and the best hits are opened in the
 * browser; the pages and hits then go to the summary. run_pipeline holds that sequence for both
 * entry points: run_web_research returns just the brief, while execute_research_web also builds
 * the card and hands over traces and usage. The cancellation token is checked between the stages,
 * and a stop takes precedence over any partial result.
 */
#include "house_tools/research/web/web_research.hpp"

#include <set>
#include <utility>

#include "browser/page_text/public_address.hpp"
#include "browser/session/browser_ops.hpp"
#include "house_tools/dispatch/couriers.hpp"
#include "house_tools/dispatch/execute_out.hpp"
#include "house_tools/research/waterfall.hpp"
#include "house_tools/research/web/summary.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"

namespace house_tools::research::web {

using platform::Json;
using platform::runtime::CancellationToken;
using platform::text::trim;

namespace {

std::string_view strip_www(std::string_view text) {
  while (text.starts_with("www.")) text.remove_prefix(4);
  return text;
}

// What one run read and answered; the card shows the pages.
struct WebResearchRun {
  std::string brief;
  std::vector<browser::DeepenPageResult> pages;
};

// The search and the page reading sit inside VV_TRY and have no fallback here, while a failed
// summary is replaced by a brief built from the pages and hits.
platform::Result<WebResearchRun> run_pipeline(const std::vector<std::string>& queries,
                                              const std::vector<std::string>& allowed,
                                              const std::vector<std::string>& excluded, const ResearchLlm& llm,
                                              const CancellationToken& cancel, side_calls::SideCallLedger& ledger,
                                              const ResearchTools& tools) {
  // run_web_research passes its queries on unchecked, so the test is needed here as well as in
  // execute_research_web.
  if (queries.empty()) return platform::fail(std::string(NO_QUERIES_TEXT));
  if (cancel.is_cancelled()) return platform::fail(std::string(RESEARCH_CANCELLED_TEXT));
  std::vector<DuckDuckGoBag> bags =
      VV_TRY(search_duckduckgo_html_batch(queries, RESULTS_PER_LOOKUP, DEFAULT_SEARCH_TIMEOUT_MS, &cancel));
  // Filtering comes before the choice of pages, so an excluded host is neither opened nor shown to
  // the summary as a card.
  for (DuckDuckGoBag& bag : bags) bag = filter_bag(std::move(bag), allowed, excluded);
  std::vector<std::string> urls;
  for (const DeepenHit& hit : top_deepen_hits(bags)) urls.push_back(hit.url);
  WebResearchRun run;
  // Without any hit left the browser is not used, and the summary is asked with an empty page
  // list.
  if (!urls.empty()) run.pages = VV_TRY(deepen_pages(urls, DEEPEN_SETTLE_MS, DEEPEN_TEXT_CHARS, &cancel));
  auto summary = summarize(queries, bags, run.pages, tools, llm, cancel, ledger);
  // A stop during the summary is a stop, not a reason to fall back.
  if (cancel.is_cancelled()) return platform::fail(std::string(RESEARCH_CANCELLED_TEXT));
  // A blank model also arrives here as a failed summary, so research still gives a brief without
  // one.
  run.brief = summary ? std::move(*summary) : format_deepened_brief(queries, run.pages, bags);
  return run;
}

}  // namespace

// Takes "query" first and then the entries of "queries"; either may be missing. The single query
// therefore comes first in the result and is the last to be lost to the cap.
std::vector<std::string> normalize_queries(const Json& arguments) {
  std::vector<std::string> entries;
  if (const Json* query = platform::find_member(arguments, "query"); query != nullptr && query->is_string()) {
    const std::string_view text = trim(query->get_ref<const std::string&>());
    if (!text.empty()) entries.emplace_back(text);
  }
  if (const Json* list = platform::find_member(arguments, "queries"); list != nullptr && list->is_array()) {
    for (const Json& entry : *list) {
      // An entry of another type is passed over without failing the call.
      if (!entry.is_string()) continue;
      const std::string_view text = trim(entry.get_ref<const std::string&>());
      if (!text.empty()) entries.emplace_back(text);
    }
  }
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (std::string& entry : entries) {
    // The lower-case form serves only as the key, so the first spelling is the one kept: "Rust"
    // followed by "rust " leaves "Rust". Only ASCII letters are folded.
    if (!seen.insert(platform::text::ascii_lower(entry)).second) continue;
    out.push_back(std::move(entry));
    // Counted after duplicates are dropped, so a repeated query does not use up a place.
    if (out.size() == MAX_LOOKUPS) break;
  }
  return out;
}

namespace {

bool host_matches(std::string_view host, std::string_view domain) {
  const std::string wanted = platform::text::ascii_lower(strip_www(trim(domain)));
  // An empty domain would be a suffix of every host, so it matches nothing.
  if (wanted.empty()) return false;
  // A subdomain matches only at a dot. For "docs.example.com" and "example.com" the character at
  // 16 - 11 - 1 = 4 is the dot; for "notexample.com" the one at 14 - 11 - 1 = 2 is a "t", so it is
  // refused.
  return host == wanted || (host.size() > wanted.size() && host.ends_with(wanted) &&
                            host[host.size() - wanted.size() - 1] == '.');
}

}  // namespace

bool domain_allowed(std::string_view url, const std::vector<std::string>& allowed,
                    const std::vector<std::string>& excluded) {
  std::string_view piece = url;
  if (const auto scheme = piece.find("://"); scheme != std::string_view::npos) {
    piece.remove_prefix(scheme + 3);
    piece = piece.substr(0, piece.find("://"));
  }
  piece = piece.substr(0, piece.find('/'));
  const std::string host = platform::text::ascii_lower(strip_www(trim(piece)));
  // Exclusions are tested first and win: with "example.com" allowed and "ads.example.com"
  // excluded, "docs.example.com" passes and "ads.example.com" does not.
  for (const std::string& domain : excluded) {
    if (host_matches(host, domain)) return false;
  }
  // An empty allow list means no restriction, not that nothing is allowed.
  if (allowed.empty()) return true;
  for (const std::string& domain : allowed) {
    if (host_matches(host, domain)) return true;
  }
  return false;
}

DuckDuckGoBag filter_bag(DuckDuckGoBag bag, const std::vector<std::string>& allowed,
                         const std::vector<std::string>& excluded) {
  if (allowed.empty() && excluded.empty()) return bag;
  // Only results are removed. A bag left empty stays with its query, so the lookup still appears
  // in the summary's message.
  std::erase_if(bag.results, [&](const DuckDuckGoHit& hit) { return !domain_allowed(hit.url, allowed, excluded); });
  return bag;
}

// Picks by rank across the lookups, so that one lookup cannot take all the places: bags with a1,
// a2 and b1, b2 give a1, b1, a2, b2.
std::vector<DeepenHit> top_deepen_hits(const std::vector<DuckDuckGoBag>& bags) {
  std::vector<DeepenHit> hits;
  std::set<std::string> taken;
  for (std::size_t rank = 0; rank < RESULTS_PER_LOOKUP; ++rank) {
    for (const DuckDuckGoBag& bag : bags) {
      // A shorter bag simply sits out the later ranks.
      if (bag.results.size() <= rank) continue;
      if (hits.size() == MAX_DEEPEN_PAGES) return hits;
      const std::string url(trim(bag.results[rank].url));
      // An address found by several lookups is taken once, under the first of them, and does not
      // count twice towards the cap. The comparison is on the exact trimmed text.
      if (url.empty() || !taken.insert(url).second) continue;
      hits.push_back(DeepenHit{bag.query, url});
    }
  }
  return hits;
}

// Reads the pages one after another in the given order. A refused or failed page becomes an entry
// with its error and the rest go on; only a stop fails the whole call.
platform::Result<std::vector<browser::DeepenPageResult>> deepen_pages(const std::vector<std::string>& urls,
                                                                      std::uint64_t settle_ms,
                                                                      std::size_t text_chars,
                                                                      const CancellationToken* cancel) {
  std::vector<browser::DeepenPageResult> pages;
  for (const std::string& raw : urls) {
    if (cancel != nullptr && cancel->is_cancelled()) return platform::fail(std::string(RESEARCH_CANCELLED_TEXT));
    const std::string url(trim(raw));
    // Blank addresses leave no entry, so the result can be shorter than the input.
    if (url.empty()) continue;
    browser::DeepenPageResult page;
    // The address is checked before the browser is asked to open it, and the reason for a refusal
    // becomes the entry's error.
    if (auto refused = browser::page_text::refuse_non_public_link(url)) {
      page.url = url;
      page.error = std::move(*refused);
      pages.push_back(std::move(page));
      continue;
    }
    const browser::BrowserOpResult read = browser::read_page_text_op(url, settle_ms, text_chars, cancel);
    // Checked before the read is used, so a page cut short by a stop is not recorded as a page
    // that failed.
    if (cancel != nullptr && cancel->is_cancelled()) return platform::fail(std::string(RESEARCH_CANCELLED_TEXT));
    page = browser::deepen_page_result(read);
    // A failed read, or one without an address, is listed under the address that was asked for.
    if (!read.ok || page.url.empty()) page.url = url;
    // A public page can send the browser on (a redirect, a script) to this
    // machine, the local network or a page that is not on the web at all:
    // what it read there is not handed on.
    if (page.ok && page.url != url) {
      // Only reached when the final address differs from the one checked above, which needs no
      // second test.
      if (auto refused = browser::page_text::refuse_non_public_link(page.url)) {
        // Starting from a new result leaves the title and text of the read behind; only the asked
        // address and the reason are kept.
        browser::DeepenPageResult dropped;
        dropped.url = url;
        dropped.error = "Not read: the page led to " + page.url + ". " + *refused;
        page = std::move(dropped);
      }
    }
    pages.push_back(std::move(page));
  }
  // A stop ends the read in hand at once, and its tab is closed.
  if (cancel != nullptr && cancel->is_cancelled()) return platform::fail(std::string(RESEARCH_CANCELLED_TEXT));
  return pages;
}

platform::Result<std::string> run_web_research(const std::vector<std::string>& queries,
                                               const std::vector<std::string>& allowed_domains,
                                               const std::vector<std::string>& excluded_domains,
                                               const ResearchLlm& llm, const CancellationToken& cancel,
                                               side_calls::SideCallLedger& ledger, const ResearchTools& tools) {
  auto run = VV_TRY(run_pipeline(queries, allowed_domains, excluded_domains, llm, cancel, ledger, tools));
  return std::move(run.brief);
}

// Builds the courier for every outcome. Content and error appear only when there is something to
// say, so a stopped run carries neither, and "query" is missing when there are no queries.
Json research_courier(const wire::ExpandedToolCall& call, const std::vector<std::string>& queries,
                      std::string_view content, const std::optional<std::string_view>& error) {
  Json courier = dispatch::courier_identity(call);
  courier["wireKind"] = "research";
  courier["queries"] = queries;
  if (!queries.empty()) courier["query"] = queries.front();
  if (!content.empty()) courier["content"] = std::string(content);
  if (error) courier["error"] = std::string(*error);
  return courier;
}

// Pushes exactly one outcome: an error, a stop or a success.
void execute_research_web(const ResearchTools& tools, const ResearchLlm& llm, const CancellationToken& cancel,
                          const dispatch::ExpandedToolCall& call, dispatch::HouseExecuteOut& out,
                          const ToolCancelRegistrar& register_cancel) {
  const std::vector<std::string> queries = normalize_queries(call.arguments);
  // Returns before a token is registered or a ledger exists, as no work has been started.
  if (queries.empty()) {
    dispatch::push_error(out, call, research_courier(call, {}, "", NO_QUERIES_TEXT), NO_QUERIES_TEXT);
    return;
  }
  const std::vector<std::string> allowed =
      dispatch::collect_string_list(platform::find_member(call.arguments, "allowed_domains"));
  const std::vector<std::string> excluded =
      dispatch::collect_string_list(platform::find_member(call.arguments, "excluded_domains"));
  // The run watches a child token, and that is the one registered under the thread and call id, so
  // this call can be stopped by itself.
  const CancellationToken own = cancel.child();
  // Held until the function returns, so the registration lasts as long as the run. Without a
  // registrar it is just an empty pointer.
  const std::shared_ptr<void> registration =
      register_cancel ? register_cancel(llm.thread_id, call.id, own) : std::shared_ptr<void>();
  side_calls::SideCallLedger ledger;
  auto run = run_pipeline(queries, allowed, excluded, llm, own, ledger, tools);
  // The stop is tested ahead of the general failure, because a stopped run also comes back as an
  // error and would otherwise be shown as one.
  if (!run && dispatch::ended_by_stop(run.error(), own)) {
    dispatch::push_stopped(out, call, research_courier(call, queries, "", std::nullopt));
  } else if (!run) {
    dispatch::push_error(out, call, research_courier(call, queries, "", run.error()), run.error());
  } else {
    Json jobs = mint_settled_waterfall_jobs(call.id, queries, run->brief);
    // Must come before the observation is built, since the jobs are moved into it and their count
    // is read here.
    const std::string label =
        waterfall_settled_face_label(wire::ToolKind::WebResearch, queries, queries.size(), jobs.size());
    Json progress = Json::array();
    // Every lookup can be marked done, because the batch search fails as a whole if one of them
    // fails.
    for (const std::string& query : queries) progress.push_back(Json{{"query", query}, {"status", "done"}});
    // The pages read, for the card: what the research looked at.
    Json pages = Json::array();
    for (const browser::DeepenPageResult& page : run->pages) {
      Json row{{"url", page.url}, {"title", page.title}, {"ok", page.ok}};
      // Pages that could not be read are listed too, with their reason.
      if (page.error) row["error"] = *page.error;
      pages.push_back(std::move(row));
    }
    Json observation{{"kind", "research.web"},   {"queries", queries},        {"query", queries.front()},
                     {"jobs", std::move(jobs)},  {"progress", std::move(progress)}, {"waitBudgetSeconds", 0},
                     {"waitHint", ""},           {"pages", std::move(pages)}};
    dispatch::push_ok_with_label(out, call, research_courier(call, queries, run->brief, std::nullopt), run->brief,
                                 std::move(observation), label);
  }
  // Placed after all three outcomes, so side calls made by a failed or stopped run are still
  // handed over and counted.
  out.side_traces.insert(out.side_traces.end(), ledger.traces.begin(), ledger.traces.end());
  side_calls::add_usage(out.side_usage, ledger.usage);
}

}  // namespace house_tools::research::web
