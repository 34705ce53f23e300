// The desktop coding backend of an orchestrator job: attach settles the
// seated chats and stamps the job, a send runs a real chat turn that edits
// the project and nothing outside it, feed items reach the job's window
// stamped, and finish releases the job.

#include <gtest/gtest.h>

#include <fstream>

#include "backend_fixture.hpp"
#include "platform/fs/fs.hpp"
#include "tavrin/seals/seal.hpp"

namespace {

using backend_test::BackendHarness;
using backend_test::JOB;
using loop_test::one_call;
using platform::Json;

// The two texts differ only in the second line, and "const b = 2;" occurs once in ORIGINAL, so one
// exact-text replacement turns the first into the second.
constexpr std::string_view ORIGINAL = "const a = 1;\nconst b = 2;\n";
constexpr std::string_view EDITED = "const a = 1;\nconst b = 20;\n";

// Follows one successful attach through each place it leaves a mark: the returned info, the lane
// bindings, the window bus, the registry, the brain store and the notifications to the window.
TEST(HostBackendAttach, SettlesTheSeatedChatsStampsTheJobAndTellsItsWindow) {
  BackendHarness b;
  // Written before attach, because attach takes stock of the folder. This one file is what makes
  // workspace_has_source_files true and gives the map its "/src (1 file)" entry.
  b.write("src/calc.txt", std::string(ORIGINAL));
  b.seat_job();
  auto info = b.attach();
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->slot_a_thread_id, b.thread_a);
  EXPECT_EQ(info->slot_b_thread_id, b.thread_b);
  EXPECT_EQ(info->workspace_root, b.root());
  EXPECT_TRUE(info->workspace_has_source_files);
  EXPECT_NE(info->workspace_map.find("/src (1 file)"), std::string::npos) << info->workspace_map;
  EXPECT_FALSE(info->initial_turn);

  // Both chats work in the project folder and belong to the job's window.
  for (const std::string& thread : {b.thread_a, b.thread_b}) {
    auto binding = b.h.lanes->supervisor()->binding(thread);
    ASSERT_TRUE(binding) << thread;
    EXPECT_EQ(binding->main.folder, b.root());
    EXPECT_EQ(b.h.turn.bus->window_for_chat(thread), "main");
  }
  // The registry recorded them; the brain store carries the job and slot,
  // and every window heard so.
  EXPECT_EQ(b.registry->recorded(), (std::vector<std::pair<std::string, std::string>>{{b.thread_a, b.thread_b}}));
  const auto a = b.stored_thread(b.thread_a);
  const auto second = b.stored_thread(b.thread_b);
  // Both optionals must hold a chat before the lines below dereference them.
  ASSERT_TRUE(a && second);
  EXPECT_EQ((*a)["title"], "Tavrin");
  EXPECT_EQ((*a)["metadata"].value("tavrinJobId", ""), JOB) << a->dump(1);
  EXPECT_EQ((*a)["metadata"].value("tavrinSlot", ""), "a");
  EXPECT_EQ((*second)["metadata"].value("tavrinJobId", ""), JOB);
  EXPECT_EQ((*second)["metadata"].value("tavrinSlot", ""), "b");
  const auto stamped = b.h.turn.events_named("main", tavrin_host::seats::BRAIN_NOTIFY_EVENT);
  // One event names both chats. A stamp sent per chat would give two events and fail here.
  ASSERT_EQ(stamped.size(), 1u);
  EXPECT_EQ(stamped[0],
            (Json{{"action", "thread_tavrin_stamped"}, {"threadIds", {b.thread_a, b.thread_b}}, {"tavrinJobId", JOB},
                  {"folder", b.root()}}));

  // The payload repeats what attach returned, map included, so the window and the caller work from
  // the same picture. With no pause seal written in this test, resume is false.
  const auto seated = b.notifies("tavrin_seated");
  ASSERT_EQ(seated.size(), 1u);
  EXPECT_EQ(seated[0], (Json{{"jobId", JOB},
                             {"threadId", b.thread_a},
                             {"threadIdB", b.thread_b},
                             {"rootPath", b.root()},
                             {"resume", false},
                             {"runOwner", "virelo_host"},
                             {"workspaceFileTree", info->workspace_map},
                             {"workspaceHasSourceFiles", true}}));
}

// Each row breaks one precondition of attach and expects its exact error. The checks after the
// call then show that a refusal comes before any binding, recording or notification, so a failed
// attach leaves nothing to undo.
TEST(HostBackendAttach, RefusesWithoutTwoDistinctSeatedChatsAndChangesNothing) {
  struct Case {
    std::string name;
    std::optional<std::string> a;
    std::optional<std::string> b;
    bool cancelled = false;
    bool registry = true;
    std::string error;
  };
  // Chat ids are compared after trimming: "  " counts as never seated, and " t1" with "t1 " counts
  // as the same chat twice. The cancelled row has two good seats, so only the token can cause its
  // refusal.
  const std::vector<Case> cases{
      {"cancelled before it starts", "t1", "t2", true, true, "cancelled"},
      {"no job registry", "t1", "t2", false, false, "Tavrin host controller missing."},
      {"slot A never seated", std::nullopt, "t2", false, true,
       "Tavrin coding thread A is not seated. Start seats chats before Send — do not attach to invent them."},
      {"slot A blank", "  ", "t2", false, true,
       "Tavrin coding thread A is not seated. Start seats chats before Send — do not attach to invent them."},
      {"slot B never seated", "t1", std::nullopt, false, true,
       "Tavrin coding thread B is not seated. Start seats both chats before Send — do not attach to invent them."},
      {"the same chat twice", " t1", "t1 ", false, true,
       "Tavrin requires distinct seated coding threads for slots A and B."},
  };
  for (const auto& c : cases) {
    // With false the backend finds no job registry, yet the harness still owns one that can be
    // seated and inspected, which lets this row share the checks of the others.
    BackendHarness b(c.registry);
    b.registry->seat(std::string(JOB), c.a, c.b, b.root());
    // With a window bound to the job, an empty "tavrin_seated" list means that nothing was sent,
    // not that no window was there to hear it.
    b.h.turn.bus->bind_job_window(JOB, "main");
    platform::runtime::CancellationToken work;
    if (c.cancelled) work.cancel();
    auto info = b.attach(work);
    ASSERT_FALSE(info) << c.name;
    EXPECT_EQ(info.error(), c.error) << c.name;
    // Slot A must stay unbound even in the rows where slot B is at fault, so both slots have to be
    // validated before either is bound.
    EXPECT_FALSE(b.h.lanes->supervisor()->binding("t1")) << c.name;
    EXPECT_TRUE(b.registry->recorded().empty()) << c.name;
    EXPECT_TRUE(b.notifies("tavrin_seated").empty()) << c.name;
  }
}

// A paused job's seal names the chats it ran in; the registry's seats fill
// in what the seal does not name.
TEST(HostBackendAttach, AResumedJobTakesItsChatsFromThePauseSeal) {
  struct Case {
    std::string name;
    std::optional<std::string> seal_thread;
    std::optional<std::string> session_a;
    std::optional<std::string> session_b;
    bool garbled = false;
    std::string want_a;
    std::string want_b;
  };
  // For slot A the order is session chat, then the seal's own thread, then the registry's seat,
  // but the thread is used only when the session chat is absent. In the third row the session chat
  // is "  ", which is present but blank, so the result is "seat-a" and not "sealed". Slot B has no
  // thread to fall back on and goes from its session chat straight to "seat-b".
  const std::vector<Case> cases{
      {"the session's chats", "sealed", "sealed-a", "sealed-b", false, "sealed-a", "sealed-b"},
      {"no session chat: the seal's own thread", "sealed", std::nullopt, std::nullopt, false, "sealed", "seat-b"},
      {"a blank session chat is not replaced", "sealed", "  ", std::nullopt, false, "seat-a", "seat-b"},
      {"an unreadable seal", std::nullopt, std::nullopt, std::nullopt, true, "seat-a", "seat-b"},
  };
  for (const auto& c : cases) {
    BackendHarness b;
    b.write("index.html", "<p>hi</p>\n");
    // Both seats are filled in every row, so a "seat-" id in the result shows that the seal gave
    // nothing for that slot, and a "sealed" id shows that the seal won over a valid seat.
    b.registry->seat(std::string(JOB), "seat-a", "seat-b", b.root());
    b.h.turn.bus->bind_job_window(JOB, "main");
    // The seal belongs in the brain data directory derived from the project root, which is where
    // attach finds it, and not in the project folder itself.
    auto brain_root = workspace_brain::workspace_brain_data_dir_for_root(b.h.root);
    ASSERT_TRUE(brain_root) << brain_root.error();
    if (c.garbled) {
      // An output file stream does not create missing directories. Without this the write would
      // fail silently and the row would run with no seal at all instead of a broken one.
      std::filesystem::create_directories(tavrin::seals::seal_path(*brain_root, JOB).parent_path());
      std::ofstream(tavrin::seals::seal_path(*brain_root, JOB)) << "{ not a seal";
    } else {
      tavrin::session::TavrinSession session;
      session.coding_thread_id = c.session_a;
      session.coding_thread_id_b = c.session_b;
      auto seal = tavrin::seals::TavrinSeal::create(JOB, b.root(), "Ship it", "", 2,
                                                    tavrin::seals::PauseReason::Provider, session, {}, "m");
      // The seal's thread and its session chat for slot A are set after create, so the written
      // seal holds exactly the row's values, whatever create put in those two fields.
      seal.thread_id = c.seal_thread;
      seal.session.coding_thread_id = c.session_a;
      ASSERT_TRUE(tavrin::seals::write_seal(seal, *brain_root)) << c.name;
    }
    auto info = b.attach();
    ASSERT_TRUE(info) << c.name << ": " << info.error();
    EXPECT_EQ(info->slot_a_thread_id, c.want_a) << c.name;
    EXPECT_EQ(info->slot_b_thread_id, c.want_b) << c.name;
    // Attach writes the chosen chats back to the registry. In the first row "sealed-a" thus
    // replaces "seat-a", and later lookups by job agree with the returned info.
    EXPECT_EQ(b.registry->coding_thread_for(JOB), c.want_a) << c.name;
    EXPECT_EQ(b.registry->coding_thread_b_for(JOB), c.want_b) << c.name;
    const auto seated = b.notifies("tavrin_seated");
    ASSERT_EQ(seated.size(), 1u) << c.name;
    // True for the unreadable seal as well: a seal that cannot be parsed loses its chat ids but
    // still marks the job as resumed.
    EXPECT_EQ(seated[0]["resume"], true) << c.name;
  }
}

// The send runs the program's chat turn: the model reads and edits a file of
// the project, the edit lands without a window approval (the orchestrator
// reviews its agents), and the stored chat carries the job.
TEST(HostBackendCodingTurnIntegration, ASendOnASlotEditsTheProjectThroughTheChatTurn) {
  // Attach has to succeed before the send, and the scripted replies have to be queued before it
  // too, because the turn starts asking the model as soon as it runs.
  BackendHarness b;
  b.write("src/calc.txt", std::string(ORIGINAL));
  b.seat_job();
  ASSERT_TRUE(b.attach());
  // The replies are used up in the order they are pushed, one per model request: read the file,
  // edit it, then speak. The last one calls no tool, which ends the turn, and its text becomes
  // turn->reply.
  b.h.server.push(one_call("call_read", "workspace_read_files", Json{{"paths", {"src/calc.txt"}}}));
  b.h.server.push(one_call(
      "call_edit", "files_make_edits",
      Json{{"edits",
            {{{"path", "src/calc.txt"}, {"exact_text_to_replace", "const b = 2;"}, {"replacement_text", "const b = 20;"}}}}}));
  b.h.server.push(loop_test::speech_reply("Changed b."));

  // The slot is given as " A " and the stored chat is later expected to carry "a", so the send
  // normalises it on the way. The last argument holds the polish directives.
  auto turn = b.backend
                  ->send_as_user_on_slot(std::string(JOB), b.thread_a, "Make b twenty", " A ", b.model(), {},
                                         std::nullopt, "Keep the style.")
                  .wait();
  // A send can fail at two levels. The outer result is an error when no turn could be run, while a
  // turn that ran reports how it ended through status and its own optional error.
  ASSERT_TRUE(turn) << turn.error();
  EXPECT_EQ(turn->status, tavrin::backend::TURN_COMPLETED) << turn->error.value_or("");
  EXPECT_EQ(turn->reply, "Changed b.");
  EXPECT_EQ(turn->thread_id, b.thread_a);
  // A file that cannot be read becomes an empty string and fails the comparison. The lambda runs
  // only when the check fails, since gtest evaluates the streamed message just then, and it prints
  // the tool results to show what the edit answered.
  EXPECT_EQ(platform::fs::read_file(b.h.root / "src" / "calc.txt").value_or(""), EDITED) << [&] {
    std::string shown;
    for (const Json& delta : b.h.feed_deltas()) {
      if (delta.value("kind", "") == "tool_results") shown += delta.dump(1);
    }
    return shown;
  }();
  // The receipt writes the path from the project root with a leading slash, although the model
  // named it "src/calc.txt".
  EXPECT_EQ(turn->receipt.mutation_receipts, (std::vector<Json>{{{"kind", "edit"}, {"path", "/src/calc.txt"}}}));
  // The job's disk pulse was asked for after the completed turn.
  EXPECT_EQ(b.registry->pulses(), std::vector<std::string>{std::string(JOB)});

  // No approval was asked of the window; the polish directives led the wire.
  for (const auto& event : b.h.events()) EXPECT_NE(event.payload.value("action", ""), "host_turn_file_edit_approval");
  const auto wakes = b.h.wake_requests();
  ASSERT_FALSE(wakes.empty());
  // The directives come first in the request, ahead of the other messages. The first request is
  // enough to show it.
  EXPECT_EQ(wakes[0].body["messages"][0].value("content", Json()), "Keep the style.");

  // The turn's live feed reached the job's window as the job's.
  const auto feed = b.h.turn.events_named("main", turn_bus::FEED_EVENT);
  // The loop below would pass without checking anything if no feed item had arrived, so an empty
  // feed has to fail here.
  ASSERT_FALSE(feed.empty());
  for (const Json& item : feed) {
    EXPECT_EQ(item.value("jobId", ""), JOB);
    EXPECT_EQ(item.value("threadId", ""), b.thread_a);
    EXPECT_EQ(item.value("mode", ""), "tavrin");
  }

  // The stored chat is the job's slot-A chat and holds the turn.
  const auto stored = b.stored_thread(b.thread_a);
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["metadata"].value("tavrinJobId", ""), JOB);
  EXPECT_EQ((*stored)["metadata"].value("tavrinSlot", ""), "a");
  ASSERT_TRUE((*stored)["turns"].is_array() && !(*stored)["turns"].empty()) << stored->dump(1);
  // Searching the dumped turn finds the user's text wherever the stored shape keeps it, so the
  // check does not depend on the turn's field names.
  EXPECT_NE((*stored)["turns"].back().dump().find("Make b twenty"), std::string::npos);
}

// The coding chat is bound to the project folder, so the turn's writes stay
// inside it whatever path the model names: an edit of a neighbour the model
// could name after reading a project file, and new files beside the project.
TEST(HostBackendCodingTurnIntegration, WritesOutsideTheProjectFolderAreRefused) {
  BackendHarness b;
  b.write("src/calc.txt", std::string(ORIGINAL));
  const auto outside = b.h.root.parent_path() / "outside.txt";
  // The neighbour holds the same text as the project file, so the edit's exact text would match if
  // the path were let through and the file would visibly change. Binary mode keeps the newlines as
  // they are for the later comparison.
  std::ofstream(outside, std::ios::binary) << ORIGINAL;
  const auto escape = b.h.root.parent_path() / "escape.txt";
  b.seat_job();
  ASSERT_TRUE(b.attach());
  const Json edit_outside{
      {"edits", {{{"path", "../outside.txt"}, {"exact_text_to_replace", "const b = 2;"}, {"replacement_text", "x"}}}}};
  struct Case {
    std::string name;
    std::vector<support::FakeModelServer::Reply> replies;
    std::string tool;
  };
  // Three routes out of the folder: a relative edit of an existing file, a relative path to a new
  // file, and an absolute path to a new file. The two new-file cases name the same target, so one
  // existence check covers both.
  std::vector<Case> cases;
  cases.push_back({"an edit of ../outside.txt",
                   {one_call("call_read", "workspace_read_files", Json{{"paths", {"src/calc.txt"}}}),
                    one_call("call_write", "files_make_edits", edit_outside)},
                   "files_make_edits"});
  cases.push_back({"a new ../escape.txt",
                   {one_call("call_write", "files_create_new", Json{{"path", "../escape.txt"}, {"content", "x\n"}})},
                   "files_create_new"});
  cases.push_back({"a new file at an absolute path outside",
                   {one_call("call_write", "files_create_new", Json{{"path", escape.string()}, {"content", "x\n"}})},
                   "files_create_new"});
  // The cases are taken by mutable reference because their replies are moved into the server's
  // queue.
  for (auto& c : cases) {
    for (auto& reply : c.replies) b.h.server.push(std::move(reply));
    // After the refused call the model still gets to speak, so the turn ends normally. A refused
    // write is a tool result inside a successful send, which is why the send itself is asserted to
    // succeed.
    b.h.server.push(loop_test::speech_reply("Tried."));
    auto turn = b.backend
                    ->send_as_user_on_slot(std::string(JOB), b.thread_a, "Write next door", "a", b.model(), {},
                                           std::nullopt, "")
                    .wait();
    ASSERT_TRUE(turn) << turn.error();
    EXPECT_EQ(platform::fs::read_file(outside).value_or(""), ORIGINAL) << c.name;
    EXPECT_FALSE(std::filesystem::exists(escape)) << c.name;
    EXPECT_TRUE(turn->receipt.mutation_receipts.empty()) << c.name;
    // The call reached its tool, which refused it.
    std::vector<std::string> statuses;
    // Collects status and result for the call_write id only, leaving out the read that comes
    // before it in the first case.
    for (const Json& delta : b.h.feed_deltas()) {
      if (delta.value("kind", "") != "tool_results") continue;
      for (const Json& event : delta["events"]) {
        if (event.value("id", "") != "call_write") continue;
        statuses.push_back(event.value("status", "") + ": " + event.value("result", Json()).dump());
      }
    }
    ASSERT_FALSE(statuses.empty()) << c.name;
    // All cases share one harness and one call id, so the list may also hold refusals from earlier
    // rounds. The last entry is the newest.
    EXPECT_EQ(statuses.back(), "error: \"Path cannot escape the workspace.\"") << c.name;
  }
}

// A chat the user re-bound to another folder since the job seated it is not
// driven by the job: no model call is made.
TEST(HostBackendCodingTurn, AChatBoundToAnotherFolderIsNotDriven) {
  BackendHarness b;
  b.seat_job();
  const auto other = b.h.turn.home.root() / "other";
  std::filesystem::create_directories(other);
  // The chat is released and then bound to a folder outside the project, while the job's seat
  // still names it. The send has to compare the live binding with the job's folder instead of
  // relying on the seat.
  ASSERT_TRUE(b.h.lanes->unbind_chat(b.thread_a));
  ASSERT_TRUE(b.h.lanes->bind_chat(b.thread_a, other.string()));
  auto turn = b.backend->send_as_user_on_slot(std::string(JOB), b.thread_a, "Edit", "a", b.model(), {}, std::nullopt, "")
                  .wait();
  ASSERT_FALSE(turn);
  EXPECT_EQ(turn.error(), "Coding chat " + b.thread_a + " is bound to " + other.string() +
                              ", not to the job's project folder " + b.root() + ".");
  // No reply was queued and no request may have been made: the folder check comes before the first
  // model call.
  EXPECT_TRUE(b.h.server.requests().empty());
}

// A send that runs no turn, or whose turn the job's token stopped, leaves
// the job's disk pulse alone.
TEST(HostBackendCodingTurn, ASendWithoutACompletedTurnTakesNoPulse) {
  struct Case {
    std::string name;
    std::string text;
    bool stopped = false;
  };
  // The two rows fail in different ways. Blank text is refused with an error and no turn, while a
  // cancelled token yields a turn whose status is TURN_STOPPED. Neither may lead to a pulse.
  const std::vector<Case> cases{{"an empty message", "  ", false}, {"the job's token stopped", "Go on", true}};
  for (const auto& c : cases) {
    BackendHarness b;
    b.seat_job();
    platform::runtime::CancellationToken work;
    // Cancelled before the send begins, so the stop is already in force when the turn would start.
    if (c.stopped) work.cancel();
    auto turn =
        b.backend->send_as_user_on_slot(std::string(JOB), b.thread_a, c.text, "a", b.model(), work, std::nullopt, "")
            .wait();
    if (c.stopped) {
      ASSERT_TRUE(turn) << turn.error();
      EXPECT_EQ(turn->status, tavrin::backend::TURN_STOPPED) << c.name;
    } else {
      ASSERT_FALSE(turn) << c.name;
      EXPECT_EQ(turn.error(), "host chat turn text is required.");
    }
    EXPECT_TRUE(b.registry->pulses().empty()) << c.name;
  }
}

// A message from outside the session (the peer server's routes) runs on the
// chat's own window, else its job's; only a Tavrin-driven one counts as the
// job's orchestrated work and takes the pulse, and a plain one leaves the
// chat with no CURRENT VERSIONS of the job.
TEST(HostBackendHostMessageIntegration, RunsOnTheChatsWindowElseTheJobsAndCountsOnlyWhenTavrinDriven) {
  struct Case {
    std::string name;
    std::string job;
    bool chat_on_second = false;
    bool tavrin_driven = false;
    std::string window;
    std::string mode;
    bool pulse = false;
  };
  // Three separate rules can be read off the rows. The chat's own window is used if it has one,
  // else the job's. The mode follows tavrin_driven alone. The pulse is expected where a job id is
  // given, so the third row has mode "human" and still takes one, while the first has no job and
  // takes none.
  const std::vector<Case> cases{
      {"a one-shot prompt on a chat with its own window", "", true, false, "second", "human", false},
      {"a job's message on a chat with no window of its own", std::string(JOB), false, true, "main", "tavrin", true},
      {"a plain message for a job", std::string(JOB), false, false, "main", "human", true},
  };
  for (const auto& c : cases) {
    BackendHarness b;
    b.h.turn.open_window("second");
    b.seat_job();
    if (c.chat_on_second) b.h.turn.bus->bind_chat_window(b.thread_a, "second");
    // Deposits an empty set of versions first, so that finding none after a plain message shows
    // that the send removed it.
    ASSERT_TRUE(b.h.lanes->set_current_versions_deposit(b.thread_a, Json{{"entries", Json::array()}}));
    b.h.server.push(loop_test::speech_reply("Hello."));
    // Unlike the slot send, this call gives the finished turn directly, with nothing to wait on.
    auto turn = b.backend->send_host_message(c.job, b.thread_a, "Say hello", "", b.model(), std::nullopt, std::nullopt,
                                             c.tavrin_driven);
    ASSERT_TRUE(turn) << c.name << ": " << turn.error();
    EXPECT_EQ(turn->status, tavrin::backend::TURN_COMPLETED) << c.name;
    EXPECT_EQ(turn->reply, "Hello.") << c.name;
    const auto feed = b.h.turn.events_named(c.window, turn_bus::FEED_EVENT);
    ASSERT_FALSE(feed.empty()) << c.name;
    for (const Json& item : feed) {
      EXPECT_EQ(item.value("mode", ""), c.mode) << c.name;
      // The default "?" keeps a missing jobId apart from an empty one. In the first row the item
      // has to carry the key with "" as its value.
      EXPECT_EQ(item.value("jobId", "?"), c.job) << c.name;
      EXPECT_FALSE(item.contains("viaTavrin")) << c.name << ": a message from outside still asks for approval";
    }
    // The other window must hear nothing, so the feed is routed to one window and not broadcast.
    EXPECT_TRUE(b.h.turn.events_named(c.window == "main" ? "second" : "main", turn_bus::FEED_EVENT).empty()) << c.name;
    EXPECT_EQ(b.registry->pulses().size(), c.pulse ? 1u : 0u) << c.name;
    if (!c.tavrin_driven) EXPECT_FALSE(b.h.lanes->current_versions_deposit(b.thread_a)) << c.name;
  }
}

// The slot is trimmed and lowercased, and only an exact "b" selects slot B. All else falls back to
// "a", as "c", "" and "bb" do here, so a malformed slot gives no error.
TEST(HostBackendCodingTurn, SlotsNormalise) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {" B ", "b"}, {"b", "b"}, {"a", "a"}, {"c", "a"}, {"", "a"}, {"bb", "a"}};
  for (const auto& [given, want] : cases) EXPECT_EQ(tavrin_host::backend::normalize_coding_slot(given), want) << given;
}

// Four pushes give three items. The object gets the job, thread and window written into it, and
// its own "someone-else" is overwritten. The array and the string have no keys to stamp and pass
// unchanged. The last push is for a job with no window and reaches nobody.
TEST(HostBackendFeed, ItemsReachTheJobsWindowStampedWithJobAndThread) {
  BackendHarness b;
  b.h.turn.bus->bind_job_window(JOB, "main");
  b.backend->tavrin_feed_push(std::string(JOB), "t-a", Json{{"kind", "wake"}, {"jobId", "someone-else"}});
  b.backend->tavrin_feed_push(std::string(JOB), "t-a", Json::array({1, 2}));
  b.backend->tavrin_feed_push(std::string(JOB), "t-a", Json("plain"));
  b.backend->tavrin_feed_push("job-without-window", "t-a", Json{{"kind", "wake"}});
  const auto items = b.h.turn.events_named("main", "virelo://tavrin-feed");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], (Json{{"kind", "wake"}, {"jobId", JOB}, {"threadId", "t-a"}, {"windowLabel", "main"}}));
  EXPECT_EQ(items[1], Json::array({1, 2}));
  EXPECT_EQ(items[2], Json("plain"));
}

// The completion's status, summary and rounds travel to the window nested under the job id, in a
// single release notification.
TEST(HostBackendFinish, ReleasesTheJobWithItsCompletion) {
  BackendHarness b;
  b.h.turn.bus->bind_job_window(JOB, "main");
  tavrin::backend::BackendJobCompletion completion;
  completion.status = "completed";
  completion.summary = "Done.";
  completion.rounds = 3;
  ASSERT_TRUE(b.backend->finish_job(std::string(JOB), completion).wait());
  const auto released = b.notifies("release");
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0],
            (Json{{"jobId", JOB}, {"completion", {{"status", "completed"}, {"summary", "Done."}, {"rounds", 3}}}}));
}

TEST(HostBackendPrep, BeginPrepMintsTheChatsMapAndTellsTheWindow) {
  BackendHarness b;
  b.write("app/main.ts", "export {};\n");
  b.seat_job();
  // The blank thread and the cancelled token are tried first on the same harness, so the single
  // begin_prep notification counted at the end also shows that neither refused call told the
  // window anything.
  auto blank = b.backend->begin_prep(std::string(JOB), "  ", std::nullopt, {}).wait();
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "begin_prep requires thread_id (lane bind).");
  platform::runtime::CancellationToken stopped;
  stopped.cancel();
  auto cancelled = b.backend->begin_prep(std::string(JOB), b.thread_a, std::nullopt, stopped).wait();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "cancelled");

  // The id is padded with spaces while the notification carries the bare one, so it is trimmed
  // before use. The salience query is passed on as given.
  auto tree = b.backend->begin_prep(std::string(JOB), " " + b.thread_a + " ", "main entry", {}).wait();
  ASSERT_TRUE(tree) << tree.error();
  EXPECT_NE(tree->find("main.ts"), std::string::npos) << *tree;
  const auto preps = b.notifies("begin_prep");
  ASSERT_EQ(preps.size(), 1u);
  EXPECT_EQ(preps[0], (Json{{"jobId", JOB},
                            {"threadId", b.thread_a},
                            {"salienceQuery", "main entry"},
                            {"hostOwnsWorkspaceMap", true}}));
}

// A wake's workspace tools run against the job's chat and its folder.
TEST(HostBackendOperations, WorkspaceToolsRunOnTheJobsChat) {
  BackendHarness b;
  b.write("src/components/Button.tsx", "export const Button = () => null;\n");
  b.seat_job();
  // The query is lowercase and the file is Button.tsx, so the match ignores case.
  auto search = b.backend
                    ->tavrin_workspace_tool(std::string(JOB), b.thread_a, "search_repo",
                                            Json{{"queries", {"button"}}}, "c1", b.model(), {})
                    .wait();
  ASSERT_TRUE(search) << search.error();
  EXPECT_NE(search->text.find("- src/components/Button.tsx"), std::string::npos) << search->text;

  tavrin_host::backend::HostBackendServices without_tools;
  // A second backend on the same app handle and bus, with the tool service set to null. It has to
  // answer with an error and not call through the empty function.
  without_tools.workspace_tool = nullptr;
  const tavrin_host::backend::VireloHostBackend bare(
      b.h.turn.handle(), b.h.turn.bus, std::make_shared<const tavrin_host::backend::HostBackendServices>(without_tools));
  auto none = bare.tavrin_workspace_tool(std::string(JOB), b.thread_a, "search_repo", Json{{"queries", {"button"}}},
                                         "c1", b.model(), {})
                  .wait();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Tavrin workspace tools are not available yet.");
}

TEST(HostBackendOperations, OperationsOfOtherPartsAnswerPlainly) {
  BackendHarness b;
  // Chat "t" was never seated or bound, so the install stops at the missing folder before it can
  // touch any disk.
  auto install = b.backend->install_framework(std::string(JOB), "t", "vite-tsx", ".", "", std::nullopt, {}).wait();
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error(), "Chat `t` has no folder bind. Bind the chat before tool I/O.");
  // With nothing given to research, the call still succeeds, with a stock summary and no version
  // facts, and needs no model settings.
  auto research = b.backend->run_prep_research(std::string(JOB), "t", {}, {}, {}, {}, std::nullopt, {}).wait();
  ASSERT_TRUE(research) << research.error();
  EXPECT_EQ(research->research_summary, "Prep complete.");
  EXPECT_TRUE(research->current_versions_facts.empty());
}

TEST(HostBackendWalk, AnyFileAnswersForVisibleRegularFilesUpToEightLevelsDown) {
  support::TempHome home("any-file");
  struct Case {
    std::string name;
    std::vector<std::string> files;
    bool link = false;
    bool want = false;
  };
  // Eight nested directories. A file directly inside the eighth is still found, while one more
  // level, 9/deeper.txt, lies beyond the walk's limit and the folder counts as empty.
  const std::string eight = "1/2/3/4/5/6/7/8/";
  // The hidden row includes .git/config, whose own name is not hidden, so hidden directories must
  // be skipped whole and not merely filtered by file name.
  const std::vector<Case> cases{
      {"empty", {}, false, false},
      {"only hidden entries", {".git/config", ".env"}, false, false},
      {"a file at the top", {"README.md"}, false, true},
      {"a file eight levels down", {eight + "deep.txt"}, false, true},
      {"a file nine levels down", {eight + "9/deeper.txt"}, false, false},
      {"only a link to a file", {}, true, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // Each case gets its own directory, so files of one row cannot answer for another.
    const auto root = home.root() / ("case" + std::to_string(i));
    std::filesystem::create_directories(root);
    for (const auto& file : c.files) {
      std::filesystem::create_directories((root / file).parent_path());
      std::ofstream(root / file) << "x";
    }
    if (c.link) {
      // The target lies beside the case directory and not in it, so the walk meets only the link.
      // A link to a regular file does not count as a file.
      std::ofstream(home.root() / "target.txt") << "x";
      std::filesystem::create_symlink(home.root() / "target.txt", root / "link.txt");
    }
    EXPECT_EQ(tavrin_host::backend::workspace_root_has_any_file(root), c.want) << c.name;
  }
}

}  // namespace
