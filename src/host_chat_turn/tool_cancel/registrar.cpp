/*
 * Adapts the shared cancel registry to the callback the research route takes.
 */
#include "host_chat_turn/tool_cancel/registrar.hpp"

#include <memory>
#include <utility>

#include "host_chat_turn/tool_cancel/tool_cancel_registry.hpp"

namespace host_chat_turn::tool_cancel {

house_tools::research::ToolCancelRegistrar live_tool_cancel_registrar() {
  return [](std::string_view thread_id, std::string_view call_id,
            platform::runtime::CancellationToken token) -> std::shared_ptr<void> {
    // Held as shared_ptr<void>, the registration removes its entry when the last handle copy goes.
    return std::make_shared<ToolCancelRegistry::Registration>(
        live_tool_cancels().add(thread_id, call_id, std::move(token)));
  };
}

}  // namespace host_chat_turn::tool_cancel
