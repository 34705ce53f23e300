// A chat's turns kept between turns: after every kind of change to the
// stored chat, through this program's writers or another connection, the
// next turn starts from exactly what a cold read of the history gives (the
// earlier turns it shows the model and what the previous turn left), and a
// turn nothing touched is neither read nor rendered again.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "history_fixture.hpp"
#include "host_chat_turn/previous_turns/previous_turns_seat.hpp"
#include "host_chat_turn/previous_turns/stored_thread_cache.hpp"
#include "platform/sqlite/sqlite.hpp"
#include "support/temp_home.hpp"
#include "workspace_brain/thread_create.hpp"
#include "workspace_brain/thread_reader.hpp"
#include "workspace_brain/thread_save.hpp"
#include "workspace_brain/thread_truncate.hpp"
#include "workspace_brain/turn_upsert.hpp"

namespace stored_thread_cache_test {

namespace fs = std::filesystem;
using history_fixture::Edit;
using history_fixture::stored_turn;
using host_chat_turn::previous_turns::RenderedTurns;
using host_chat_turn::previous_turns::StoredThread;
using host_chat_turn::previous_turns::StoredThreadCache;
using platform::Json;

constexpr std::string_view THREAD = "thread-kept";
// Turn indexes run from 0 to 13, so chat_turn(TURNS) below makes turn_14, an id the stored chat
// does not hold yet. Edits fall on turns 0, 3, 6, 9 and 12.
constexpr int TURNS = 14;

// Unwraps a result or throws its error text. ASSERT_ macros need a function returning void, so
// helpers and callbacks that return a value throw instead, and googletest reports the exception as
// a failure of the running test.
template <class T>
T value_of(platform::Result<T> result) {
  if (!result) throw std::runtime_error(result.error());
  return std::move(*result);
}

void ok(const platform::Result<void>& result) {
  if (!result) throw std::runtime_error(result.error());
}

// Every third turn edits a file, so the newest ten completed turns show
// their edits and the older ones do not.
Json chat_turn(int i, const std::string& answer_word = "Antwort") {
  const std::string n = std::to_string(i);
  std::vector<Edit> edits;
  if (i % 3 == 0) edits.push_back({"src/f" + n + ".ts", "let a = " + n + ";\nkeep\n", "let a = " + n + "0;\nkeep\n"});
  return stored_turn("turn_" + n, "Frage " + n + "?", answer_word + " " + n + ".", edits);
}

Json chat(const std::string& answer_word = "Antwort") {
  Json turns = Json::array();
  for (int i = 0; i < TURNS; ++i) turns.push_back(chat_turn(i, answer_word));
  return Json{{"id", THREAD}, {"title", "Kept"}, {"turns", turns}};
}

void store_whole(const fs::path& database, Json thread) {
  workspace_brain::UpsertThreadArgs args;
  args.thread = std::move(thread);
  ok(workspace_brain::upsert_thread(database, args));
}

// Goes through a connection of its own and past the workspace_brain writers, so the cache gets no
// hint from them and has to notice the change in the database itself.
void sql(const fs::path& database, std::string_view text) {
  auto connection = platform::sqlite::Connection::open(database);
  if (!connection) throw std::runtime_error(connection.error().message);
  auto done = connection->execute(text);
  if (!done) throw std::runtime_error(done.error().message);
}

// What a turn starts from: the seat at a few skips and its length, and the
// previous turn's facts for a new turn and for one in the middle.
std::optional<std::vector<std::string>> view(const std::optional<StoredThread>& thread) {
  // A chat that is gone becomes an empty view, so a kept load and a cold read that both find
  // nothing compare equal.
  if (!thread) return std::nullopt;
  const RenderedTurns turns(*thread, std::string("turn_next"));
  // Positions matter: entry 0 is the turn count and entry 1 the seat at skip 0, which the change
  // test reads back with at(1).
  std::vector<std::string> out{"turns " + std::to_string(turns.turn_count())};
  for (std::uint64_t skip : {0, 3, 7}) {
    out.push_back(turns.seat(skip));
    out.push_back("chars " + std::to_string(turns.seat_chars(skip)));
  }
  for (std::string_view current : {"turn_next", "turn_8"}) {
    const auto facts = host_chat_turn::previous_turns::prior_turn_facts(*thread, current);
    out.push_back(facts.turn_id + " | " + facts.assistant_reply + " | " + (facts.interrupted ? "interrupted" : "-"));
  }
  return out;
}

// The reference side of each comparison: reads the whole stored document and digests it with no
// cache in between.
std::optional<StoredThread> cold(const fs::path& database, std::string_view thread_id) {
  auto document = value_of(workspace_brain::load_thread(database, thread_id));
  if (!document) return std::nullopt;
  return host_chat_turn::previous_turns::digest_thread(*document);
}

class StoredThreadCacheTest : public ::testing::Test {
 protected:
  support::TempHome home_{"stored-thread-cache"};
  fs::path database_ = home_.root() / "brain" / "workspace-history.sqlite";
};

// Each case starts from a fresh database and cache, loads the chat so that it is kept, changes the
// store, then loads again through the same cache and compares the view with a cold read taken at
// that point.
TEST_F(StoredThreadCacheTest, AfterEachKindOfChangeTheKeptChatReadsAsACold) {
  struct Case {
    std::string name;
    // Changes the stored chat; gives the chat to load afterwards.
    std::function<std::string(const fs::path&)> change;
    // Whether the seat at skip 0 has to differ after the change. The fork sets this to false,
    // because a copy of the chat may render just like its source.
    bool seat_changes = true;
  } cases[] = {
      {"a turn added",
       [](const fs::path& db) {
         ok(workspace_brain::upsert_turn(db, THREAD, chat_turn(TURNS)));
         return std::string(THREAD);
       }},
      {"an earlier message edited",
       [](const fs::path& db) {
         Json turn = chat_turn(5);
         turn["userMessage"]["content"] = "an edited earlier message";
         ok(workspace_brain::upsert_turn(db, THREAD, turn));
         return std::string(THREAD);
       }},
      {"an edit's stored text changed by another connection",
       [](const fs::path& db) {
         // Only a file row hanging off a raw event is updated; the statement does not name the
         // turns or threads tables, so a check on those alone could miss it. Turn 9 is one of the
         // turns that has an edit.
         sql(db,
             "UPDATE raw_event_observation_files SET new_content = 'let a = 999;\nkeep\n' WHERE storage_id IN "
             "(SELECT storage_id FROM raw_events WHERE turn_id = 'turn_9')");
         return std::string(THREAD);
       }},
      {"an answer deleted by another connection",
       [](const fs::path& db) {
         sql(db, "DELETE FROM raw_events WHERE turn_id = 'turn_12' AND role = 'assistant'");
         return std::string(THREAD);
       }},
      {"a turn deleted by another connection",
       [](const fs::path& db) {
         sql(db, "DELETE FROM turns WHERE id = 'turn_7'");
         return std::string(THREAD);
       }},
      {"a turn deleted and a new one stored",
       [](const fs::path& db) {
         // One turn goes and one comes, so the count is 14 before and after; comparing counts
         // alone would not show the change.
         sql(db, "DELETE FROM turns WHERE id = 'turn_7'");
         ok(workspace_brain::upsert_turn(db, THREAD, chat_turn(TURNS)));
         return std::string(THREAD);
       }},
      {"a turn moved to the end by another connection",
       [](const fs::path& db) {
         sql(db, "UPDATE turns SET turn_index = 100 WHERE id = 'turn_3'");
         return std::string(THREAD);
       }},
      {"the chat truncated",
       [](const fs::path& db) {
         workspace_brain::TruncateThreadArgs args;
         args.thread_id = std::string(THREAD);
         // Six turns, 0 to 5, are handed over as what remains. The id turn_8, which view asks
         // about, is then gone, so the facts for an id the chat does not hold are compared too.
         for (int i = 0; i < 6; ++i) args.turns.push_back(chat_turn(i));
         (void)value_of(workspace_brain::truncate_thread(db, args));
         return std::string(THREAD);
       }},
      {"the chat stored again whole under the same ids",
       [](const fs::path& db) {
         store_whole(db, chat("Reply"));
         return std::string(THREAD);
       }},
      {"the history file replaced by another under the same path",
       [](const fs::path& db) {
         // The journal files go with the database, since SQLite could otherwise apply a leftover
         // one to the new file. Path and ids stay the same, so they cannot tell the two stores
         // apart.
         for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(db.string() + suffix);
         store_whole(db, chat("Reply"));
         return std::string(THREAD);
       }},
      {"the chat deleted by another connection",
       [](const fs::path& db) {
         sql(db, "DELETE FROM threads WHERE id = 'thread-kept'");
         return std::string(THREAD);
       }},
      {"the chat forked",
       [](const fs::path& db) {
         workspace_brain::CreateThreadArgs args;
         args.fork_from_thread_id = std::string(THREAD);
         const Json source = value_of(workspace_brain::load_thread(db, THREAD)).value();
         const Json fork = value_of(workspace_brain::create_thread(db, args, source));
         return fork.at("id").get<std::string>();
       },
       false},
  };
  for (const Case& c : cases) {
    // fs::remove returns false for a missing file rather than throwing, so the first case and
    // absent journal files pass through.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(database_.string() + suffix);
    store_whole(database_, chat());
    StoredThreadCache cache;
    const auto before = view(cache.load(database_, THREAD));
    ASSERT_TRUE(before) << c.name;
    ASSERT_EQ(before, view(cold(database_, THREAD))) << c.name;

    const std::string loaded = c.change(database_);
    const auto kept = view(cache.load(database_, loaded));
    EXPECT_EQ(kept, view(cold(database_, loaded))) << c.name;
    // Proves that the case does something: a change without effect would pass the comparison
    // above. A deleted chat has no view, so kept is tested before at(1) is read.
    if (c.seat_changes && kept) EXPECT_NE(kept->at(1), before->at(1)) << c.name << ": the change shows nothing";
    // The chat the fork was made from is still kept and still right.
    EXPECT_EQ(view(cache.load(database_, THREAD)), view(cold(database_, THREAD))) << c.name;
  }
}

// Turns compare by identity here rather than by text: the last test reads an unchanged chat again
// and expects unequal entries. An equal entry therefore means that the cache handed out the same
// turn once more.
TEST_F(StoredThreadCacheTest, OnlyTheTurnsThatChangedAreReadAgain) {
  store_whole(database_, chat());
  StoredThreadCache cache;
  const StoredThread first = cache.load(database_, THREAD).value();
  Json edited = chat_turn(5);
  edited["userMessage"]["content"] = "an edited earlier message";
  ok(workspace_brain::upsert_turn(database_, THREAD, edited));
  const StoredThread second = cache.load(database_, THREAD).value();

  ASSERT_EQ(first.turns.size(), second.turns.size());
  for (std::size_t i = 0; i < first.turns.size(); ++i) {
    if (i == 5) {
      EXPECT_NE(first.turns[i], second.turns[i]) << "the edited turn was not read again";
    } else {
      EXPECT_EQ(first.turns[i], second.turns[i]) << "turn " << i << " was read again unchanged";
    }
  }
  // Nothing changed since: every turn is kept from the load before.
  const StoredThread third = cache.load(database_, THREAD).value();
  ASSERT_EQ(third.turns.size(), second.turns.size());
  for (std::size_t i = 0; i < second.turns.size(); ++i) {
    EXPECT_EQ(third.turns[i], second.turns[i]) << "turn " << i << " was forgotten though unchanged";
  }
}

TEST_F(StoredThreadCacheTest, KeepsOnlyTheChatsUsedLast) {
  Json other = chat();
  for (const char* id : {"thread-b", "thread-c"}) {
    other["id"] = id;
    // Gives each chat turn ids of its own. The chat is changed in place, so the second pass builds
    // on the first: thread-bturn_0, then thread-cthread-bturn_0, still distinct.
    for (Json& turn : other["turns"]) turn["id"] = std::string(id) + turn["id"].get<std::string>();
    store_whole(database_, other);
  }
  store_whole(database_, chat());
  // Room for two chats; once three have been loaded, the one used longest ago has to go.
  StoredThreadCache cache(2);
  const StoredThread first = cache.load(database_, THREAD).value();
  // An equal entry shows that the chat is kept before the other two arrive; without this the last
  // check would prove nothing.
  EXPECT_EQ(cache.load(database_, THREAD).value().turns.front(), first.turns.front());
  (void)cache.load(database_, "thread-b");
  (void)cache.load(database_, "thread-c");
  EXPECT_NE(cache.load(database_, THREAD).value().turns.front(), first.turns.front())
      << "a third chat did not push the oldest out";
}

}  // namespace stored_thread_cache_test
