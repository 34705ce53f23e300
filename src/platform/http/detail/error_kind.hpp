#pragma once

#include <curl/curl.h>

#include "platform/http/http.hpp"

namespace platform::http::detail {

// Where a failed transfer stood when libcurl gave up.
struct FailurePoint {
  bool head_received = false;
  // Some of the request body was still unsent.
  bool body_unsent = false;
};

ErrorKind classify(CURLcode code, FailurePoint point);

}  // namespace platform::http::detail
