#pragma once

// The one GET that the model catalogue makes, for the models list and for
// each author list of the overlay.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http.hpp"
#include "platform/json.hpp"

namespace llm::catalogue {

struct FetchLimits {
  std::chrono::milliseconds head;
  std::chrono::milliseconds total;
  // A longer body is not read to its end and counts as no body. nullopt: no
  // ceiling.
  std::optional<std::size_t> max_body_bytes;
};

struct Fetched {
  int status = 0;
  // nullopt: the body could not be read in time, was too long, or is not
  // JSON.
  std::optional<platform::Json> body;
};

// "Accept: application/json" and, for a non-blank key, its bearer header;
// a key bound for plain http to a host that is not loopback is never sent.
// An error before the head arrived comes back as the client's error.
std::expected<Fetched, platform::http::Error> fetch_catalogue_json(std::string_view url,
                                                                   std::string_view api_key,
                                                                   const FetchLimits& limits);

FetchLimits fetch_limits(std::chrono::seconds start_timeout, unsigned time_divisor);

}  // namespace llm::catalogue
