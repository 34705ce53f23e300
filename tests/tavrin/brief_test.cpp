/*
 * Checks how a brief is parsed and trimmed, how the files and skills it names are read into it,
 * and how model settings are derived from an overlay or from a driver. The project folder sits one
 * level below the temp folder, so a test can put a file just outside the boundary that file
 * reading must respect. Most cases are tables of input and expected result; parse and pass-forward
 * errors are matched by how they begin, and settings are compared as whole values, so a change in
 * one field fails the case.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/json.hpp"
#include "support/temp_home.hpp"
#include "tavrin/brief/brief.hpp"

namespace {

using namespace tavrin::brief;
namespace stdfs = std::filesystem;

// A project folder with files laid out in it.
class ProjectDir {
 public:
  // The project is a subfolder rather than the temp folder itself, which leaves outside() as a
  // real place beyond it. It has to exist from the start, because a project_folder that is not a
  // directory is refused.
  ProjectDir() : dir_("vv-brief") { stdfs::create_directories(project()); }
  stdfs::path project() const { return dir_.path() / "project"; }
  stdfs::path outside() const { return dir_.path(); }
  stdfs::path write(const stdfs::path& path, const std::string& content) const {
    // An ofstream does not create missing folders, and a failed open would go unnoticed here.
    stdfs::create_directories(path.parent_path());
    // Binary mode keeps the bytes as given. The temporary stream closes at the end of the
    // statement, so the file is complete when its path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // The result carries its own JSON quotes and escapes, so callers splice it in without adding
  // any.
  std::string quoted_project() const { return platform::dump_compact(platform::Json(project().string())); }

 private:
  support::TempDir dir_;
};

TEST(TavrinBrief, ParseTrimsAndDefaults) {
  ProjectDir dir;
  // The folder is spliced in with a space on both sides, so the comparison holds only if parsing
  // trims it. In files, " a.md " becomes "a.md" while "" and " " drop out; the unknown x and the
  // null llm are accepted.
  auto brief = parse_brief(R"({"project_folder":" )" + dir.project().string() +
                           R"( ","outcome_intent":"  ship it ","files":[" a.md ",""," "],"llm":null,"x":1})");
  ASSERT_TRUE(brief) << brief.error();
  EXPECT_EQ(brief->project_folder, dir.project().string());
  EXPECT_EQ(brief->outcome_intent, "ship it");
  EXPECT_EQ(brief->files, std::vector<std::string>{"a.md"});
  EXPECT_EQ(brief->notes_for_coding_agent_supervisor, "");
  EXPECT_TRUE(brief->skills.empty() && brief->system.empty() && brief->brain_root.empty());
  EXPECT_FALSE(brief->llm);

  // projectFolder and desiredOutcome are accepted as other spellings of project_folder and
  // outcome_intent.
  auto spelled = parse_brief(R"({"projectFolder":)" + dir.quoted_project() + R"(,"desiredOutcome":"x"})");
  ASSERT_TRUE(spelled) << spelled.error();
  EXPECT_EQ(spelled->outcome_intent, "x");
}

TEST(TavrinBrief, ParseRefusals) {
  ProjectDir dir;
  // The path exists but is a regular file, so the last case is refused for its kind and not
  // because it is missing.
  const auto file = dir.write(dir.project() / "f.txt", "x");
  const std::string folder = dir.quoted_project();
  // Two spellings of one field count as a duplicate, and null is refused for files although llm
  // accepts it. With both values blank the folder is the one reported, so it is checked before the
  // outcome.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"projectFolder":)" + folder + R"(,"project_folder":)" + folder + R"(,"outcome_intent":"x"})",
       "Tavrin brief arguments are invalid: duplicate field `project_folder` at line 1 column"},
      {R"({"outcome_intent":"x"})", "Tavrin brief arguments are invalid: missing field `project_folder`"},
      {R"({"project_folder":)" + folder + R"(,"outcome_intent":"x","files":null})",
       "Tavrin brief arguments are invalid: invalid type: null, expected a sequence"},
      {R"({"project_folder":" ","outcome_intent":" "})", "Tavrin requires project_folder."},
      {R"({"project_folder":)" + folder + R"(,"outcome_intent":"\n"})", "Tavrin requires outcome_intent."},
      {R"({"project_folder":" )" + file.string() + R"(","outcome_intent":"x"})",
       "Tavrin project_folder is not a directory: " + file.string()},
  };
  for (const auto& [json, expected] : cases) {
    auto brief = parse_brief(json);
    ASSERT_FALSE(brief) << json;
    // Only the beginning is compared, since the duplicate-field message goes on with a column that
    // depends on the length of the temp path.
    EXPECT_TRUE(brief.error().starts_with(expected)) << brief.error();
  }
  // Building a brief without JSON follows the same trimming and the same order of checks: with
  // both values blank, the folder is named.
  auto resumed = TavrinBrief::create(" ", "", " notes ");
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error(), "Tavrin requires project_folder.");
  resumed = TavrinBrief::create(dir.project().string() + " ", " x", " notes ");
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->notes_for_coding_agent_supervisor, "notes");
}

TEST(TavrinBrief, PassForwardJoinsFilesIntoTheNotesAndLoadsSkills) {
  ProjectDir dir;
  dir.write(dir.project() / "a.md", "alpha\n");
  dir.write(dir.project() / "docs/b.txt", "beta");
  dir.write(dir.project() / "skills/s.md", "skill body");
  TavrinBrief brief = *TavrinBrief::create(dir.project().string(), "x", "");
  // Setting the fields directly bypasses the trimming in create, so materialize_pass_forward has
  // to cope with padded notes itself.
  brief.notes_for_coding_agent_supervisor = "  mind the tests \n";
  // A relative and an absolute path both resolve inside the project, and the markers show only the
  // file name: docs/b.txt appears as b.txt.
  brief.files = {"a.md", (dir.project() / "docs/b.txt").string()};
  brief.skills = {"skills/s.md"};
  // Leftover texts must be replaced by the freshly loaded ones, not added to.
  brief.skill_texts = {{"stale", "stale"}};

  auto done = materialize_pass_forward(brief);
  ASSERT_TRUE(done) << done.error();
  // The file text is kept as it is and followed by one line break, so "alpha\n" leaves an empty
  // line before its end marker and "beta" does not.
  EXPECT_EQ(done->notes_for_coding_agent_supervisor,
            "mind the tests\n\n--- Passed-forward material: a.md ---\nalpha\n\n--- End: a.md ---\n\n"
            "--- Passed-forward material: b.txt ---\nbeta\n--- End: b.txt ---");
  // The list is emptied once its contents are in the notes, so a second pass would not append them
  // again. The skills list stays, since its texts go to a separate field.
  EXPECT_TRUE(done->files.empty());
  EXPECT_EQ(done->skill_texts, (std::vector<SkillText>{{"s.md", "skill body"}}));
  EXPECT_EQ(done->skills, brief.skills);

  // Blank notes count as none: the result starts at the first marker, with no empty lines before
  // it.
  brief.notes_for_coding_agent_supervisor = " ";
  brief.files = {"docs/b.txt"};
  EXPECT_EQ(materialize_pass_forward(brief)->notes_for_coding_agent_supervisor,
            "--- Passed-forward material: b.txt ---\nbeta\n--- End: b.txt ---");

  // With nothing to read the notes are not even trimmed, so " " comes back as " ", yet the result
  // carries no stale skill texts.
  brief.files.clear();
  brief.skills.clear();
  auto untouched = materialize_pass_forward(brief);
  EXPECT_EQ(untouched->notes_for_coding_agent_supervisor, " ");
  EXPECT_TRUE(untouched->skill_texts.empty());
}

// Briefs also come from the peer server and the gateway: what they name is
// read only from inside the project and only up to the caps.
TEST(TavrinBrief, PassForwardStaysInsideTheProjectAndUnderTheCaps) {
  ProjectDir dir;
  const auto secret = dir.write(dir.outside() / "secret.txt", "key");
  // One byte over the cap is the smallest size that must be refused.
  dir.write(dir.project() / "big.txt", std::string(MAX_PASS_FORWARD_FILE_BYTES + 1, 'x'));
  // The byte 0xe9 opens a multi-byte UTF-8 sequence that the end of the file cuts off, so the text
  // is not valid UTF-8.
  dir.write(dir.project() / "latin1.txt", "caf\xe9");
  // Each part is exactly at the per-file cap and passes alone; five of them make 5 x 1048576 =
  // 5242880 bytes, which exceeds the combined limit.
  for (int i = 0; i < 5; ++i) {
    dir.write(dir.project() / ("part" + std::to_string(i)), std::string(MAX_PASS_FORWARD_FILE_BYTES, 'y'));
  }
  // The link's own path lies inside the project, so the case is refused only if links are resolved
  // before the boundary is checked.
  stdfs::create_symlink(secret, dir.project() / "link.txt");
  const std::string p = dir.project().string();
  // Errors show the path as joined to the project folder, not as resolved: "/../secret.txt" and
  // the link's name stay visible. An empty entry joins to the folder itself, which is not a
  // readable file.
  struct Case {
    std::vector<std::string> files, skills;
    std::string error;
  } cases[] = {
      {{}, {secret.string()}, "Tavrin skills entry is outside the project folder: " + secret.string()},
      {{"../secret.txt"}, {}, "Tavrin files entry is outside the project folder: " + p + "/../secret.txt"},
      {{"link.txt"}, {}, "Tavrin files entry is outside the project folder: " + p + "/link.txt"},
      {{"missing.txt"}, {}, "Tavrin files entry is not a readable file: " + p + "/missing.txt"},
      {{""}, {}, "Tavrin files entry is not a readable file: " + p + "/"},
      {{"big.txt"}, {}, "Tavrin files entry " + p + "/big.txt is larger than 1048576 bytes."},
      {{}, {"part0", "part1", "part2", "part3", "part4"}, "Tavrin files and skills together are larger than"},
      {{"latin1.txt"}, {}, "Tavrin could not read files entry " + p + "/latin1.txt: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    TavrinBrief brief = *TavrinBrief::create(p, "x", "");
    brief.files = c.files;
    brief.skills = c.skills;
    auto done = materialize_pass_forward(brief);
    ASSERT_FALSE(done) << c.error;
    EXPECT_TRUE(done.error().starts_with(c.error)) << done.error();
  }
}

TEST(TavrinBrief, OverrideModelSettings) {
  const auto prefs = platform::Json::parse(R"({"ignore":["coreweave"]})");
  // A blank key, model and endpoint with no provider give no config, even with a byok_key. Without
  // an endpoint "anthropic" becomes "openrouter"; a given endpoint makes it "openai_compatible"
  // whatever the provider says. The preferences stay when there is no endpoint or its path is
  // /api/house/v1 in any letter case, and are absent for the local endpoint.
  struct Case {
    const char* overlay;
    std::optional<BackendModelConfig> expected;
  } cases[] = {
      {R"({})", std::nullopt},
      {R"({"api_key":" ","model":"","endpoint":"  ","byok_key":"k"})", std::nullopt},
      {R"({"provider":" OpenAI-Compatible "})", BackendModelConfig{"openai_compatible", "", "", {}, prefs, ""}},
      {R"({"provider":"anthropic","model":" m "})", BackendModelConfig{"openrouter", "", "m", {}, prefs, ""}},
      {R"({"provider":"openrouter","model":"m","endpoint":" https://x.test/API/House/v1 ","byokKey":" b "})",
       BackendModelConfig{"openai_compatible", "", "m", "https://x.test/API/House/v1", prefs, "b"}},
      {R"({"apiKey":" k ","endpoint":"http://127.0.0.1:9/v1"})",
       BackendModelConfig{"openai_compatible", "k", "", "http://127.0.0.1:9/v1", std::nullopt, ""}},
  };
  for (const auto& c : cases) {
    auto overlay = OptionalLlmOverlay::json_reader().read_text(c.overlay);
    ASSERT_TRUE(overlay) << overlay.error();
    EXPECT_EQ(backend_model_config_from_overlay(*overlay), c.expected) << c.overlay;
  }
  auto repeated = OptionalLlmOverlay::json_reader().read_text(R"({"apiKey":"a","api_key":"b"})");
  ASSERT_FALSE(repeated);
  EXPECT_NE(repeated.error().find("duplicate field `api_key`"), std::string::npos);
}

TEST(TavrinBrief, DriverSettings) {
  const auto prefs = platform::Json::parse(R"({"ignore":["coreweave"]})");
  // The key and model keep their spaces all the way into the config, while with_byok_key trims "
  // mine " to "mine".
  DriverLlm driver = DriverLlm::virelo_host(" key ", " m ", std::nullopt).with_byok_key("  mine ");
  EXPECT_EQ(driver.source_tag, "virelo_tavrin");
  EXPECT_EQ(driver.purpose_tag, "coding_tavrin_decision");
  EXPECT_EQ(driver.app_title, "VudovoVeviz");
  EXPECT_EQ(driver.byok_key, "mine");
  EXPECT_EQ(driver.backend_model_config(), (BackendModelConfig{"openrouter", " key ", " m ", {}, prefs, "mine"}));
  // A blank value clears the earlier "mine" rather than leaving it in place. The driver is moved
  // from here and not used again.
  EXPECT_EQ(std::move(driver).with_byok_key(" ").byok_key, "");

  // A null error marks a runnable case. A blank endpoint counts as none, so the key is still
  // required; a real endpoint lifts that requirement.
  const struct {
    const char *key, *model;
    std::optional<std::string> endpoint;
    const char* error;
  } cases[] = {
      {"k", " ", std::nullopt, "Tavrin requires a selected model."},
      {" ", "m", std::nullopt, "Tavrin requires an OpenRouter API key."},
      {" ", "m", " ", "Tavrin requires an OpenRouter API key."},
      {" ", "m", "http://127.0.0.1:1/v1", nullptr},
      {"k", "m", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    auto runnable = DriverLlm::virelo_host(c.key, c.model, c.endpoint).ensure_runnable();
    if (c.error) {
      ASSERT_FALSE(runnable);
      EXPECT_EQ(runnable.error(), c.error);
    } else {
      EXPECT_TRUE(runnable) << runnable.error();
    }
  }
  auto house = DriverLlm::virelo_host("", "m", " https://h.test/api/house/v1 ").backend_model_config();
  EXPECT_EQ(house, (BackendModelConfig{"openai_compatible", "", "m", "https://h.test/api/house/v1", prefs, ""}));
  // This endpoint's path is /v1 alone, so the config carries no routing preferences, unlike the
  // one above.
  EXPECT_FALSE(DriverLlm::virelo_host("", "m", "https://o.test/v1").backend_model_config().openrouter_provider);
}

}  // namespace
