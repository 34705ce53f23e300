#pragma once

// Web research: up to four lookups searched at once on the results page,
// the results kept inside the caller's domain filters, at most four of the
// best pages read one after another in background tabs of the agent browser
// (only public http and https pages), and the summary side call, or when it
// fails the fallback brief of the pages or the result cards.
//
// run_web_research is the whole pipeline and is what the orchestrator's
// host calls; execute_research_web is the research_web tool around it (the
// call's own stop, its result record, its card and its side calls).
//
// A stop never ends as a success: a stop before or during the searches,
// between or during the page reads, or during the summary ends the run with
// "cancelled", and every tab it opened is closed by the read that opened it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "browser/session/op_result.hpp"
#include "house_tools/research/codebase.hpp"
#include "house_tools/research/route.hpp"
#include "house_tools/research/web/results_page.hpp"

namespace house_tools::research::web {

inline constexpr std::string_view NO_QUERIES_TEXT = "research.web requires queries.";
inline constexpr std::size_t MAX_LOOKUPS = 4;
inline constexpr std::size_t RESULTS_PER_LOOKUP = 6;
inline constexpr std::size_t MAX_DEEPEN_PAGES = 4;
inline constexpr std::uint64_t DEEPEN_SETTLE_MS = 400;
inline constexpr std::size_t DEEPEN_TEXT_CHARS = 12000;

// A result chosen to be read: the lookup it came from and its address.
struct DeepenHit {
  std::string query;
  std::string url;
  bool operator==(const DeepenHit&) const = default;
};

// "query" then the string entries of "queries", trimmed, blanks and repeats
// (ASCII case folded) dropped, at most MAX_LOOKUPS.
// In this header for its table of cases.
std::vector<std::string> normalize_queries(const platform::Json& arguments);

// In this header for its table of cases.
bool domain_allowed(std::string_view url, const std::vector<std::string>& allowed,
                    const std::vector<std::string>& excluded);
// In this header for its table of cases.
DuckDuckGoBag filter_bag(DuckDuckGoBag bag, const std::vector<std::string>& allowed,
                         const std::vector<std::string>& excluded);

// Rank by rank across the bags in query order, each address once, at most
// MAX_DEEPEN_PAGES.
// In this header for its table of cases.
std::vector<DeepenHit> top_deepen_hits(const std::vector<DuckDuckGoBag>& bags);

// Reads the pages one after another; a link that is not a public http(s)
// page is not opened and gets a failed entry. Fails only with "cancelled".
// In this header for its test against a local site.
platform::Result<std::vector<browser::DeepenPageResult>> deepen_pages(
    const std::vector<std::string>& urls, std::uint64_t settle_ms = DEEPEN_SETTLE_MS,
    std::size_t text_chars = DEEPEN_TEXT_CHARS, const platform::runtime::CancellationToken* cancel = nullptr);

// The pipeline. Fails with NO_QUERIES_TEXT, "cancelled" or a search error;
// otherwise gives the summary's brief or the fallback brief. The summary's
// trace and usage go to `ledger` (through tools.mint_trace when set).
platform::Result<std::string> run_web_research(const std::vector<std::string>& queries,
                                               const std::vector<std::string>& allowed_domains,
                                               const std::vector<std::string>& excluded_domains,
                                               const ResearchLlm& llm,
                                               const platform::runtime::CancellationToken& cancel,
                                               side_calls::SideCallLedger& ledger, const ResearchTools& tools = {});

// The result record: the call's identity, "wireKind" "research", "queries",
// plus "query" (the first), "content" and "error" where given.
platform::Json research_courier(const wire::ExpandedToolCall& call, const std::vector<std::string>& queries,
                                std::string_view content, const std::optional<std::string_view>& error);

// One research_web call: courier, card (jobs, label, the pages read) and the
// summary's trace and usage, appended to `out`.
void execute_research_web(const ResearchTools& tools, const ResearchLlm& llm,
                          const platform::runtime::CancellationToken& cancel, const dispatch::ExpandedToolCall& call,
                          dispatch::HouseExecuteOut& out, const ToolCancelRegistrar& register_cancel = {});

}  // namespace house_tools::research::web
