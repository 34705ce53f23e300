/*
 * Turns a query into a list of search hits by posting it as a form and reading the HTML that comes
 * back. search_duckduckgo_html cleans the query, follows redirects itself under one deadline,
 * gathers the body up to a cap and hands the decoded page to parse_duckduckgo_html_results. That
 * function splits the page into blocks and reads each with the patterns, passing titles, snippets
 * and dates through clean_text. The batch call runs one such search per query on its own thread
 * and joins them all before it looks at a result. The searches share the compiled patterns, which
 * are only read once built.
 */
#include "house_tools/research/web/results_page.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

#include "llm/provider_errors.hpp"
#include "llm/service_endpoints.hpp"
#include "platform/http/http.hpp"
#include "platform/regex/regex.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"

namespace house_tools::research::web {

namespace {

using platform::text::append_utf8;

using platform::regex::Regex;

// One process-wide compiled pattern. Compiled on first use (a function-local
// static is initialised once, thread-safely) and then only read.
struct PatternCell {
  // Used only to name the pattern in the message on stderr.
  std::string_view label;
  platform::Result<Regex> regex;
};

// Gives null for a pattern that did not compile, so each user must check: clean_text skips that
// step, an optional field stays empty, and the parser returns no hits without its block or link
// pattern.
const Regex* compiled(const PatternCell& cell) {
  if (!cell.regex) {
    static std::once_flag reported;
    std::call_once(reported, [&] {
      std::fprintf(stderr, "[desktop] search pattern %.*s failed to compile\n", static_cast<int>(cell.label.size()),
                   cell.label.data());
    });
    return nullptr;
  }
  // The pointer leads into the caller's function-local static, so it stays valid after this
  // returns.
  return &*cell.regex;
}

// Each use defines a function with a static cell of its own, so a pattern is compiled on the first
// call of its function and not before.
#define VV_PATTERN_CELL(name, label_text, pattern_text)                     \
  const Regex* name() {                                                     \
    static const PatternCell cell{label_text, Regex::compile(pattern_text)}; \
    return compiled(cell);                                                  \
  }

// In all but the last pattern (?is) ignores case and lets a dot cross line ends. The link pattern
// needs the class ahead of a double-quoted href in the same tag; its capture 1 is the address and
// capture 2 the inner HTML. The numeric entity pattern takes hex letters even without the x, which
// is why numeric_reference checks the digits again.
VV_PATTERN_CELL(web_result_open_re, "web-result open", R"re((?is)<div[^>]*\bweb-result\b[^>]*>)re")
VV_PATTERN_CELL(result_link_re, "result__a", R"re((?is)<a[^>]*\bresult__a\b[^>]*href="([^"]+)"[^>]*>(.*?)</a>)re")
VV_PATTERN_CELL(result_display_url_re, "result__url", R"re((?is)<a[^>]*\bresult__url\b[^>]*>(.*?)</a>)re")
VV_PATTERN_CELL(result_snippet_re, "result__snippet", R"re((?is)<a[^>]*\bresult__snippet\b[^>]*>(.*?)</a>)re")
VV_PATTERN_CELL(result_date_re, "result date", R"re((?is)<span>\s*&nbsp;\s*&nbsp;\s*([^<]+)</span>)re")
VV_PATTERN_CELL(tag_strip_re, "tag strip", R"re((?is)<[^>]+>)re")
VV_PATTERN_CELL(entity_num_re, "numeric entity", R"re(&#(x?[0-9a-fA-F]+);)re")

#undef VV_PATTERN_CELL

void replace_all_literal(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t hit = text.find(from, at);
    if (hit == std::string::npos) break;
    out.append(text, at, hit - at);
    out.append(to);
    // The search goes on in the source text behind the match, so inserted text is not looked at
    // again in the same pass. An empty search text would never advance, so callers must pass a
    // non-empty one.
    at = hit + from.size();
  }
  out.append(text, at, std::string::npos);
  text = std::move(out);
}


// Gives 0 to 15, or -1 for any other character; callers test for the negative value before they
// calculate with it.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character a numeric reference names, when it is a Unicode scalar
// value that fits in 32 bits.
std::optional<char32_t> numeric_reference(std::string_view number) {
  // Only a lower-case x marks hex, as in the pattern that feeds this. For "x41" the x goes and 4 *
  // 16 + 1 gives 65, the letter A.
  const bool hex = number.starts_with('x');
  if (hex) number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : number) {
    const int digit = hex_digit(c);
    // Without the x a hex letter is no digit: "4A" matches the pattern but is refused here, and
    // the reference stays in the text as written.
    if (digit < 0 || (!hex && digit > 9)) return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
    // Checked after every digit, so the value is below 2^32 before the next multiplication and the
    // 64-bit sum cannot wrap, however long the number is.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  // Surrogates and values past 0x10FFFF are not Unicode scalar values and have no valid UTF-8
  // form.
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

// U+00A0 is in the set, so a no-break space written as "&#160;" or as raw UTF-8 collapses just
// like "&nbsp;".
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Runs of Unicode white space become one space; none at either end.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const platform::text::Utf8Step step = platform::text::utf8_step(text, pos);
    // Bytes that do not form valid UTF-8 count as text and are copied unchanged.
    const bool white = step.kind == platform::text::Utf8Step::Kind::valid && is_white_space(step.code_point);
    if (white) {
      // A space is only noted here and written when more text follows. Leading white space is
      // dropped because the output is still empty, trailing because nothing follows: "  a \n b "
      // gives "a b".
      pending_space = !out.empty();
    } else {
      if (pending_space) out += ' ';
      pending_space = false;
      out.append(text.substr(pos, step.length));
    }
    pos += step.length;
  }
  return out;
}

// A capture that took no part in the match reads as empty text.
std::string group_text(const platform::regex::RegexMatch& match, std::size_t index) {
  return std::string(match.group(index).value_or(std::string_view()));
}

// The clean text of capture 1 of the pattern's first match in the block.
std::string first_capture_cleaned(const Regex* regex, std::string_view block) {
  // A missing pattern and a missing match both give an empty string, so the optional fields of a
  // hit never cause the hit to be dropped.
  if (regex == nullptr) return {};
  auto match = regex->find(block);
  return match ? clean_text(group_text(*match, 1)) : std::string();
}

// Zero is raised to 1 and 100 is cut to 25.
std::size_t clamp_limit(std::size_t limit) { return std::clamp<std::size_t>(limit, 1, MAX_RESULT_LIMIT); }

std::string host_of_base(std::string_view base) {
  std::string_view rest = base;
  if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find('/'));
  return platform::text::ascii_lower(rest);
}

// Expects lower-case input. A colon is not in the set, so a host configured without a port also
// matches an address that adds one.
bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// Looks for "://" followed by the host anywhere in the address, so a service link carried
// unencoded inside another address counts too.
bool points_at_the_service(std::string_view address) {
  const std::string lower = platform::text::ascii_lower(address);
  for (std::string_view host : {SEARCH_BARE_HOST, SEARCH_HTML_HOST, SEARCH_LITE_HOST}) {
    if (lower.find("://" + std::string(host)) != std::string::npos) return true;
  }
  // A results page moved elsewhere (a test's page on 127.0.0.1) is the
  // service too; its host must end where the address's host ends, so that
  // port 4622 is not taken for port 46223.
  const std::string configured = "://" + host_of_base(llm::current_endpoints().search_page_base);
  // Three characters are just the "://": no host is configured, so there is nothing to compare.
  if (configured.size() == 3) return false;
  // After a hit that runs on into a longer host or port the search resumes one character later, as
  // a further occurrence may still end properly.
  for (std::size_t at = lower.find(configured); at != std::string::npos; at = lower.find(configured, at + 1)) {
    const std::size_t end = at + configured.size();
    if (end == lower.size() || !host_char(lower[end])) return true;
  }
  return false;
}

// The results path starts with a slash, so the base must not end in one. The result is a copy and
// does not depend on the life of the endpoints record it was cut from.
std::string without_trailing_slashes(std::string_view text) {
  text = platform::text::trim(text);
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

// Where a redirect leads: an absolute http(s) address, or a path on the
// current origin. Nothing for any other form.
std::optional<std::string> redirect_target(std::string_view current, std::string_view location) {
  location = platform::text::trim(location);
  const std::string lower = platform::text::ascii_lower(location);
  if (lower.starts_with("http://") || lower.starts_with("https://")) return std::string(location);
  // A location starting with "//" names another host rather than a path, and a relative name such
  // as "next.html" has no leading slash; both are refused.
  if (!location.starts_with('/') || location.starts_with("//")) return std::nullopt;
  const auto scheme = current.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  const auto path = current.find('/', scheme + 3);
  return std::string(current.substr(0, path)) + std::string(location);
}

}  // namespace

std::string clean_text(std::string_view text) {
  // Tags go before any reference is decoded, so an escaped "&lt;b&gt;" ends up as the visible text
  // "<b>" and is not stripped as a tag. The space put in place of a tag keeps "one<br>two" from
  // becoming one word.
  std::string out = tag_strip_re() != nullptr ? tag_strip_re()->replace_all(text, " ") : std::string(text);
  static constexpr std::pair<std::string_view, std::string_view> NAMED[] = {
      {"&nbsp;", " "}, {"&amp;", "&"},  {"&lt;", "<"},   {"&gt;", ">"},
      {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"},
  };
  // The table order matters: "&amp;" is decoded ahead of "&lt;", so "&amp;lt;" first becomes
  // "&lt;" and then "<" within the same call.
  for (const auto& [reference, replacement] : NAMED) replace_all_literal(out, reference, replacement);
  if (const Regex* numeric = entity_num_re()) {
    out = numeric->replace_all(out, [](const platform::regex::RegexMatch& match) {
      const auto ch = numeric_reference(match.group(1).value_or(std::string_view()));
      // A reference that names no usable character is put back whole.
      if (!ch) return std::string(match.text());
      std::string one;
      append_utf8(one, *ch);
      return one;
    });
  }
  // This comes last because stripped tags and decoded references both add white space.
  return collapse_white_space(out);
}

std::string form_urlencode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  // Room for the worst case, in which every byte becomes three characters.
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    // As a signed char, a byte above 0x7F could be negative and the shift below would index
    // outside the table.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // High half first: the byte 0x26, an ampersand, gives "%26", and a two-byte UTF-8 character
      // gives two such groups.
      out += HEX[c >> 4];
      out += HEX[c & 0x0F];
    }
  }
  return out;
}

namespace {

// The target of a redirect link's "uddg=" value, percent-decoded ("+" is a
// space, a cut or bad escape stays as written), invalid UTF-8 replaced.
std::string decode_redirect_target(std::string_view value) {
  std::string bytes;
  bytes.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // Both digits must lie inside the value, so a final "%2" is copied as it stands. "%3A" gives 3
    // * 16 + 10 = 58, a colon.
    if (c == '%' && i + 2 < value.size() && hex_digit(value[i + 1]) >= 0 && hex_digit(value[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_digit(value[i + 1]) * 16 + hex_digit(value[i + 2]));
      i += 2;
    } else if (c == '+') {
      bytes += ' ';
    } else {
      bytes += c;
    }
  }
  // Repair waits until all bytes are in place, since one character may be spread over several
  // escapes.
  return platform::text::decode_utf8_lossy(bytes);
}

}  // namespace

// The blocks are views into the page, so the caller must keep its text alive while using them.
// Anything ahead of the first opening tag belongs to no block.
std::vector<std::string_view> web_result_blocks(std::string_view html) {
  std::vector<std::string_view> blocks;
  const Regex* open = web_result_open_re();
  if (open == nullptr) return blocks;
  std::vector<std::size_t> starts;
  for (const auto& match : open->find_all(html)) starts.push_back(match.span().start);
  for (std::size_t k = 0; k < starts.size(); ++k) {
    // With tags at 100 and 900 in a page of 1500 bytes, the blocks are 100 to 900 and 900 to 1500.
    const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : html.size();
    blocks.push_back(html.substr(starts[k], end - starts[k]));
  }
  return blocks;
}

std::vector<DuckDuckGoHit> parse_duckduckgo_html_results(std::string_view html, std::size_t max_results) {
  const std::size_t limit = clamp_limit(max_results);
  std::vector<DuckDuckGoHit> hits;
  const Regex* link_re = result_link_re();
  if (link_re == nullptr) return hits;
  std::size_t examined = 0;
  for (std::string_view block : web_result_blocks(html)) {
    // Skipped blocks count as examined too, so a page full of sponsored blocks ends the loop as
    // surely as one full of hits.
    if (hits.size() >= limit || examined == MAX_BLOCKS_EXAMINED) break;
    ++examined;
    // The match limit bounds one search from one start; a hostile block
    // offers a start at every tag. Cutting the block bounds the starts.
    if (block.size() > MAX_BLOCK_BYTES) {
      // The cut falls on a character boundary so that no UTF-8 sequence is split. Whatever lies
      // behind it is not seen, so a late snippet or date comes out empty.
      block = block.substr(0, platform::text::char_boundary_at_or_before(block, MAX_BLOCK_BYTES));
    }
    if (block.find("result--ad") != std::string_view::npos) continue;
    auto link = link_re->find(block);
    if (!link) continue;
    std::string href(platform::text::trim(link->group(1).value_or(std::string_view())));
    // An address without a scheme is given https.
    if (href.starts_with("//")) href = "https:" + href;
    std::string address;
    if (const auto uddg = href.find("uddg="); uddg != std::string::npos) {
      std::string_view value = std::string_view(href).substr(uddg + 5);
      value = value.substr(0, value.find('&'));
      address = decode_redirect_target(value);
    } else {
      address = href;
    }
    std::string title = clean_text(group_text(*link, 2));
    if (address.empty() || title.empty()) continue;
    // Tested on the decoded target, since the redirect link itself may sit on the service's host
    // although it leads elsewhere.
    if (points_at_the_service(address)) continue;
    DuckDuckGoHit hit;
    hit.title = std::move(title);
    hit.url = std::move(address);
    hit.display_url = first_capture_cleaned(result_display_url_re(), block);
    hit.snippet = first_capture_cleaned(result_snippet_re(), block);
    hit.date = first_capture_cleaned(result_date_re(), block);
    hits.push_back(std::move(hit));
  }
  return hits;
}

// Each pass of the loop below sends one request and either returns or prepares the next hop. Bad
// HTTP statuses, refused redirects and an oversized page come back as failures, while a page
// without usable results is a success with an empty list.
platform::Result<DuckDuckGoBag> search_duckduckgo_html(std::string_view query, std::optional<std::size_t> max_results,
                                                       std::optional<std::uint64_t> timeout_ms,
                                                       const platform::runtime::CancellationToken* cancel) {
  // The emptiness test runs on the cleaned text, so a query of only white space or tags, such as
  // "<br>", is refused before anything is sent.
  const std::string cleaned = clean_text(query);
  if (cleaned.empty()) return platform::fail(std::string(EMPTY_QUERY_TEXT));
  const std::size_t limit = clamp_limit(max_results.value_or(DEFAULT_RESULT_LIMIT));
  // A timeout of zero is raised to 1 ms.
  const std::uint64_t timeout = std::max<std::uint64_t>(timeout_ms.value_or(DEFAULT_SEARCH_TIMEOUT_MS), 1);

  const std::string base = without_trailing_slashes(llm::current_endpoints().search_page_base);
  const std::string lower_base = platform::text::ascii_lower(base);
  // Only the comparison uses the lower-case copy; the request keeps the base as configured.
  if (!lower_base.starts_with("https://") && !lower_base.starts_with("http://")) {
    return platform::fail(std::string(CLIENT_FAILED_PREFIX) + "the results page address is not http or https: " +
                          base);
  }
  // Taken from the configured base and not from the current hop, so the rule for TLS searches
  // holds along the whole chain of redirects.
  const bool over_tls = lower_base.starts_with("https://");

  // One deadline for the whole exchange, redirects included.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  // One request object serves all hops; a redirect changes its address, method, body and headers
  // in place.
  platform::http::Request request;
  request.method = "POST";
  request.url = base + std::string(RESULTS_PAGE_PATH);
  request.headers = {{"User-Agent", std::string(SEARCH_USER_AGENT)},
                     {"Accept", "text/html"},
                     {"Referer", base + "/"},
                     {"Content-Type", "application/x-www-form-urlencoded"}};
  // "c++ raii" is sent as "q=c%2B%2B+raii".
  request.body = "q=" + form_urlencode(cleaned);

  for (std::size_t redirects = 0;; ++redirects) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Each hop gets only what is left: after 3 of 20 seconds the next one has about 17. The floor
    // keeps the value positive once the deadline has passed.
    request.total_timeout = std::max(left, std::chrono::milliseconds(1));
    // These are fresh for every hop, so the body and location of a redirect do not mix with the
    // next answer.
    bool head_seen = false;
    bool too_large = false;
    int status = 0;
    std::optional<std::string> location;
    std::string body;
    auto ended = platform::http::send_streaming(
        request,
        [&](int code, const platform::http::Headers& headers) {
          head_seen = true;
          status = code;
          if (code >= 300 && code < 400) {
            if (auto where = headers.find("Location")) location = std::string(*where);
          }
          return true;
        },
        [&](std::string_view chunk) {
          // Tested before the chunk is added, so the body never grows beyond the cap.
          if (body.size() + chunk.size() > RESULTS_PAGE_BODY_CAP) {
            too_large = true;
            return false;
          }
          body.append(chunk);
          return true;
        },
        cancel);
    // Looked at before the outcome, so a stop is reported as a stop even when the exchange has
    // just finished or failed for another reason.
    if (cancel != nullptr && cancel->is_cancelled()) return platform::fail(std::string(SEARCH_CANCELLED_TEXT));
    if (!ended) {
      if (ended.error().kind == platform::http::ErrorKind::Cancelled) {
        return platform::fail(std::string(SEARCH_CANCELLED_TEXT));
      }
      // A failure before the response head is a failed request; after it, a failed body read.
      const std::string_view prefix = head_seen ? BODY_FAILED_PREFIX : REQUEST_FAILED_PREFIX;
      return platform::fail(std::string(prefix) + ended.error().message);
    }
    if (too_large) {
      return platform::fail(std::string(BODY_FAILED_PREFIX) + "the results page is larger than " +
                            std::to_string(RESULTS_PAGE_BODY_CAP / (1024 * 1024)) + " MiB");
    }
    // A 3xx answer without a Location is not followed and fails at the status check below.
    if (status >= 300 && status < 400 && location) {
      // The counter holds the redirects already followed, so five are followed and the sixth is an
      // error.
      if (redirects >= MAX_SEARCH_REDIRECTS) {
        return platform::fail(std::string(REQUEST_FAILED_PREFIX) + "Maximum (" +
                              std::to_string(MAX_SEARCH_REDIRECTS) + ") redirects followed");
      }
      // A path is resolved against the address of the current hop, not against the configured
      // base.
      auto next = redirect_target(request.url, *location);
      // A redirect never downgrades a TLS search to plain http.
      if (!next || (over_tls && !platform::text::ascii_lower(*next).starts_with("https://"))) {
        return platform::fail(std::string(REQUEST_FAILED_PREFIX) + "refused redirect to " + *location);
      }
      // The form is not replayed to wherever the redirect points: the next
      // hop is a plain GET, as a browser does after a POST.
      request.url = std::move(*next);
      request.method = "GET";
      request.body.clear();
      // There is no body left for this header to describe; the other headers go along to the next
      // hop.
      std::erase_if(request.headers, [](const platform::http::Header& h) {
        return platform::text::ascii_eq_ignore_case(h.name, "Content-Type");
      });
      continue;
    }
    if (status < 200 || status > 299) {
      return platform::fail("DuckDuckGo HTML search failed (" + std::to_string(status) + " " +
                            std::string(llm::http_reason_phrase(static_cast<std::uint16_t>(status))) + ").");
    }
    DuckDuckGoBag bag;
    bag.query = cleaned;
    // The body is decoded as a whole because a character may be split between two chunks. The hits
    // own their strings, so the decoded page may go afterwards.
    bag.results = parse_duckduckgo_html_results(platform::text::decode_utf8_lossy(body), limit);
    return bag;
  }
}

// One failed search fails the whole batch, yet the others still run to their end, as the results
// are only read after all threads are joined. Blank queries are dropped and repeated ones are
// kept.
platform::Result<std::vector<DuckDuckGoBag>> search_duckduckgo_html_batch(
    std::vector<std::string> queries, std::optional<std::size_t> max_results, std::optional<std::uint64_t> timeout_ms,
    const platform::runtime::CancellationToken* cancel) {
  std::vector<std::string> kept;
  for (const std::string& query : queries) {
    std::string cleaned = clean_text(query);
    if (!cleaned.empty()) kept.push_back(std::move(cleaned));
  }
  if (kept.empty()) return platform::fail(std::string(EMPTY_BATCH_TEXT));
  if (cancel != nullptr && cancel->is_cancelled()) return platform::fail(std::string(SEARCH_CANCELLED_TEXT));

  // Every search has a slot of its own and the vector is not resized while they run, so the
  // threads write without a lock.
  std::vector<platform::Result<DuckDuckGoBag>> outcomes(kept.size(), platform::fail(std::string()));
  {
    // Leaving this scope joins every thread, which is what makes reading the outcomes below sound.
    std::vector<std::jthread> searches;
    searches.reserve(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
      // The index is captured by value because the loop changes it; the rest is captured by
      // reference and outlives the join.
      searches.emplace_back([&, i] {
        try {
          outcomes[i] = search_duckduckgo_html(kept[i], max_results, timeout_ms, cancel);
        } catch (const std::exception& e) {
          outcomes[i] = platform::fail(std::string(REQUEST_FAILED_PREFIX) + e.what());
        }
      });
    }
  }
  if (cancel != nullptr && cancel->is_cancelled()) return platform::fail(std::string(SEARCH_CANCELLED_TEXT));
  std::vector<DuckDuckGoBag> bags;
  bags.reserve(outcomes.size());
  // Going through the slots in order makes the reported error depend on query order and not on
  // which search ended first.
  for (auto& outcome : outcomes) {
    if (!outcome) return platform::fail(std::move(outcome.error()));
    bags.push_back(std::move(*outcome));
  }
  return bags;
}

}  // namespace house_tools::research::web
