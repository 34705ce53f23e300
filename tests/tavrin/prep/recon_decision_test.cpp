// How a recon decision is cleaned and settled before preparation acts on it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json.hpp"
#include "tavrin/prep/prep_receipt.hpp"
#include "tavrin/prep/recon_decision.hpp"

namespace {

using namespace tavrin::prep;
using Texts = std::vector<std::string>;

TEST(ReconDecision, PathsStayInsideTheWorkspace) {
  ReconDecision decision;
  // Cleaning trims the entry, strips repeated "./" and leading slashes, and leaves an inner double
  // slash alone, so " ./././lib//x " gives "lib//x" and "//abs/path" becomes relative instead of
  // being refused. "SRC/app.tsx" goes as a duplicate because case is ignored, and the first
  // spelling stays. Entries with a ".." segment or a drive letter are dropped whole, as are "/"
  // and "", which leave no path.
  decision.requested_paths = {"./src/App.tsx", "SRC/app.tsx", "../etc", "C:/x", "/", "a/../b", " ./././lib//x ",
                              "", "//abs/path"};
  EXPECT_EQ(decision.paths_to_read(), (Texts{"src/App.tsx", "lib//x", "abs/path"}));

  decision.requested_paths.clear();
  for (int i = 0; i < 12; ++i) decision.requested_paths.push_back("f" + std::to_string(i));
  EXPECT_EQ(decision.paths_to_read().size(), 8u);
  // The cap keeps the front of the list in its order: of f0 to f11, f0 to f7 stay and the last
  // four are cut.
  EXPECT_EQ(decision.paths_to_read().back(), "f7");
}

TEST(ReconDecision, QueriesAreCleanedAndCapped) {
  ReconDecision decision;
  // The second spelling of "react docs" and the empty text go before the cap is counted. Seven
  // distinct queries remain, and the cap of six cuts only "f".
  decision.requested_web_queries = {"  React docs ", "react DOCS", "", "a", "b", "c", "d", "e", "f"};
  EXPECT_EQ(decision.web_queries(), (Texts{"React docs", "a", "b", "c", "d", "e"}));
  // Cleaning alone has no cap.
  EXPECT_EQ(clean_queries({"x", " X ", "\u3000", "y", "z", "w", "v", "u", "t"}).size(), 7u);
}

TEST(ReconDecision, FrameworkChoiceAndLabel) {
  struct Case {
    std::string framework;
    std::string root;
    // With nullopt, only the refusal is checked and the label column is not read.
    std::optional<FrameworkChoice> choice;
    std::string label;
  };
  // Kind and root are both trimmed, the kind is also lowercased, and a blank root becomes ".".
  // "react" is refused although it is not blank, since just the known scaffold kinds make a
  // choice.
  const std::vector<Case> cases = {
      {" Vite-TSX ", "  ", FrameworkChoice{"vite-tsx", "."}, "bake vite-tsx scaffold at ."},
      {"next", " web ", FrameworkChoice{"next", "web"}, "create-next-app noninteractive at web"},
      {"VITE-JSX", "app", FrameworkChoice{"vite-jsx", "app"}, "bake vite-jsx scaffold at app"},
      {"react", "", std::nullopt, ""},
      {"", "", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    ReconDecision decision;
    decision.framework = c.framework;
    decision.framework_root_path = c.root;
    EXPECT_EQ(decision.framework_choice(), c.choice) << c.framework;
    if (!c.choice) continue;
    // The label is built from the cleaned choice and not from the raw decision, so " Vite-TSX "
    // shows up in it as "vite-tsx".
    auto label = framework_bake_label(c.choice->kind, c.choice->root_path);
    ASSERT_TRUE(label) << label.error();
    EXPECT_EQ(*label, c.label);
  }
  // The kind is quoted as passed in; an unknown kind is refused.
  EXPECT_EQ(framework_bake_label("Vite-JSX", "").value(), "bake Vite-JSX scaffold at .");
  // Unlike the label of a known kind, the error quotes the kind after trimming and lowercasing.
  EXPECT_EQ(framework_bake_label(" React ", ".").error(), "Unknown framework scaffold: react");
}

// The three lists are sealed paths, searches already run, and web queries. An empty list drops its
// whole section, heading included, and sections are parted by one blank line with none left over
// at either end.
TEST(ReconDecision, PrepInstruction) {
  EXPECT_EQ(format_prep_instruction({}, {}, {}), "");
  EXPECT_EQ(format_prep_instruction({}, {"a"}, {"b", "c"}),
            "Search strings architecture already ran (path hits sealed into CURRENT VERSIONS):\n1. a\n\n"
            "Web queries (public docs / APIs):\n1. b\n2. c");
  // Paths add one fixed sentence and are not named in it, because the file bodies are already in
  // the context.
  EXPECT_EQ(format_prep_instruction({"src/a.ts"}, {}, {"q"}),
            "File bodies in your visible context are already sealed in CURRENT VERSIONS at the top of context.\n\n"
            "Web queries (public docs / APIs):\n1. q");
}

TEST(ReconDecision, ReconciliationWithTheWorkspace) {
  struct Case {
    const char* name;
    bool had_sources;
    bool existing;
    bool modifying;
    Texts paths;
    Texts searches;
    Reconciliation expected;
  };
  // Expected values start with the flags for new in an empty repo, new in an existing repo, and
  // modifying. Without sources the first flag wins and both lists are emptied. With sources but
  // neither flag set, the cleaned lists decide: "./b" leaves "b", so the job modifies, while " "
  // leaves nothing, so it builds new in the existing repo.
  const std::vector<Case> cases = {
      {"no sources", false, true, true, {"src/a.ts"}, {"Widget"}, {true, false, false, {}, {}}},
      {"new in existing", true, true, true, {"a"}, {}, {false, true, true, {"a"}, {}}},
      {"new in existing, not modifying", true, true, false, {}, {}, {false, true, false, {}, {}}},
      {"modifying", true, false, true, {}, {}, {false, false, true, {}, {}}},
      {"paths mean modifying", true, false, false, {"./b"}, {}, {false, false, true, {"b"}, {}}},
      {"searches mean modifying", true, false, false, {"../x"}, {" s ", "S"}, {false, false, true, {}, {"s"}}},
      {"nothing to look at", true, false, false, {}, {" "}, {false, true, false, {}, {}}},
  };
  for (const Case& c : cases) {
    ReconDecision decision;
    // Setting this to true in each case proves the point: the cases with sources still expect
    // false for it.
    decision.building_new_in_empty_repo = true;  // never read
    decision.building_new_in_existing_repo = c.existing;
    decision.modifying_existing = c.modifying;
    decision.requested_paths = c.paths;
    decision.search_strings = c.searches;
    EXPECT_EQ(reconcile_recon_with_workspace(decision, c.had_sources), c.expected) << c.name;
  }
}

TEST(ReconDecision, FreshReceipt) {
  ReconDecision decision;
  decision.modifying_existing = true;
  decision.requested_paths = {"src/a.ts"};
  decision.search_strings = {"Widget"};
  decision.requested_web_queries = {" q "};
  // Without source files the request to modify is overruled, and the paths and searches vanish
  // from the JSON. The web query stays, trimmed, since it does not depend on the workspace.
  PrepReceipt empty_repo = PrepReceipt::from_recon(decision, "/\n", false);
  EXPECT_EQ(platform::dump_compact(empty_repo.to_json()),
            R"({"currentWorldState":"/\n","buildingNewInEmptyRepo":true,"buildingNewInExistingRepo":false,)"
            R"("modifyingExisting":false,"workspaceHadSourceFiles":false,"webQueries":["q"],)"
            R"("hasUiSurface":false,"mockNeeded":false})");
  // The same decision keeps its flag and its lists once the workspace has sources, so only the
  // last argument makes the difference.
  PrepReceipt existing = PrepReceipt::from_recon(decision, "/\n  src/\n", true);
  EXPECT_TRUE(existing.modifying_existing);
  EXPECT_EQ(existing.paths_to_read, (Texts{"src/a.ts"}));
  EXPECT_EQ(existing.search_repo_for_strings, (Texts{"Widget"}));
  EXPECT_TRUE(existing.workspace_had_source_files);
}

}  // namespace
