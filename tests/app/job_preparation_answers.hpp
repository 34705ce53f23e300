#pragma once

// A fresh orchestrator job prepares before its first wake: these answers let
// the preparation stage's two keepers through on the fake model server, for
// a project that has no screen to design.

#include "support/fake_model_server.hpp"

namespace app_tests {

inline void answer_job_preparation(support::FakeModelServer& server) {
  using nlohmann::json;
  constexpr const char* outcome_keeper = "tavrin_mise_world_recon_outcome_truth";
  constexpr const char* tropes_keeper = "tavrin_mise_world_recon_design_tropes";
  server.on(support::FakeModelServer::forced_tool(outcome_keeper),
            support::whole_tool_call_reply(outcome_keeper, json{{"whatShouldBeTrue", {"b is twenty"}},
                                                                {"hasUiSurface", false},
                                                                {"walkAwayWith", "b equal to twenty"},
                                                                {"mustDo", "change b"},
                                                                {"canStopThem", ""}}));
  server.on(support::FakeModelServer::forced_tool(tropes_keeper),
            support::whole_tool_call_reply(tropes_keeper, json{{"designTropesToAvoid", json::array()}}));
}

}  // namespace app_tests
