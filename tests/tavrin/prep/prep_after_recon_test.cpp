// Preparation after recon on a scripted backend: which backend calls it
// makes, what lands in the receipt and the session, and which wake events
// it reports, through scaffold retries, research failures and stops.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/scripted_coding_backend.hpp"
#include "tavrin/prep/prep_after_recon.hpp"

namespace {

using namespace tavrin::prep;
using support::ScriptedCodingBackend;
using tavrin::backend::InstallResult;
using tavrin::backend::PrepResearchResult;
using tavrin::ledger::AutopilotWakeEvent;
using tavrin::ledger::WakeActor;
using tavrin::ledger::WakeResult;
using Texts = std::vector<std::string>;

// Everything one preparation run needs. A test fills the decision, calls start(), scripts the
// backend, calls run(), and then looks at the receipt, the session, the calls and the events.
struct Prep {
  ScriptedCodingBackend backend;
  tavrin::session::TavrinSession session;
  ReconDecision decision;
  PrepReceipt receipt;
  platform::runtime::CancellationToken work;
  std::vector<AutopilotWakeEvent> events;
  // Captures this, so a Prep must stay where it was built: a copy or a moved object would still
  // report into the events of the old one.
  tavrin::events::WakeSink sink = [this](AutopilotWakeEvent event) { events.push_back(std::move(event)); };
  std::optional<tavrin::brief::BackendModelConfig> model;

  Prep() { session.coding_thread_id = "thread-a"; }

  // The receipt the runner would hand over for this decision.
  void start(bool had_sources, std::string world = "/\n  attach-map\n") {
    // Works from the decision as it is now, so the decision has to be filled before start() is
    // called.
    receipt = PrepReceipt::from_recon(decision, std::move(world), had_sources);
  }
  platform::Result<void> run(bool skip_research = false) {
    return run_prep_after_recon(backend, "job-3", session, decision, receipt, work, sink, skip_research, model);
  }
  Texts operations() const {
    // Reduces the recorded calls to their names in call order, so a test can compare the complete
    // sequence and notice an extra call as well as a missing one.
    Texts out;
    for (auto& call : backend.calls()) out.push_back(call.operation);
    return out;
  }
};

// The flag, not the map text, is what tests vary to say whether the scaffold brought source files.
InstallResult install(std::string summary, bool has_sources, std::string map = "/\n  src/\n    App.tsx\n") {
  return InstallResult{std::move(summary), std::move(map), has_sources};
}

TEST(PrepAfterRecon, NeedsACodingThread) {
  Prep prep;
  prep.session.coding_thread_id.reset();
  // Asks for a scaffold, so the empty call list below shows that the missing thread stops the run
  // before any work.
  prep.decision.framework = "next";
  prep.start(false);
  // Kept to show that a refused run leaves the receipt untouched.
  const PrepReceipt before = prep.receipt;
  auto done = prep.run();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Tavrin prep missing coding thread id.");
  EXPECT_TRUE(prep.backend.calls().empty());
  EXPECT_TRUE(prep.events.empty());
  EXPECT_EQ(prep.receipt, before);

  // An empty thread id is handed on as it is; the failed mint is ignored.
  Prep empty;
  empty.session.coding_thread_id = "";
  empty.start(true);
  ASSERT_TRUE(empty.run());
  ASSERT_EQ(empty.backend.calls().size(), 1u);
  EXPECT_EQ(empty.backend.calls()[0].thread_id, "");
  // The failed call brings no new map, so the one given to start() stays.
  EXPECT_EQ(empty.receipt.current_world_state, "/\n  attach-map\n");
}

TEST(PrepAfterRecon, ScaffoldLandsOnTheSecondAttempt) {
  Prep prep;
  // Blanks and capitals are intended: label and receipt below must both say "vite-tsx".
  prep.decision.framework = " Vite-TSX ";
  prep.decision.requested_paths = {"src/App.tsx"};
  prep.start(false);
  prep.receipt.salience_query = "checkout form";
  // Answers are queued per operation and used in order. The first install fails, the second lands,
  // and the second begin_prep answers the call made after the scaffold.
  prep.backend.script_begin_prep(std::string("/\n  minted\n"));
  prep.backend.script_install(platform::fail("npm exited 1"));
  prep.backend.script_install(install("vite ready", true, "/\n  src/\n    main.tsx\n"));
  prep.backend.script_begin_prep(std::string("/\n  after scaffold\n"));

  ASSERT_TRUE(prep.run());
  // Five calls: a first map, two install attempts, a new map of the changed workspace, and
  // research, which runs because the requested path can now be read.
  EXPECT_EQ(prep.operations(), (Texts{"begin_prep", "install_framework", "install_framework", "begin_prep",
                                      "run_prep_research"}));
  EXPECT_EQ(prep.backend.calls()[1].detail["label"], "bake vite-tsx scaffold at .");
  EXPECT_EQ(prep.backend.calls()[3].detail["salienceQuery"], "checkout form");

  ASSERT_TRUE(prep.receipt.framework_install);
  // The summary comes from the attempt that landed; nothing of the failed one is kept in the
  // receipt.
  EXPECT_EQ(*prep.receipt.framework_install,
            (FrameworkInstallReceipt{"vite-tsx", ".", "bake vite-tsx scaffold at .", "vite ready", true}));
  // The map is that of the second begin_prep. Neither the first one nor the one returned by the
  // install remains.
  EXPECT_EQ(prep.receipt.current_world_state, "/\n  after scaffold\n");
  // The scaffold put sources in the workspace: the recon's paths now count.
  EXPECT_TRUE(prep.receipt.workspace_had_source_files);
  EXPECT_FALSE(prep.receipt.building_new_in_empty_repo);
  EXPECT_EQ(prep.receipt.paths_to_read, (Texts{"src/App.tsx"}));

  // Both install attempts share one event, and the second event belongs to the research.
  ASSERT_EQ(prep.events.size(), 2u);
  const AutopilotWakeEvent& scaffold = prep.events[0];
  EXPECT_EQ(scaffold.actor, WakeActor::PrepFoundation);
  EXPECT_EQ(scaffold.result, WakeResult::Ok);
  EXPECT_EQ(scaffold.result_summary, "ok on retry: vite ready");
  EXPECT_EQ(scaffold.coding_thread_id, "thread-a");
  ASSERT_EQ(scaffold.messages.size(), 1u);
  EXPECT_EQ(scaffold.messages[0].role, "user");
  EXPECT_EQ(prep.events[1].actor, WakeActor::PrepResearch);
}

TEST(PrepAfterRecon, ScaffoldThatNeverLandsIsReportedAndPrepGoesOn) {
  Prep prep;
  prep.decision.framework = "next";
  prep.decision.requested_web_queries = {"next app router"};
  prep.start(false);
  // The call succeeds but reports no source files, which counts as not landed and leads to a
  // second attempt, just like an error.
  prep.backend.script_install(install("half", false));
  prep.backend.script_install(install("half again", false));

  ASSERT_TRUE(prep.run());
  EXPECT_FALSE(prep.receipt.framework_install);
  // Without a scaffold the workspace is still empty, so the receipt must go on treating the work
  // as new.
  EXPECT_TRUE(prep.receipt.building_new_in_empty_repo);
  ASSERT_EQ(prep.events.size(), 2u);
  EXPECT_EQ(prep.events[0].result, WakeResult::Failed);
  EXPECT_EQ(prep.events[0].result_summary,
            "Scaffold did not land; continuing. Scaffold install returned without source files in the workspace map.");
  EXPECT_EQ(prep.events[1].actor, WakeActor::PrepResearch);
  // Web queries need no files in the workspace, so research still runs in an empty one.
  EXPECT_EQ(prep.backend.calls().back().detail["webQueries"], (Texts{"next app router"}));
}

TEST(PrepAfterRecon, NoScaffoldWhenNoneFitsOrTheWorkIsAChange) {
  // Each pair rules out the scaffold for one reason: the first by its framework, the second
  // because existing work is being changed.
  for (auto [framework, modifying] : {std::pair{"react", false}, std::pair{"next", true}}) {
    Prep prep;
    prep.decision.framework = framework;
    prep.decision.modifying_existing = modifying;
    prep.start(true);
    ASSERT_TRUE(prep.run());
    EXPECT_EQ(prep.operations(), (Texts{"begin_prep"})) << framework;
    // A scaffold that was never wanted is not reported, unlike one that was tried and failed.
    EXPECT_TRUE(prep.events.empty()) << framework;
  }
}

TEST(PrepAfterRecon, ResearchLandsInCurrentVersions) {
  Prep prep;
  // The leading "./" must be gone when the path reaches the backend, as "src/a.ts".
  prep.decision.requested_paths = {"./src/a.ts"};
  prep.decision.search_strings = {"useCart"};
  prep.start(true);
  platform::Json fact = {{"path", "/src/a.ts"}, {"content", "export const a = 1;\n"}};
  prep.backend.script_research(PrepResearchResult{"read 1 file", {fact}});

  ASSERT_TRUE(prep.run());
  auto research = prep.backend.calls().back();
  EXPECT_EQ(research.detail["paths"], (Texts{"src/a.ts"}));
  EXPECT_EQ(research.detail["searches"], (Texts{"useCart"}));
  EXPECT_EQ(research.detail["questions"], Texts{});
  ASSERT_TRUE(prep.receipt.research);
  // Built from the cleaned path and not from the requested spelling, so the instruction names the
  // same files as the call.
  EXPECT_EQ(prep.receipt.research->instruction,
            format_prep_instruction({"src/a.ts"}, {"useCart"}, {}));
  EXPECT_EQ(prep.receipt.research->result_summary, "read 1 file");
  // The facts found by the research go into the session, not only into the receipt.
  EXPECT_TRUE(prep.session.current_versions_deposit.has_value());
  ASSERT_EQ(prep.events.size(), 1u);
  EXPECT_EQ(prep.events[0].result, WakeResult::Ok);
  EXPECT_EQ(prep.events[0].result_summary, "read 1 file");
  // The event quotes the very instruction kept in the receipt, so the two cannot tell different
  // stories.
  EXPECT_EQ(prep.events[0].messages[0].content, prep.receipt.research->instruction);
}

TEST(PrepAfterRecon, ResearchSkippedOrFailedStillPrepares) {
  {
    Prep prep;
    prep.decision.requested_paths = {"src/a.ts"};
    prep.start(true);
    ASSERT_TRUE(prep.run(/*skip_research=*/true));
    EXPECT_EQ(prep.operations(), (Texts{"begin_prep"}));
    // Skipping drops only the backend call; the paths stay in the receipt.
    EXPECT_EQ(prep.receipt.paths_to_read, (Texts{"src/a.ts"}));
    EXPECT_FALSE(prep.receipt.research);
  }
  {
    // A workspace without sources has nothing to read or search.
    Prep prep;
    // The decision speaks of existing work, but start(false) says there are no sources. The
    // workspace wins: the work counts as new and the paths are dropped.
    prep.decision.modifying_existing = true;
    prep.decision.requested_paths = {"src/a.ts"};
    prep.start(false);
    ASSERT_TRUE(prep.run());
    EXPECT_TRUE(prep.receipt.building_new_in_empty_repo);
    EXPECT_TRUE(prep.receipt.paths_to_read.empty());
    EXPECT_EQ(prep.operations(), (Texts{"begin_prep"}));
  }
  {
    Prep prep;
    prep.decision.requested_web_queries = {"q"};
    prep.start(true);
    prep.backend.script_research(platform::fail("timeout"));
    // Failed research does not fail the run. It shows only in the event, with the raw text as
    // error and a longer sentence as summary.
    ASSERT_TRUE(prep.run());
    EXPECT_FALSE(prep.receipt.research);
    ASSERT_EQ(prep.events.size(), 1u);
    EXPECT_EQ(prep.events[0].result, WakeResult::Failed);
    EXPECT_EQ(prep.events[0].error, "timeout");
    EXPECT_EQ(prep.events[0].result_summary, "Prep research did not land; continuing. timeout");
  }
}

TEST(PrepAfterRecon, StopsReportCancelled) {
  {
    // Stopped before the scaffold: its event says cancelled, nothing is installed.
    Prep prep;
    prep.decision.framework = "next";
    prep.start(false);
    // Cancelled before run(), so not even begin_prep may be called. The scaffold that was due
    // still gets its event.
    prep.work.cancel();
    auto done = prep.run();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "cancelled");
    EXPECT_EQ(prep.operations(), Texts{});
    ASSERT_EQ(prep.events.size(), 1u);
    EXPECT_EQ(prep.events[0].actor, WakeActor::PrepFoundation);
    EXPECT_EQ(prep.events[0].result, WakeResult::Cancelled);
    EXPECT_EQ(prep.events[0].error, "cancelled");
  }
  {
    // The scaffold call itself was stopped: no second attempt.
    Prep prep;
    prep.decision.framework = "next";
    prep.start(false);
    // The work token stays off here; the text "cancelled" alone marks the stop. Another error,
    // such as "npm exited 1" above, would lead to a second attempt.
    prep.backend.script_install(platform::fail("cancelled"));
    auto done = prep.run();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "cancelled");
    EXPECT_EQ(prep.operations(), (Texts{"begin_prep", "install_framework"}));
    ASSERT_EQ(prep.events.size(), 1u);
    EXPECT_EQ(prep.events[0].result, WakeResult::Cancelled);
  }
  {
    Prep prep;
    prep.decision.requested_paths = {"src/a.ts"};
    prep.start(true);
    // The same text from the research call ends the run, whereas "timeout" lets it go on.
    prep.backend.script_research(platform::fail("cancelled"));
    auto done = prep.run();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "cancelled");
    // The paths were already in the receipt when the research was stopped, and they stay there.
    EXPECT_EQ(prep.receipt.paths_to_read, (Texts{"src/a.ts"}));
    ASSERT_EQ(prep.events.size(), 1u);
    EXPECT_EQ(prep.events[0].actor, WakeActor::PrepResearch);
    EXPECT_EQ(prep.events[0].result, WakeResult::Cancelled);
  }
}

}  // namespace
