#include "house_tools/dispatch/routes.hpp"

namespace house_tools::dispatch {

std::string route_not_available_text(const ExpandedToolCall& call) {
  return "Tool `" + call.name + "` is not available in this desktop build.";
}

}  // namespace house_tools::dispatch
