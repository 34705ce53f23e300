// The briefing of a running Lite takeover, changed from its chat through
// the command route the window calls, and the read-only view of a
// takeover's standing terms that the interjection replies read.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "host_chat_turn/turn_commands.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "tavrin_host/commands/registration.hpp"
#include "tavrin_host/lite/briefing.hpp"
#include "tavrin_host/lite/lite_commands.hpp"

namespace lite_briefing_test {

using platform::Json;

// Sends the Lite briefing command through the window shell by its registered name, then checks
// what the shared controller holds for the job. This function builds the route table the recording
// app starts with, and throws if registration fails, so no test runs without the route. The
// fixture seeds four jobs of different kinds and states, and set() wraps a request the way the
// window sends it. The last test skips the route and reads the job's terms straight from the
// controller.
std::shared_ptr<const app_shell::CommandTable> talk_table() {
  auto table = std::make_shared<app_shell::CommandTable>();
  if (!tavrin_host::lite::register_lite_commands(*table)) throw std::runtime_error("lite commands");
  return table;
}

// Each seeded job stands for one outcome: lite-1 can be changed, design-1 and full-1 are the wrong
// kind, and paused-1 is the right kind but not running.
class LiteBriefing : public ::testing::Test {
 public:
  LiteBriefing() {
    host_chat_turn::manage_turn_bus(*app_.state);
    controller_ = tavrin_host::manage_tavrin_host(*app_.state, {});
    const auto app = app_.handle();
    controller_->upsert_running(app, "lite-1", "old aim", "/p", "main", "virelo_host", "lite");
    (void)controller_->set_lite_briefing(app, "lite-1", "old aim", std::nullopt);
    controller_->upsert_running(app, "design-1", "a look", "/p", "main", "virelo_host", "design");
    controller_->upsert_running(app, "full-1", "a product", "/p", "main", "virelo_host", "full");
    controller_->upsert_running(app, "paused-1", "aim", "/p", "main", "virelo_host", "lite");
    // The job is added as running first and then parked, which is what turns its status to
    // "paused".
    controller_->park_in_place(app, "paused-1", "Paused. Model provider error. timed out", "provider", "t-1", 2);
  }

  app_shell::CommandReply set(Json request) {
    return app_.shell->invoke("main", "virelo_tavrin_lite_set_briefing", {{"request", std::move(request)}});
  }

  // Members are built in this order and destroyed in reverse, so the temporary home exists before
  // the app starts and outlasts it.
  support::TempHome home_;
  support::RecordingApp app_ = support::RecordingApp::start(talk_table());
  std::shared_ptr<tavrin_host::TavrinHostController> controller_;
};

TEST_F(LiteBriefing, RefusalsLeaveTheTakeoverAsItWas) {
  struct Case {
    const char* name;
    Json request;
    const char* error;  // the whole error, or a part of a reader's error
  };
  // The order of the checks shows in the texts: "nobody" with a blank briefing gets the briefing
  // error, and with "x" the not-live error. The padded " full-1 " reaches the kind check, so the
  // id is trimmed before the lookup. A request may also be an array, but then it needs exactly two
  // elements.
  const Case cases[] = {
      {"blank job id", {{"jobId", "  "}, {"briefing", "x"}}, "jobId is required."},
      {"blank briefing before the job is looked up", {{"jobId", "nobody"}, {"briefing", " \n "}},
       "Briefing cannot be empty."},
      {"unknown job", {{"jobId", "nobody"}, {"briefing", "x"}}, "Tavrin job is not live."},
      {"a Designer job", {{"jobId", "design-1"}, {"briefing", "x"}}, "Not a Lite takeover."},
      {"a full job", {{"jobId", " full-1 "}, {"briefing", "x"}}, "Not a Lite takeover."},
      {"a paused takeover", {{"jobId", "paused-1"}, {"briefing", "x"}}, "Tavrin is not running."},
      {"briefing left out", {{"jobId", "lite-1"}}, "missing field `briefing`"},
      {"briefing not a string", {{"jobId", "lite-1"}, {"briefing", 5}}, "expected a string"},
      {"short array", Json::array({"lite-1"}), "expected struct SetTavrinLiteBriefingRequest with 2 elements"},
      {"long array", Json::array({"lite-1", "x", "y"}), "expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = set(c.request);
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error().find(c.error), std::string::npos) << reply.error();
  }
  // A refused request must change neither field, since a successful one writes both.
  EXPECT_EQ(controller_->record("lite-1")->briefing, "old aim");
  EXPECT_EQ(controller_->record("lite-1")->outcome_intent, "old aim");
  EXPECT_EQ(controller_->record("paused-1")->status, "paused");
  EXPECT_EQ(controller_->record("design-1")->briefing, "");
}

TEST_F(LiteBriefing, ANewBriefingIsStoredTrimmedAsBriefingAndIntentAndPublished) {
  // Events reach the window through its main thread: the set-up's own
  // publications are delivered before counting.
  app_.shell->settle();
  const std::size_t before = app_.shell->events("main").size();
  // The array form gives the job id first and the briefing second. Both are padded to show that
  // each is trimmed before use.
  auto reply = set(Json::array({" lite-1 ", "  ship the login page \n"}));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(reply->is_null());
  const auto record = controller_->record("lite-1");
  EXPECT_EQ(record->briefing, "ship the login page");
  EXPECT_EQ(record->outcome_intent, "ship the login page");
  EXPECT_EQ(controller_->briefing_for("lite-1"), "ship the login page");

  app_.shell->settle();
  // Waits until at least one event beyond the earlier count has arrived; the loop then starts at
  // that count, so events from the set-up cannot satisfy the check.
  const auto events = app_.shell->wait_for_events("main", before + 1);
  bool published = false;
  for (std::size_t i = before; i < events.size(); ++i) {
    if (events[i].name != "virelo://tavrin-changed") continue;
    for (const Json& job : events[i].payload["jobs"]) {
      if (job.value("id", "") == "lite-1" || job.value("jobId", "") == "lite-1") {
        // This assigns rather than accumulates, so the last event that lists lite-1 decides: a
        // later one with the old text would turn the result back to false.
        published = job.dump().find("ship the login page") != std::string::npos;
      }
    }
  }
  EXPECT_TRUE(published) << "the windows learn the new briefing from the registry";
}

TEST_F(LiteBriefing, TheViewCopiesOnlyTheStandingTerms) {
  support::TempDir root("vv-lite-view");
  const auto app = app_.handle();
  // Minting replaces the outcome intent, which was "old aim", and leaves the briefing alone, so
  // the view must show the two with different texts.
  controller_->set_lite_mint(app, "lite-1", "a working login", "the form signs in", "a screenshot",
                             "_TavrinHandback/20260314T091502Z_3f2a9c1e.md");
  auto view = tavrin_host::lite::lite_session_from_job(*controller_, "lite-1", root.path());
  EXPECT_EQ(view.outcome_intent, "a working login");
  EXPECT_EQ(view.handback_trigger, "the form signs in");
  EXPECT_EQ(view.receipt_must_contain, "a screenshot");
  EXPECT_EQ(view.receipt_path, "_TavrinHandback/20260314T091502Z_3f2a9c1e.md");
  EXPECT_EQ(view.briefing, "old aim");
  // The root is still empty at this point. One file in it is enough to turn the flag to true
  // below.
  EXPECT_FALSE(view.existing_project);
  EXPECT_TRUE(view.proxy_messages.empty());
  EXPECT_FALSE(view.pending_settle);

  // The stream is a temporary that closes at the end of this statement, so the file is on disk
  // before the next call looks.
  std::ofstream(root.path() / "index.html") << "<p>hi</p>";
  EXPECT_TRUE(tavrin_host::lite::lite_session_from_job(*controller_, "lite-1", root.path()).existing_project);

  // A job that is not in the registry: empty terms, the rest as at start.
  auto unknown = tavrin_host::lite::lite_session_from_job(*controller_, "nobody", root.path());
  tavrin_host::lite::LiteSession expected;
  // This flag comes from the folder, not from the job, so it is true even for an unknown id
  // because index.html is still there.
  expected.existing_project = true;
  EXPECT_EQ(unknown, expected);
}

}  // namespace lite_briefing_test
