// An orchestrator job's prep research against a real bound chat folder: the
// paths it will read (cleaned, capped, never above the folder), the
// repository search, the report it composes and what the job's window is
// told while it runs.

#include "tavrin_host/prep_research/prep_research.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "../backend/backend_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using backend_test::BackendHarness;
using backend_test::JOB;
using platform::Json;
using tavrin_host::prep_research::clean_paths_to_read;
using tavrin_host::prep_research::compose_prep_summary;
using tavrin_host::prep_research::run_prep_path_research;

// One chat id serves the whole suite. Whether it has a folder is up to each test, through `bind()`
// or a direct `bind_chat`.
constexpr std::string_view PREP_THREAD = "thread-000000000000000000000000000prep1";

// Cleaned paths have forward slashes and exactly one leading slash. Repeats are matched without
// regard to case, and the first spelling is the one kept.
TEST(CleanPathsToRead, FormsDropsAndCaps) {
  struct Case {
    const char* name;
    std::vector<std::string> raw;
    std::vector<std::string> want;
  };
  // In the last case "a..b.ts" is dropped as well, although it climbs nowhere: two dots in a row
  // anywhere in the text are enough. " src\\App.tsx " shows the forms together: trimmed, its
  // backslash turned and a slash put in front.
  const std::vector<Case> cases{
      {"forms", {" src\\App.tsx ", "///lib/a.ts", "b.ts"}, {"/src/App.tsx", "/lib/a.ts", "/b.ts"}},
      {"blanks and bare slashes", {"", "   ", "//", "\\"}, {}},
      {"case repeats keep the first", {"/SRC/App.tsx", "src/app.TSX", "src/App.tsx"}, {"/SRC/App.tsx"}},
      {"dot-dot in any spelling",
       {"../etc/passwd", "src/../../x", "..\\secret", "/..", "src/..", "a..b.ts", "ok.ts"},
       {"/ok.ts"}},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_paths_to_read(c.raw), c.want) << c.name;

  std::vector<std::string> many;
  for (int i = 0; i < 12; ++i) many.push_back("f" + std::to_string(i) + ".ts");
  const auto capped = clean_paths_to_read(many);
  // Twelve paths go in and the first eight stay, f0 to f7, in the order given.
  ASSERT_EQ(capped.size(), 8u);
  EXPECT_EQ(capped.back(), "/f7.ts");
}

// Blank parts vanish together with their heading, and the separator stands only between parts that
// remain. With no part left, the fixed sentence is the whole summary.
TEST(ComposePrepSummary, PartsInOrderFailuresShownAsText) {
  using R = platform::Result<std::string>;
  struct Case {
    const char* name;
    std::string path;
    R web;
    R codebase;
    std::string want;
  };
  const std::string web = "\u2501\u2501\u2501 WEB RESEARCH \u2501\u2501\u2501\n";
  const std::string code = "\u2501\u2501\u2501 CODEBASE RESEARCH \u2501\u2501\u2501\n";
  // Successful text is trimmed, so " w " becomes "w", but a failure's text is kept exactly, so "
  // no net " keeps both spaces.
  const std::vector<Case> cases{
      {"nothing", " ", R(""), R(" \n"), "Prep complete."},
      {"all three", " found \n", R(" w "), R("c"), "found\n\n---\n\n" + web + "w\n\n---\n\n" + code + "c"},
      {"failures kept as they are", "", platform::fail(" no net "), platform::fail("cancelled"),
       web + " no net \n\n---\n\n" + code + "cancelled"},
  };
  for (const auto& c : cases) EXPECT_EQ(compose_prep_summary(c.path, c.web, c.codebase), c.want) << c.name;
}

// The folder is real and the backend runs against it, so searches and reads touch actual files.
// The chat is left unbound on purpose, since some tests need it that way.
class PrepResearch : public ::testing::Test {
 protected:
  void SetUp() override {
    b.write("src/components/Button.tsx", "export function Button() {}\n");
    b.write("src/App.tsx", "import { Button } from './components/Button';\n");
    b.write("README.md", "# app\n");
    // Ten files, two more than the eight that can be seated, so one search is enough to overflow
    // the cap.
    for (int i = 0; i < 10; ++i) b.write("src/widgets/widget" + std::to_string(i) + ".ts", "export {};\n");
    // A file beside the project folder, which prep must never read.
    std::ofstream(b.h.root.parent_path() / "outside-secret.txt") << "secret\n";
    // Ties the job to a window, which is where its prep notes are sent.
    b.h.turn.bus->bind_job_window(JOB, "main");
  }
  void bind() { ASSERT_TRUE(b.h.lanes->bind_chat(PREP_THREAD, b.root())); }
  app_shell::AppHandle app() { return b.h.turn.handle(); }

  // Runs a whole prep through the backend and blocks until its result is there, so the notes can
  // be checked afterwards. By default there is no web query, no question, no model and a token
  // that nobody cancels.
  platform::Result<tavrin::backend::PrepResearchResult> prep(std::vector<std::string> paths,
                                                             std::vector<std::string> searches,
                                                             std::vector<std::string> web = {},
                                                             std::vector<std::string> questions = {},
                                                             std::optional<tavrin::backend::BackendModelConfig> model =
                                                                 std::nullopt,
                                                             platform::runtime::CancellationToken work = {}) {
    return b.backend
        ->run_prep_research(std::string(JOB), std::string(PREP_THREAD), std::move(paths), std::move(searches),
                            std::move(web), std::move(questions), std::move(model), std::move(work))
        .wait();
  }

  BackendHarness b;
};

// The checks come in a fixed order: whether there is any work, then the thread id, then the folder
// bind, then whether the folder exists. That is why the first call succeeds despite its blank
// thread.
TEST_F(PrepResearch, PathResearchAnswersWithoutWorkAndNeedsABoundFolder) {
  // Each input is dropped in cleaning: a blank path, one that climbs out, and a blank search.
  auto nothing = run_prep_path_research(app(), " ", {" ", "../x"}, {"  "});
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_EQ(nothing->text, "No pathsToRead or searchRepoForStrings.");
  EXPECT_TRUE(nothing->seat_paths.empty());

  auto blank = run_prep_path_research(app(), " ", {"src/App.tsx"}, {});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "Prep research requires threadId (chat lane bind).");

  auto unbound = run_prep_path_research(app(), PREP_THREAD, {"src/App.tsx"}, {});
  ASSERT_FALSE(unbound);
  EXPECT_NE(unbound.error().find("has no folder bind"), std::string::npos) << unbound.error();

  // The folder must exist when it is bound and vanish afterwards, which leaves a bind that points
  // at nothing.
  support::TempDir gone{"prep-gone"};
  const std::string gone_folder = gone.text();
  ASSERT_TRUE(b.h.lanes->bind_chat(PREP_THREAD, gone_folder));
  fs::remove_all(gone_folder);
  auto not_dir = run_prep_path_research(app(), PREP_THREAD, {"src/App.tsx"}, {});
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error(),
            "Chat `" + std::string(PREP_THREAD) + "` folder bind is not a directory: " + gone_folder);
}

TEST_F(PrepResearch, SearchHitsComeFirstAndTheSeatListIsCapped) {
  bind();
  // Three spellings shrink to one seat: the second repeats the first in other case and the third
  // leaves the folder. Named paths add nothing to the text, hence the bare "Prep complete."
  auto only_paths = run_prep_path_research(app(), PREP_THREAD, {"\\src\\App.tsx", "SRC/app.tsx", "../outside-secret.txt"}, {});
  ASSERT_TRUE(only_paths) << only_paths.error();
  EXPECT_EQ(only_paths->text, "Prep complete.");
  EXPECT_EQ(only_paths->seat_paths, (std::vector<std::string>{"/src/App.tsx"}));

  // "widget" matches ten files: the hits fill all eight places and the named
  // path does not survive.
  auto searched = run_prep_path_research(app(), PREP_THREAD, {"README.md"}, {"WIDGET", "widget", " "});
  ASSERT_TRUE(searched) << searched.error();
  EXPECT_TRUE(searched->text.starts_with("\u2501\u2501\u2501 SEARCH REPO FOR STRINGS")) << searched->text;
  // "WIDGET" came first, so a section headed with the lower-case spelling would mean that a second
  // search had run.
  EXPECT_EQ(searched->text.find("### widget"), std::string::npos) << "a case repeat is searched once";
  // The cap applies to the seats only; the hit list still holds all ten files.
  EXPECT_EQ(searched->search_hits.size(), 10u);
  ASSERT_EQ(searched->seat_paths.size(), 8u);
  EXPECT_EQ(searched->seat_paths.front(), "/src/widgets/widget0.ts");
  EXPECT_EQ(std::count(searched->seat_paths.begin(), searched->seat_paths.end(), "/README.md"), 0);
}

// The named file does not exist in this folder. That is no error: the answer is the same as when
// nothing was asked for.
TEST_F(PrepResearch, AnEmptyFolderHasNothingToSeat) {
  support::TempDir empty{"prep-empty"};
  ASSERT_TRUE(b.h.lanes->bind_chat(PREP_THREAD, empty.text()));
  auto named = run_prep_path_research(app(), PREP_THREAD, {"src/App.tsx"}, {});
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(named->text, "No pathsToRead or searchRepoForStrings.");
  EXPECT_TRUE(named->seat_paths.empty());
}

// The search for "button" ignores case and finds both Button.tsx and App.tsx, which imports it.
// App.tsx is also named twice, yet it is seated once.
TEST_F(PrepResearch, TellsTheJobsWindowEachPhaseAndSeatsOnlyInsideTheFolder) {
  bind();
  const std::vector<std::string> paths{"src/App.tsx", "../outside-secret.txt", "/SRC/APP.tsx"};
  const std::vector<std::string> searches{"button"};
  auto result = prep(paths, searches);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->research_summary.starts_with("\u2501\u2501\u2501 SEARCH REPO FOR STRINGS"))
      << result->research_summary;

  std::vector<std::string> seated;
  // A block without a path yields an empty string, so it fails the comparison below instead of
  // throwing.
  for (const Json& block : result->current_versions_facts) seated.push_back(block.value("path", ""));
  EXPECT_EQ(seated, (std::vector<std::string>{"/src/App.tsx", "/src/components/Button.tsx"}));

  const auto notes = b.notifies("prep_activity");
  ASSERT_EQ(notes.size(), 2u);
  // The running note repeats the request as it was given, including the path outside the folder,
  // which is never seated.
  EXPECT_EQ(notes[0], (Json{{"jobId", JOB},
                            {"threadId", PREP_THREAD},
                            {"kind", "research"},
                            {"phase", "running"},
                            {"pathsToRead", paths},
                            {"searchRepoForStrings", searches}}));
  // The done note lists the cleaned seats with search hits first, so Button.tsx precedes App.tsx
  // here, while the facts above come in the opposite order.
  EXPECT_EQ(notes[1], (Json{{"jobId", JOB},
                            {"threadId", PREP_THREAD},
                            {"kind", "research"},
                            {"phase", "done"},
                            {"pathsToRead", {"/src/components/Button.tsx", "/src/App.tsx"}},
                            {"searchRepoForStrings", searches}}));
}

// The cap holds without any search too: of ten named files the first eight are seated in the order
// given, ending with widget7.
TEST_F(PrepResearch, SeatsAtMostEightNamedFiles) {
  bind();
  std::vector<std::string> named;
  for (int i = 0; i < 10; ++i) named.push_back("src/widgets/widget" + std::to_string(i) + ".ts");
  auto result = prep(named, {});
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->current_versions_facts.size(), 8u);
  EXPECT_EQ(result->current_versions_facts.back().value("path", ""), "/src/widgets/widget7.ts");
}

// The running note goes out before the missing bind is found, so an error note has to follow it to
// close the phase.
TEST_F(PrepResearch, AFailedPathBranchFailsThePrepAndSaysErrorOnly) {
  auto result = prep({"src/App.tsx"}, {});  // the chat was never bound
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("has no folder bind"), std::string::npos) << result.error();
  const auto notes = b.notifies("prep_activity");
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0]["phase"], "running");
  // The whole object is compared, so an error note carrying path or search lists would fail.
  EXPECT_EQ(notes[1], (Json{{"jobId", JOB}, {"threadId", PREP_THREAD}, {"kind", "research"}, {"phase", "error"}}));
}

// A failing web or codebase branch does not fail the prep, unlike a failing path branch; its error
// becomes that section's text. With no paths or searches given, no note is sent at all.
TEST_F(PrepResearch, ResearchFailuresBecomeReportTextAndNothingIsAnnounced) {
  struct Case {
    const char* name;
    std::vector<std::string> web;
    std::vector<std::string> questions;
    bool cancelled;
    std::string want;
  };
  const std::string web = "\u2501\u2501\u2501 WEB RESEARCH \u2501\u2501\u2501\n";
  const std::string code = "\u2501\u2501\u2501 CODEBASE RESEARCH \u2501\u2501\u2501\n";
  // No case has a model, so the last one also shows that cancellation is reported ahead of the
  // missing model. In the second, the blank web query still gets its section.
  const std::vector<Case> cases{
      {"nothing asked", {}, {}, false, "Prep complete."},
      {"no model for either", {" "}, {"where?"}, false,
       web + "Tavrin web research requires a backend model.\n\n---\n\n" + code +
           "Tavrin codebase research requires a backend model."},
      {"cancelled before it starts", {"react"}, {"where?"}, true, web + "cancelled\n\n---\n\n" + code + "cancelled"},
  };
  for (const auto& c : cases) {
    // A fresh token for each case, because a cancelled one would stop the cases after it.
    platform::runtime::CancellationToken work;
    if (c.cancelled) work.cancel();
    auto result = prep({}, {}, c.web, c.questions, std::nullopt, work);
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(result->research_summary, c.want) << c.name;
    EXPECT_TRUE(result->current_versions_facts.empty()) << c.name;
  }
  // Checked once after the loop, so it covers all three runs.
  EXPECT_TRUE(b.notifies("prep_activity").empty());
}

}  // namespace
