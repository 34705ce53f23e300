/*
 * Sorts each paused request into refused, sent by the browser, or fetched by the program at an
 * address already checked. The verdict on a host goes into a map kept for the object's life, so
 * later requests to that host reuse it without a new lookup. answer() makes no fetch itself: a
 * PinnedRequest it returns is for fetch_pinned(), which shares no state with the class and gives
 * back the DevTools method and parameters to send. answer() changes the map without a lock, so
 * calls on one object must not overlap.
 */
#include "browser/cdp/public_reach.hpp"

#include "platform/http/http.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/base64.hpp"

namespace browser::cdp {

namespace {

using platform::Json;

struct UrlParts {
  std::string scheme;     // lower case
  std::string authority;  // host and port as written, lower case, no user part
  std::string host;       // an IPv6 literal without brackets
  std::string port;       // empty when none is written
  std::string rest;       // path, query and fragment
};

std::optional<UrlParts> split_url(std::string_view url) {
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  UrlParts parts;
  parts.scheme = platform::text::ascii_lower(url.substr(0, colon));
  std::string_view after = url.substr(colon + 3);
  // The authority is cut off first, so an '@' or ':' in the path or query cannot be taken for a
  // user part or a port.
  const std::size_t end = after.find_first_of("/?#");
  std::string_view authority = after.substr(0, end);
  parts.rest = end == std::string_view::npos ? std::string() : std::string(after.substr(end));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  parts.authority = platform::text::ascii_lower(authority);
  std::string_view host = parts.authority;
  // An IPv6 literal has colons of its own, so the port is looked for only after the bracket:
  // "[::1]:8080" gives host ::1 and port 8080.
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (close + 1 < host.size() && host[close + 1] == ':') parts.port = std::string(host.substr(close + 2));
    host = host.substr(1, close - 1);
  } else if (const std::size_t port_at = host.find(':'); port_at != std::string_view::npos) {
    parts.port = std::string(host.substr(port_at + 1));
    host = host.substr(0, port_at);
  }
  parts.host = std::string(host);
  if (parts.host.empty()) return std::nullopt;
  return parts;
}

// Compared as plain text, so the same host with :80 written out and without it counts as two
// origins.
std::string origin_of(const UrlParts& parts) { return parts.scheme + "://" + parts.authority; }

bool is_network_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}

Json refusal(const Json& request_id) {
  return {{"requestId", request_id}, {"errorReason", "BlockedByClient"}};
}

}  // namespace

PublicReach::PublicReach(std::string_view tab_url, HostCheck check) : check_(std::move(check)) {
  // A tab address that does not split leaves the origin empty. No request matches that, since
  // origin_of() always holds "://".
  if (auto parts = split_url(tab_url)) tab_origin_ = origin_of(*parts);
}

PublicReach::Answer PublicReach::answer(const Json& paused) {
  const Json request_id = paused.value("requestId", Json(""));
  const Json request = paused.value("request", Json::object());
  const std::string url = request.value("url", std::string());
  const auto parts = split_url(url);
  if (!parts || !is_network_scheme(parts->scheme)) return {"Fetch.failRequest", refusal(request_id), std::nullopt};

  const bool loopback_ok = page_text::loopback_links_allowed_for_tests() && origin_of(*parts) == tab_origin_;
  // The allowance is part of the key, so a verdict given to the tab's own origin is not reused for
  // another port of the same host, which is checked with loopback off.
  const std::pair<std::string, bool> key{parts->host, loopback_ok};
  auto pinned = pinned_.find(key);
  // A failed check is stored as well: a host refused once stays refused for this object without
  // another lookup.
  if (pinned == pinned_.end()) pinned = pinned_.emplace(key, check_(url, loopback_ok)).first;
  const auto& checked = pinned->second;
  if (!checked) return {"Fetch.failRequest", refusal(request_id), std::nullopt};

  // A literal address has no name that could be looked up a second time, so there is nothing to
  // pin.
  if (parts->scheme != "http" || checked->host_is_literal) {
    return {"Fetch.continueRequest", {{"requestId", request_id}}, std::nullopt};
  }
  // Only an IPv6 address holds a colon, and in a URL it needs brackets to keep it apart from the
  // port.
  const bool v6 = checked->address.find(':') != std::string::npos;
  std::string pinned_url = "http://" + (v6 ? "[" + checked->address + "]" : checked->address);
  if (!parts->port.empty()) pinned_url += ":" + parts->port;
  // A fragment is not sent to a server: "/a?b#c" goes out as "/a?b".
  pinned_url += parts->rest.empty() ? "/" : parts->rest.substr(0, parts->rest.find('#'));
  return {"", Json(), PinnedRequest{std::move(pinned_url), parts->authority}};
}

std::pair<std::string, Json> fetch_pinned(const Json& paused, const PublicReach::PinnedRequest& pinned,
                                          const platform::runtime::CancellationToken* cancel) {
  const Json request_id = paused.value("requestId", Json(""));
  const Json request = paused.value("request", Json::object());
  platform::http::Request out;
  out.method = request.value("method", std::string("GET"));
  out.url = pinned.url;
  out.follow_redirects = false;  // the browser follows, and each hop is paused and judged again
  out.connect_timeout = PINNED_CONNECT_LIMIT;
  out.total_timeout = PINNED_TOTAL_LIMIT;
  out.headers.push_back({"Host", pinned.host});
  if (const Json headers = request.value("headers", Json::object()); headers.is_object()) {
    for (const auto& [name, value] : headers.items()) {
      // Host was already set from the pinned request, and a second one would contradict it.
      if (platform::text::ascii_lower(name) == "host" || !value.is_string()) continue;
      out.headers.push_back({name, value.get<std::string>()});
    }
  }
  out.body = request.value("postData", std::string());
  platform::http::Response response;
  bool too_large = false;
  const platform::http::OnHead on_head = [&](int status, const platform::http::Headers& head) {
    response.status = status;
    response.headers = head;
    return true;
  };
  const platform::http::OnData on_data = [&](std::string_view chunk) {
    // Tested before the append, so the body never grows past the limit; an answer of exactly that
    // size still passes.
    if (response.body.size() + chunk.size() > PINNED_BODY_LIMIT_BYTES) {
      too_large = true;
      return false;
    }
    response.body.append(chunk);
    return true;
  };
  const auto ended = platform::http::send_streaming(out, on_head, on_data, cancel);
  // Looked at before the transfer's own result, so an answer cut off for its size is reported as
  // Failed and not as a connection error.
  if (too_large) return {"Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "Failed"}}};
  if (!ended) return {"Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "ConnectionFailed"}}};
  // A list of name and value pairs, so headers that repeat, such as Set-Cookie, stay separate.
  Json headers = Json::array();
  for (const auto& field : response.headers) {
    const std::string name = platform::text::ascii_lower(field.name);
    // The body is handed over whole and unframed.
    if (name == "transfer-encoding" || name == "content-length" || name == "connection") continue;
    headers.push_back({{"name", field.name}, {"value", field.value}});
  }
  std::string body = platform::text::base64_encode(response.body);
  // Swapping with an empty string gives the memory back now; otherwise up to 4 MiB would stay held
  // beside some 5.3 MiB of base64.
  std::string().swap(response.body);
  return {"Fetch.fulfillRequest",
          {{"requestId", request_id},
           {"responseCode", response.status},
           {"responseHeaders", std::move(headers)},
           {"body", std::move(body)}}};
}

}  // namespace browser::cdp
