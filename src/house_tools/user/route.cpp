#include "house_tools/user/route.hpp"

#include <utility>

#include "snippets/snippets.hpp"

namespace house_tools::user {

UserCallRoute::UserCallRoute(SnippetStoreOpener open_store, AskSettings ask)
    : open_store_(open_store ? std::move(open_store) : SnippetStoreOpener(&snippets::snippets_db)),
      ask_(std::move(ask)) {}

bool UserCallRoute::serves(wire::ToolKind family) const {
  return family == wire::ToolKind::AskQuestion || family == wire::ToolKind::Snippets;
}

void UserCallRoute::execute(const dispatch::ExpandedToolCall& call, wire::ToolKind family,
                            const dispatch::RoundScope& scope, dispatch::HouseExecuteOut& out) {
  if (family == wire::ToolKind::AskQuestion) {
    execute_ask(scope.app, scope.bus, scope.turn_context, scope.turn.thread_id, scope.turn.turn_id, scope.cancel,
                call, out, ask_);
    return;
  }
  execute_snippet(open_store_, scope.turn.thread_id, call, out);
}

}  // namespace house_tools::user
