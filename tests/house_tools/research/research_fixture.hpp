#pragma once

// What the workspace research tests share: forced-function replies of the
// two side calls, scripted code-index tools and a plain trace record.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "house_tools/research/codebase.hpp"
#include "support/fake_model_server.hpp"

namespace house_tools::research::fixture {

using platform::Json;
using Reply = support::FakeModelServer::Reply;

inline Json forced_reply(std::string_view tool, const Json& arguments) {
  Json call{{"id", "c1"},
            {"type", "function"},
            {"function", {{"name", std::string(tool)}, {"arguments", arguments.dump()}}}};
  return Json{{"model", "m"},
              {"choices", Json::array({{{"message", {{"role", "assistant"}, {"tool_calls", Json::array({call})}}},
                                        {"finish_reason", "tool_calls"}}})},
              {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}, {"total_tokens", 15}, {"cost", 0.5}}}};
}

inline Reply hunt_reply(const Json& arguments) { return Reply::whole(200, forced_reply(HUNT_SCHEMA_NAME, arguments).dump()); }
inline Reply brief_reply(const Json& arguments) {
  return Reply::whole(200, forced_reply(BRIEF_SCHEMA_NAME, arguments).dump());
}
inline Reply prose_reply() {
  return Reply::whole(200, Json{{"choices", Json::array({{{"message", {{"content", "I think so."}}}}})}}.dump());
}

// The code index's two tools, scripted: each answers with its text, or fails.
class ScriptedTools final : public dispatch::WorkspaceToolRunner {
 public:
  struct Run {
    std::string name;
    Json arguments;
  };
  std::optional<std::string> query_text = "src/app.ts: match";
  std::optional<std::string> read_text = "app.ts body";
  // The bodies each run hands back, as the code index's "blocks".
  Json query_blocks = Json::array();
  Json read_blocks = Json::array();

  platform::Result<dispatch::ToolResult> run_tool(std::string_view tool_name, const Json& arguments,
                                                  const dispatch::RunContext&,
                                                  const workspace_files::paths::ChatBinding&) const override {
    {
      std::lock_guard lock(mutex_);
      runs_.push_back({std::string(tool_name), arguments});
    }
    const auto& text = tool_name == "workspace_query" ? query_text : read_text;
    if (!text) return platform::fail(std::string("tool failed"));
    dispatch::ToolResult result;
    result.text = *text;
    result.observation = Json{{"blocks", tool_name == "workspace_query" ? query_blocks : read_blocks}};
    return result;
  }
  std::vector<Run> runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<Run> runs_;
};

inline Json test_trace(std::string_view title, std::string_view, std::string_view, const std::vector<llm::ChatMessage>&,
                std::string_view, const llm::LlmUsage&, std::string_view content,
                const std::optional<std::string>& error) {
  Json trace{{"sideCallTitle", std::string(title)}, {"content", std::string(content)}};
  if (error) trace["error"] = *error;
  return trace;
}

}  // namespace house_tools::research::fixture
