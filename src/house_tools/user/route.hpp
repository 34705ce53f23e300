#pragma once

// The dispatcher's route of the user-facing tools this build has: the
// question to the user, the snippet library, skills and the whiteboard. The
// agent browser is not served, so it stays unoffered and refused.

#include <memory>

#include "house_tools/dispatch/routes.hpp"
#include "house_tools/user/ask_run.hpp"
#include "house_tools/user/skill_run.hpp"
#include "house_tools/user/snippet_run.hpp"
#include "house_tools/user/whiteboard_run.hpp"

namespace house_tools::user {

class UserCallRoute final : public dispatch::CallRoute {
 public:
  // The program opens the user's own library and asks with the full limit.
  // `brain` leads "/.WorkspaceBrain" to the workspace's skill files; without
  // it only built-in and project skills are found.
  explicit UserCallRoute(SnippetStoreOpener open_store = {}, AskSettings ask = {},
                         std::shared_ptr<const workspace_files::paths::BrainDataFolders> brain = {});

  bool serves(wire::ToolKind family) const override;
  void execute(const dispatch::ExpandedToolCall& call, wire::ToolKind family, const dispatch::RoundScope& scope,
               dispatch::HouseExecuteOut& out) override;

 private:
  SnippetStoreOpener open_store_;
  AskSettings ask_;
  std::shared_ptr<const workspace_files::paths::BrainDataFolders> brain_;
};

}  // namespace house_tools::user
