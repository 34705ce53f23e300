#pragma once

// The five browser tools (browser_inspect_page, browser_interact,
// browser_view, browser_nav, browser_webmcp): one call becomes one browser
// action on the chat's own working tab, and its answer becomes the result
// courier for the model and the tool event for the chat window.

#include <cstdint>
#include <string>
#include <string_view>

#include "browser/session/op_result.hpp"
#include "house_tools/dispatch/routes.hpp"
#include "layout_audit/layout_audit.hpp"

namespace house_tools::browser_tool {

// Whether an agent browser is installed (VUDOVOVEVIZ_BROWSER, else one on
// PATH): without one the browser tools are not offered, as a call could only
// fail.
bool agent_browser_installed();

// The action the call asks for, for `lane` (the chat's thread id).
// In this header for its table of actions.
::browser::BrowserOpRequest browser_request(std::string_view lane, const dispatch::ExpandedToolCall& call);

// Runs the call and appends one courier and one event. Never fails.
// In this header for its table of failed actions, which need no live tab.
void execute_browser(std::string_view lane, const dispatch::ExpandedToolCall& call, dispatch::HouseExecuteOut& out,
                     const ::browser::UrlPolicy& policy = {});

// The records of one answer (exposed for the courier's own tests).
platform::Json browser_courier(const dispatch::ExpandedToolCall& call, std::string_view verb,
                               const ::browser::BrowserOpResult& answer);
platform::Json browser_observation(const dispatch::ExpandedToolCall& call, std::string_view verb,
                                   const ::browser::BrowserOpResult& answer);

// Runs the browser family's calls on the chat's tab, with local files
// limited to the chat's bound folders.
class BrowserCallRoute final : public dispatch::CallRoute {
 public:
  bool serves(wire::ToolKind family) const override { return family == wire::ToolKind::Browser; }
  void execute(const dispatch::ExpandedToolCall& call, wire::ToolKind family, const dispatch::RoundScope& scope,
               dispatch::HouseExecuteOut& out) override;
};

}  // namespace house_tools::browser_tool
