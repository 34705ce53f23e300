// The orchestrator's workspace tools against a real bound chat folder.

#include "tavrin_host/workspace_tools/workspace_tools.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/lanes_fixture.hpp"

namespace tavrin_host::workspace_tools {
namespace {

namespace fs = std::filesystem;
using platform::Json;
using tavrin::backend::BackendModelConfig;

// Binding and running share this id; a bind under a different one would leave the tools without a
// folder.
constexpr std::string_view WT_THREAD = "thread-00000000000000000000000000000wt1";

// No key is set. A model name plus an endpoint is enough to count as runnable, as the "blank key,
// endpoint" case below checks.
BackendModelConfig runnable_model() {
  BackendModelConfig model;
  model.provider = "openai_compatible";
  model.model = "test-model";
  // Nothing listens there: every side call fails at once and research
  // falls back to its raw evidence.
  model.endpoint = "http://127.0.0.1:9/v1";
  return model;
}

TEST(ResearchLlm, NeedsARunnableModel) {
  // The cases pin one rule: a model name that is not blank, together with either a key or an
  // endpoint that is not blank.
  struct Case {
    const char* name;
    std::optional<BackendModelConfig> model;
    std::string error;  // empty: succeeds
  };
  BackendModelConfig keyed;
  keyed.model = " m ";
  keyed.api_key = "k";
  // The variants build on each other. Both endpoint variants start from the blank key, so the
  // endpoint alone decides them, while the last variant keeps its key and blanks only the model
  // name.
  BackendModelConfig no_key = keyed;
  no_key.api_key = "  ";
  BackendModelConfig endpoint_only = no_key;
  endpoint_only.endpoint = "http://127.0.0.1:1/v1";
  BackendModelConfig blank_endpoint = no_key;
  blank_endpoint.endpoint = " ";
  BackendModelConfig no_model = keyed;
  no_model.model = " ";
  const std::vector<Case> cases = {
      {"none", std::nullopt, "Tavrin codebase research requires a backend model."},
      {"model and key", keyed, ""},
      {"blank key, no endpoint", no_key, "Tavrin codebase research requires a runnable model."},
      {"blank key, endpoint", endpoint_only, ""},
      {"blank key, blank endpoint", blank_endpoint, "Tavrin codebase research requires a runnable model."},
      {"blank model", no_model, "Tavrin codebase research requires a runnable model."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto llm = research_llm(c.model, " t ", "codebase");
    if (c.error.empty()) {
      ASSERT_TRUE(llm) << llm.error();
      EXPECT_EQ(llm->model, c.model->model);  // copied unchanged
      // The thread id is passed through with its blanks; nothing is trimmed at this step.
      EXPECT_EQ(llm->thread_id, " t ");
      EXPECT_EQ(llm->endpoint, c.model->endpoint);
    } else {
      ASSERT_FALSE(llm);
      EXPECT_EQ(llm.error(), c.error);
    }
  }
  // The third argument is the word placed in the message, so web and codebase research report
  // separately.
  EXPECT_EQ(research_llm(std::nullopt, "t", "web").error(), "Tavrin web research requires a backend model.");
}

TEST(CleanQueries, TrimsDropsCaseRepeatsAndKeepsEight) {
  // Trimming comes before comparing, so " Button " and "button" count as one and the first
  // spelling is kept.
  EXPECT_EQ(clean_queries({" Button ", "", "button", "  ", "Modal"}), (std::vector<std::string>{"Button", "Modal"}));
  std::vector<std::string> many;
  // Twelve distinct queries isolate the cap: none is dropped as a repeat, and eight remain.
  for (int i = 0; i < 12; ++i) many.push_back("q" + std::to_string(i));
  EXPECT_EQ(clean_queries(many).size(), 8u);
}

// The chat starts without a folder, so a test can check the unbound answer first and call bind()
// when it needs real files.
class WorkspaceToolsChat : public lanes_test::LanesTest {
 protected:
  void SetUp() override {
    // The app state and the fixture share one host, so a bind made through host_ is seen by tools
    // that are given only app_.
    app_.state().manage(host_);
    // The searches below depend on these two files: "button" occurs in the path of one but only in
    // the content of the other, and "src" occurs in both paths.
    fs::create_directories(folder_.path() / "src" / "components");
    std::ofstream(folder_.path() / "src" / "components" / "Button.tsx") << "export function Button() {}\n";
    std::ofstream(folder_.path() / "src" / "app.ts") << "import { Button } from './components/Button';\n";
  }
  void bind() { ASSERT_TRUE(host_->bind_chat(WT_THREAD, folder_.text())); }

  // The default model is an empty config, which is enough for searching, inspecting and handing
  // off. Research needs a runnable one passed in.
  platform::Result<tavrin::backend::TavrinWorkspaceToolResult> run(std::string_view name, const Json& args,
                                                                   BackendModelConfig model = {}) {
    return run_tavrin_workspace_tool(app_, "job-1", std::string(WT_THREAD), std::string(name), args, "call-1", model,
                                     token_);
  }

  support::TempDir folder_{"wt-folder"};
  app_shell::AppHandle app_ = make_app();
  std::shared_ptr<chat_lanes::ChatLaneHost> host_ = chat_lanes::ChatLaneHost::create();
  platform::runtime::CancellationToken token_;
};

TEST_F(WorkspaceToolsChat, ToolNames) {
  struct Case {
    const char* name;
    std::string error;  // empty: the tool ran
  };
  // Blanks and tabs around a name are removed but case still counts, so "Search_Repo" is unknown.
  // A name that trims to nothing is reported as "(empty)".
  for (const Case c : {Case{" search_repo ", ""}, Case{"inspect_file", ""}, Case{"\tfiles_to_pass_coding_agent_this_turn", ""},
                       Case{"Search_Repo", "Unknown Tavrin workspace tool: Search_Repo"},
                       Case{"  ", "Unknown Tavrin workspace tool: (empty)"},
                       Case{"write_file", "Unknown Tavrin workspace tool: write_file"}}) {
    SCOPED_TRACE(c.name);
    // Empty arguments let the known tools succeed although no folder is bound, so the result
    // depends on the name alone.
    auto result = run(c.name, Json::object());
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST_F(WorkspaceToolsChat, EmptyCallsAnswerWithoutTouchingTheChat) {
  // The blank is dropped and the number 4 is not a string, so no query is left. The answer is a
  // fixed text instead of the missing-bind error that a real query would get here.
  auto search = run("search_repo", Json{{"queries", Json::array({" ", 4})}});
  ASSERT_TRUE(search) << search.error();
  EXPECT_EQ(search->text, NO_SEARCH_STRINGS_TEXT);
  EXPECT_FALSE(search->paths.has_value());

  // A plain string is not read as a list of one; it counts as having no paths.
  auto inspect = run("inspect_file", Json{{"paths", "src/app.ts"}});  // not an array
  ASSERT_TRUE(inspect) << inspect.error();
  EXPECT_EQ(inspect->text, "No valid workspace paths to inspect.");
  EXPECT_TRUE(inspect->deposit_blocks.empty());

  auto handoff = run("files_to_pass_coding_agent_this_turn", Json::object());
  ASSERT_TRUE(handoff) << handoff.error();
  // A handoff without files must differ from a tool that hands off nothing: the search above
  // leaves the list absent, while this one returns an empty list and sets the cleared flag.
  ASSERT_TRUE(handoff->paths.has_value());  // present and empty
  EXPECT_TRUE(handoff->paths->empty());
  EXPECT_TRUE(handoff->cleared);
}

TEST_F(WorkspaceToolsChat, SearchRepoFindsPathsAndContent) {
  bind();
  // The argument name is accepted with a capital letter. Three queries give two sections, because
  // "BUTTON" repeats "button".
  auto search = run("search_repo", Json{{"Queries", Json::array({"button", "BUTTON", "nothing_like_this"})}});
  ASSERT_TRUE(search) << search.error();
  const std::string& text = search->text;
  // The prefix pins the heading, the intro and the first section's path hits. src/app.ts is not
  // listed there, because the word is in its content and not in its path.
  EXPECT_TRUE(text.starts_with("\u2501\u2501\u2501 SEARCH REPO FOR STRINGS \u2501\u2501\u2501\nArchitecture ran these "
                               "searches. Path hits are sealed into CURRENT VERSIONS when inspectable.\n\n### button\n"
                               "Path hits:\n- src/components/Button.tsx\n\n"))
      << text;
  EXPECT_NE(text.find("\n\n---\n\n### nothing_like_this\nPath hits: (none)\n\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("### BUTTON"), std::string::npos);  // a case repeat is searched once
  EXPECT_TRUE(search->deposit_blocks.empty());

  // "app" matches src/app.ts and "src" matches both files, so three path matches come down to two
  // distinct files.
  auto [report, hits] = *search_repo_for_strings(app_, WT_THREAD, {"app", "src"});
  EXPECT_EQ(hits.size(), 2u);  // each file once over both searches
}

TEST_F(WorkspaceToolsChat, SearchAndResearchNeedABoundChat) {
  auto search = run("search_repo", Json{{"queries", Json::array({"x"})}});
  ASSERT_FALSE(search);
  EXPECT_NE(search.error().find("has no folder bind"), std::string::npos) << search.error();
  // A blank thread id has its own message, separate from a real id that has no folder.
  auto blank = search_repo_for_strings(app_, "  ", {"x"});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), REPO_SEARCH_NEEDS_THREAD_TEXT);
}

TEST_F(WorkspaceToolsChat, InspectAndHandoffSeatFiles) {
  bind();
  // Only the requested file comes back as a deposit; the file named in the coverage map is not
  // added. Relative input returns with a leading slash.
  auto inspect = run("inspect_file", Json{{"paths", Json::array({"src/app.ts"})},
                                          {"hostPathCoverage", Json{{"/src/components/Button.tsx", {{"complete", true}}}}}});
  ASSERT_TRUE(inspect) << inspect.error();
  ASSERT_EQ(inspect->deposit_blocks.size(), 1u);
  EXPECT_EQ(inspect->deposit_blocks[0]["path"], "/src/app.ts");

  // Files to edit come before files to create in the result, and the handoff itself creates
  // src/new.ts on disk.
  auto handoff = run("files_to_pass_coding_agent_this_turn",
                     Json{{"existing_files_to_edit", Json::array({"src/app.ts"})},
                          {"new_files_to_create", Json::array({"src/new.ts"})}});
  ASSERT_TRUE(handoff) << handoff.error();
  EXPECT_EQ(handoff->paths, (std::vector<std::string>{"/src/app.ts", "/src/new.ts"}));
  EXPECT_FALSE(handoff->cleared);
  EXPECT_TRUE(fs::exists(folder_.path() / "src" / "new.ts"));
}

TEST_F(WorkspaceToolsChat, CodebaseResearchChecksTheModelFirstThenRunsInTheChatFolder) {
  // The thread is blank as well, so this error shows that the model is checked before the thread.
  auto no_model = codebase_research_from_args(app_, "  ", Json{{"question", "where?"}}, token_, std::nullopt);
  ASSERT_FALSE(no_model);
  EXPECT_EQ(no_model.error(), "Tavrin codebase research requires a backend model.");

  auto blank_thread = codebase_research_from_args(app_, " ", Json{{"question", "where?"}}, token_, runnable_model());
  ASSERT_FALSE(blank_thread);
  EXPECT_EQ(blank_thread.error(), RESEARCH_NEEDS_THREAD_TEXT);

  // With a model and a thread id given, the missing folder is the next thing refused. The dotted
  // name and the underscore name used below both reach the same tool.
  auto unbound = run("research.codebase", Json{{"question", "where?"}}, runnable_model());
  ASSERT_FALSE(unbound);
  EXPECT_NE(unbound.error().find("has no folder bind"), std::string::npos) << unbound.error();

  bind();
  auto no_question = run("research_codebase", Json{{"question", "  "}}, runnable_model());
  ASSERT_FALSE(no_question);
  EXPECT_EQ(no_question.error(), "research.codebase requires a question.");

  // The model calls fail at this endpoint, so the exact wording is not checked, only that the call
  // succeeds and its text mentions the word.
  auto answered = run("research.codebase", Json{{"question", "Button"}}, runnable_model());
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_NE(answered->text.find("Button"), std::string::npos) << answered->text;
  EXPECT_TRUE(answered->deposit_blocks.empty());

  // A separate token is cancelled before the call, which leaves the fixture's own token untouched.
  platform::runtime::CancellationToken stopped;
  stopped.cancel();
  auto cancelled = codebase_research_from_args(app_, WT_THREAD, Json{{"question", "x"}}, stopped, runnable_model());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "cancelled");
}

}  // namespace
}  // namespace tavrin_host::workspace_tools
