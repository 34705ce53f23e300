/*
 * Checks a local preview page in a browser started for that one run and turns whatever happens
 * into a result. run_render_check validates the address, starts the browser and passes its port to
 * run_render_check_on_port, which opens a page, has cdp::load_and_settle_for_red navigate and
 * wait, then probes the page and gathers its exceptions. The page object carries the state between
 * these steps: its load flag, dialog and exception list are filled while it is drained and must be
 * read before it is closed.
 */
#include "browser/render_check/render_check.hpp"

#include <algorithm>
#include <thread>

#include "browser/launch/launcher.hpp"
#include "browser/render_check/render_browser.hpp"
#include "browser/session/normalize_url.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/trim.hpp"

namespace browser {

using Clock = std::chrono::steady_clock;
using cdp::Millis;

namespace {

constexpr std::size_t META_LIMIT = 800;

// Starts counting when constructed, on the steady clock, so a change of the system time cannot
// distort the duration.
struct Started {
  Clock::time_point at = Clock::now();
  std::uint64_t elapsed_ms() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<Millis>(Clock::now() - at).count());
  }
};

// Leaves the title and exceptions empty and the duration at 0; the callers' `finish` fills in the
// time.
RenderCheckResult failed(std::string url, std::string load_phase, std::string detail,
                         std::optional<std::string> provider) {
  RenderCheckResult out;
  out.status = "failed";
  out.url = std::move(url);
  out.load_phase = std::move(load_phase);
  out.summary = std::string(RENDER_FAILED_TEXT);
  out.detail = std::move(detail);
  out.provider = std::move(provider);
  return out;
}

// Drains for `wanted`; one that comes back at once (the page's socket has
// ended) is followed by a short pause, so the waits of the check do not spin
// until their deadline.
void drain_or_pause(cdp::CdpPage& page, Millis wanted) {
  // The pause applies only to waits of 20 ms or more, so it cannot stretch a short remainder: a
  // 200 ms wait that returns at once sleeps 20 ms, a 5 ms one does not sleep.
  const auto began = Clock::now();
  page.drain_for(wanted);
  if (wanted >= Millis(20) && Clock::now() - began < Millis(2)) std::this_thread::sleep_for(Millis(20));
}

// Five digits fit an int, so std::stoi cannot overflow; 99999 is then refused by the range test.
// An empty text is refused too, which makes "localhost:" invalid.
bool valid_port(std::string_view text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const int port = std::stoi(std::string(text));
  return port >= 1 && port <= 65535;
}

// Fills the first "{}" only and leaves a text without one unchanged: with "18500" the load message
// ends in "within 18500 ms."
std::string with_value(std::string_view text, std::string_view value) {
  std::string out(text);
  if (const auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// A page that never answers a trivial script has its main thread stuck
// (a loop, a dialog nobody dismissed).
bool page_answers(cdp::CdpPage& page) {
  return page.call_within("Runtime.evaluate", {{"expression", "1"}, {"returnByValue", true}}, RENDER_ANSWER_LIMIT)
      .has_value();
}

// The reason a page that raised nothing still fails, or nothing.
std::optional<std::pair<std::string, std::string>> broken_page_reason(cdp::CdpPage& page, Millis load_budget,
                                                                      bool answers) {
  // The order goes from cause to symptom. An open dialog can also keep the page from answering and
  // from loading, and a hung script can hold back the load event, so the later reasons are given
  // only when the earlier ones do not apply.
  if (page.dialog) {
    return std::pair{std::string("dialog"),
                     with_value(RENDER_DIALOG_TEXT, platform::text::quote_prefix(*page.dialog, 200))};
  }
  if (!answers) {
    return std::pair{std::string("unresponsive"),
                     with_value(RENDER_UNRESPONSIVE_TEXT, std::to_string(RENDER_ANSWER_LIMIT.count()))};
  }
  if (!page.load_fired) {
    return std::pair{std::string("load_timeout"),
                     with_value(RENDER_LOAD_TIMEOUT_TEXT, std::to_string(load_budget.count()))};
  }
  return std::nullopt;
}

// Cuts the list before shortening the texts, so at most RENDER_KEPT_EXCEPTIONS entries are worked
// on however many the page raised.
void bound_exceptions(std::vector<cdp::UncaughtException>& exceptions) {
  if (exceptions.size() > RENDER_KEPT_EXCEPTIONS) exceptions.resize(RENDER_KEPT_EXCEPTIONS);
  for (auto& exception : exceptions) {
    exception.text = platform::text::quote_prefix(exception.text, RENDER_EXCEPTION_TEXT_CHARS);
    if (exception.url) *exception.url = platform::text::quote_prefix(*exception.url, RENDER_EXCEPTION_TEXT_CHARS);
  }
}

std::string bounded_detail(std::string detail) {
  if (detail.size() <= RENDER_DETAIL_MAX_BYTES) return detail;
  // The ellipsis takes three bytes in UTF-8, so the text is cut at 4093 or a little before, at a
  // character boundary, and the whole stays within 4096.
  detail.resize(platform::text::char_boundary_at_or_before(detail, RENDER_DETAIL_MAX_BYTES - 3));
  return detail + "\u2026";
}

}  // namespace

// For example 500 becomes 2,000 and 300,000 becomes 120,000.
std::uint64_t effective_render_timeout(std::optional<std::uint64_t> timeout_ms) {
  if (!timeout_ms) return 20'000;
  return std::clamp<std::uint64_t>(*timeout_ms, 2'000, 120'000);
}

Millis render_load_budget(std::uint64_t effective_timeout_ms) {
  const auto cap = static_cast<std::uint64_t>(RENDER_SETTLE_CAP.count());
  // The values are unsigned, so a plain subtraction would wrap round for a time-out below the cap.
  // With the 1,500 ms cap, 20,000 leaves 18,500, while 2,000 leaves 500, which the next line
  // raises to 1,000.
  const std::uint64_t left = effective_timeout_ms > cap ? effective_timeout_ms - cap : 0;
  return Millis(static_cast<Millis::rep>(std::max<std::uint64_t>(left, 1'000)));
}

// A line number without an address is left out, since it would point nowhere.
std::string exception_line(const cdp::UncaughtException& exception) {
  std::string line = "[" + exception.source + "] " + exception.text;
  if (exception.url && exception.line_number) {
    line += " (" + *exception.url + ":" + std::to_string(*exception.line_number) + ")";
  } else if (exception.url) {
    line += " (" + *exception.url + ")";
  }
  return line;
}

bool is_loopback_web_url(std::string_view url) {
  const std::string lowered = platform::text::ascii_lower(url);
  std::string_view rest = lowered;
  if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else {
    return false;
  }
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // A user part ("127.0.0.1@elsewhere") would hide the real host.
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    // The brackets stay on the host here, which is why the last line compares with "[::1]".
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    // After the closing bracket only nothing or a port may follow: "[::1]:3000" goes on, "[::1]x"
    // is refused.
    if (!after.empty()) {
      if (!after.starts_with(":")) return false;
      port = after.substr(1);
      if (!valid_port(port)) return false;
    }
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (!valid_port(port)) return false;
  }
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

namespace {

// The check on a browser already listening on `port`; the page it opens is
// closed again, the browser is left running.
RenderCheckResult run_render_check_on_port(std::uint16_t port, std::string_view url, std::uint64_t timeout_ms,
                                           std::optional<std::string> provider) {
  const Started started;
  auto finish = [&](RenderCheckResult result) {
    result.duration_ms = started.elapsed_ms();
    return result;
  };
  auto page = cdp::CdpPage::create_target(port, "about:blank");
  if (!page) return finish(failed(std::string(url), "cdp_error", page.error(), provider));
  // Set before the navigation, so that errors and dialogs raised while the page is still loading
  // are handled as well.
  page->collect_exceptions = true;
  page->dismiss_dialogs = true;
  page->exceptions.clear();
  (void)page->call("Runtime.enable");

  const Millis load_budget = render_load_budget(timeout_ms);
  if (auto loaded = cdp::load_and_settle_for_red(*page, url, load_budget, RENDER_QUIET, RENDER_SETTLE_CAP);
      !loaded) {
    // close takes the page by move, so nothing may read it afterwards; the error text used below
    // lives in `loaded`.
    cdp::CdpPage::close(std::move(*page));
    return finish(failed(std::string(url), "cdp_error", loaded.error(), provider));
  }
  const bool answers = page_answers(*page);
  // A hung page would hold every further read for the call limit.
  const auto meta = answers ? page->read_meta(META_LIMIT) : platform::Result<cdp::PageMeta>(platform::fail(""));
  // Worked out while the page is still open, as it reads the page's dialog and load flag.
  const auto broken = broken_page_reason(*page, load_budget, answers);
  // The list is moved out before close consumes the page that holds it.
  std::vector<cdp::UncaughtException> exceptions = std::move(page->exceptions);
  page->exceptions.clear();
  cdp::CdpPage::close(std::move(*page));
  bound_exceptions(exceptions);

  RenderCheckResult out;
  const bool clean = exceptions.empty() && !broken;
  out.status = clean ? "passed" : "failed";
  // A broken page names the phase even when it also raised exceptions; "exception" is used only
  // when they are the sole problem.
  out.load_phase = broken ? broken->first : clean ? "ready" : "exception";
  out.summary = std::string(clean ? RENDER_PASSED_TEXT : RENDER_FAILED_TEXT);
  if (broken) out.detail = broken->second;
  // The reason for a broken page comes first, then up to eight exceptions, one per line. The full
  // kept list, up to fifty, goes into uncaught_exceptions.
  for (std::size_t i = 0; i < exceptions.size() && i < RENDER_DETAIL_EXCEPTIONS; ++i) {
    if (!out.detail.empty()) out.detail += '\n';
    out.detail += exception_line(exceptions[i]);
  }
  out.detail = bounded_detail(std::move(out.detail));
  // The page's own address is preferred because a redirect may have changed it; a page that gave
  // no metadata is reported under the address asked for.
  out.url = meta && !meta->url.empty() ? meta->url : std::string(url);
  out.title = meta ? meta->title : std::string();
  out.uncaught_exceptions = std::move(exceptions);
  out.provider = std::move(provider);
  return finish(std::move(out));
}

}  // namespace

// The address checks come before the binary is looked up and started, so a bad address costs no
// browser launch.
RenderCheckResult run_render_check(std::string_view url, std::optional<std::uint64_t> timeout_ms) {
  const Started started;
  const std::uint64_t timeout = effective_render_timeout(timeout_ms);
  auto finish = [&](RenderCheckResult result) {
    result.duration_ms = started.elapsed_ms();
    return result;
  };

  auto normalized = normalize_url(url);
  if (!normalized) {
    return finish(failed(std::string(platform::text::trim(url)), "invalid_url", std::string(RENDER_INVALID_URL_TEXT),
                         std::nullopt));
  }
  // Tests the normalized text because that is what the browser will be given, not what the caller
  // typed.
  if (!is_loopback_web_url(*normalized)) {
    return finish(failed(*normalized, "invalid_url", std::string(RENDER_NOT_LOOPBACK_TEXT), std::nullopt));
  }
  auto binary = launch::resolve_browser_binary();
  if (!binary) return finish(failed(*normalized, "browser_unavailable", binary.error(), std::nullopt));
  const std::string provider = render_check::provider_name(*binary);
  auto browser = render_check::RenderBrowser::start(*binary);
  if (!browser) return finish(failed(*normalized, "browser_unavailable", browser.error(), provider));
  RenderCheckResult result = run_render_check_on_port(browser->port(), *normalized, timeout, provider);
  // Replaces the inner duration, which began only when the page was opened, with one that includes
  // starting the browser. Ending the browser is not counted: its handle is destroyed after this,
  // on return.
  result.duration_ms = started.elapsed_ms();
  return result;
}


namespace cdp {

platform::Result<void> load_and_settle_for_red(CdpPage& page, std::string_view url, Millis load_budget, Millis quiet,
                                               Millis settle_cap) {
  // Reset before the navigate call, as what an earlier page left in the flag or the list would
  // otherwise count for this one.
  page.load_fired = false;
  page.exceptions.clear();
  const Json navigated = VV_TRY(page.call("Page.navigate", {{"url", std::string(url)}}));
  // A refused or unreachable address still answers the call, with the
  // browser's error page behind it; that page raises nothing, so it would
  // pass.
  const Json* result = platform::find_member(navigated, "result");
  const Json* error_text = result != nullptr ? platform::find_member(*result, "errorText") : nullptr;
  if (error_text != nullptr && error_text->is_string() && !error_text->get<std::string>().empty()) {
    return platform::fail("Navigation to " + std::string(url) + " failed: " + error_text->get<std::string>());
  }

  const auto load_deadline = Clock::now() + load_budget;
  while (!page.load_fired) {
    const auto now = Clock::now();
    if (now >= load_deadline) break;
    // Waits in slices of at most 200 ms and never past the deadline, so the load flag is looked at
    // again after each slice.
    drain_or_pause(page, std::min(std::chrono::duration_cast<Millis>(load_deadline - now), Millis(200)));
  }
  // A page that did not load fails as it stands; waiting on for quiet would
  // only take it past its budget.
  if (!page.load_fired) return {};

  // With 250 ms of quiet and a 1,500 ms cap, a silent page is drained for 200 ms, then 50 ms, and
  // is done. One that raises an error in every slice keeps restarting the quiet time and is let go
  // at the cap.
  const auto settle_deadline = Clock::now() + settle_cap;
  auto quiet_start = Clock::now();
  while (true) {
    const auto now = Clock::now();
    if (now >= settle_deadline || now - quiet_start >= quiet) break;
    const std::size_t seen = page.exceptions.size();
    const auto until = std::min(quiet_start + quiet, settle_deadline);
    drain_or_pause(page, std::min(Millis(200), std::chrono::duration_cast<Millis>(until - now)));
    // Quiet is counted from the end of the slice that brought the exception, not from the moment
    // it was raised, so the wait can run slightly longer than `quiet`.
    if (page.exceptions.size() > seen) quiet_start = Clock::now();
  }
  return {};
}

}  // namespace cdp

}  // namespace browser
