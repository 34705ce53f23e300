#pragma once

// The web search results client: one form POST per lookup to the public HTML
// results page (its base address is the `search_page_base` of the endpoints
// record), the page read with seven fixed regular expressions and a small
// text cleaner, no script and no HTML parser. Each pattern is compiled once
// per process and runs under the regex wrapper's match limit; with the caps
// on blocks below, a hostile page cannot make a search spin. A page is read
// only up to RESULTS_PAGE_BODY_CAP bytes.
//
// A batch runs its searches at once and answers in query order; it fails
// with the error of the first failing lookup in query order. A stop of the
// caller's token ends every search in flight and the batch with "cancelled".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"

namespace house_tools::research::web {

inline constexpr std::size_t DEFAULT_RESULT_LIMIT = 6;
inline constexpr std::size_t MAX_RESULT_LIMIT = 25;
inline constexpr std::uint64_t DEFAULT_SEARCH_TIMEOUT_MS = 20000;
inline constexpr std::size_t MAX_SEARCH_REDIRECTS = 5;
inline constexpr std::size_t RESULTS_PAGE_BODY_CAP = 5 * 1024 * 1024;
// A page's regular expressions run under the regex wrapper's match limit,
// but that limit holds per start position, and a hostile block offers one
// at every tag. So a page is read for at most this many blocks, each cut to
// this many bytes: a real result block is a few KiB, a real page has a few
// dozen blocks.
inline constexpr std::size_t MAX_BLOCKS_EXAMINED = 60;
inline constexpr std::size_t MAX_BLOCK_BYTES = 12 * 1024;
inline constexpr std::string_view SEARCH_ENGINE_NAME = "duckduckgo_html";
inline constexpr std::string_view RESULTS_PAGE_PATH = "/html/";
inline constexpr std::string_view SEARCH_USER_AGENT =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 "
    "Safari/537.36";

// The search service's own host names: a result that points back at the
// service itself is no result.
inline constexpr std::string_view SEARCH_BARE_HOST = "duckduckgo.com";
inline constexpr std::string_view SEARCH_HTML_HOST = "html.duckduckgo.com";
inline constexpr std::string_view SEARCH_LITE_HOST = "lite.duckduckgo.com";

inline constexpr std::string_view EMPTY_QUERY_TEXT = "DuckDuckGo search requires a query.";
inline constexpr std::string_view EMPTY_BATCH_TEXT = "DuckDuckGo batch requires queries.";
inline constexpr std::string_view CLIENT_FAILED_PREFIX = "DuckDuckGo HTTP client failed: ";
inline constexpr std::string_view REQUEST_FAILED_PREFIX = "DuckDuckGo request failed: ";
inline constexpr std::string_view BODY_FAILED_PREFIX = "DuckDuckGo body read failed: ";
inline constexpr std::string_view SEARCH_CANCELLED_TEXT = "cancelled";

struct DuckDuckGoHit {
  std::string title;
  std::string url;
  std::string snippet;
  std::string display_url;
  std::string date;
  bool operator==(const DuckDuckGoHit&) const = default;
};

struct DuckDuckGoBag {
  std::string query;
  std::string engine = std::string(SEARCH_ENGINE_NAME);
  std::vector<DuckDuckGoHit> results;
  bool operator==(const DuckDuckGoBag&) const = default;
};

// Tags become spaces, the seven named references and numeric references
// are decoded (in that order, each one pass), white space runs collapse to
// one space and the ends are trimmed.
// In this header for its table of cases.
std::string clean_text(std::string_view text);

// application/x-www-form-urlencoded: a space is "+", ASCII letters, digits
// and "*-._" stay, every other byte is percent-encoded.
// In this header for its edge cases.
std::string form_urlencode(std::string_view text);

// Each result block of the page: from one "web-result" opening tag to the
// next, the last to the end of the page.
// In this header for its edge cases of the block split.
std::vector<std::string_view> web_result_blocks(std::string_view html);

// The page's organic results in page order, at most `max_results` (clamped
// to 1..25): sponsored blocks, blocks without a title link or address and
// links back to the service are skipped.
// In this header for its table of pages and its benchmark.
std::vector<DuckDuckGoHit> parse_duckduckgo_html_results(std::string_view html, std::size_t max_results);

// In this header for its tests against a local server.
platform::Result<DuckDuckGoBag> search_duckduckgo_html(std::string_view query,
                                                       std::optional<std::size_t> max_results = std::nullopt,
                                                       std::optional<std::uint64_t> timeout_ms = std::nullopt,
                                                       const platform::runtime::CancellationToken* cancel = nullptr);

platform::Result<std::vector<DuckDuckGoBag>> search_duckduckgo_html_batch(
    std::vector<std::string> queries, std::optional<std::size_t> max_results = std::nullopt,
    std::optional<std::uint64_t> timeout_ms = std::nullopt,
    const platform::runtime::CancellationToken* cancel = nullptr);

}  // namespace house_tools::research::web
