/*
 * Runs batches of file mutations on a worker thread while the test thread plays the window. The
 * batch emits an approval request and waits; the test polls the recorded events, passes new
 * requests to a callback, and the callback replies through the turn bus, cancels, or stays silent.
 * The reply decides whether the file changes, and the tests then compare the file, the results and
 * the tool events. The fixture binds the chat thread to its window first, since requests and
 * replies both travel by that binding.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app_shell/command_table.hpp"
#include "house_tools/mutations/approval.hpp"
#include "house_tools/mutations/batch.hpp"
#include "house_tools/mutations/mutations_fixture.hpp"
#include "support/recording_window_shell.hpp"
#include "turn_bus/host_turn_dispatch.hpp"

namespace {

using house_tools::dispatch::DispatchTurn;
using house_tools::dispatch::HouseExecuteOut;
using house_tools::dispatch::RoundScope;
using house_tools::dispatch::RunContext;
using house_tools::dispatch::fixture::call;
using house_tools::mutations::MutationBatchRoute;
using mutations_test::MutationTest;
using platform::Json;

// Has to equal the name of the emitted event; otherwise the polling loop would pass over the
// request and the batch would wait until it times out.
constexpr std::string_view REQUEST_EVENT = "virelo://host-turn-request";

class MutationBatch : public MutationTest {
 public:
  // `bus` has a default initializer, so it exists before this body uses it, and `root` comes from
  // the base class, which is built earlier still.
  MutationBatch() : app(support::RecordingApp::start(std::make_shared<app_shell::CommandTable>())) {
    bus->bind_chat_window("thread-1", "main");
    bus->set_window_ready_for_workspace("main", root.text());
  }

  // Runs the batch on its own thread; `answer` sees each approval request
  // event and answers it (or not).
  HouseExecuteOut run_batch(const std::vector<house_tools::dispatch::ExpandedToolCall>& calls, bool skip_approval,
                            const std::function<void(const Json& request)>& answer, std::uint64_t timeout_ms = 5'000) {
    // The worker uses these locals by reference. `done` is declared after them and so destroyed
    // first, and a future from `std::async` waits for its thread on destruction, so the locals
    // outlive the worker even when `answer` throws.
    MutationBatchRoute route(services, timeout_ms);
    const auto handle = app.handle();
    const DispatchTurn turn{"thread-1", "turn-1", {}};
    const Json context{{"threadId", "thread-1"}, {"turnId", "turn-1"}};
    std::shared_ptr<chat_lanes::ChatLaneHost> no_lanes;
    const std::optional<workspace_files::paths::ChatBinding> binding;
    const RunContext run_context;
    const RoundScope scope{handle, turn, context, cancel, bus, no_lanes, binding, run_context};
    HouseExecuteOut out;
    // `std::launch::async` is required: a deferred task would start only at `get`, `wait_for`
    // would never report ready, and the loop below would not end.
    auto done = std::async(std::launch::async, [&] { route.execute_mutation_batch(calls, skip_approval, scope, out); });
    // Kept outside the loop so that a later poll goes on where the last one ended and does not
    // answer the same request twice.
    std::size_t seen = 0;
    while (done.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
      const auto events = app.shell->events("main");
      for (; seen < events.size(); ++seen) {
        if (events[seen].name == REQUEST_EVENT) answer(events[seen].payload);
      }
    }
    // Rethrows an exception from the worker, which would otherwise go unnoticed.
    done.get();
    return out;
  }

  // Answers in the name of a window, "main" unless told otherwise. The outcome is kept in
  // `last_reply` so that a case can check whether the bus took the answer.
  void reply(const Json& request, Json value, std::string_view from = "main") {
    last_reply = bus->reply(app.handle(), turn_bus::ReplyOrigin::window(from), request["requestId"].get<std::string>(),
                            std::move(value));
  }

  support::RecordingApp app;
  std::shared_ptr<turn_bus::HostTurnDispatch> bus = std::make_shared<turn_bus::HostTurnDispatch>();
  platform::runtime::CancellationToken cancel;
  platform::Result<void> last_reply;
  std::vector<Json> requests;
};

// Turns "old" into "new", so the content of `a.txt` tells whether the edit was applied.
const char* EDIT_ARGS = R"({"path":"a.txt","exact_text_to_replace":"old","replacement_text":"new"})";

// Approval takes both `ok` and `approved` to be true; one without the other declines. Silence ends
// in a timeout error, and a stop gives the status "stopped" instead of "error".
TEST_F(MutationBatch, ApprovalAnswersDecideEachEdit) {
  struct Case {
    const char* name;
    std::function<void(MutationBatch&, const Json&)> answer;
    // Short in the timeout row alone, where the wait has to run out; its 50 reappears in the
    // expected message. The other rows get 5 seconds, so a slow machine does not turn an answer
    // into a timeout.
    std::uint64_t timeout_ms;
    std::string status, label, file, error;
  };
  const Case cases[] = {
      {"approve",
       [](MutationBatch& t, const Json& r) {
         t.reply(r, Json{{"ok", true}, {"approved", true}});
       },
       5'000, "done", "Applied", "new\n", ""},
      {"ok without approved declines",
       [](MutationBatch& t, const Json& r) {
         t.reply(r, Json{{"ok", true}});
       },
       5'000, "error", "Apply failed", "old\n", "User declined this file edit."},
      {"ok false declines",
       [](MutationBatch& t, const Json& r) {
         t.reply(r, Json{{"ok", false}, {"approved", true}});
       },
       5'000, "error", "Apply failed", "old\n", "User declined this file edit."},
      {"time out fails the call", [](MutationBatch&, const Json&) {}, 50, "error", "Apply failed", "old\n",
       "Host turn request timed out after 50ms "
       "(host_turn_file_edit_approval)."},
      {"stop while waiting", [](MutationBatch& t, const Json&) { t.cancel.cancel(); }, 5'000, "stopped", "Apply stopped",
       "old\n", "Stopped by user."},
      {"another window's approval is refused",
       [](MutationBatch& t, const Json& r) {
         // The refused reply must not use up the request: the window that was asked can still
         // answer it, and its answer decides. Had the foreign approval counted, the file would
         // read "new".
         t.reply(r, Json{{"ok", true}, {"approved", true}}, "workspace-0123456789abcdef0123456789abcdef");
         EXPECT_FALSE(t.last_reply);
         t.reply(r, Json{{"ok", true}});
       },
       5'000, "error", "Apply failed", "old\n", "User declined this file edit."},
  };
  for (const auto& c : cases) {
    // The stop row cancels the token for good, so each row starts with a fresh one.
    cancel = platform::runtime::CancellationToken();
    root.file("a.txt", "old\n");
    auto out = run_batch(
        {call("files_make_edits", EDIT_ARGS, "e1")}, false, [&](const Json& request) { c.answer(*this, request); },
        c.timeout_ms);
    ASSERT_EQ(out.results.size(), 1u) << c.name;
    EXPECT_EQ(read("a.txt"), c.file) << c.name;
    EXPECT_EQ(out.tool_events[0]["status"], c.status) << c.name;
    EXPECT_EQ(out.tool_events[0]["label"], c.label) << c.name;
    EXPECT_EQ(out.results[0].value("error", ""), c.error) << c.name;
    // The named path counts even when nothing was applied; an applied edit
    // adds its path key ("/a.txt") beside the path as named ("a.txt").
    EXPECT_EQ(out.tool_events[0]["observation"]["editCount"], c.status == "done" ? 2 : 1) << c.name;
    EXPECT_EQ(out.tool_events[0]["metadata"]["uiInvocationId"], "mutation-invocation-e1") << c.name;
  }
}

TEST_F(MutationBatch, TheRequestNamesTheCallAndItsPaths) {
  root.file("a.txt", "old\n");
  Json body;
  // The edits carry paths but no texts, which is enough to ask. The call uses the dotted tool name
  // and the body reports the underscored one; " a.txt " is trimmed and "/" is dropped, leaving two
  // targets.
  run_batch({call("files.make_edits", R"({"edits":[{"path":" a.txt "},{"path":"/"},{"path":"b.txt"}]})", "e1")}, false,
            [&](const Json& request) {
              body = request["body"];
              // Declines, as `approved` is absent; the test is about the request, not the edit.
              reply(request, Json{{"ok", true}});
            });
  EXPECT_EQ(body["toolName"], "files_make_edits");
  EXPECT_EQ(body["operationId"], "e1");
  EXPECT_EQ(body["paths"], Json::array({"a.txt", "b.txt"}));
  EXPECT_EQ(body["targetCount"], 2);
  EXPECT_EQ(body["threadId"], "thread-1");
}

// The window shows the change against the file as it is: each named file's
// text rides along (line breaks as "\n"); a missing, binary or oversized
// file is left out.
TEST_F(MutationBatch, TheRequestCarriesTheNamedFilesAsTheyAre) {
  root.file("a.txt", "one\r\ntwo\r\n");
  // The length of 3 keeps the NUL and the byte after it, which make the file binary.
  root.file("bin.dat", std::string("x\0y", 3));
  // One byte over the limit, the smallest size that has to be left out.
  root.file("big.txt", std::string(house_tools::mutations::APPROVAL_TEXT_LIMIT + 1, 'z'));
  Json body;
  run_batch({call("files_make_edits",
                  R"({"edits":[{"path":"a.txt"},{"path":"missing.txt"},{"path":"bin.dat"},{"path":"big.txt"}]})",
                  "e1")},
            false, [&](const Json& request) {
              body = request["body"];
              reply(request, Json{{"ok", true}});
            });
  // Four files are named and one is carried, its "\r\n" turned into "\n". The other three are
  // dropped without failing the request.
  EXPECT_EQ(body["currentFiles"], Json::parse(R"([{"path":"a.txt","text":"one\ntwo\n"}])")) << body.dump();
}

// Paths are resolved before the person is asked: an edit that resolution
// refuses (outside the folder, through a link that leads out, into a
// read-only folder) fails at once with the refusal and asks nothing.
TEST_F(MutationBatch, EditsThatResolutionRefusesFailWithoutAsking) {
  paths_test::TempDir elsewhere;
  const std::string read_only = elsewhere.folder("reference").string();
  elsewhere.file("reference/a.txt", "old\n");
  elsewhere.file("outside/a.txt", "old\n");
  // Adds a second folder to the chat's binding; the `false` paired with it is what makes edits
  // there fail as read-only instead of as outside the workspace.
  lanes->bindings["thread-1"] = paths_test::binding_of(root.text(), true, {{read_only, false}});
  root.file("a.txt", "old\n");
  std::filesystem::create_directory_symlink(elsewhere.path() / "outside", root.path() / "out");
  const std::string outside_file = (elsewhere.path() / "outside" / "a.txt").string();
  // The rows go through a link that leads out, an absolute path outside, and the read-only folder.
  // In the last, the `a.txt` edit would be fine by itself, but the refused path beside it fails
  // the whole call, so `a.txt` keeps its text.
  struct Case {
    std::string arguments;
    std::string error;
  } cases[] = {
      {R"({"path":"out/a.txt","exact_text_to_replace":"old","replacement_text":"new"})",
       "Path cannot escape the workspace."},
      {R"({"path":")" + outside_file + R"(","exact_text_to_replace":"old","replacement_text":"new"})",
       "Path cannot escape the workspace."},
      {R"({"path":")" + read_only + R"(/a.txt","exact_text_to_replace":"old","replacement_text":"new"})",
       "Path is read-only in this chat."},
      {R"({"edits":[{"path":"a.txt","exact_text_to_replace":"old","replacement_text":"new"},)"
       R"({"path":"out/a.txt","exact_text_to_replace":"old","replacement_text":"new"}]})",
       "Path cannot escape the workspace."},
  };
  for (const auto& c : cases) {
    int asked = 0;
    auto out = run_batch({call("files_make_edits", c.arguments, "e1")}, false, [&](const Json& request) {
      ++asked;
      // Would approve if asked, so a request sent by mistake shows in the count and could also
      // show in the files.
      reply(request, Json{{"ok", true}, {"approved", true}});
    });
    EXPECT_EQ(asked, 0) << c.arguments;
    ASSERT_EQ(out.results.size(), 1u) << c.arguments;
    EXPECT_EQ(out.results[0].value("error", ""), c.error) << out.results[0].dump();
    EXPECT_EQ(out.tool_events[0]["label"], "Apply failed") << c.arguments;
  }
  EXPECT_EQ(read("a.txt"), "old\n");
  // A failed read becomes an empty string, which cannot equal "old\n", so a lost file fails the
  // check as well.
  EXPECT_EQ(platform::fs::read_file(elsewhere.path() / "outside" / "a.txt").value_or(""), "old\n");
  EXPECT_EQ(platform::fs::read_file(elsewhere.path() / "reference" / "a.txt").value_or(""), "old\n");
}

// The calls are decided one by one: the new file is written without a question, and declining the
// overwrite does not undo it.
TEST_F(MutationBatch, CreatesAskOnlyWhenTheyWouldOverwrite) {
  root.file("exists.txt", "keep\n");
  int asked = 0;
  auto out = run_batch({call("files_create_new", R"({"path":"fresh.txt","content":"x"})", "c1"),
                        call("files_create_new", R"({"path":"exists.txt","content":"overwritten"})", "c2")},
                       false, [&](const Json& request) {
                         ++asked;
                         // The request has to come from the second call, the one whose target
                         // already exists.
                         EXPECT_EQ(request["body"]["toolId"], "c2");
                         reply(request, Json{{"ok", true}, {"approved", false}});
                       });
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(read("fresh.txt"), "x");
  EXPECT_EQ(read("exists.txt"), "keep\n");
  EXPECT_EQ(out.tool_events[0]["label"], "Created");
  EXPECT_EQ(out.tool_events[1]["label"], "Create failed");
}

TEST_F(MutationBatch, SkipApprovalAppliesWithoutAskingAndLaterCallsSeeEarlierFiles) {
  root.file("a.txt", "old\n");
  int asked = 0;
  // The second edit looks for "new", which is in the file only after the first has been applied,
  // so the calls must run in order.
  auto out =
      run_batch({call("files_make_edits", EDIT_ARGS, "e1"),
                 call("files_make_edits", R"({"exact_text_to_replace":"new","replacement_text":"newer"})", "e2")},
                true, [&](const Json&) { ++asked; });
  EXPECT_EQ(asked, 0);
  // The second call named no path: the file the first call wrote now hangs.
  EXPECT_EQ(read("a.txt"), "newer\n");
  EXPECT_EQ(out.tool_events[1]["status"], "done");
}

// The first edit is approved and applied, the second is stopped while it waits for its answer, and
// the third must not start. What was applied before the stop stays on disk.
TEST_F(MutationBatch, AStopMidBatchStopsTheRestAndKeepsWhatRan) {
  root.file("a.txt", "old\n");
  int asked = 0;
  auto out = run_batch({call("files_make_edits", EDIT_ARGS, "e1"),
                        call("files_make_edits", R"({"path":"a.txt","exact_text":"new","replace":"x"})", "e2"),
                        call("files_make_edits", R"({"path":"a.txt","exact_text":"x","replace":"y"})", "e3")},
                       false, [&](const Json& request) {
                         // Counts before comparing, so the first request is approved and any later
                         // one cancels the batch.
                         if (++asked == 1) {
                           reply(request, Json{{"ok", true}, {"approved", true}});
                         } else {
                           cancel.cancel();
                         }
                       });
  EXPECT_EQ(read("a.txt"), "new\n");
  EXPECT_EQ(out.tool_events[0]["label"], "Applied");
  EXPECT_EQ(out.tool_events[1]["label"], "Apply stopped");
  // The call that never got its turn still has an event and a result of its own, so results line
  // up with calls even after a stop.
  EXPECT_EQ(out.tool_events[2]["label"], "Apply stopped");
  EXPECT_EQ(out.results[2]["stopped"], true);
}

}  // namespace
