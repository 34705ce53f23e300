// The skill tool on real folders: which source wins for a name, how deep a
// project skill folder is found, the names refused, the cleaned texts, and a
// skill folder or file that leads out of the chat's folders by a link.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "house_tools/user/skill_run.hpp"
#include "support/paths_fixture.hpp"

namespace {

using house_tools::dispatch::ExpandedToolCall;
using house_tools::dispatch::HouseExecuteOut;
using platform::Json;

class SkillTool : public ::testing::Test {
 protected:
  SkillTool() : brain_(dir_.path() / "brain") {
    dir_.folder("ws");
    binding_ = workspace_files::paths::ChatBinding{"chat-1", {(dir_.path() / "ws").string(), true}, {}};
  }

  // A workspace skill file, as the agent writes it through the portal.
  void workspace_skill(const std::string& name, const std::string& text) {
    const auto dir = brain_.data_dir_for_root(dir_.path() / "ws");
    ASSERT_TRUE(dir);
    std::filesystem::create_directories(*dir / "skills");
    std::ofstream(*dir / "skills" / (name + ".md")) << text;
  }
  void project_file(const std::string& relative, const std::string& text) {
    dir_.file("ws/.agents/skills/" + relative, text);
  }

  // Runs one call; gives its courier and event.
  std::pair<Json, Json> run(Json arguments) {
    HouseExecuteOut out;
    ExpandedToolCall call{"call_1:p0", "skill_use", "call_1", std::move(arguments)};
    house_tools::user::execute_skill(&brain_, binding_, call, out);
    EXPECT_EQ(out.results.size(), 1u);
    EXPECT_EQ(out.tool_events.size(), 1u);
    if (out.results.empty() || out.tool_events.empty()) return {};
    return {out.results[0], out.tool_events[0]};
  }
  std::string body_of(const std::string& name) {
    auto [courier, event] = run(Json{{"skill", name}});
    return courier.contains("error") ? "ERROR: " + courier.value("error", "") : courier.value("content", "");
  }

  paths_test::TempDir dir_;
  paths_test::FixedBrainFolders brain_;
  std::optional<workspace_files::paths::ChatBinding> binding_;
};

TEST_F(SkillTool, SourcesAreTriedBuiltInThenWorkspaceThenProject) {
  workspace_skill("design", "# Not the built-in");
  workspace_skill("Design", "workspace design");
  workspace_skill("lint", "# Lint\r\nrun the linter\n\n[Output truncated. 4 lines]\nrest");
  workspace_skill("blank", "  \n ");
  workspace_skill("cut", "\n\n[Output truncated.]");
  project_file("blank/SKILL.md", "project blank");
  project_file("cut/SKILL.md", "project cut");
  project_file("lint/SKILL.md", "project lint");
  project_file("both/skills.md", "lower");
  project_file("both/SKILL.md", "upper");
  project_file("empty/SKILL.md", "");
  project_file("a..b/SKILL.md", "not here");
  workspace_skill("a..b", "dots inside a word");

  struct Case {
    const char* name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"design", *house_tools::user::builtin_skill_text("design")},
      {"Design", "workspace design"},
      {"lint", "# Lint\nrun the linter"},
      {"blank", "project blank"},
      {"cut", "project cut"},
      {"both", "upper"},
      {"empty", ""},
      {"a..b", "dots inside a word"},
      {"missing", "ERROR: Workspace skill file not found: missing"},
  };
  for (const auto& c : cases) EXPECT_EQ(body_of(c.name), c.expected) << c.name;
  EXPECT_TRUE(body_of("design").starts_with("# Design Stance\n\nBefore any mutation that touches the UI"));
  EXPECT_TRUE(body_of("copywriting").starts_with("# Copywriting Skill"));
  EXPECT_TRUE(body_of("create_or_update_skill").starts_with("# Create Or Update Skill"));
}

TEST_F(SkillTool, AProjectSkillFolderIsFoundFiveLevelsDownNotSix) {
  project_file("a/b/c/d/five/SKILL.md", "at five");
  project_file("a/b/c/d/e/six/SKILL.md", "at six");
  EXPECT_EQ(body_of("five"), "at five");
  EXPECT_EQ(body_of("six"), "ERROR: Workspace skill file not found: six");
  // The skills folder itself counts when it bears the name.
  project_file("SKILL.md", "the folder itself");
  EXPECT_EQ(body_of("skills"), "the folder itself");
}

TEST_F(SkillTool, NamesThatCouldLeaveTheFolderAreUnknown) {
  const std::string long_name(121, 'x');
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::object(), "(empty)"},
      {Json{{"skill", 7}}, "(empty)"},
      {Json{{"skill", "  "}}, "(empty)"},
      {Json{{"skill", "../x"}}, "../x"},
      {Json{{"skill", "a\\b"}}, "a\\b"},
      {Json{{"skill", ".."}}, ".."},
      {Json{{"skill", "a .. b"}}, "a .. b"},
      {Json{{"skill", long_name}}, long_name},
  };
  for (const auto& [arguments, shown] : cases) {
    auto [courier, event] = run(arguments);
    EXPECT_EQ(courier.value("error", ""), "Unknown workspace skill: " + shown) << arguments.dump();
    EXPECT_EQ(event["status"], "error");
    EXPECT_EQ(event["label"], "Skill failed");
  }
}

TEST_F(SkillTool, ALinkOutOfTheChatsFoldersIsNotFollowed) {
  dir_.file("outside/leak/SKILL.md", "secret from outside");
  dir_.file("outside/file.md", "linked file");
  dir_.link("ws/.agents/skills/leak", dir_.path() / "outside" / "leak");
  dir_.folder("ws/.agents/skills/filed");
  dir_.link("ws/.agents/skills/filed/SKILL.md", dir_.path() / "outside" / "file.md");
  EXPECT_EQ(body_of("leak"), "ERROR: Workspace skill file not found: leak");
  EXPECT_EQ(body_of("filed"), "ERROR: Workspace skill file not found: filed");
  // A link that stays inside the chat's folder still leads to its skill.
  dir_.file("ws/docs/inside/SKILL.md", "inside");
  dir_.link("ws/.agents/skills/inside", dir_.path() / "ws" / "docs" / "inside");
  EXPECT_EQ(body_of("inside"), "inside");
  // Without a bound folder only the built-ins exist.
  binding_.reset();
  EXPECT_EQ(body_of("inside"), "ERROR: Workspace skill file not found: inside");
  EXPECT_FALSE(body_of("copywriting").starts_with("ERROR"));
}

TEST_F(SkillTool, TheCourierAndEventCarryTheBody) {
  project_file("tidy/SKILL.md", "keep it tidy");
  auto [courier, event] = run(Json{{"skill", " tidy "}});
  EXPECT_EQ(courier["wireKind"], "skill");
  EXPECT_EQ(courier["skill"], "tidy");
  EXPECT_EQ(courier["content"], "keep it tidy");
  EXPECT_EQ(courier["transportToolCallId"], "call_1");
  EXPECT_EQ(event["status"], "done");
  EXPECT_EQ(event["label"], "Skill");
  EXPECT_EQ(event["observation"], (Json{{"kind", "skill.use"}, {"skill", "tidy"}, {"skillBody", "keep it tidy"}}));
  project_file("bad/SKILL.md", std::string("\xff\xfe", 2));
  auto [bad, bad_event] = run(Json{{"skill", "bad"}});
  EXPECT_TRUE(bad.value("error", "").starts_with("Could not read skill `bad`: ")) << bad.dump();
  EXPECT_FALSE(bad.contains("content"));
}

}  // namespace
