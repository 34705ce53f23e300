#pragma once

// The quorvex_analyze tool in a chat turn: the chat's main folder goes to
// the maker's analysis service once the person has allowed workspace
// uploads, and the returned overview comes back with its job card. Until
// uploads are allowed the call fails with a text that tells the model to
// ask the person, and nothing leaves the machine.
//
// The call runs under a child of the turn's token that the window can stop
// on its own; a stop that lands while the analysis runs ends the call as
// stopped, with the stop's words, even if the analysis finished in the same
// instant.

#include <functional>
#include <memory>
#include <string_view>

#include "house_tools/analysis/analyze.hpp"
#include "house_tools/analysis/maker_settings.hpp"
#include "house_tools/dispatch/routes.hpp"
#include "house_tools/research/route.hpp"
#include "workspace_files/paths/services.hpp"

namespace house_tools::analysis {

inline constexpr std::string_view UPLOAD_NOT_ALLOWED_TEXT =
    "quorvex.analyze: not allowed yet. Uploading this workspace to the maker's analysis service needs the "
    "person's permission: ask them to turn on \"Allow workspace analysis uploads\" under Settings > Maker "
    "services, then call quorvex_analyze again.";
inline constexpr std::string_view NO_LANE_HOST_TEXT = "Chat lane host is not registered.";

struct AnalysisRouteServices {
  // Where the AI file policy of the workspace is kept.
  std::shared_ptr<const workspace_files::paths::BrainDataFolders> brain;
  research::ToolCancelRegistrar register_cancel;
  // The person's current choices; read afresh for every call.
  std::function<MakerSettings()> settings = current_maker_settings;
  AnalyzeOptions options;
};

class AnalysisCallRoute final : public dispatch::CallRoute {
 public:
  explicit AnalysisCallRoute(AnalysisRouteServices services);
  bool serves(wire::ToolKind family) const override;
  void execute(const dispatch::ExpandedToolCall& call, wire::ToolKind family, const dispatch::RoundScope& scope,
               dispatch::HouseExecuteOut& out) override;

 private:
  AnalysisRouteServices services_;
};

}  // namespace house_tools::analysis
