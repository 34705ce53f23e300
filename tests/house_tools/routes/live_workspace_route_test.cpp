// The program's workspace route: the dispatcher's reads reach the code index
// of the chat's folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "house_tools/routes/live_routes.hpp"
#include "support/temp_home.hpp"

namespace {

// Fills the mint_side_call_trace hook, whose signature it has to match. It ignores its arguments
// and returns a null Json.
platform::Json no_trace(std::string_view, std::string_view, std::string_view, const std::vector<llm::ChatMessage>&,
                        std::string_view, const llm::LlmUsage&, std::string_view, const std::optional<std::string>&) {
  return platform::Json();
}

TEST(LiveWorkspaceRouteIntegration, ReadsThroughTheCodeIndex) {
  support::TempHome home;
  support::TempDir folder{"vv-live-route"};
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the read below.
  std::ofstream(folder.path() / "main.ts") << "export const live = 1;\n";
  const auto routes = house_tools::routes::live_dispatch_routes({.mint_side_call_trace = &no_trace});
  ASSERT_NE(routes.workspace, nullptr);
  workspace_files::paths::ChatBinding binding;
  binding.chat_id = "thread-1";
  binding.main.folder = folder.text();
  house_tools::dispatch::RunContext context;
  // The same id as binding.chat_id, so the run and the folder belong to one chat.
  context.thread_id = "thread-1";
  auto result = routes.workspace->run_tool("workspace_read_files", {{"paths", {"main.ts"}}}, context, binding);
  ASSERT_TRUE(result) << result.error();
  // The file ends in a newline, but the block's content comes without it.
  EXPECT_EQ(result->observation["blocks"][0]["content"], "export const live = 1;");
}

}  // namespace
