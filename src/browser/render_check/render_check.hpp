#pragma once

// The render check: opens one preview address of a project in a headless
// browser of its own, waits for the page to load and go quiet, and collects
// the uncaught exceptions and console errors the page raised. It never fails:
// every problem is a result with status "failed" and the phase it reached.
//
// The check's browser is a separate headless process with a throw-away
// profile, ended when the check ends, so it never touches the agent
// browser's pages (a chat's working tab stays as it was). Only an http or
// https address on this machine's loopback is opened: the check is there to
// look at the project's own preview server, never at the web.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/cdp/cdp_page.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace browser {

inline constexpr std::string_view RENDER_PASSED_TEXT = "Automatic render check passed.";
inline constexpr std::string_view RENDER_FAILED_TEXT = "Automatic render check failed.";
inline constexpr std::string_view RENDER_INVALID_URL_TEXT = "URL is empty or invalid.";
inline constexpr std::string_view RENDER_NOT_LOOPBACK_TEXT =
    "The render check opens only a preview address on this machine (http on 127.0.0.1 or localhost).";
inline constexpr std::string_view RENDER_LOAD_TIMEOUT_TEXT = "The page did not finish loading within {} ms.";
inline constexpr std::string_view RENDER_UNRESPONSIVE_TEXT =
    "The page stopped answering: a script keeps its main thread busy (no answer within {} ms).";
inline constexpr std::string_view RENDER_DIALOG_TEXT =
    "The page opened a dialog, which stops it until someone answers ({}).";
inline constexpr std::size_t RENDER_DETAIL_EXCEPTIONS = 8;
// A page can raise errors without end, each as long as it likes; the result
// travels into the turn's records and the model's request, so it is bounded.
inline constexpr std::size_t RENDER_KEPT_EXCEPTIONS = 50;
inline constexpr std::size_t RENDER_EXCEPTION_TEXT_CHARS = 500;
inline constexpr std::size_t RENDER_DETAIL_MAX_BYTES = 4096;
inline constexpr std::chrono::milliseconds RENDER_QUIET{250};
inline constexpr std::chrono::milliseconds RENDER_SETTLE_CAP{1500};
// How long a loaded page may take to answer a trivial script before its main
// thread counts as hung: long enough for a busy page on a slow machine, far
// short of the check's budget. Tests scale it.
inline std::chrono::milliseconds RENDER_ANSWER_LIMIT{5000};

struct RenderCheckResult {
  std::string status;      // "passed" or "failed"
  std::string url;         // the page's final address, else the one checked
  std::string title;
  // "ready", "exception", "load_timeout", "unresponsive", "dialog", "cdp_error", "browser_unavailable" or
  // "invalid_url"
  std::string load_phase;
  std::vector<cdp::UncaughtException> uncaught_exceptions;
  std::string summary;
  std::string detail;
  std::optional<std::string> provider;  // the browser that ran the check
  std::uint64_t duration_ms = 0;
};

// The given time-out held within 2 s..120 s; 20 s when none is given.
// In this header for its table of cases.
std::uint64_t effective_render_timeout(std::optional<std::uint64_t> timeout_ms);
// How long the check waits for the load event: T less the settle cap, at
// least 1 s.
// In this header for its table of cases.
std::chrono::milliseconds render_load_budget(std::uint64_t effective_timeout_ms);

// "[source] text", then " (url:line)" or " (url)" when the place is known.
// In this header for its table of cases.
std::string exception_line(const cdp::UncaughtException& exception);

// True for an http or https address whose host is 127.0.0.1, localhost or
// [::1], on no port or one from 1 to 65535.
// In this header for its table of addresses.
bool is_loopback_web_url(std::string_view url);

// Starts the check's own headless browser, checks `url` in it and ends it.
RenderCheckResult run_render_check(std::string_view url, std::optional<std::uint64_t> timeout_ms);

namespace cdp {
// Navigates and waits for the load event up to `load_budget`, then, once it
// fired, until `quiet` passes without a new exception, at most `settle_cap`.
// Only navigation errors fail it; whether the page loaded is `load_fired`.
// In this header so that its test can drive a page of its own.
platform::Result<void> load_and_settle_for_red(CdpPage& page, std::string_view url, Millis load_budget, Millis quiet,
                                               Millis settle_cap);
}  // namespace cdp

}  // namespace browser
