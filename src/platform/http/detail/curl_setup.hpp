#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "platform/http/http.hpp"

namespace platform::http::detail {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// libcurl's process-wide set-up, run once whichever thread calls first.
void ensure_curl_initialised();

// Sets the request's method, URL, headers, body and limits on `easy`, plus the
// settings every call shares. `headers` receives the list that must outlive
// the transfer. Fails on a request that cannot be sent as written.
std::optional<Error> configure_request(CURL* easy, const Request& request, HeaderList& headers);

}  // namespace platform::http::detail
