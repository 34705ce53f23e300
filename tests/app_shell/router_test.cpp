/*
 * Drives the command router through a recording window shell and checks what a page gets back for
 * good, refused, failing and throwing calls. Fixture builds a table whose bodies echo their
 * arguments, window or thread, so a reply shows how its call was routed, and RouterTest starts an
 * app on that table. Tests that need just the result use invoke; those about concurrency and
 * envelopes use call_from_page with a ReplyHandle that feeds a one-shot channel read on the test
 * thread. Some bodies write to counters in Fixture, so it must outlive the app. The last test
 * checks ReplyHandle without an app.
 */
#include "app_shell/router.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "app_shell/assets/app_origin.hpp"
#include "app_shell/command_params.hpp"
#include "platform/runtime/blocking_pool.hpp"
#include "support/recording_window_shell.hpp"

namespace {

using app_shell::CommandContext;
using app_shell::CommandMode;
using app_shell::make_command;
using app_shell::optional;
using app_shell::required;
using platform::Json;

// Commands from the real list with bodies that show what reached them.
struct Fixture {
  // Atomic because the body adds to it on a pool worker while the test thread reads it.
  std::atomic<int> read_file_runs{0};
  std::mutex mutex;
  std::condition_variable both_started;
  // Guarded by mutex and never reset, so the rendezvous it counts works once per Fixture: a third
  // call would find the count already at 2 and not wait.
  int jail_calls_started = 0;

  // Two of the bodies capture this, so the table must not be used after the Fixture is gone. Each
  // add is expected to succeed; a refused entry would otherwise show up later as a puzzling "not
  // found" reply.
  std::shared_ptr<const app_shell::CommandTable> table() {
    auto table = std::make_shared<app_shell::CommandTable>();
    EXPECT_TRUE(
        table->add(make_command("virelo_desktop_platform", CommandMode::Inline,
                                [](const CommandContext&) -> platform::Result<Json> { return Json("linux"); })));
    EXPECT_TRUE(table->add(make_command(
        "virelo_read_file", CommandMode::TaskPool,
        [this](const CommandContext&, std::string path, std::optional<std::string> thread_id,
               std::optional<std::string> root) -> platform::Result<Json> {
          // Counted before anything else, so a count of 0 proves that the body was never entered.
          ++read_file_runs;
          // An absent optional is echoed as null, which keeps all four keys in the reply. onPool
          // is worked out inside the body, so it tells which thread really ran it.
          return Json{{"path", path},
                      {"threadId", thread_id ? Json(*thread_id) : Json()},
                      {"root", root ? Json(*root) : Json()},
                      {"onPool", platform::runtime::blocking_pool().on_worker_thread()}};
        },
        required<std::string>("path"), optional<std::string>("threadId"),
        optional<std::string>("workspaceRootPath"))));
    EXPECT_TRUE(table->add(make_command(
        "virelo_reveal_chat_folder", CommandMode::Inline,
        [](const CommandContext& context,
           std::optional<std::string> chat_id) -> platform::Result<Json> {
          // The window label and the main-thread flag come from the context and not from the
          // arguments, so this reply shows what the router itself passed in and where an Inline
          // body runs.
          return Json{{"chatId", chat_id ? Json(*chat_id) : Json()},
                      {"window", context.window_label},
                      {"onMain", context.app.shell().is_main_thread()}};
        },
        optional<std::string>("chatId"))));
    // Each of two concurrent calls waits until the other has started too.
    EXPECT_TRUE(table->add(make_command(
        "virelo_shell_jail_verdict", CommandMode::Task,
        [this](const CommandContext& context, std::string command, std::optional<std::string>,
               std::optional<std::string>) -> platform::Result<std::string> {
          // The wait below releases this lock, which is what lets the second call enter and raise
          // the count.
          std::unique_lock lock(mutex);
          ++jail_calls_started;
          both_started.notify_all();
          // The first call sleeps here with the count at 1; the second makes it 2, wakes the first
          // and passes at once. If calls were run one after the other, the first would time out
          // and reply "ran alone" instead of hanging the test.
          if (!both_started.wait_for(lock, support::SHELL_WAIT_GUARD,
                                     [&] { return jail_calls_started >= 2; })) {
            return platform::fail("ran alone");
          }
          if (context.app.shell().is_main_thread()) return platform::fail("ran on main");
          return command;
        },
        required<std::string>("command"), optional<std::string>("threadId"),
        optional<std::string>("workspaceRootPath"))));
    EXPECT_TRUE(table->add(make_command(
        "virelo_remember_workspace", CommandMode::TaskPool,
        [](const CommandContext&, std::string path) -> platform::Result<void> {
          // The path picks the outcome: "throw" leaves by exception, "fail" returns an error, and
          // any other text succeeds without a value.
          if (path == "throw") throw std::runtime_error("disk on fire");
          if (path == "fail") return platform::fail("Workspace path is not a folder.");
          return {};
        },
        required<std::string>("path"))));
    EXPECT_TRUE(table->add(make_command(
        "virelo_set_window_title", CommandMode::Inline,
        [](const CommandContext&, std::string) -> platform::Result<void> {
          // Thrown from an Inline body, so the router has to turn it into an error reply without
          // the help of a task or pool worker.
          throw std::runtime_error("title exploded");
        },
        required<std::string>("title"))));
    // Answers written as text, in a key order of their own, with escapes
    // and a number no JSON value here holds; and the same kind of answer
    // as a value and as an ordered record.
    EXPECT_TRUE(table->add(make_command(
        "virelo_file_tree_level", CommandMode::TaskPool,
        [](const CommandContext&, std::optional<std::string> path,
           std::optional<std::uint64_t>) -> platform::Result<app_shell::JsonText> {
          // The failure path shares the command with the text answers, which shows that an error
          // from a JsonText command gets the ordinary error envelope.
          if (path == "/gone") return platform::fail("Not a folder of the workspace: /gone");
          if (path == "/odd") {
            // Parsing and writing this again would change it: the number is beyond 64 bits, 1.50
            // would lose its last zero, and the keys z, a, m are not sorted.
            return app_shell::JsonText{R"({"z":"\u00e9\"\\","a":123456789012345678901234567890,"m":1.50})"};
          }
          return app_shell::JsonText{R"({"children":[{"name":"b"},{"name":"a"}],"nextOffset":null,"total":2})"};
        },
        optional<std::string>("path"), optional<std::uint64_t>("offset"))));
    EXPECT_TRUE(table->add(make_command(
        "virelo_build_file_tree", CommandMode::TaskPool,
        [](const CommandContext&, std::optional<std::string> folder) -> platform::Result<platform::OrderedJson> {
          platform::OrderedJson record = platform::OrderedJson::object();
          // tree goes in before rootFileCount on purpose. Byte order would put rootFileCount
          // first, so the page text shows whether insertion order survived.
          record["tree"] = platform::OrderedJson::array();
          record["rootFileCount"] = folder ? 1 : 0;
          return record;
        },
        optional<std::string>("folder"))));
    EXPECT_TRUE(table->add(make_command(
        "virelo_create_workspace", CommandMode::Task,
        [](const CommandContext&, std::string) -> platform::Result<void> {
          // A logic_error, where the other throwing bodies use runtime_error, so a handler that
          // caught just runtime_error would not pass.
          throw std::logic_error("bad name");
        },
        required<std::string>("name"))));
    return table;
  }
};

// One call and its full expected reply. Result holds either the value or the error text, so a
// single comparison covers both outcomes.
struct RouteCase {
  const char* what;
  const char* name;
  Json args;
  platform::Result<Json> reply;
};

// gtest builds a new instance for each test, so counters start at zero and a page navigated away
// in one test does not affect the next.
class RouterTest : public ::testing::Test {
 protected:
  // Must stay above app: its table() is called in app's initializer, and members are destroyed in
  // reverse order, so the bodies' captured this stays valid until app is gone.
  Fixture fixture;
  support::RecordingApp app = support::RecordingApp::start(fixture.table());
};

TEST_F(RouterTest, RepliesAsTheContractSays) {
  // Shared by three cases below. It names the key twice because the outer text gives the argument
  // and command, and the inner text gives the reason.
  const std::string missing_path =
      "invalid args `path` for command `virelo_read_file`: "
      "command virelo_read_file missing required key path";
  // Names must match exactly, so a change of case or a trailing blank is "not found"; that blank
  // is why one expected text has two spaces in a row. In the declared-order case threadId and
  // workspaceRootPath both have wrong types, yet the missing path is reported because it is
  // declared first.
  const RouteCase cases[] = {
      {"registered inline command", "virelo_desktop_platform", Json::object(), Json("linux")},
      {"unknown name", "virelo_nope", Json::object(),
       platform::fail("Command virelo_nope not found")},
      {"name in another case", "VIRELO_DESKTOP_PLATFORM", Json::object(),
       platform::fail("Command VIRELO_DESKTOP_PLATFORM not found")},
      {"trailing blank", "virelo_desktop_platform ", Json::object(),
       platform::fail("Command virelo_desktop_platform  not found")},
      {"listed but not registered", "virelo_list_dir", Json{{"path", "/"}},
       platform::fail("Command virelo_list_dir not found")},
      {"missing required key", "virelo_read_file", Json::object(), platform::fail(missing_path)},
      {"missing key with other keys given", "virelo_read_file", Json{{"threadId", "t"}},
       platform::fail(missing_path)},
      {"required text given as a number", "virelo_read_file", Json{{"path", 5}},
       platform::fail("invalid args `path` for command `virelo_read_file`: "
                      "invalid type: integer `5`, expected a string")},
      {"required text given as null", "virelo_read_file", Json{{"path", nullptr}},
       platform::fail("invalid args `path` for command `virelo_read_file`: "
                      "invalid type: null, expected a string")},
      {"optional key of the wrong type", "virelo_read_file",
       Json{{"path", "a.txt"}, {"threadId", true}},
       platform::fail("invalid args `threadId` for command `virelo_read_file`: "
                      "invalid type: boolean `true`, expected a string")},
      {"first bad key in declared order wins", "virelo_read_file",
       Json{{"workspaceRootPath", 1}, {"threadId", 2}}, platform::fail(missing_path)},
      {"extra keys ignored, null optional is absent", "virelo_read_file",
       Json{{"path", "a.txt"}, {"threadId", nullptr}, {"bogus", {1, 2}}},
       Json{{"path", "a.txt"}, {"threadId", nullptr}, {"root", nullptr}, {"onPool", true}}},
      {"optional-only command with an empty object", "virelo_reveal_chat_folder", Json::object(),
       Json{{"chatId", nullptr}, {"window", "main"}, {"onMain", true}}},
      {"command without a result replies null", "virelo_remember_workspace", Json{{"path", "/tmp"}},
       Json(nullptr)},
      {"command error text unchanged", "virelo_remember_workspace", Json{{"path", "fail"}},
       platform::fail("Workspace path is not a folder.")},
      {"throwing inline command", "virelo_set_window_title", Json{{"title", "x"}},
       platform::fail("Command virelo_set_window_title failed unexpectedly: title exploded")},
      {"throwing task command", "virelo_create_workspace", Json{{"name", "x"}},
       platform::fail("Command virelo_create_workspace failed unexpectedly: bad name")},
      {"throwing pool command", "virelo_remember_workspace", Json{{"path", "throw"}},
       platform::fail("Command virelo_remember_workspace failed unexpectedly: disk on fire")},
  };
  // The cases share one app, so a throwing command must also leave the router able to answer the
  // cases after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(app.shell->invoke("main", c.name, c.args), c.reply);
  }
}

TEST_F(RouterTest, RefusedArgumentsNeverReachTheBody) {
  // One call lacks the key and the other has the wrong type, the two ways a required argument is
  // refused. Their replies are ignored here, as the contract test compares them.
  app.shell->invoke("main", "virelo_read_file", Json::object());
  app.shell->invoke("main", "virelo_read_file", Json{{"path", 5}});
  EXPECT_EQ(fixture.read_file_runs.load(), 0);
  // The control: a valid call does raise the counter, so the 0 above cannot come from a counter
  // that never moves.
  EXPECT_TRUE(app.shell->invoke("main", "virelo_read_file", Json{{"path", "a"}}));
  EXPECT_EQ(fixture.read_file_runs.load(), 1);
}

TEST_F(RouterTest, TwoConcurrentTaskCallsEachGetTheirOwnSingleReply) {
  std::atomic<int> replies{0};
  // One channel per call, so a reply sent to the wrong caller shows up as the wrong text.
  auto [first_sender, first] = platform::runtime::make_one_shot<app_shell::CommandReply>();
  auto [second_sender, second] = platform::runtime::make_one_shot<app_shell::CommandReply>();
  // The sender is moved into the callback, which makes the callback move-only and, since send
  // changes it, mutable. replies is captured by reference and must outlive both handles.
  auto handle = [&replies](platform::runtime::OneShotSender<app_shell::CommandReply> sender) {
    return app_shell::ReplyHandle(
        [&replies, sender = std::move(sender)](app_shell::CommandReply reply) mutable {
          // Counted before sending, so the count already includes a reply by the time its receiver
          // wakes.
          ++replies;
          sender.send(std::move(reply));
        });
  };
  // Both calls are posted before either reply is awaited. Waiting for the first before posting the
  // second would leave its body alone until the guard ran out.
  app.shell->call_from_page("main", "virelo_shell_jail_verdict", Json{{"command", "ls one"}},
                            handle(std::move(first_sender)));
  app.shell->call_from_page("main", "virelo_shell_jail_verdict", Json{{"command", "ls two"}},
                            handle(std::move(second_sender)));

  auto one = first.wait_for(support::SHELL_WAIT_GUARD);
  auto two = second.wait_for(support::SHELL_WAIT_GUARD);
  // Stops here if either wait timed out, because the lines below dereference both results.
  ASSERT_TRUE(one && two);
  EXPECT_EQ(*one, Json("ls one"));
  EXPECT_EQ(*two, Json("ls two"));
  // The count is read after settle and not straight after the two waits, since a surplus reply
  // could come later than the first one. 2 means one reply per call.
  app.shell->settle();
  EXPECT_EQ(replies.load(), 2);
}

TEST_F(RouterTest, PagesOutsideTheAppOriginAreRefusedBeforeRouting) {
  // Moves the same window to a foreign address; the app and its table stay as they were, so the
  // origin is the one thing that differs from an accepted call.
  ASSERT_TRUE(app.shell->navigate("main", "https://example.com/"));
  EXPECT_EQ(app.shell->invoke("main", "virelo_read_file", Json{{"path", "a"}}),
            platform::Result<Json>(
                platform::fail(std::string(app_shell::assets::FOREIGN_ORIGIN_REFUSED_TEXT))));
  // The arguments were valid, so a count of 0 shows that the refusal came before the body.
  EXPECT_EQ(fixture.read_file_runs.load(), 0);
}

// What the page's bridge receives, byte for byte: an answer its command wrote
// as text goes out exactly as written, inside the envelope every other
// answer has.
TEST_F(RouterTest, ThePageReceivesEachAnswerInItsEnvelopeAndATextAnswerAsWritten) {
  // page is the whole text sent, so key order, escapes and spacing all count. In the error
  // envelope "error" precedes "ok", and in the success envelope "ok" precedes "value".
  const struct {
    const char* what;
    const char* name;
    Json args;
    std::string page;
  } cases[] = {
      {"text answer", "virelo_file_tree_level", Json::object(),
       R"({"ok":true,"value":{"children":[{"name":"b"},{"name":"a"}],"nextOffset":null,"total":2}})"},
      {"text answer no value here could write back the same", "virelo_file_tree_level", Json{{"path", "/odd"}},
       R"({"ok":true,"value":{"z":"\u00e9\"\\","a":123456789012345678901234567890,"m":1.50}})"},
      {"text answer's command failing", "virelo_file_tree_level", Json{{"path", "/gone"}},
       R"({"error":"Not a folder of the workspace: /gone","ok":false})"},
      {"ordered record", "virelo_build_file_tree", Json{{"folder", "f"}},
       R"({"ok":true,"value":{"tree":[],"rootFileCount":1}})"},
      {"plain value, keys in byte order", "virelo_reveal_chat_folder", Json{{"chatId", "c"}},
       R"({"ok":true,"value":{"chatId":"c","onMain":true,"window":"main"}})"},
      {"no result", "virelo_remember_workspace", Json{{"path", "/tmp"}}, R"({"ok":true,"value":null})"},
      {"unknown command", "virelo_nope", Json::object(), R"({"error":"Command virelo_nope not found","ok":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [sender, receiver] = platform::runtime::make_one_shot<app_shell::CommandReply>();
    // The handle owns the sender, and the one-shot channel brings the reply back from whichever
    // thread ran the command.
    app.shell->call_from_page("main", c.name, c.args,
                              app_shell::ReplyHandle([sender = std::move(sender)](app_shell::CommandReply reply) mutable {
                                sender.send(std::move(reply));
                              }));
    auto reply = receiver.wait_for(support::SHELL_WAIT_GUARD);
    ASSERT_TRUE(reply);
    EXPECT_EQ(app_shell::page_reply_text(*reply), c.page);
  }
  // Whoever looks inside a text answer reads what the page reads.
  auto read = app.shell->invoke("main", "virelo_file_tree_level", Json{{"path", "/odd"}});
  // Inside the text z is written with escapes, while here it is compared as decoded characters: é,
  // a quote and a backslash. 1.50 reads as the number 1.5.
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["z"], "\u00e9\"\\");
  EXPECT_EQ((*read)["m"], 1.5);
  // Looking inside must not replace the stored text: after the two reads above the envelope still
  // carries 1.50 and the long number unchanged.
  EXPECT_EQ(app_shell::page_reply_text(read),
            R"({"ok":true,"value":{"z":"\u00e9\"\\","a":123456789012345678901234567890,"m":1.50}})");
}

// Both handles append to one list, so its final size also shows that a handle answered once adds
// nothing more when it is destroyed.
TEST(ReplyHandle, AnswersOnceAndRejectsWhenDroppedUnanswered) {
  std::vector<app_shell::CommandReply> seen;
  {
    app_shell::ReplyHandle handle(
        [&seen](app_shell::CommandReply reply) { seen.push_back(std::move(reply)); });
    EXPECT_TRUE(handle.resolve(Json(1)));
    // The second answer is turned down by returning false, and the callback is not run again.
    EXPECT_FALSE(handle.reject("late"));
  }
  {
    // Never answered; leaving the scope destroys it, and the destructor sends the rejection, so a
    // page is not left waiting.
    app_shell::ReplyHandle dropped(
        [&seen](app_shell::CommandReply reply) { seen.push_back(std::move(reply)); });
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], app_shell::CommandReply(Json(1)));
  EXPECT_EQ(seen[1], app_shell::CommandReply(
                         platform::fail(std::string(app_shell::REPLY_DROPPED_TEXT))));
}

}  // namespace
