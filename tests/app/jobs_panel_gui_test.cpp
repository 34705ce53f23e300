// The jobs panel in the real window, driven by WebKitWebDriver under Xvfb
// with the fake model server as the endpoint: a job started from a brief in
// the window's workspace shows its wakes as they come and its receipt when
// it closes, the coding agent's edit lands in the workspace, and the job's
// coding chat opens from the card. Screenshots go under
// test-artefacts/jobs-panel/ in the build tree.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/fs/fs.hpp"
#include "tavrin/ledger/wake_event.hpp"
#include "tavrin_host/views/job_events.hpp"
#include "workspace_brain/file_locations.hpp"
#include "job_preparation_answers.hpp"
#include "fake_model_replies.hpp"
#include "support/fake_model_server.hpp"
#include "support/temp_home.hpp"
#include "webdriver_client.hpp"
#include "window_test_kit.hpp"

// Named, not anonymous: the test executable is built as one unity source.
namespace jobs_gui {

namespace fs = std::filesystem;
using app_tests::WebDriverSession;
using platform::Json;
using support::FakeModelServer;
using app_tests::offers_tool;


// Typed keys reach the page after the typing call has returned; a click right
// after it may come first. This waits until the field holds the whole text.
platform::Result<void> type_all(WebDriverSession& window, const std::string& css, const std::string& text) {
  VV_TRY(window.type(css, text));
  auto typed = window.wait_for("the typed text in " + css,
                               "return document.querySelector(" + app_tests::js(css) + ")?.value === " +
                                   app_tests::js(text) + ";");
  if (typed) return {};
  // What the field holds instead, and where the keyboard went.
  auto held = window.script("return JSON.stringify({value: document.querySelector(" + app_tests::js(css) +
                            ")?.value ?? null, focus: document.activeElement?.id ?? ''});");
  return platform::fail(typed.error() + "; the field: " + (held ? held->dump() : held.error()));
}

class JobsPanelGui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto missing = app_tests::window_tests_unavailable()) GTEST_SKIP() << *missing;
    artefacts_ = app_tests::own_artefacts_dir("jobs-panel");
    workspace_ = home_.path() / "jobs-workspace";
    fs::create_directories(workspace_ / "src");
    ASSERT_TRUE(platform::fs::write_file_atomic(workspace_ / "src" / "calc.txt", "const a = 1;\nconst b = 2;\n"));
    runtime_ = app_tests::private_runtime_dir(home_.path());
    // The preparation stage's keepers go first: the title rule answers any
    // other whole request.
    app_tests::answer_job_preparation(model_);
    app_tests::serve_catalogue_and_title(model_, R"({"data":[{"id":"test/model","name":"Test Model"}]})",
                                         "Job work");
    // The orchestrator hands the work over, then closes; the coding agent
    // reads, edits and reports.
    const auto orchestrator = [](const FakeModelServer::Request& r) {
      return offers_tool(r, "mark_outcome_as_fully_delivered");
    };
    const auto coding_agent = [](const FakeModelServer::Request& r) {
      return offers_tool(r, "workspace_read_files") && !offers_tool(r, "mark_outcome_as_fully_delivered");
    };
    // While held, the coding agent's turn never answers, so the job stays
    // running for as long as a test needs.
    model_.on([held = held_, coding_agent](const FakeModelServer::Request& r) { return *held && coding_agent(r); },
              FakeModelServer::Reply::chunks({}).then_hang());
    // While failing, the orchestrator's provider answers 503.
    model_.on([failing = failing_, orchestrator](const FakeModelServer::Request& r) { return *failing && orchestrator(r); },
              FakeModelServer::Reply::whole(503, R"({"error":{"message":"upstream unavailable"}})"));
    model_.on(orchestrator,
              app_tests::tool_call("call_h", "files_to_pass_coding_agent_this_turn",
                                   Json{{"instructions_to_coding_agent_this_turn", "In src/calc.txt make b twenty."}}),
              1);
    model_.on(orchestrator,
              app_tests::tool_call("call_c", "mark_outcome_as_fully_delivered", Json{{"summary", "b is twenty."}}), 1);
    model_.on(coding_agent, app_tests::tool_call("call_r", "workspace_read_files", Json{{"paths", {"src/calc.txt"}}}),
              1);
    model_.on(coding_agent,
              app_tests::tool_call("call_e", "files_make_edits",
                                   Json{{"edits",
                                         {{{"path", "src/calc.txt"},
                                           {"exact_text_to_replace", "const b = 2;"},
                                           {"replacement_text", "const b = 20;"}}}}}),
              1);
    model_.on(coding_agent, app_tests::speech("Changed b."), 1);
  }

  std::string describe_page() {
    return app_tests::describe_window(
        shown_, artefacts_,
        "return 'banner: ' + (document.getElementById('banner')?.textContent ?? '') +"
        " '\\ndock: ' + (document.querySelector('#dock .dock-body')?.innerText ?? '(closed)').slice(0, 2000);");
  }

  // The test's model chosen and the workspace opened, as a person starts.
  platform::Result<void> open_workspace(WebDriverSession& window) {
    VV_TRY(app_tests::choose_test_model(window, model_.endpoint(), "sk-jobs"));
    VV_TRY(window.type("#folder-path", workspace_.string()));
    VV_TRY(window.click("#open-path"));
    VV_TRY(window.wait_for("the desk chat", DESK_CHAT));
    return {};
  }

  // The program started again comes back to its last folder. The page notes
  // that folder in its own storage, which the engine writes out on its own
  // schedule: a stop soon after the folder opened may leave the note
  // unwritten, and the person opens the folder again.
  platform::Result<void> reopen_workspace(WebDriverSession& window) {
    if (!window.wait_for("the reopened folder", DESK_CHAT, std::chrono::seconds(5))) {
      VV_TRY(window.type("#folder-path", workspace_.string()));
      VV_TRY(window.click("#open-path"));
    }
    VV_TRY(window.wait_for("the desk chat", DESK_CHAT));
    return {};
  }

  static constexpr const char* DESK_CHAT = "return document.querySelectorAll('#threads [data-thread-id]').length > 0;";

  std::shared_ptr<std::atomic<bool>> failing_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> held_ = std::make_shared<std::atomic<bool>>(false);
  support::TempDir home_{"vv-jobs-panel"};
  FakeModelServer model_;
  fs::path artefacts_;
  fs::path workspace_;
  fs::path runtime_;
  WebDriverSession* shown_ = nullptr;
};

TEST_F(JobsPanelGui, AJobStartedFromTheBriefShowsItsWakesAndReceiptAndOpensItsChat) {
  auto opened = app_tests::open_ready_window(app_tests::window_environment(home_.path(), runtime_));
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  shown_ = &window;
  STEP(open_workspace(window));

  // The panel refuses a brief without an outcome before asking the program.
  STEP(window.click("#dock-jobs"));
  STEP(window.wait_for("the jobs panel", "return !!document.querySelector('#jobs #job-start');"));
  STEP(window.click("#job-start"));
  auto refused = window.wait_for("the refusal", "return document.querySelector('#jobs .job-error')?.textContent ?? null;");
  ASSERT_TRUE(refused) << refused.error() << describe_page();
  EXPECT_EQ(*refused, "Say what the job should deliver.");

  STEP(type_all(window, "#job-outcome", "Make b twenty in src/calc.txt"));
  STEP(window.click("#job-start"));
  auto receipt = window.wait_for("the job's receipt",
                                 "return document.querySelector('#jobs .job-receipt')?.textContent ?? null;");
  ASSERT_TRUE(receipt) << receipt.error() << describe_page();
  EXPECT_EQ(receipt->get<std::string>().rfind("Done: b is twenty.", 0), 0u) << *receipt;
  auto wakes = window.script(
      "return [...document.querySelectorAll('#jobs .job-wakes li')].filter(li => li.dataset.actor === 'tavrin')"
      ".map(li => li.textContent);");
  ASSERT_TRUE(wakes) << wakes.error();
  EXPECT_EQ(wakes->size(), 2u) << *wakes;
  auto intent = window.script("return document.querySelector('#jobs .job-intent')?.textContent ?? null;");
  ASSERT_TRUE(intent) << intent.error();
  EXPECT_EQ(*intent, "Make b twenty in src/calc.txt");
  app_tests::save_shot(window, artefacts_, "01-job-receipt");
  EXPECT_EQ(platform::fs::read_file(workspace_ / "src" / "calc.txt").value_or(""), "const a = 1;\nconst b = 20;\n");

  // The card opens the job's coding chat, which shows the agent's turn.
  STEP(window.click("#jobs .job-open-a"));
  auto chat = window.wait_for("the coding chat's turn",
                              "const t = [...document.querySelectorAll('.turn')].map(t => t.textContent).join(' ');"
                              "return t.includes('Changed b.') ? t.slice(0, 500) : null;");
  ASSERT_TRUE(chat) << chat.error() << describe_page();
  app_tests::save_shot(window, artefacts_, "02-coding-chat");
}

// The model provider fails: the job pauses with its seal and its card stays
// in the panel with "Resume", which runs it on to its close once the
// provider answers again.
TEST_F(JobsPanelGui, AJobPausedByTheProviderResumesFromItsCard) {
  auto opened = app_tests::open_ready_window(app_tests::window_environment(home_.path(), runtime_));
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  shown_ = &window;
  STEP(open_workspace(window));

  failing_->store(true);
  STEP(window.click("#dock-jobs"));
  STEP(window.wait_for("the jobs panel", "return !!document.querySelector('#jobs #job-start');"));
  STEP(type_all(window, "#job-outcome", "Make b twenty in src/calc.txt"));
  STEP(window.click("#job-start"));
  STEP(window.wait_for("the paused card", "return !!document.querySelector('#jobs .job-resume');"));
  auto paused = window.script("return document.querySelector('#jobs .job-receipt')?.textContent ?? null;");
  ASSERT_TRUE(paused) << paused.error();
  EXPECT_EQ(paused->get<std::string>().rfind("Paused", 0), 0u) << *paused;
  app_tests::save_shot(window, artefacts_, "03-paused-job");

  failing_->store(false);
  // The card's foot is below the panel's fold, as a person would scroll to it.
  STEP(window.script("document.querySelector('#jobs .job-resume').scrollIntoView({block: 'center'}); return true;"));
  STEP(window.click("#jobs .job-resume"));
  auto receipt = window.wait_for("the resumed job's receipt",
                                 "const r = document.querySelector('#jobs .job-receipt')?.textContent ?? '';"
                                 "return r.startsWith('Done') ? r : null;");
  ASSERT_TRUE(receipt) << receipt.error() << describe_page();
  EXPECT_EQ(platform::fs::read_file(workspace_ / "src" / "calc.txt").value_or(""), "const a = 1;\nconst b = 20;\n");
  app_tests::save_shot(window, artefacts_, "04-resumed-job");
}

// The provider fails and the program pauses the job with its seal: its card
// offers Cancel beside Resume, and Cancel ends the job for good.
TEST_F(JobsPanelGui, AJobPausedByTheProviderIsCancelledFromItsCard) {
  auto opened = app_tests::open_ready_window(app_tests::window_environment(home_.path(), runtime_), "1024x640");
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  shown_ = &window;
  STEP(open_workspace(window));

  failing_->store(true);
  STEP(window.click("#dock-jobs"));
  STEP(window.wait_for("the jobs panel", "return !!document.querySelector('#jobs #job-start');"));
  STEP(type_all(window, "#job-outcome", "Make b twenty in src/calc.txt"));
  STEP(window.click("#job-start"));
  STEP(window.wait_for("the paused card's Resume and Cancel",
                       "return !!document.querySelector('#jobs .job-resume') &&"
                       " !!document.querySelector('#jobs .job-cancel');"));
  app_tests::save_shot(window, artefacts_, "14-paused-by-the-provider");

  STEP(window.click("#jobs .job-cancel"));
  auto cancelled = window.wait_for("the cancelled receipt",
                                   "const r = document.querySelector('#jobs .job-receipt')?.textContent ?? '';"
                                   "return r.startsWith('Cancelled') ? r : null;");
  ASSERT_TRUE(cancelled) << cancelled.error() << describe_page();
  auto left = window.script(
      "return ['.job-pause', '.job-resume', '.job-cancel']"
      ".map(s => document.querySelectorAll('#jobs ' + s).length);");
  ASSERT_TRUE(left) << left.error();
  EXPECT_EQ(*left, Json::array({0, 0, 0})) << "a cancelled job is over";
  app_tests::save_shot(window, artefacts_, "15-cancelled-after-the-pause");
}

// The user stops a running job from its card: "Pause" parks it and leaves
// "Resume", which runs it on under the same id; "Cancel" then ends it.
TEST_F(JobsPanelGui, ARunningJobIsPausedResumedAndCancelledFromItsCard) {
  auto opened = app_tests::open_ready_window(app_tests::window_environment(home_.path(), runtime_));
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  shown_ = &window;
  STEP(open_workspace(window));

  held_->store(true);
  STEP(window.click("#dock-jobs"));
  STEP(window.wait_for("the jobs panel", "return !!document.querySelector('#jobs #job-start');"));
  STEP(type_all(window, "#job-outcome", "Make b twenty in src/calc.txt"));
  STEP(window.click("#job-start"));
  STEP(window.wait_for("the running card's pause", "return !!document.querySelector('#jobs .job-pause');"));
  app_tests::save_shot(window, artefacts_, "05-running-job");

  STEP(window.click("#jobs .job-pause"));
  auto paused = window.wait_for("the paused card",
                                "return document.querySelector('#jobs .job-resume') ?"
                                " document.querySelector('#jobs .job-receipt')?.textContent ?? null : null;");
  ASSERT_TRUE(paused) << paused.error() << describe_page();
  EXPECT_EQ(paused->get<std::string>().rfind("Paused: Paused by you.", 0), 0u) << *paused;
  auto stops = window.script(
      "return [document.querySelectorAll('#jobs .job-pause').length,"
      " document.querySelectorAll('#jobs .job-cancel').length];");
  ASSERT_TRUE(stops) << stops.error();
  EXPECT_EQ(*stops, Json::array({0, 1})) << "a paused job is resumed or cancelled, not paused again";
  app_tests::save_shot(window, artefacts_, "06-paused-by-user");

  STEP(window.click("#jobs .job-resume"));
  STEP(window.wait_for("the resumed card's cancel",
                       "return !!document.querySelector('#jobs .job-cancel') &&"
                       " !document.querySelector('#jobs .job-receipt');"));
  STEP(window.click("#jobs .job-cancel"));
  auto cancelled = window.wait_for("the cancelled receipt",
                                   "const r = document.querySelector('#jobs .job-receipt')?.textContent ?? '';"
                                   "return r.startsWith('Cancelled') ? r : null;");
  ASSERT_TRUE(cancelled) << cancelled.error() << describe_page();
  EXPECT_EQ(cancelled->get<std::string>().rfind("Cancelled. ", 0), 0u) << *cancelled;
  app_tests::save_shot(window, artefacts_, "07-cancelled-job");
  EXPECT_EQ(platform::fs::read_file(workspace_ / "src" / "calc.txt").value_or(""), "const a = 1;\nconst b = 2;\n");
}

// The person opens the running job's coding chat from its card: the chat
// says a job drives it and refuses a typed message; its Stop pauses the job,
// whose card then offers Resume and Cancel, and the resume runs it on.
TEST_F(JobsPanelGui, AStopInTheJobsChatPausesTheJobAndItsCardResumesIt) {
  auto opened = app_tests::open_ready_window(app_tests::window_environment(home_.path(), runtime_));
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  shown_ = &window;
  STEP(open_workspace(window));

  held_->store(true);
  STEP(window.click("#dock-jobs"));
  STEP(window.wait_for("the jobs panel", "return !!document.querySelector('#jobs #job-start');"));
  STEP(type_all(window, "#job-outcome", "Make b twenty in src/calc.txt"));
  STEP(window.click("#job-start"));
  STEP(window.wait_for("the running card's chat", "return !!document.querySelector('#jobs .job-pause') &&"
                                                    " !!document.querySelector('#jobs .job-open-a');"));
  // The chat is opened while the job's coding turn runs in it.
  const auto coding_turn_out = [&] {
    for (const auto& r : model_.requests()) {
      if (r.body.is_object() && offers_tool(r, "workspace_read_files") &&
          !offers_tool(r, "mark_outcome_as_fully_delivered")) {
        return true;
      }
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!coding_turn_out() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(coding_turn_out()) << describe_page();
  STEP(window.click("#jobs .job-open-a"));
  auto notice = window.wait_for("the chat's job line", "return document.getElementById('job-chat-notice')?.textContent ?? null;");
  ASSERT_TRUE(notice) << notice.error() << describe_page();
  EXPECT_EQ(*notice, "A job drives this chat. Stop pauses the job; resume or cancel it from the Jobs panel.");
  STEP(window.wait_for("the chat's Stop", "return !!document.getElementById('stop-turn');"));
  // Written and sent as the composer's form does; the keyboard may sit in the
  // jobs panel's fields beside the chat.
  STEP(window.script("const t = document.getElementById('composer'); t.value = 'Stop that, do it my way';"
                     " t.dispatchEvent(new Event('input', {bubbles: true}));"
                     " setTimeout(() => document.querySelector('form.composer').requestSubmit(), 0); return true;"));
  auto refused = window.wait_for("the refusal", "return document.getElementById('job-chat-refused')?.textContent ?? null;");
  ASSERT_TRUE(refused) << refused.error() << describe_page();
  EXPECT_EQ(*refused, "This chat is driven by a job; pause the job to type here.");
  app_tests::save_shot(window, artefacts_, "08-job-chat-refuses-typing");

  STEP(window.click("#stop-turn"));
  auto paused_line = window.wait_for(
      "the chat's paused line",
      "const t = document.getElementById('job-chat-notice')?.textContent ?? '';"
      "return t.includes('is paused') ? t : null;");
  ASSERT_TRUE(paused_line) << paused_line.error() << describe_page();
  app_tests::save_shot(window, artefacts_, "09-job-chat-paused");

  // The dock may still show the jobs panel beside the chat; its button would close it.
  auto panel = window.script("if (!document.querySelector('#jobs')) document.getElementById('dock-jobs').click(); return true;");
  ASSERT_TRUE(panel) << panel.error();
  auto card = window.wait_for("the paused card",
                              "return document.querySelector('#jobs .job-resume') && document.querySelector('#jobs .job-cancel') ?"
                              " document.querySelector('#jobs .job-status')?.textContent ?? null : null;");
  ASSERT_TRUE(card) << card.error() << describe_page();
  EXPECT_EQ(*card, "paused");
  app_tests::save_shot(window, artefacts_, "10-paused-from-chat");
  STEP(window.click("#jobs .job-resume"));
  STEP(window.wait_for("the resumed card", "return !!document.querySelector('#jobs .job-pause');"));
}

// The program dies (kill -9) while the job's coding turn is out. Started
// again on the same home, the window lists the job as interrupted with
// Resume and Cancel, and Resume runs it on to its receipt.
TEST_F(JobsPanelGui, AJobInterruptedByAKilledProgramIsResumedFromItsCardAfterARestart) {
  const auto coding_turns = [&] {
    std::size_t n = 0;
    for (const auto& r : model_.requests()) {
      n += r.body.is_object() && offers_tool(r, "workspace_read_files") &&
           !offers_tool(r, "mark_outcome_as_fully_delivered");
    }
    return n;
  };
  const auto wait_until = [](const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ready();
  };
  const auto env = app_tests::window_environment(home_.path(), runtime_);
  {
    auto opened = app_tests::open_ready_window(env, "1024x640");
    ASSERT_TRUE(opened);
    WebDriverSession& window = *opened;
    shown_ = &window;
    STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-jobs"));
    STEP(window.type("#folder-path", workspace_.string()));
    STEP(window.click("#open-path"));
    STEP(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0;"));

    held_->store(true);
    STEP(window.click("#dock-jobs"));
    STEP(window.wait_for("the jobs panel", "return !!document.querySelector('#jobs #job-start');"));
    STEP(type_all(window, "#job-outcome", "Make b twenty in src/calc.txt"));
    STEP(window.click("#job-start"));
    ASSERT_TRUE(wait_until([&] { return coding_turns() == 1; })) << describe_page();
    app_tests::save_shot(window, artefacts_, "11-before-the-kill");

    const auto program = [&]() -> pid_t {
      for (const auto& process : app_tests::processes_of(home_.path())) {
        if (process.name == app_tests::probe_program().filename().string()) return process.pid;
      }
      return -1;
    };
    const pid_t pid = program();
    ASSERT_GT(pid, 0) << "the program's process was not found";
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(wait_until([&] { return program() != pid; })) << "the killed program is still running";
    shown_ = nullptr;
    window.stop();
  }

  held_->store(false);
  auto reopened = app_tests::open_ready_window(env, "1024x640");
  ASSERT_TRUE(reopened);
  WebDriverSession& window = *reopened;
  shown_ = &window;
  STEP(reopen_workspace(window));
  STEP(window.click("#dock-jobs"));
  auto card = window.wait_for(
      "the interrupted card",
      "const card = document.querySelector('#jobs .job-card');"
      "return card && card.querySelector('.job-resume') && card.querySelector('.job-cancel') ?"
      " card.querySelector('.job-status').textContent + ' | ' + card.querySelector('.job-intent')?.textContent : null;");
  ASSERT_TRUE(card) << card.error() << describe_page();
  EXPECT_EQ(*card, "interrupted | Make b twenty in src/calc.txt");
  auto why = window.script("return document.querySelector('#jobs .job-summary')?.textContent ?? null;");
  ASSERT_TRUE(why) << why.error();
  EXPECT_EQ(*why, "The program stopped before this job ended. Resume it to go on from where it was, or cancel it.");
  // At this width the card's buttons wrap rather than run past its edge.
  auto clipped = window.script(
      "const card = document.querySelector('#jobs .job-card').getBoundingClientRect();"
      "return [...document.querySelectorAll('#jobs .job-card button')]"
      ".filter(b => { const r = b.getBoundingClientRect(); return r.right > card.right + 0.5 || r.height > 40; })"
      ".map(b => b.textContent);");
  ASSERT_TRUE(clipped) << clipped.error();
  EXPECT_EQ(*clipped, Json::array()) << "buttons cut off or squeezed onto two lines";
  auto pause = window.script("return document.querySelectorAll('#jobs .job-pause').length;");
  ASSERT_TRUE(pause) << pause.error();
  EXPECT_EQ(*pause, 0) << "an interrupted job has nothing running to pause";
  app_tests::save_shot(window, artefacts_, "12-interrupted-after-restart");

  STEP(window.script("document.querySelector('#jobs .job-resume').scrollIntoView({block: 'center'}); return true;"));
  STEP(window.click("#jobs .job-resume"));
  auto receipt = window.wait_for("the resumed job's receipt",
                                 "const r = document.querySelector('#jobs .job-receipt')?.textContent ?? '';"
                                 "return r.startsWith('Done') ? r : null;",
                                 std::chrono::seconds(60));
  ASSERT_TRUE(receipt) << receipt.error() << describe_page();
  EXPECT_EQ(receipt->get<std::string>().rfind("Done: b is twenty.", 0), 0u) << *receipt;
  EXPECT_EQ(platform::fs::read_file(workspace_ / "src" / "calc.txt").value_or(""), "const a = 1;\nconst b = 20;\n");
  // The instruction the dead program had out went out once more.
  EXPECT_EQ(coding_turns(), 4u);
  app_tests::save_shot(window, artefacts_, "13-resumed-to-its-receipt");
}

// A job that ended is still there after the program is quit and started
// again: its card lists it with its status and receipt, and its coding chat
// (which the chat list leaves out) opens from it.
TEST_F(JobsPanelGui, AnEndedJobIsListedWithItsReceiptAndItsChatOpensAfterARestart) {
  const auto env = app_tests::window_environment(home_.path(), runtime_);
  {
    auto opened = app_tests::open_ready_window(env, "1400x900");
    ASSERT_TRUE(opened);
    WebDriverSession& window = *opened;
    shown_ = &window;
    STEP(open_workspace(window));
    STEP(window.click("#dock-jobs"));
    STEP(window.wait_for("the jobs panel", "return !!document.querySelector('#jobs #job-start');"));
    STEP(type_all(window, "#job-outcome", "Make b twenty in src/calc.txt"));
    STEP(window.click("#job-start"));
    STEP(window.wait_for("the job's receipt", "return (document.querySelector('#jobs .job-receipt')?.textContent ?? '')"
                                              ".startsWith('Done');"));
    shown_ = nullptr;
    STEP(app_tests::quit_program_of(home_.path(), std::chrono::seconds(20)));
    window.stop();
  }

  auto reopened = app_tests::open_ready_window(env, "1024x640");
  ASSERT_TRUE(reopened);
  WebDriverSession& window = *reopened;
  shown_ = &window;
  STEP(reopen_workspace(window));
  STEP(window.click("#dock-jobs"));
  auto card = window.wait_for("the ended job's card",
                              "const card = document.querySelector('#jobs .job-card');"
                              "const r = card?.querySelector('.job-receipt')?.textContent;"
                              "return r ? [card.querySelector('.job-status').textContent,"
                              " card.querySelector('.job-intent')?.textContent ?? '', r] : null;");
  ASSERT_TRUE(card) << card.error() << describe_page();
  EXPECT_EQ((*card)[0], "done");
  EXPECT_EQ((*card)[1], "Make b twenty in src/calc.txt");
  EXPECT_EQ((*card)[2].get<std::string>().rfind("Done: b is twenty.", 0), 0u) << *card;
  auto stops = window.script("return ['.job-pause', '.job-resume', '.job-cancel']"
                             ".map(s => document.querySelectorAll('#jobs ' + s).length);");
  ASSERT_TRUE(stops) << stops.error();
  EXPECT_EQ(*stops, Json::array({0, 0, 0})) << "an ended job is over";
  app_tests::save_shot(window, artefacts_, "16-ended-job-after-restart");

  STEP(window.click("#jobs .job-open-a"));
  auto chat = window.wait_for("the coding chat's turn",
                              "const t = [...document.querySelectorAll('.turn')].map(t => t.textContent).join(' ');"
                              "return t.includes('Changed b.') ? t.slice(0, 500) : null;");
  ASSERT_TRUE(chat) << chat.error() << describe_page();
  app_tests::save_shot(window, artefacts_, "17-ended-job-chat-after-restart");
}

// Presses a key with Alt held, as the page hears it.
std::string press_alt(const std::string& digit) {
  return "dispatchEvent(new KeyboardEvent('keydown', {key: '" + digit + "', code: 'Digit" + digit +
         "', altKey: true})); return true;";
}

// Waits for the element that matches `css` to have the keyboard; the error
// says where it is instead.
platform::Result<void> keys_at(WebDriverSession& window, const std::string& css) {
  auto placed = window.wait_for("the keyboard in " + css,
                                "return !!document.activeElement?.matches(" + app_tests::js(css) + ");",
                                std::chrono::seconds(10));
  if (placed) return {};
  auto where = window.script("const a = document.activeElement; return a ? a.tagName + '#' + a.id + ' ' +"
                             " (a.textContent ?? '').slice(0, 40) : null;");
  return platform::fail(placed.error() + "; it is in " + (where ? where->dump() : where.error()));
}

// A job with one coding turn, run to its close: the card counts that turn,
// not the orchestrator's two wakes, and says why its Chat B is empty. A
// message typed in its Chat A once the job has ended runs there, and the
// chat list's "Job chats" finds that chat again.
TEST_F(JobsPanelGui, AnEndedJobsCardCountsItsCodingTurnAndItsChatsAreFoundAgain) {
  auto opened = app_tests::open_ready_window(app_tests::window_environment(home_.path(), runtime_), "1024x640");
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  shown_ = &window;
  STEP(open_workspace(window));
  STEP(window.click("#dock-jobs"));
  STEP(window.wait_for("the jobs panel", "return !!document.querySelector('#jobs #job-start');"));
  STEP(type_all(window, "#job-outcome", "Make b twenty in src/calc.txt"));
  STEP(window.click("#job-start"));
  auto receipt = window.wait_for("the job's receipt",
                                 "return document.querySelector('#jobs .job-receipt')?.textContent ?? null;");
  ASSERT_TRUE(receipt) << receipt.error() << describe_page();
  EXPECT_EQ(*receipt, "Done: b is twenty. 1 coding turn, 1 file changed, 1 line added and 1 removed.");
  auto note = window.script("return document.querySelector('#jobs .job-chat-b-note')?.textContent ?? null;");
  ASSERT_TRUE(note) << note.error();
  EXPECT_EQ(*note, "Chat B is empty: this job never needed its second chat.");

  // Chat B opens blank, with the card beside it saying why.
  STEP(window.click("#jobs .job-open-b"));
  STEP(window.wait_for("Chat B open", "return document.querySelector('#job-chats [data-job-thread-id] .item.active')"
                                      "?.textContent.startsWith('Chat B') ?? null;"));
  app_tests::save_shot(window, artefacts_, "20-empty-chat-b");

  // A message in the ended job's Chat A runs there.
  STEP(window.click("#jobs .job-open-a"));
  STEP(window.wait_for("the coding chat's turn",
                       "return [...document.querySelectorAll('.turn')].some(t => t.textContent.includes('Changed b.'));"));
  model_.push(app_tests::speech("Noted, b stays twenty."));
  STEP(window.wait_for("the composer", "return !document.getElementById('composer')?.disabled;"));
  STEP(type_all(window, "#composer", "Keep b as it is."));
  STEP(window.click("#send"));
  STEP(window.wait_for("the reply in Chat A",
                       "return [...document.querySelectorAll('.turn')].some(t => t.textContent.includes('Noted, b stays'));"));

  // Away to the desk chat, and back through the chat list.
  STEP(window.click("#threads [data-thread-id]"));
  STEP(window.wait_for("the desk chat shown",
                       "return ![...document.querySelectorAll('.turn')].some(t => t.textContent.includes('Noted, b stays'));"));
  auto rows = window.script("return [...document.querySelectorAll('#job-chats [data-job-thread-id] .item')]"
                            ".map(b => b.textContent);");
  ASSERT_TRUE(rows) << rows.error() << describe_page();
  EXPECT_EQ(*rows, Json::array({"Chat A · Make b twenty in src/calc.txt", "Chat B · Make b twenty in src/calc.txt"}));
  STEP(window.script("document.getElementById('job-chats').open = true; return true;"));
  STEP(window.click("#job-chats [data-job-thread-id] .item"));
  STEP(window.wait_for("Chat A found again",
                       "const t = [...document.querySelectorAll('.turn')].map(t => t.textContent).join(' ');"
                       "return t.includes('Changed b.') && t.includes('Noted, b stays');"));
  app_tests::save_shot(window, artefacts_, "21-job-chat-found-again");
}

// The Chat B of an ended job that never used it says why it is blank in the
// chat itself, when it is opened from the chat list with the Jobs panel
// closed; its Chat A, which holds the job's turn, says nothing of the kind.
TEST_F(JobsPanelGui, AnEndedJobsUnusedChatBSaysWhyItIsEmptyWhenOpenedFromTheChatList) {
  auto opened = app_tests::open_ready_window(app_tests::window_environment(home_.path(), runtime_), "1024x640");
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  shown_ = &window;
  STEP(open_workspace(window));
  STEP(window.click("#dock-jobs"));
  STEP(window.wait_for("the jobs panel", "return !!document.querySelector('#jobs #job-start');"));
  STEP(type_all(window, "#job-outcome", "Make b twenty in src/calc.txt"));
  STEP(window.click("#job-start"));
  STEP(window.wait_for("the job's receipt", "return (document.querySelector('#jobs .job-receipt')?.textContent ?? '')"
                                            ".startsWith('Done');"));
  STEP(window.click("#dock-jobs"));
  STEP(window.wait_for("the dock closed", "return !document.querySelector('#dock .dock-body');"));

  STEP(window.script("document.getElementById('job-chats').open = true; return true;"));
  STEP(window.click("#job-chats [data-job-thread-id]:nth-child(2) .item"));
  auto note = window.wait_for("Chat B's note", "return document.querySelector('#chat #job-chat-empty')?.textContent ?? null;");
  ASSERT_TRUE(note) << note.error() << describe_page();
  EXPECT_EQ(*note, "Chat B is empty: this job never needed its second chat.");
  auto shown = window.script(
      "const b = document.querySelector('#job-chats [data-job-thread-id] .item.active')?.textContent ?? '';"
      "const r = document.getElementById('job-chat-empty').getBoundingClientRect();"
      "return [b, !!document.querySelector('#jobs'), r.width > 0 && r.bottom <= innerHeight && r.right <= innerWidth];");
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(*shown, Json::array({"Chat B · Make b twenty in src/calc.txt", false, true}));
  app_tests::save_shot(window, artefacts_, "25-empty-chat-b-from-the-chat-list");

  STEP(window.click("#job-chats [data-job-thread-id]:nth-child(1) .item"));
  STEP(window.wait_for("Chat A's turn",
                       "return [...document.querySelectorAll('.turn')].some(t => t.textContent.includes('Changed b.'));"));
  auto none = window.script("return !!document.getElementById('job-chat-empty');");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, false);
}

// A job cancelled while its coding turn is out in Chat A has sent that turn:
// its card counts it, and so does the card of the job kept with the ended
// ones after the program is started again.
TEST_F(JobsPanelGui, AJobCancelledDuringItsCodingTurnCountsThatTurnThenAndAfterARestart) {
  const auto env = app_tests::window_environment(home_.path(), runtime_);
  const std::string counted = "Cancelled. 1 coding turn, 0 files changed.";
  const std::string receipt_line = "const r = document.querySelector('#jobs .job-receipt')?.textContent ?? '';"
                                   "return r.startsWith('Cancelled') ? r : null;";
  {
    auto opened = app_tests::open_ready_window(env, "1024x640");
    ASSERT_TRUE(opened);
    WebDriverSession& window = *opened;
    shown_ = &window;
    STEP(open_workspace(window));
    held_->store(true);
    STEP(window.click("#dock-jobs"));
    STEP(window.wait_for("the jobs panel", "return !!document.querySelector('#jobs #job-start');"));
    STEP(type_all(window, "#job-outcome", "Make b twenty in src/calc.txt"));
    STEP(window.click("#job-start"));
    // The coding agent's turn is under way in Chat A, and the card shows it.
    STEP(window.wait_for("the coding turn on the card",
                         "return [...document.querySelectorAll('#jobs .job-wakes li')].some(li =>"
                         " li.dataset.actor === 'coding' && li.classList.contains('wake-running'));"));
    const auto coding_asked = [this] {
      for (const auto& r : model_.requests()) {
        // The catalogue's GET has no body to read tools from.
        if (!r.body.is_object()) continue;
        if (offers_tool(r, "workspace_read_files") && !offers_tool(r, "mark_outcome_as_fully_delivered")) return true;
      }
      return false;
    };
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !coding_asked() && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(coding_asked()) << "the coding agent's turn never asked the model" << describe_page();
    STEP(window.click("#jobs .job-cancel"));
    auto cancelled = window.wait_for("the cancelled receipt", receipt_line);
    ASSERT_TRUE(cancelled) << cancelled.error() << describe_page();
    EXPECT_EQ(*cancelled, counted);
    STEP(window.script("document.querySelector('#jobs .job-receipt').scrollIntoView({block: 'center'}); return true;"));
    app_tests::save_shot(window, artefacts_, "23-cancelled-job-count");
    shown_ = nullptr;
    STEP(app_tests::quit_program_of(home_.path(), std::chrono::seconds(20)));
    window.stop();
  }

  auto reopened = app_tests::open_ready_window(env, "1024x640");
  ASSERT_TRUE(reopened);
  WebDriverSession& window = *reopened;
  shown_ = &window;
  STEP(reopen_workspace(window));
  STEP(window.click("#dock-jobs"));
  auto kept = window.wait_for("the kept card's receipt", receipt_line);
  ASSERT_TRUE(kept) << kept.error() << describe_page();
  EXPECT_EQ(*kept, counted);
  auto wakes = window.script("return [...document.querySelectorAll('#jobs .job-wakes li')]"
                             ".filter(li => li.dataset.actor === 'coding').map(li => li.className);");
  ASSERT_TRUE(wakes) << wakes.error();
  EXPECT_EQ(*wakes, Json::array({"wake wake-cancelled"}));
  STEP(window.script("document.querySelector('#jobs .job-receipt').scrollIntoView({block: 'center'}); return true;"));
  app_tests::save_shot(window, artefacts_, "26-cancelled-job-after-restart");
}

// While the coding turn runs, the card names the orchestrator's tools as a
// person would, each call once though it is announced as it streams in and
// again as it runs.
TEST_F(JobsPanelGui, ARunningJobsCardSaysItsToolsInWords) {
  auto opened = app_tests::open_ready_window(app_tests::window_environment(home_.path(), runtime_), "1024x640");
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  shown_ = &window;
  STEP(open_workspace(window));
  held_->store(true);
  STEP(window.click("#dock-jobs"));
  STEP(window.wait_for("the jobs panel", "return !!document.querySelector('#jobs #job-start');"));
  STEP(type_all(window, "#job-outcome", "Make b twenty in src/calc.txt"));
  STEP(window.click("#job-start"));
  // The coding agent's turn has begun: the orchestrator's wake that handed
  // it over has reported all its tools.
  STEP(window.wait_for("the coding turn under way",
                       "return [...document.querySelectorAll('#jobs .job-wakes li')].some(li =>"
                       " li.dataset.actor === 'tavrin' && li.classList.contains('wake-ok'));"));
  auto tools = window.wait_for("the feed's tools", "return document.querySelector('#jobs .job-feed .muted')?.textContent ?? null;");
  ASSERT_TRUE(tools) << tools.error() << describe_page();
  EXPECT_EQ(*tools, "Tools: Passing files to the coding agent");
  STEP(window.script("document.querySelector('#jobs .job-feed').scrollIntoView({block: 'center'}); return true;"));
  app_tests::save_shot(window, artefacts_, "22-running-job-tools");
}

// A panel closed with its own Alt key gives the keyboard back where it was
// before the panel opened, as Alt+0 does, not to the strip's first tab.
TEST_F(JobsPanelGui, APanelClosedWithItsOwnAltKeyGivesTheKeyboardBack) {
  auto opened = app_tests::open_ready_window(app_tests::window_environment(home_.path(), runtime_), "1024x640");
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  shown_ = &window;
  STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-jobs"));
  STEP(window.type("#folder-path", workspace_.string()));
  STEP(window.click("#open-path"));
  STEP(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0 &&"
                                        " !document.getElementById('composer').disabled;"));
  struct Case {
    const char* place;
    const char* open;
    const char* close;
  };
  for (const Case& c : {Case{"#composer", "7", "7"}, Case{"#folder-path", "1", "1"}, Case{"#composer", "1", "1"},
                        Case{"#folder-path", "7", "0"}}) {
    SCOPED_TRACE(std::string(c.place) + " Alt+" + c.open + " then Alt+" + c.close);
    STEP(window.click(c.place));
    STEP(keys_at(window, c.place));
    STEP(window.script(press_alt(c.open)));
    STEP(window.wait_for("the panel's focus", "return !!document.activeElement?.closest('#dock .dock-body');"));
    STEP(window.script(press_alt(c.close)));
    STEP(window.wait_for("the dock closed", "return !document.querySelector('#dock .dock-body');"));
    STEP(keys_at(window, c.place));
  }
  app_tests::save_shot(window, artefacts_, "24-keyboard-back");
}

// Jobs an earlier version kept, as the panel lists them after a start: one
// of over 4 MiB with its wakes counted as they were, and one of more wakes
// than a listing holds, whose card claims no count of coding turns and says
// nothing of its Chat B.
TEST_F(JobsPanelGui, KeptJobsOfAnyReceiptSizeAreCountedFromTheirWakesOrNotAtAll) {
  const fs::path receipts = home_.path() / "data" / "VudovoVeviz" / std::string(workspace_brain::BRAIN_FOLDER_NAME) /
                            workspace_brain::workspace_cache_key(workspace_) / "tavrin-receipts";
  fs::create_directories(receipts);
  struct Kept {
    std::string id;
    std::size_t wakes;
    std::size_t reasoning_bytes;
    std::size_t summary_bytes;
    std::string job_kind;
    std::int64_t ended_at_ms;
  };
  // Kept newest first. Those of many wakes are listed without them, and with
  // all the rest they were kept with: their kind, Chat B, end and files.
  const Kept kept[] = {{"large", 30, 150 * 1024, 10, "full", 3000},
                       {"many", 6000, 16, 2000, "full", 2000},
                       {"fight", 20'000, 16, 16, "design", 1000}};
  for (const Kept& k : kept) {
    tavrin_host::FinishedTavrinReceipt receipt;
    receipt.job_id = k.id;
    receipt.status = "done";
    receipt.summary = "Kept " + k.id + ".";
    receipt.outcome_intent = "Ship " + k.id;
    receipt.project_folder = workspace_.string();
    receipt.thread_id = "thread-a-" + k.id;
    receipt.rounds = static_cast<std::uint32_t>(k.wakes);
    for (std::size_t i = 0; i < k.wakes; ++i) {
      // Every third wake a coding turn in Chat A.
      const bool coding = i % 3 == 2;
      auto wake = tavrin::ledger::AutopilotWakeEvent::create_at(
          k.id, coding ? tavrin::ledger::WakeActor::Coding : tavrin::ledger::WakeActor::Tavrin, "test/model",
          1000 + static_cast<std::int64_t>(i), k.id + "-w" + std::to_string(i));
      wake.reasoning = std::string(k.reasoning_bytes, 'r');
      wake.result_summary = std::string(k.summary_bytes, 's');
      if (coding) wake.coding_thread_id = "thread-a-" + k.id;
      receipt.wakes.push_back(std::move(wake));
    }
    if (k.id != "large") {
      receipt.disk_pulse = {.created = 3, .edited = 5, .files = 8, .added_lines = 120, .removed_lines = 7,
                            .has_activity = true};
    }
    platform::OrderedJson written = receipt.to_json();
    written.erase("windowLabel");
    written["jobKind"] = k.job_kind;
    written["threadIdB"] = "thread-b-" + k.id;
    written["endedAtMs"] = k.ended_at_ms;
    ASSERT_TRUE(platform::fs::write_file_atomic(receipts / (k.id + ".json"), platform::dump_pretty(written)));
  }
  ASSERT_GT(fs::file_size(receipts / "large.json"), 4u * 1024 * 1024);

  auto opened = app_tests::open_ready_window(app_tests::window_environment(home_.path(), runtime_));
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  shown_ = &window;
  STEP(open_workspace(window));
  STEP(window.click("#dock-jobs"));
  auto cards = window.wait_for(
      "the kept jobs' cards",
      "const card = id => document.querySelector(`#jobs [data-job-id=\"${id}\"]`);"
      "const ids = ['large', 'many', 'fight'];"
      "if (ids.some(id => !card(id)?.querySelector('.job-receipt'))) return null;"
      "return {order: [...document.querySelectorAll('#jobs .job-card')].map(c => c.dataset.jobId),"
      " ...Object.fromEntries(ids.map(id => [id, {"
      " receipt: card(id).querySelector('.job-receipt').textContent,"
      " noteB: card(id).querySelector('.job-chat-b-note')?.textContent ?? null,"
      " kind: card(id).querySelector('.job-kind')?.textContent ?? null,"
      " chatB: !!card(id).querySelector('.job-open-b'),"
      " wakes: card(id).querySelectorAll('.job-wakes li').length}]))};");
  ASSERT_TRUE(cards) << cards.error() << describe_page();
  app_tests::save_shot(window, artefacts_, "kept-jobs");
  EXPECT_EQ((*cards)["order"], Json::array({"large", "many", "fight"})) << "newest end first";
  EXPECT_EQ((*cards)["large"]["receipt"], "Done: Kept large. 10 coding turns, 0 files changed.") << cards->dump(1);
  EXPECT_EQ((*cards)["large"]["noteB"], "Chat B is empty: this job never needed its second chat.");
  EXPECT_EQ((*cards)["large"]["wakes"], 30);
  EXPECT_EQ((*cards)["many"]["receipt"], "Done: Kept many. 8 files changed, 120 lines added and 7 removed.")
      << cards->dump(1);
  EXPECT_TRUE((*cards)["many"]["noteB"].is_null()) << cards->dump(1);
  EXPECT_EQ((*cards)["many"]["chatB"], true);
  EXPECT_EQ((*cards)["many"]["wakes"], 0);
  EXPECT_EQ((*cards)["fight"]["kind"], "Designer") << cards->dump(1);
  EXPECT_EQ((*cards)["fight"]["receipt"], "Done: Kept fight. 20000 coding rounds.") << cards->dump(1);
  EXPECT_EQ((*cards)["fight"]["chatB"], true);
  EXPECT_EQ((*cards)["fight"]["wakes"], 0);
  ASSERT_TRUE(window.script("document.querySelector('#jobs [data-job-id=\"many\"]').scrollIntoView(); return true;"));
  app_tests::save_shot(window, artefacts_, "kept-jobs-of-many-wakes");
}

}  // namespace jobs_gui
