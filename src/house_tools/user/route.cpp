/*
 * Hands each user-facing tool call to its own executor, picked by tool family, with the pieces of
 * the round that executor needs; the store opener, ask settings and brain folders are held for the
 * route's whole life.
 */
#include "house_tools/user/route.hpp"

#include <utility>

#include "snippets/snippets.hpp"

namespace house_tools::user {

// An empty opener is swapped for the default one, because calling an empty std::function throws.
UserCallRoute::UserCallRoute(SnippetStoreOpener open_store, AskSettings ask,
                             std::shared_ptr<const workspace_files::paths::BrainDataFolders> brain)
    : open_store_(open_store ? std::move(open_store) : SnippetStoreOpener(&snippets::snippets_db)),
      ask_(std::move(ask)),
      brain_(std::move(brain)) {}

bool UserCallRoute::serves(wire::ToolKind family) const {
  return family == wire::ToolKind::AskQuestion || family == wire::ToolKind::Snippets ||
         family == wire::ToolKind::Skill || family == wire::ToolKind::Whiteboard;
}

void UserCallRoute::execute(const dispatch::ExpandedToolCall& call, wire::ToolKind family,
                            const dispatch::RoundScope& scope, dispatch::HouseExecuteOut& out) {
  if (family == wire::ToolKind::AskQuestion) {
    execute_ask(scope.app, scope.bus, scope.turn_context, scope.turn.thread_id, scope.turn.turn_id, scope.cancel,
                call, out, ask_);
    return;
  }
  if (family == wire::ToolKind::Whiteboard) {
    execute_whiteboard(scope.turn.model, call, out);
    return;
  }
  if (family == wire::ToolKind::Skill) {
    execute_skill(brain_.get(), scope.binding, call, out);
    return;
  }
  // Whatever family is left runs as a snippet call, so ask serves first.
  execute_snippet(open_store_, scope.turn.thread_id, call, out);
}

}  // namespace house_tools::user
