#pragma once

// Keeps a tab that shows a page of the public web on the public web: every
// request the page makes (its document, subresources, fetch() and XHR, each
// redirect hop) is paused by the browser and let through only when its host
// resolves to public addresses. A page can otherwise read this machine's and
// the local network's services through the browser and hand their text on.
//
// Each host is resolved once per tab and held to that address. A plain http
// request to a name is made by the program itself at the pinned address (its
// Host header kept) and its answer handed to the page, since the browser
// would look the name up again and will not send a request to one address
// under another name: a second lookup that the name's owner answers
// differently (DNS rebinding) never happens. An https request keeps its
// name, since the browser checks the server's certificate against it: a name
// rebound to a server on the local network fails that handshake.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "browser/page_text/public_address.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"

namespace browser::cdp {

class PublicReach {
 public:
  using HostCheck = std::function<platform::Result<page_text::CheckedHost>(std::string_view url, bool loopback_ok)>;

  // `tab_url` is the address the tab opens; with the tests' loopback
  // allowance on, its exact origin (and no other loopback one) is let through.
  explicit PublicReach(std::string_view tab_url, HostCheck check = page_text::check_public_host);

  // A plain http request the program makes itself at the pinned address.
  struct PinnedRequest {
    std::string url;   // the pinned address in place of the name
    std::string host;  // the Host header: the name and port as the page wrote them
  };
  struct Answer {
    std::string method;  // "Fetch.failRequest" or "Fetch.continueRequest"; unset when `pinned`
    platform::Json params;
    std::optional<PinnedRequest> pinned;
  };
  // What to do with one "Fetch.requestPaused" event.
  Answer answer(const platform::Json& paused);

 private:
  std::string tab_origin_;
  HostCheck check_;
  // By host and whether loopback was allowed for it.
  std::map<std::pair<std::string, bool>, platform::Result<page_text::CheckedHost>> pinned_;
};

// The time limits of a request made at a pinned address.
inline std::chrono::milliseconds PINNED_CONNECT_LIMIT{5000};
inline std::chrono::milliseconds PINNED_TOTAL_LIMIT{20000};
// The most of an answer made at a pinned address that is read: the answer
// goes to the page whole in one DevTools message (as base64, a third
// larger), so a longer one fails the page's request instead, as the
// browser's own fetch of a page read would have no use for it either.
inline constexpr std::size_t PINNED_BODY_LIMIT_BYTES = 4 * 1024 * 1024;

// Makes `pinned` for the paused request `paused` and gives the
// "Fetch.fulfillRequest" parameters that hand its answer to the page, or the
// "Fetch.failRequest" ones when it could not be made, when its answer passed
// PINNED_BODY_LIMIT_BYTES, or when `cancel` fired (the tab is going).
std::pair<std::string, platform::Json> fetch_pinned(const platform::Json& paused,
                                                    const PublicReach::PinnedRequest& pinned,
                                                    const platform::runtime::CancellationToken* cancel = nullptr);

}  // namespace browser::cdp
