#pragma once

// The dispatcher's route of the user-facing tools this build has: the
// question to the user and the snippet library. The whiteboard, the agent
// browser and skills are not served, so they stay unoffered and refused.

#include "house_tools/dispatch/routes.hpp"
#include "house_tools/user/ask_run.hpp"
#include "house_tools/user/snippet_run.hpp"

namespace house_tools::user {

class UserCallRoute final : public dispatch::CallRoute {
 public:
  // The program opens the user's own library and asks with the full limit.
  explicit UserCallRoute(SnippetStoreOpener open_store = {}, AskSettings ask = {});

  bool serves(wire::ToolKind family) const override;
  void execute(const dispatch::ExpandedToolCall& call, wire::ToolKind family, const dispatch::RoundScope& scope,
               dispatch::HouseExecuteOut& out) override;

 private:
  SnippetStoreOpener open_store_;
  AskSettings ask_;
};

}  // namespace house_tools::user
