#include "llm/catalogue/catalogue_fetch.hpp"

#include <algorithm>
#include <utility>

#include "platform/text/text.hpp"
#include "llm/catalogue/model_catalogue.hpp"
#include "llm/provider_errors.hpp"
#include "llm/request_headers.hpp"

namespace llm::catalogue {

FetchLimits fetch_limits(std::chrono::seconds start_timeout, unsigned time_divisor) {
  const auto head = scaled_wait(start_timeout, time_divisor);
  return FetchLimits{head, head + scaled_wait(CATALOGUE_BODY_TIMEOUT, time_divisor), std::nullopt};
}

std::expected<Fetched, platform::http::Error> fetch_catalogue_json(std::string_view url,
                                                                   std::string_view api_key,
                                                                   const FetchLimits& limits) {
  platform::http::Request request;
  request.method = "GET";
  request.url = std::string(url);
  request.headers.push_back({"Accept", "application/json"});
  const std::string_view key = platform::text::trim(api_key);
  // Every request with the key is checked here, the author lists built from
  // the models URL included, not only the first one.
  if (!key.empty() && !bearer_allowed_for_url(url)) {
    return std::unexpected(platform::http::Error{platform::http::ErrorKind::Other, std::string(PLAIN_HTTP_KEY_ERROR)});
  }
  if (!key.empty()) request.headers.push_back({"Authorization", "Bearer " + std::string(key)});
  request.head_timeout = limits.head;
  request.total_timeout = limits.total;

  bool head_seen = false;
  bool too_long = false;
  Fetched fetched;
  std::string body;
  auto outcome = platform::http::send_streaming(
      request,
      [&](int status, const platform::http::Headers&) {
        head_seen = true;
        fetched.status = status;
        return true;
      },
      [&](std::string_view chunk) {
        if (limits.max_body_bytes && chunk.size() > *limits.max_body_bytes - body.size()) {
          too_long = true;
          return false;
        }
        body.append(chunk);
        return true;
      });
  if (!outcome && !head_seen) return std::unexpected(std::move(outcome.error()));
  // A body cut short by a failure, the time limit or the size limit is no
  // body at all.
  if (outcome && !too_long) {
    if (auto parsed = platform::parse_json(body)) fetched.body = std::move(*parsed);
  }
  return fetched;
}

}  // namespace llm::catalogue
