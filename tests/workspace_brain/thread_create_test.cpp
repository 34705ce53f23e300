/*
 * Creates threads, empty or as forks of a source document, and compares the returned document with
 * what the database then holds. A fork takes its visible content from the document passed in,
 * while the model call traces of its turns are copied from the database, which is why the trace
 * tests first save the source with upsert_thread and load it again. Some tests damage stored rows
 * through a raw connection between saving and forking, to tell damage that a fork gets past from
 * damage that must stop it. The last test reads the creation arguments from JSON.
 */
#include <gtest/gtest.h>

#include "support/brain_fixture.hpp"
#include "platform/ids/ids.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/thread_create.hpp"
#include "workspace_brain/thread_reader.hpp"
#include "workspace_brain/thread_save.hpp"

namespace {

using namespace brain_test;
using namespace workspace_brain;


class BrainCreateIntegration : public BrainTest {
 protected:
  // Fails through value_of when creation is refused, so tests that expect an error call
  // create_thread directly.
  Json create(std::optional<std::string> title, const std::optional<Json>& source = std::nullopt) {
    return value_of(create_thread(db_path(), CreateThreadArgs{"/w", std::move(title), std::nullopt}, source));
  }
  Json load(std::string_view id) { return *value_of(load_thread(db_path(), id)); }
};

TEST_F(BrainCreateIntegration, NewThreadIsStoredWithDefaults) {
  // A title of spaces counts as no title and gets the default, while "  Plan  " below is trimmed
  // and kept.
  const Json made = create("   ");
  EXPECT_TRUE(platform::ids::is_thread_id(made["id"].get<std::string>()));
  EXPECT_EQ(made["title"], "Side chat");
  EXPECT_EQ(made["status"], "active");
  EXPECT_EQ(made["turns"], Json::array());
  EXPECT_EQ(made["createdAt"], made["updatedAt"]);
  // The returned document must equal the one loaded afterwards, so a caller can use it without
  // reading the thread again.
  EXPECT_EQ(load(made["id"].get<std::string>()), made);
  EXPECT_EQ(create("  Plan  ")["title"], "Plan");
  // Two creations with the same arguments must give two threads, never the same id.
  EXPECT_NE(create(std::nullopt)["id"], create(std::nullopt)["id"]);
}

TEST_F(BrainCreateIntegration, ForkTitles) {
  struct Case {
    const char* source_title;  // JSON
    std::optional<std::string> title;
    const char* expected;
  };
  // The placeholder "New Chat", an empty title and null give the default. Another source title
  // gets " (fork)" added without trimming, so " Notes " ends up with two spaces before it, and a
  // title that already ends in "(fork)" gets a second one. A title passed by the caller wins and
  // is trimmed.
  const Case cases[] = {
      {R"("New Chat")", std::nullopt, "Side chat"},   {R"("")", std::nullopt, "Side chat"},
      {"null", std::nullopt, "Side chat"},            {R"(" Notes ")", std::nullopt, " Notes  (fork)"},
      {"\"A (fork)\"", std::nullopt, "A (fork) (fork)"}, {R"("Notes")", " Mine ", "Mine"},
  };
  for (const auto& c : cases) {
    // The source is never saved here: title, status, metadata and ledger come from the document
    // alone.
    Json source = j(R"({"id": "src", "status": "archived", "ledger": [1], "metadata": {"k": 2}, "turns": []})");
    source["title"] = Json::parse(c.source_title);
    const Json fork = create(c.title, source);
    EXPECT_EQ(fork["title"], c.expected) << c.source_title;
    EXPECT_EQ(fork["status"], "archived");
    EXPECT_EQ(fork["metadata"], j(R"({"k": 2})"));
    EXPECT_EQ(fork["ledger"], j("[1]"));
  }
}

TEST_F(BrainCreateIntegration, ForkCarriesTurnsEventsAndTraces) {
  ok(upsert_thread(db_path(), UpsertThreadArgs{j(R"({"id": "src", "title": "Work", "turns": [
      {"id": "turn-1", "userMessage": "hi",
       "modelCallTraces": [
         {"iteration": 2, "messageCount": 3, "availableTools": ["grep"],
          "response": {"model": "m", "usage": {"prompt_tokens": 10, "completion_tokens": 4, "cost": 0.5},
                       "assistantChars": 7, "toolCalls": [{"id": "c"}]}},
         {"messageCount": 1}],
       "rawEvents": [{"id": "e1", "type": "message", "role": "user", "content": "hi",
                      "observation": {"kind": "k"}}]}]})"),
                                                std::nullopt, std::nullopt}));
  {
    // The second trace loses its readable JSON after saving. The fork must still succeed and carry
    // that trace over.
    auto connection = raw(db_path());
    exec(connection, "UPDATE model_call_traces SET trace_json = 'not json' WHERE trace_index = 1");
  }
  const Json source = load("src");
  const Json fork = create(std::nullopt, source);
  EXPECT_EQ(fork["title"], "Work (fork)");
  const std::string turn_id = fork["turns"][0]["id"].get<std::string>();
  // The copied turn gets an id of its own, since turn-1 stays stored with the source: the 5
  // characters of "turn-" and 32 more make 37.
  EXPECT_EQ(turn_id.rfind("turn-", 0), 0u);
  EXPECT_EQ(turn_id.size(), 37u);
  EXPECT_EQ(fork["turns"][0]["rawEvents"], source["turns"][0]["rawEvents"]);
  EXPECT_EQ(load("src"), source);

  auto connection = raw(db_path());
  // The source has one event with an observation, so two rows mean that the fork has its own copy
  // and the source kept its own.
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM raw_event_observations"), 2);
  // The fields are index, model, prompt tokens, completion tokens and message count. The first
  // trace has index 0 despite its iteration of 2, so the index is its position. The second keeps
  // its message count of 1, which cannot have come from the damaged trace_json.
  EXPECT_EQ(text(connection, "SELECT group_concat(trace_index || ':' || COALESCE(model, '-') || ':' || "
                             "prompt_tokens || ':' || completion_tokens || ':' || message_count, ' ') FROM "
                             "(SELECT * FROM model_call_traces WHERE turn_id = '" + turn_id +
                             "' ORDER BY trace_index)"),
            "0:m:10:4:3 1:-:0:0:1");
  const Json copied = Json::parse(*text(connection, "SELECT trace_json FROM model_call_traces WHERE turn_id = '" +
                                                        turn_id + "' AND trace_index = 0"));
  EXPECT_EQ(copied["response"]["usage"]["cost"], 0.5);
  // The saved trace had a toolCalls list but no hadToolCalls flag, so the flag is worked out on
  // the way.
  EXPECT_EQ(copied["response"]["hadToolCalls"], true);
  EXPECT_EQ(copied["availableTools"], j(R"(["grep"])"));
}

// A fork copies what each turn was: a failed turn stays failed with its
// error, in the copy as stored, and a fork of the fork keeps it too.
TEST_F(BrainCreateIntegration, ForkKeepsHowEachTurnEnded) {
  ok(upsert_thread(db_path(), UpsertThreadArgs{j(R"({"id": "src", "title": "Work", "turns": [
      {"id": "turn-1", "userMessage": {"id": "u1", "content": "hi"},
       "metadata": {"status": "failed", "error": "The model endpoint refused the request."}},
      {"id": "turn-2", "userMessage": {"id": "u2", "content": "again"}, "metadata": {"status": "complete"}}]})"),
                                                std::nullopt, std::nullopt}));
  Json source = load("src");
  // The first round forks the original and the second forks the stored fork, so a status that
  // survived just one copy would fail at generation 2.
  for (int generation = 1; generation <= 2; ++generation) {
    const Json fork = create(std::nullopt, source);
    const Json stored = load(fork["id"].get<std::string>());
    for (const Json* thread : {&fork, &stored}) {
      const Json& turns = (*thread)["turns"];
      // The status and error were saved inside the turn's metadata and are read back as keys of
      // the turn itself. The empty default turns a missing key into a failed check instead of an
      // exception.
      EXPECT_EQ(turns[0].value("status", ""), "failed") << generation;
      EXPECT_EQ(turns[0].value("error", ""), "The model endpoint refused the request.") << generation;
      EXPECT_EQ(turns[1].value("status", ""), "complete") << generation;
    }
    source = stored;
  }
}

// Traces that cannot be read are not silently left behind: the fork fails,
// says why, and stores nothing.
TEST_F(BrainCreateIntegration, ForkWhoseTracesCannotBeReadFailsSayingWhy) {
  ok(upsert_thread(db_path(), UpsertThreadArgs{j(R"({"id": "src", "title": "Work", "turns": [
      {"id": "turn-1", "userMessage": "hi", "modelCallTraces": [{"messageCount": 3}]}]})"),
                                                std::nullopt, std::nullopt}));
  {
    // The trace now refers to a request part that is not stored. Loading src below still works,
    // because a thread document does not carry its traces, so the fork is the first to meet the
    // damage.
    auto connection = raw(db_path());
    exec(connection, "UPDATE model_call_traces SET request_parts_json = '{\"requestBody\": [\"gone\"]}'");
  }
  const auto forked = create_thread(db_path(), CreateThreadArgs{"/w", std::nullopt, std::nullopt}, load("src"));
  ASSERT_FALSE(forked);
  // The error must start with the fixed text and the turn's id. The cause that follows is left
  // open, as rfind at position 0 tests the start alone.
  EXPECT_EQ(forked.error().rfind(std::string(FORK_TRACES_UNREADABLE_TEXT) + " (turn turn-1): ", 0), 0u) << forked.error();
  auto connection = raw(db_path());
  // The one thread left is the source, so the failed fork left no partial copy.
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM threads"), 1);
}

TEST_F(BrainCreateIntegration, ForkOfANonObjectStoresNothing) {
  EXPECT_EQ(create_thread(db_path(), CreateThreadArgs{"/w", std::nullopt, std::nullopt}, Json("x")).error(),
            "thread.id is required");
  auto connection = raw(db_path());
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM threads"), 0);
}

TEST(CreateThreadArgsReader, ReadsObjectAndArrayForms) {
  // The object form takes null as no title and ignores unknown keys. The array form goes by
  // position: folder, title, then the thread to fork from. The folder is required.
  const auto& reader = CreateThreadArgs::json_reader();
  auto object = reader.read_value(j(R"({"folder": "/w", "title": null, "extra": 1})"));
  ASSERT_TRUE(object);
  EXPECT_EQ(object->title, std::nullopt);
  auto array = reader.read_value(j(R"(["/w", "T", "thread-x"])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->fork_from_thread_id, "thread-x");
  EXPECT_EQ(reader.read_value(j(R"({"title": "T"})")).error(), "missing field `folder`");
}

}  // namespace
