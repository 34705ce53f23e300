#pragma once

// What the program's tests script the fake model server with: streamed
// replies of a tool call or of speech, telling callers apart by the tools
// their requests offer, and a folder chooser that never chooses.

#include <optional>
#include <string>
#include <string_view>

#include "desktop_services.hpp"
#include "platform/json.hpp"
#include "support/fake_model_server.hpp"

namespace app_tests {

class NoFolderChooser final : public desktop::FolderChooser {
 public:
  std::optional<std::string> choose_folder(std::string_view, std::string_view) override { return std::nullopt; }
};

// One streamed call of `name` with `arguments`, then its usage.
inline support::FakeModelServer::Reply streamed_tool_call(std::string_view name, const platform::Json& arguments) {
  return support::FakeModelServer::Reply::sse(
      {support::chunk_event(
           support::tool_call_delta(0, "call-" + std::string(name), std::string(name), arguments.dump())),
       support::chunk_event(platform::Json::object(), std::string("tool_calls")), support::usage_event(7, 3)});
}

inline support::FakeModelServer::Reply streamed_speech(const std::string& text) {
  return support::FakeModelServer::Reply::sse({support::chunk_event(support::content_delta(text)),
                                               support::chunk_event(platform::Json::object(), "stop"),
                                               support::usage_event(5, 2)});
}

// Whether the request offers the model a tool named `tool`.
inline bool offers_tool(const support::FakeModelServer::Request& request, std::string_view tool) {
  for (const platform::Json& offered : request.body.value("tools", platform::Json::array())) {
    if (offered.value("function", platform::Json::object()).value("name", "") == tool) return true;
  }
  return false;
}

}  // namespace app_tests
