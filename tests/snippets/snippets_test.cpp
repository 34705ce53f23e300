/*
 * Drives the snippet commands from the outside, by name and with JSON arguments, as a page in the
 * "main" window would. Each test gets its own home folder and its own running app, so the SQLite
 * library starts out absent and records come only from the test itself. Tests store records
 * through the stash helper and then check the replies of the search, read, update, visibility and
 * archive commands, including the exact error texts. The last test instead writes an older
 * database by hand before the first command runs.
 */
#include "snippets/snippets.hpp"

#include <gtest/gtest.h>

#include <string>

#include "snippets/snippet_commands.hpp"
#include "support/paths_fixture.hpp"
#include "platform/time/time.hpp"
#include "support/recording_window_shell.hpp"

namespace {

using platform::Json;

// A failed registration is recorded as a test failure, but the table is still returned, so the app
// starts and its later calls fail as well.
std::shared_ptr<const app_shell::CommandTable> snippet_table() {
  auto table = std::make_shared<app_shell::CommandTable>();
  EXPECT_TRUE(snippets::register_snippet_commands(*table));
  return table;
}

class SnippetsTest : public ::testing::Test {
 protected:
  SnippetsTest() {
    // The members are built before this body runs, so the app already exists when the variables
    // are set. The database lands in the private folder only because its path is worked out later,
    // when a command needs it.
    env.set("HOME", home.text());
    env.set("XDG_DATA_HOME", (home.path() / "data").string());
  }
  // The last call's frame on the main thread still holds the shell; letting it
  // finish keeps the shell from being destroyed on its own thread.
  ~SnippetsTest() override { app.shell->settle(); }

  app_shell::CommandReply call(std::string name, Json args) {
    return app.shell->invoke("main", std::move(name), std::move(args));
  }
  // Wraps the record as the command's "input" argument. The creator key is left out altogether
  // when none is given, which is a different case from passing a blank one. A refused stash marks
  // the test as failed and returns a null value, so callers need no check of their own.
  Json stash(Json input, std::optional<std::string> creator = std::nullopt) {
    Json args = {{"input", std::move(input)}};
    if (creator) args["creator"] = *creator;
    auto reply = call("virelo_stash_snippet", args);
    EXPECT_TRUE(reply) << reply.error();
    return reply ? *reply : Json();
  }
  std::filesystem::path database() const {
    return home.path() / "data" / "app.vudovoveviz.desktop" / "snippets.sqlite";
  }

  // The order matters: members are destroyed from last to first, so the app goes away while the
  // environment guard and the folder still exist.
  paths_test::TempDir home;
  paths_test::ScopedEnv env;
  support::RecordingApp app = support::RecordingApp::start(snippet_table());
};

TEST_F(SnippetsTest, StashStoresTheRecordInTheShellsOwnDataFolder) {
  // Content is kept byte for byte, with its leading spaces and final newline, while the note and
  // the ids are trimmed. An id of spaces alone is then empty, and its key is missing from the
  // record instead of holding "".
  Json stored = stash({{"content", "  cargo build --release\n"},
                       {"note", "  build it  "},
                       {"conversationId", "   "},
                       {"messageId", " m-1 "},
                       {"sourceRole", "assistant"}});
  EXPECT_TRUE(std::filesystem::exists(database()));
  EXPECT_EQ(stored["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(stored["content"], "  cargo build --release\n");
  EXPECT_EQ(stored["note"], "build it");
  EXPECT_EQ(stored["creator"], "user");
  EXPECT_FALSE(stored.contains("conversationId"));
  EXPECT_EQ(stored["messageId"], "m-1");
  EXPECT_EQ(stored["sourceRole"], "assistant");
  EXPECT_EQ(stored["agentVisible"], true);
  // A new record takes one timestamp for both fields; two separate clock reads could differ.
  EXPECT_EQ(stored["createdAt"], stored["updatedAt"]);
  EXPECT_TRUE(platform::time::parse_rfc3339(stored["createdAt"].get<std::string>()));

  auto read = call("virelo_read_snippet", {{"id", stored["id"]}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, stored);
  // The page receives the record's keys in their declared order.
  const std::string text = read->text();
  // Each key must be found further along than the one before. The search text includes the quotes,
  // so a plain word inside a value is not mistaken for a key. conversationId is not in the list
  // because its blank value was dropped.
  std::size_t last = 0;
  for (const char* key : {"\"id\"", "\"content\"", "\"note\"", "\"creator\"", "\"messageId\"",
                          "\"sourceRole\"", "\"createdAt\"", "\"updatedAt\"", "\"agentVisible\""}) {
    const std::size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, last == 0 ? 0 : last) << key << " in " << text;
    last = at;
  }
}

TEST_F(SnippetsTest, StashRefusesWhatTheLimitsAndRulesForbid) {
  // "é" is two bytes: the limits count characters.
  std::string at_limit;
  // Gives 100000 characters in 200000 bytes, so a limit that counted bytes would refuse this
  // content.
  for (int i = 0; i < 100000; ++i) at_limit += "\xC3\xA9";
  const std::string long_note = std::string(2000, 'n');
  struct Case {
    const char* what;
    Json args;
    std::optional<std::string> error;  // nullopt: accepted
  };
  // The long note with spaces has 2004 characters, yet is accepted because it is trimmed to 2000
  // before it is measured. The source role gets no such help: neither case nor spaces are
  // forgiven. The array form fills the fields by position in the order the unknown field message
  // lists them, and there null is allowed for the two ids, though it is refused for the note.
  const Case cases[] = {
      {"blank content", {{"input", {{"content", " \n \n"}}}}, "snippet content is empty"},
      {"content at the limit", {{"input", {{"content", at_limit}}}}, std::nullopt},
      {"content over the limit",
       {{"input", {{"content", at_limit + "x"}}}},
       "snippet content exceeds 100000 characters"},
      {"note at the limit with spaces",
       {{"input", {{"content", "c"}, {"note", "  " + long_note + "  "}}}},
       std::nullopt},
      {"note over the limit",
       {{"input", {{"content", "c"}, {"note", long_note + "n"}}}},
       "snippet note exceeds 2000 characters"},
      {"source role in another case",
       {{"input", {{"content", "c"}, {"sourceRole", "User"}}}},
       "snippet sourceRole must be user or assistant"},
      {"source role with spaces",
       {{"input", {{"content", "c"}, {"sourceRole", " user"}}}},
       "snippet sourceRole must be user or assistant"},
      {"extra key",
       {{"input", {{"content", "c"}, {"colour", "red"}}}},
       "invalid args `input` for command `virelo_stash_snippet`: unknown field `colour`, "
       "expected one of `content`, `note`, `conversationId`, `messageId`, `sourceRole`, "
       "`agentVisible`"},
      {"null note",
       {{"input", {{"content", "c"}, {"note", nullptr}}}},
       "invalid args `input` for command `virelo_stash_snippet`: invalid type: null, expected a "
       "string"},
      {"array form", {{"input", {"c", "n", nullptr, nullptr, "user", false}}}, std::nullopt},
      {"missing input",
       Json::object(),
       "invalid args `input` for command `virelo_stash_snippet`: command virelo_stash_snippet "
       "missing required key input"},
  };
  for (const auto& c : cases) {
    auto reply = call("virelo_stash_snippet", c.args);
    if (c.error) {
      ASSERT_FALSE(reply) << c.what;
      EXPECT_EQ(reply.error(), *c.error) << c.what;
    } else {
      EXPECT_TRUE(reply) << c.what << ": " << reply.error();
    }
  }
  // An empty query lists everything, so three results show that the three accepted cases were
  // stored and the refused ones left no row. Newest first puts the array form at 0 and the long
  // note at 1.
  auto all = call("virelo_search_snippets", {{"query", ""}});
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0]["agentVisible"], false);  // the array form's last value
  EXPECT_EQ((*all)[1]["note"], long_note);
}

TEST_F(SnippetsTest, CreatorDecidesWhoStoredItAndWhetherTheAgentSeesIt) {
  // A missing or blank creator counts as the user. A user may hide a snippet from the agent, but a
  // record made by the agent is visible to it even when false was passed, as the last stash shows.
  // The creator is trimmed before it is compared.
  EXPECT_EQ(stash({{"content", "a"}})["creator"], "user");
  EXPECT_EQ(stash({{"content", "b"}}, "  ")["creator"], "user");
  Json hidden = stash({{"content", "c"}, {"agentVisible", false}}, "user");
  EXPECT_EQ(hidden["agentVisible"], false);
  Json agent = stash({{"content", "d"}, {"agentVisible", false}}, " agent ");
  EXPECT_EQ(agent["creator"], "agent");
  EXPECT_EQ(agent["agentVisible"], true);
}

TEST_F(SnippetsTest, AnUnknownCreatorFailsBeforeTheLibraryIsOpened) {
  auto reply = call("virelo_stash_snippet", {{"input", {{"content", "c"}}}, {"creator", " robot "}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "invalid snippet creator: robot");
  // Even the data folder must be absent: the creator is checked before anything is created on
  // disk. The error above names the creator as trimmed.
  EXPECT_FALSE(std::filesystem::exists(database().parent_path()));
}

TEST_F(SnippetsTest, SearchClampsItsLimit) {
  // 55 records are more than the cap of 50, so a search that ignored the cap would be noticed.
  for (int i = 0; i < 55; ++i) stash({{"content", "item " + std::to_string(i)}});
  struct Case {
    Json args;
    std::size_t count;
  };
  // Limits are pulled into the range 1 to 50: 0 becomes 1, 3 stays and 500 becomes 50. A missing
  // limit also yields 50.
  const Case cases[] = {{{{"query", "item"}, {"limit", 0}}, 1},
                        {{{"query", "item"}, {"limit", 3}}, 3},
                        {{{"query", "item"}, {"limit", 500}}, 50},
                        {{{"query", "item"}}, 50}};
  for (const auto& c : cases) {
    auto found = call("virelo_search_snippets", c.args);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->size(), c.count) << c.args.dump();
  }
  // A negative limit is refused as an argument and not clamped to 1 as 0 is.
  auto negative = call("virelo_search_snippets", {{"query", ""}, {"limit", -1}});
  EXPECT_FALSE(negative);
}

TEST_F(SnippetsTest, SearchMatchesLiterallyAndListsTheNewestFirst) {
  stash({{"content", "100% done"}});
  stash({{"content", "100 percent"}, {"note", "my_note"}});
  stash({{"content", "myXnote and a back\\slash"}});
  stash({{"content", "UPPER case"}});
  struct Case {
    const char* query;
    std::vector<std::string> contents;  // newest first
  };
  // The characters % and _ are wildcards in SQL LIKE and must lose that meaning here. Unescaped,
  // "0%" would also find "100 percent", and "y_n" would also find "myXnote". The "y_n" match comes
  // from the note, so both fields are searched. " upper " shows that the query is trimmed and case
  // is ignored, and a blank query returns all records.
  const Case cases[] = {
      {"0%", {"100% done"}},
      {"y_n", {"100 percent"}},
      {"k\\s", {"myXnote and a back\\slash"}},
      {" upper ", {"UPPER case"}},
      {"  ", {"UPPER case", "myXnote and a back\\slash", "100 percent", "100% done"}},
  };
  for (const auto& c : cases) {
    auto found = call("virelo_search_snippets", {{"query", c.query}});
    ASSERT_TRUE(found) << found.error();
    std::vector<std::string> contents;
    for (const auto& snippet : *found) contents.push_back(snippet["content"]);
    EXPECT_EQ(contents, c.contents) << c.query;
  }
}

TEST_F(SnippetsTest, TheAgentFlagHidesSnippetsTheUserKeptFromIt) {
  Json hidden = stash({{"content", "secret plan"}, {"agentVisible", false}});
  stash({{"content", "open plan"}});
  auto for_user = call("virelo_search_snippets", {{"query", "plan"}});
  auto for_agent = call("virelo_search_snippets", {{"query", "plan"}, {"forAgent", true}});
  ASSERT_TRUE(for_user && for_agent);
  EXPECT_EQ(for_user->size(), 2u);
  ASSERT_EQ(for_agent->size(), 1u);
  EXPECT_EQ((*for_agent)[0]["content"], "open plan");
  // For the agent a hidden snippet reads as a successful null, not as an error, so the reply does
  // not reveal that the record exists. The same id without forAgent returns the content.
  EXPECT_EQ(*call("virelo_read_snippet", {{"id", hidden["id"]}, {"forAgent", true}}), Json());
  EXPECT_EQ((*call("virelo_read_snippet", {{"id", hidden["id"]}}))["content"], "secret plan");

  // Changing the flag takes effect at once: the agent's search for "plan" grows from one result to
  // two.
  auto shown = call("virelo_set_snippet_agent_visible", {{"id", hidden["id"]}, {"agentVisible", true}});
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ((*shown)["agentVisible"], true);
  EXPECT_EQ(call("virelo_search_snippets", {{"query", "plan"}, {"forAgent", true}})->size(), 2u);
}

TEST_F(SnippetsTest, ArchivingHidesASnippetUntilItIsBroughtBack) {
  Json kept = stash({{"content", "first"}, {"note", "old"}});
  const Json id = kept["id"];
  auto edited = call("virelo_update_snippet_text", {{"id", id}, {"content", "second"}, {"note", " new "}});
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_EQ((*edited)["content"], "second");
  EXPECT_EQ((*edited)["note"], "new");
  // An edit replaces the text and trims the note but leaves the creation time alone.
  EXPECT_EQ((*edited)["createdAt"], kept["createdAt"]);

  auto archived = call("virelo_set_snippet_archived", {{"id", id}, {"archived", true}});
  ASSERT_TRUE(archived) << archived.error();
  // The archive command still returns the whole record, although from now on a read gives null and
  // a search skips it.
  EXPECT_EQ((*archived)["content"], "second");
  EXPECT_EQ(*call("virelo_read_snippet", {{"id", id}}), Json());
  EXPECT_TRUE(call("virelo_search_snippets", {{"query", ""}})->empty());
  // Edits and visibility changes work on active snippets only, and their error says so. Archiving
  // looks the id up among archived records too, which is why repeating it succeeds and why it can
  // be undone.
  const std::string not_active = "active snippet not found: " + id.get<std::string>();
  auto update = call("virelo_update_snippet_text", {{"id", id}, {"content", "x"}, {"note", ""}});
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error(), not_active);
  auto visibility = call("virelo_set_snippet_agent_visible", {{"id", id}, {"agentVisible", false}});
  ASSERT_FALSE(visibility);
  EXPECT_EQ(visibility.error(), not_active);
  EXPECT_TRUE(call("virelo_set_snippet_archived", {{"id", id}, {"archived", true}}));

  // Bringing the snippet back must come before the blank edit at the end, which would otherwise
  // meet an archived record.
  ASSERT_TRUE(call("virelo_set_snippet_archived", {{"id", id}, {"archived", false}}));
  EXPECT_EQ((*call("virelo_read_snippet", {{"id", id}}))["content"], "second");

  auto missing = call("virelo_set_snippet_archived", {{"id", "nope"}, {"archived", true}});
  ASSERT_FALSE(missing);
  // This wording lacks "active": the id is unknown altogether, not merely archived.
  EXPECT_EQ(missing.error(), "snippet not found: nope");
  auto blank = call("virelo_update_snippet_text", {{"id", id}, {"content", "\t"}, {"note", ""}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "snippet content is empty");
}

TEST_F(SnippetsTest, AnOlderLibraryGainsTheVisibilityColumnWithEveryRowVisible) {
  // No command has run yet, so the folder has to be made by hand before a database can be opened
  // in it.
  std::filesystem::create_directories(database().parent_path());
  {
    // The inner block closes this connection before the first command opens the same file.
    auto db = platform::sqlite::Connection::open(database());
    ASSERT_TRUE(db);
    // This table has no column for agent visibility. The inserted row also omits note and
    // archived, so it takes their defaults, '' and 0, and counts as active.
    ASSERT_TRUE(db->execute(
        "CREATE TABLE snippets (id TEXT PRIMARY KEY, content TEXT NOT NULL, note TEXT NOT NULL "
        "DEFAULT '', creator TEXT NOT NULL, conversation_id TEXT, message_id TEXT, source_role "
        "TEXT, archived INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT "
        "NULL);"
        "INSERT INTO snippets (id, content, creator, created_at, updated_at) VALUES "
        "('old-1', 'kept from before', 'user', '2024-01-01T00:00:00+00:00', "
        "'2024-01-01T00:00:00+00:00');"));
  }
  // The agent's search is the strict check: the old row is found only if the added column marks it
  // as visible.
  auto found = call("virelo_search_snippets", {{"query", "before"}, {"forAgent", true}});
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0]["agentVisible"], true);
  // Opening again finds the column already there.
  EXPECT_TRUE(call("virelo_read_snippet", {{"id", "old-1"}}));
}

}  // namespace
