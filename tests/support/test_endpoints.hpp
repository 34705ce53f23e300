#pragma once

// The program's outside addresses as tests set them. A test moves only the
// services it plays and starts from closed_endpoints(), so that every other
// service stays on the closed port and never falls back to a production
// address. Header only: for the test folders that link llm.

#include "llm/service_endpoints.hpp"
#include "support/fake_model_server.hpp"

namespace support {

// Every address at the closed loopback port, as main() set the variables.
inline llm::Endpoints closed_endpoints() { return llm::endpoints_from_environment(); }

// Model calls, OpenRouter's and the house proxy's, to `server`; the rest
// closed.
inline llm::Endpoints model_server_endpoints(const FakeModelServer& server) {
  llm::Endpoints endpoints = closed_endpoints();
  endpoints.openrouter_base = server.base_url();
  endpoints.house_base = server.house_endpoint();
  endpoints.site_address = "https://site.test";
  return endpoints;
}

}  // namespace support
