// A chat turn on a Django-style project whose top holds a "users" folder,
// with the program's own tool routes, code index services and workspace
// commands: the query finds the file in users/, the read returns it, an
// approved edit lands, and the window's diff review lists it.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "desktop_services.hpp"
#include "host_chat_turn/loop_harness.hpp"
#include "platform/fs/fs.hpp"
#include "workspace_commands/workspace_command_registration.hpp"

namespace {

using loop_test::LoopHarness;
using loop_test::one_call;
using platform::Json;

// The tool message that answers `call_id` in a request body; empty when none.
std::string tool_message_for(const Json& body, std::string_view call_id) {
  // A body with no "messages" key gives an empty array here, so the first request or an odd body
  // ends in the empty return, not an exception.
  for (const Json& message : body.value("messages", Json::array())) {
    if (message.value("role", "") == "tool" && message.value("tool_call_id", "") == call_id) {
      // Structured content is dumped to JSON text, so callers can search the result as a string in
      // either form.
      return message["content"].is_string() ? message["content"].get<std::string>() : message["content"].dump();
    }
  }
  return "";
}

app_shell::CommandTable workspace_commands_table() {
  app_shell::CommandTable table;
  auto services = std::make_shared<workspace_commands::WorkspaceCommandServices>();
  services->brain = std::make_shared<app::BrainStoreDataFolders>();
  // An EXPECT, because gtest's fatal ASSERT forms need a void function; the table is returned even
  // when registration fails.
  EXPECT_TRUE(workspace_commands::register_workspace_commands(table, services));
  return table;
}

TEST(HostFolderTurnIntegration, AUsersFolderIsQueriedReadEditedAndReviewed) {
  LoopHarness h({}, false, true, workspace_commands_table());
  app::attach_code_index_services(*h.turn.app.state, h.lanes->supervisor());
  app::attach_dispatch_routes(*h.turn.app.state);
  auto registry = h.turn.app.state->get<app_shell::AppRegistry>();
  // Must stop on a missing registry: the next statement dereferences it to set the root of "main",
  // the window label used by each invoke below.
  ASSERT_TRUE(registry);
  (**registry->windows.lock())["main"].workspace_root = h.root;

  std::filesystem::create_directories(h.root / "users");
  std::filesystem::create_directories(h.root / "shop");
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // turn starts. Binary mode keeps "\n" unchanged for the exact comparison at the end.
  std::ofstream(h.root / "users" / "models.py", std::ios::binary)
      << "class MembershipTier:\n    level = 1\n";
  std::ofstream(h.root / "shop" / "models.py", std::ios::binary) << "class Basket:\n    items = []\n";
  ASSERT_TRUE(h.turn.invoke("main", "virelo_host_turn_ready",
                            Json{{"request", {{"ready", true}, {"workspaceRoot", h.root.string()}}}}));

  // The model's side is scripted as four replies, one per request: three tool calls, then the
  // closing speech.
  h.server.push(one_call("call_query", "workspace_query", Json{{"query", "MembershipTier"}}));
  // The leading slash means the workspace root, not the disk's: this path is
  // h.root/users/models.py.
  h.server.push(one_call("call_read", "workspace_read_files", Json{{"paths", {"/users/models.py"}}}));
  // The extra braces make "edits" an array of one object. The text to replace carries its
  // four-space indent but no newline, so the line ending stays.
  h.server.push(one_call("call_edit", "files_make_edits",
                         Json{{"edits",
                               {{{"path", "/users/models.py"},
                                 {"exact_text_to_replace", "    level = 1"},
                                 {"replacement_text", "    level = 2"}}}}}));
  h.server.push(loop_test::speech_reply("Raised the level."));

  // The window approves the edit when it is asked.
  auto approval = std::async(std::launch::async, [&h]() -> bool {
    // Runs on its own thread because the test thread is blocked in h.seal() while the edit waits
    // for its answer. The 20 seconds end before that 30-second wait does. The future is declared
    // after h, so on an early return its destructor joins this thread while h still exists.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& event : h.events()) {
        if (event.name != turn_bus::REQUEST_EVENT ||
            event.payload.value("action", "") != "host_turn_file_edit_approval") {
          continue;
        }
        // The reply echoes the request's own id, which ties the approval to that edit. Only the
        // first matching request is answered.
        const Json reply{{"requestId", event.payload["requestId"]}, {"payload", {{"ok", true}, {"approved", true}}}};
        return static_cast<bool>(h.turn.invoke("main", "virelo_host_turn_reply", Json{{"request", reply}}));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  });
  ASSERT_TRUE(h.start("Raise the membership level"));
  const auto seal = h.seal(std::chrono::seconds(30));
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "turn_complete") << seal->dump(1);
  EXPECT_TRUE(approval.get()) << "no approval request reached the window";

  const auto requests = h.wake_requests();
  // Fatal, since the indexes below rely on it. A tool's result travels in the request after its
  // call: the query's in requests[1], the read's in requests[2].
  ASSERT_EQ(requests.size(), 4u);
  const std::string query = tool_message_for(requests[1].body, "call_query");
  EXPECT_NE(query.find("/users/models.py"), std::string::npos) << query;
  const std::string read = tool_message_for(requests[2].body, "call_read");
  EXPECT_NE(read.find("class MembershipTier:"), std::string::npos) << read;
  // A file that can't be read becomes "" and fails the comparison.
  EXPECT_EQ(platform::fs::read_file(h.root / "users" / "models.py").value_or(""),
            "class MembershipTier:\n    level = 2\n");

  auto review = h.turn.invoke("main", "virelo_review_workspace_diffs", Json{{"args", {{"path", "users/models.py"}}}});
  ASSERT_TRUE(review) << review.error();
  // One replaced line counts as +1 -1. The text after the file's last newline is an empty line,
  // shown as context by the single space before the closing fence.
  EXPECT_EQ(review->get<std::string>(),
            "Workspace Diffs\n- /users/models.py modified +1 -1\n\n### /users/models.py\n```diff\n"
            "--- a/users/models.py\n+++ b/users/models.py\n class MembershipTier:\n-    level = 1\n+    level = 2\n \n```");
}

}  // namespace
