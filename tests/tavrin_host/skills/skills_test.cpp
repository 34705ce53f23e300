/*
 * Exercises the two ways a project folder becomes skill material for a job: one call joins the
 * design texts into a single prompt body, the other returns an ordered list of skill paths. Both
 * write the built-in texts to a folder under the app's home, so the tests read that folder back
 * after the call. The fixture supplies a temporary project and an app handle, and hiding a file
 * goes through a stored policy, not through the project itself. The last test passes the resolved
 * paths on to the brief reader, which is where the project boundary is enforced.
 */
#include "tavrin_host/skills/skills.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "code_index/tools/run_tool.hpp"
#include "support/lanes_fixture.hpp"
#include "tavrin/brief/brief.hpp"
#include "workspace_files/policy/ai_file_policy.hpp"

namespace tavrin_host::skills {
namespace {

namespace fs = std::filesystem;

// Parent folders are made first, so a test can name a nested file directly. The stream is a
// temporary that closes at the end of the statement, so the text is on disk before the next call
// reads it.
void put_text(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class TavrinSkills : public lanes_test::LanesTest {
 protected:
  fs::path bundled() const { return home_.root() / "data" / "VudovoVeviz" / tavrin::brief::PROGRAM_SKILLS_FOLDER_NAME; }
  // The policy is stored for this project's path with exactly this list of hidden paths. The
  // assertion needs a void function, and a failure returns from this helper only, not from the
  // calling test.
  void hide(std::vector<std::string> paths) {
    workspace_files::policy::AiFilePolicy policy;
    policy.hidden_paths = std::move(paths);
    ASSERT_TRUE(workspace_files::policy::store_policy(code_index::tools::brain_data_folders(), project_.text(), policy));
  }

  support::TempDir project_{"skills-project"};
  app_shell::AppHandle app_ = make_app();
};

TEST_F(TavrinSkills, DesignSkillIsTheStanceThenTheProjectsDesignFile) {
  put_text(project_.path() / "Design.md", "\n  Our own look.  \n");
  auto body = load_ux_design_skill_body(app_, "  " + project_.text() + " ");
  ASSERT_TRUE(body) << body.error();
  // The body holds the stance without its last character, because each section is trimmed before
  // it is wrapped in its markers.
  const std::string stance(DESIGN_STANCE_TEXT.substr(0, DESIGN_STANCE_TEXT.size() - 1));  // trimmed
  EXPECT_EQ(*body, "--- Skill: virelo-design.md ---\n" + stance +
                       "\n--- End skill: virelo-design.md ---\n\n"
                       "--- Skill: Design.md ---\nOur own look.\n--- End skill: Design.md ---");
  // The copy on disk keeps the full text; trimming applies only to the body.
  EXPECT_EQ(read_text(bundled() / DESIGN_SKILL_FILE), DESIGN_STANCE_TEXT);
}

TEST_F(TavrinSkills, DesignFileHiddenByPolicyOrBlankIsLeftOut) {
  const std::string stance_only =
      "--- Skill: virelo-design.md ---\n" + std::string(DESIGN_STANCE_TEXT.substr(0, DESIGN_STANCE_TEXT.size() - 1)) +
      "\n--- End skill: virelo-design.md ---";
  // A design file of blanks trims to nothing, so it adds no section, not even empty markers.
  put_text(project_.path() / "design.md", "   \n");
  EXPECT_EQ(*load_ux_design_skill_body(app_, project_.text()), stance_only);
  // The same file now has real text, so only the policy can be what leaves it out below.
  put_text(project_.path() / "design.md", "mine");
  hide({"/design.md"});
  EXPECT_EQ(*load_ux_design_skill_body(app_, project_.text()), stance_only);
}

TEST_F(TavrinSkills, ProjectFolderMustBeAFolder) {
  put_text(project_.path() / "file.txt", "x");
  const std::string file = (project_.path() / "file.txt").string();
  EXPECT_EQ(load_ux_design_skill_body(app_, file).error(), "Tavrin project_folder is not a directory: " + file);
  // The leading blank is gone from the message, which shows that the path is trimmed before it is
  // checked and reported.
  EXPECT_EQ(resolve_tavrin_skill_paths(app_, " " + file, {}).error(),
            "Tavrin project_folder is not a directory: " + file);
}

TEST_F(TavrinSkills, JobSkillsAreCopywritingAgentsThenRequestedOnce) {
  put_text(project_.path() / "AGENTS.md", "agents");
  put_text(project_.path() / "docs" / "skill.md", "skill");
  // Six requests leave two. The blank and the repeated " docs/skill.md " go, and so do the two
  // design names, whatever their case. "missing/later.md" stays although no such file exists, so
  // absence is not what removes an entry here. Requested paths keep their relative spelling, while
  // the built-in and AGENTS.md entries are absolute.
  auto paths = resolve_tavrin_skill_paths(app_, project_.text(),
                                          {"docs/skill.md", " ", "x/Designer-Skill.md", " docs/skill.md ",
                                           "DESIGN.MD", "missing/later.md"});
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_EQ(*paths, (std::vector<std::string>{(bundled() / COPYWRITING_SKILL_FILE).string(),
                                              (project_.path() / "AGENTS.md").string(), "docs/skill.md",
                                              "missing/later.md"}));
  EXPECT_EQ(read_text(bundled() / COPYWRITING_SKILL_FILE), COPYWRITING_SKILL_TEXT);

  // The hidden path is lower case and has no leading slash, yet it still has to match AGENTS.md.
  // The built-in skill is not affected.
  hide({"agents.md"});
  auto hidden = resolve_tavrin_skill_paths(app_, project_.text(), {});
  ASSERT_TRUE(hidden) << hidden.error();
  EXPECT_EQ(*hidden, (std::vector<std::string>{(bundled() / COPYWRITING_SKILL_FILE).string()}));
}

TEST_F(TavrinSkills, TwoSpellingsOfOneFileCountOnce) {
  put_text(project_.path() / "skills" / "real.md", "s");
  fs::create_symlink(project_.path() / "skills" / "real.md", project_.path() / "alias.md");
  const std::string real = (project_.path() / "skills" / "real.md").string();
  const std::string alias = (project_.path() / "alias.md").string();
  // A link, its absolute target and the relative path all lead to one file, so comparing the
  // strings would keep three. The first spelling wins, at index 1 after the built-in skill.
  auto paths = resolve_tavrin_skill_paths(app_, project_.text(), {alias, real, "skills/real.md"});
  ASSERT_TRUE(paths) << paths.error();
  ASSERT_EQ(paths->size(), 2u);
  EXPECT_EQ((*paths)[1], alias);
}

TEST_F(TavrinSkills, BuiltInFilesAreRestoredButNotRewrittenWhenUnchanged) {
  ASSERT_TRUE(resolve_tavrin_skill_paths(app_, project_.text(), {}));
  const fs::path file = bundled() / COPYWRITING_SKILL_FILE;
  // Setting the time back an hour makes a rewrite show up without waiting for the clock to move
  // on.
  const auto old_time = fs::last_write_time(file) - std::chrono::hours(1);
  fs::last_write_time(file, old_time);
  ASSERT_TRUE(resolve_tavrin_skill_paths(app_, project_.text(), {}));
  EXPECT_EQ(fs::last_write_time(file), old_time);

  // Changed content, unlike a matching file, has to be replaced by the built-in text.
  put_text(file, "edited by hand");
  ASSERT_TRUE(resolve_tavrin_skill_paths(app_, project_.text(), {}));
  EXPECT_EQ(read_text(file), COPYWRITING_SKILL_TEXT);
}

// The job's brief reads the built-in skill from the program's own folder,
// while a requested skill outside the project is still refused.
TEST_F(TavrinSkills, BriefReadsBuiltInSkillsButHoldsRequestedOnesToTheProject) {
  support::TempDir elsewhere{"skills-elsewhere"};
  put_text(elsewhere.path() / "outside.md", "outside");
  // The resolver accepts the outside path and returns it. The refusal comes later, when the brief
  // is read.
  auto paths = resolve_tavrin_skill_paths(app_, project_.text(), {(elsewhere.path() / "outside.md").string()});
  ASSERT_TRUE(paths) << paths.error();
  const auto folder = ensure_bundled_skills_dir(app_);
  ASSERT_TRUE(folder) << folder.error();

  tavrin::brief::TavrinBrief brief;
  brief.project_folder = project_.text();
  brief.skills = {paths->front()};
  auto read = tavrin::brief::materialize_pass_forward(brief, {*folder});
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->skill_texts.size(), 1u);
  EXPECT_EQ(read->skill_texts[0].skill_name, COPYWRITING_SKILL_FILE);
  EXPECT_EQ(read->skill_texts[0].skill_content, COPYWRITING_SKILL_TEXT);

  // The list now holds the built-in skill and the outside file. Passing the program's folder
  // admits only the first, and one refused entry fails the whole read.
  brief.skills = *paths;
  auto refused = tavrin::brief::materialize_pass_forward(brief, {*folder});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("outside the project folder"), std::string::npos) << refused.error();
  // A job's brief trusts the program's own folder without being told: a
  // job resumed from its seal reads the same list again.
  brief.skills = {paths->front()};
  auto resumed = tavrin::brief::materialize_pass_forward(brief);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(resumed->skill_texts.size(), 1u);
  brief.skills = *paths;
  // Neither the default argument nor an explicitly empty list lets the outside file through.
  EXPECT_FALSE(tavrin::brief::materialize_pass_forward(brief));
  EXPECT_FALSE(tavrin::brief::materialize_pass_forward(brief, {}));
}

}  // namespace
}  // namespace tavrin_host::skills
