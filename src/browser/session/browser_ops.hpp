#pragma once

// Every browser action a chat or a research read can ask for. Each runs on
// the caller's task, reaches the browser only through bounded DevTools
// calls, and answers with a result record; nothing here throws or fails
// silently. A browser that died or stopped answering fails the action in
// hand and is started again on the next one.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "browser/cdp/cdp_page.hpp"
#include "browser/session/op_result.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"

namespace browser {

// How long a screenshot file is kept.
inline std::chrono::milliseconds CAPTURE_TTL{30 * 60 * 1000};

BrowserOpResult run_browser_op(const BrowserOpRequest& request);

// Reads one page in a background tab and closes it again; only http and
// https pages are read. A page on a public address is held to public
// addresses for every request it makes.
// A fired `cancel` ends the read at once, whatever it waits on, with the
// error "cancelled"; its tab is closed.
BrowserOpResult read_page_text_op(std::string_view url, std::uint64_t settle_ms, std::size_t limit,
                                  const platform::runtime::CancellationToken* cancel = nullptr);
DeepenPageResult deepen_page_result(const BrowserOpResult& read);

// Closes the lane's working tab and forgets its surface. Never fails.
void release_idle_working_tab_for(std::string_view lane);

// Removes capture files older than CAPTURE_TTL; how many went.
// In this header so that its test need not wait out the sweep's interval.
std::size_t remove_expired_captures();
// A detached task that does that every few minutes for the program's life.
void spawn_browser_capture_janitor();

}  // namespace browser
