// The run's files on disk: their exact bytes, where they go, and what the
// store refuses.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fs/fs.hpp"
#include "support/temp_home.hpp"
#include "tavrin_mise/artifacts/artifacts.hpp"
#include "tavrin_mise/funnel_gate/funnel_gate.hpp"

namespace {

namespace fs = std::filesystem;
namespace mockup_vision = tavrin_mise::mockup_vision;
namespace visual_surfaces = tavrin_mise::visual_surfaces;
namespace world_recon = tavrin_mise::world_recon;
namespace artifacts = tavrin_mise::artifacts;
namespace funnel_gate = tavrin_mise::funnel_gate;
using artifacts::ArtifactStore;
using artifacts::MiseEnPlaceArtifacts;

// Fills each optional part, so one comparison covers the whole layout; other tests take this
// record and reset or blank what they need. The blanks around the task are deliberate: the JSON
// keeps them and the intent text trims them.
MiseEnPlaceArtifacts full_record() {
  MiseEnPlaceArtifacts record;
  record.run_id = "j1";
  record.raw_task = "\n  Build a timer \n";
  record.notes = "n";
  // The "ignored" entry must not reach the file: no list in the expected JSON contains it.
  record.world_recon = world_recon::seal_from_step1({"starts at zero"}, true, "a timer", "start", "no network",
                                                    {{"glow", "cheap"}}, {}, {}, false, "", {}, {"ignored"}, false);
  record.mockup_vision = mockup_vision::MockupVisionArtifacts{"You see a dial."};
  // "Edit" has no responsibilities, so the JSON leaves that member out and the intent lists the
  // name without a dash.
  record.visual_surfaces = visual_surfaces::VisualSurfacesArtifacts{{{"Home", "dial"}, {"Edit", ""}}};
  record.funnel = artifacts::FunnelArtifacts::skipped(funnel_gate::should_run_funnel().reason);
  return record;
}

// Compared as bytes, so member order, indentation and the absence of a final line feed all count.
// The literal is split because a raw string does not process escapes, and the dash is given by its
// UTF-8 bytes. Inside the raw parts, \n stays as two characters, as JSON writes it.
const char* const FULL_JSON = R"({
  "runId": "j1",
  "rawTask": "\n  Build a timer \n",
  "notes": "n",
  "worldRecon": {
    "buildingNewInEmptyRepo": true,
    "buildingNewInExistingRepo": false,
    "modifyingExisting": false,
    "framework": "none",
    "frameworkRootPath": "",
    "pathsToRead": [],
    "searchRepoForStrings": [],
    "webQueries": [],
    "whatShouldBeTrue": [
      "starts at zero"
    ],
    "hasUiSurface": true,
    "walkAwayWith": "a timer",
    "mustDo": "start",
    "canStopThem": "no network",
    "designTropes": [
      {
        "trope": "glow",
        "whyBad": "cheap"
      }
    ],
    "blockingQuestions": [],
    "mockNeeded": false,
    "mockNeededReason": "",
    "minimumInputsOrData": [],
    "minimumExternalSystems": [],
    "codebaseUnderstandingQueries": []
  },
  "stake": {
    "impossibilities": [],
    "assumptions": []
  },
  "secondBank": "off",
  "mockupVision": {
    "body": "You see a dial."
  },
  "visualSurfaces": {
    "named": [
      {
        "name": "Home",
        "responsibilities": "dial"
      },
      {
        "name": "Edit"
      }
    ]
  },
  "funnel": {
    "status": "skipped",
    "reason": "funnel disabled )"
                               "\xE2\x80\x94"
                               R"( sealed intent (first-open mockup) is the handoff; Tavrin owns decomposition"
  }
})";

// A failed read comes back as text, so the comparison fails and prints the reason instead of
// reading an empty result.
std::string read(const fs::path& path) {
  auto text = platform::fs::read_file(path);
  return text ? *text : "<unreadable: " + text.error() + ">";
}

// Directory iteration has no fixed order, so the names are sorted before they are compared.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(MiseArtifacts, FullRunWritesBothFilesByteForByte) {
  support::TempDir brain;
  const ArtifactStore store = ArtifactStore::under_brain_root(brain.path());
  auto written = store.write_miseenplace(full_record());
  ASSERT_TRUE(written) << written.error();
  // The run id becomes the folder name, and the returned path is that of the JSON file; the intent
  // file lies beside it.
  EXPECT_EQ(*written, brain.path() / "tavrin_mise" / "j1" / "miseenplace.json");
  EXPECT_EQ(read(*written), FULL_JSON);
  EXPECT_EQ(read(brain.path() / "tavrin_mise" / "j1" / "outcome_intent.md"),
            "# Outcome Intent\n\nBuild a timer\n\n## First open (what the user sees)\n\nYou see a dial.\n\n"
            "Surfaces to build:\n- Home \xE2\x80\x94 dial\n- Edit\n");
}

TEST(MiseArtifacts, PlainRunHasSevenMembersAndAShortIntent) {
  support::TempDir brain;
  MiseEnPlaceArtifacts record = full_record();
  record.mockup_vision.reset();
  record.visual_surfaces = visual_surfaces::VisualSurfacesArtifacts{};  // empty list: no section
  auto written = ArtifactStore::under_brain_root(brain.path()).write_miseenplace(record);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read(written->parent_path() / "outcome_intent.md"), "# Outcome Intent\n\nBuild a timer\n");

  // With both optional parts reset their keys must be missing altogether, not present as null.
  record.visual_surfaces.reset();
  written = ArtifactStore::under_brain_root(brain.path()).write_miseenplace(record);
  ASSERT_TRUE(written) << written.error();
  // The ordered type keeps members as they stand in the file, which the comparison of the key list
  // relies on.
  const platform::OrderedJson json = platform::OrderedJson::parse(read(*written));
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"runId", "rawTask", "notes", "worldRecon", "stake", "secondBank",
                                            "funnel"}));
  // Rewriting replaces both files whole and leaves nothing else beside them.
  EXPECT_EQ(names_in(written->parent_path()), (std::vector<std::string>{"miseenplace.json", "outcome_intent.md"}));
}

// The heading and its blank line are followed by an empty task and the closing line feed, which
// gives three in a row. A mockup body of blanks adds no section.
TEST(MiseArtifacts, BlankTaskGivesALoneLineFeed) {
  support::TempDir brain;
  MiseEnPlaceArtifacts record = full_record();
  record.raw_task = " \n ";
  record.mockup_vision = mockup_vision::MockupVisionArtifacts{"  "};
  record.visual_surfaces.reset();
  EXPECT_EQ(artifacts::render_outcome_intent_body(record), "# Outcome Intent\n\n\n");
}

TEST(MiseArtifacts, FolderThatCannotBeCreatedFailsBeforeAnyWrite) {
  support::TempDir brain;
  // An ordinary file takes the name of the store's folder, so creating the run folder under it has
  // to fail.
  std::ofstream(brain.path() / "tavrin_mise") << "a file where the store goes";
  auto written = ArtifactStore::under_brain_root(brain.path()).write_miseenplace(full_record());
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("tavrin_mise artifact mkdir: ")) << written.error();
  // The blocking file is still the only entry, so nothing was written elsewhere in the brain
  // folder.
  EXPECT_EQ(names_in(brain.path()), std::vector<std::string>{"tavrin_mise"});
}

TEST(MiseArtifacts, RunIdsThatLeaveTheStoreAreRefused) {
  support::TempDir brain;
  // Joined to the store path, an empty id or "." would mean the store itself, ".." its parent and
  // "a/b" a nested folder, while "/abs" would replace the path entirely. A run id has to be
  // exactly one folder name.
  for (const char* id : {"", ".", "..", "../escape", "a/b", "/abs"}) {
    SCOPED_TRACE(id);
    MiseEnPlaceArtifacts record = full_record();
    record.run_id = id;
    auto written = ArtifactStore::under_brain_root(brain.path()).write_miseenplace(record);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "tavrin_mise artifact mkdir: run id is not a plain folder name");
  }
  // Even the store's own folder is absent, so the id is refused before any folder is made.
  EXPECT_TRUE(names_in(brain.path()).empty());
}

TEST(MiseArtifacts, BlankOrRelativeBrainFolderIsRefused) {
  // A blank root would turn the store into the relative path "tavrin_mise", which depends on the
  // working directory. The check after the loop looks for that folder there.
  for (const char* root : {"", "brain"}) {
    SCOPED_TRACE(root);
    auto written = ArtifactStore::under_brain_root(root).write_miseenplace(full_record());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "tavrin_mise artifact mkdir: artifact store is not an absolute path");
  }
  EXPECT_FALSE(fs::exists("tavrin_mise"));
}

TEST(MiseArtifacts, LinkedRunFolderThatPointsOutsideIsRefused) {
  support::TempDir brain;
  support::TempDir outside;
  fs::create_directories(brain.path() / "tavrin_mise");
  // "j1" is a plain name and passes the check on run ids, so only following the link shows that
  // the folder lies elsewhere.
  fs::create_directory_symlink(outside.path(), brain.path() / "tavrin_mise" / "j1");
  auto written = ArtifactStore::under_brain_root(brain.path()).write_miseenplace(full_record());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "tavrin_mise artifact mkdir: run folder lies outside the artifact store");
  // The link's target stays empty, so the refusal comes before either file is written.
  EXPECT_TRUE(names_in(outside.path()).empty());
}

}  // namespace
