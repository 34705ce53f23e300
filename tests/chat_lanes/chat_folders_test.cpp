// The brain store's view of the chat lanes: which history database a chat
// writes to, as the application state set up at start-up answers it.

#include <gtest/gtest.h>

#include <filesystem>

#include "chat_lanes/lane_state.hpp"
#include "support/lanes_fixture.hpp"
#include "workspace_brain/file_locations.hpp"

namespace {

namespace fs = std::filesystem;
using workspace_brain::ChatFolderLookup;
using workspace_brain::workspace_brain_path_for_chat;

// GoogleTest builds a new fixture for each test, so `state_` starts without a host or a lookup,
// and each test must call `manage_chat_lane_state` before it asks for `ChatFolderLookup`.
class ChatFoldersTest : public lanes_test::LanesTest {
 protected:
  // A failed lookup is recorded without stopping the test, and the empty path returned in its
  // place cannot equal a real database path, so the comparison in the caller fails as well.
  fs::path brain_of(const fs::path& folder) {
    auto path = workspace_brain::workspace_brain_sqlite_path_for_root(folder);
    EXPECT_TRUE(path) << path.error();
    return path.value_or(fs::path());
  }
  // Spelled out from literals under the test home instead of asked from the library, so a change
  // to the cache layout shows up as a failure.
  fs::path unbound_brain() const {
    return home_.root() / "cache" / "VudovoVeviz" / "WorkspaceBrain" / "unbound" / "workspace-history.sqlite";
  }

  app_shell::ManagedState state_;
  fs::path alpha_ = home_.root() / "alpha";
  fs::path beta_ = home_.root() / "beta";
};

TEST_F(ChatFoldersTest, ABoundChatWritesToItsMainFoldersBrain) {
  fs::create_directories(alpha_);
  fs::create_directories(beta_);
  // Must be written before the state is set up, because the first lookup below expects these
  // bindings without a bind call. `beta_` is attached and writable, so a lookup that picked an
  // attached folder would give another path than `alpha_`.
  home_.write_bindings(R"({"bindings":[{"chatId":"thread-1","main":{"folder":")" + alpha_.string() +
                       R"(","isWritable":true},"attached":[{"folder":")" + beta_.string() +
                       R"(","isWritable":true}]}]})");
  auto host = chat_lanes::manage_chat_lane_state(state_);
  // The returned host and the one in the state must be the same object; otherwise the bind further
  // down would go to a host the lookup does not ask.
  ASSERT_EQ(state_.get<chat_lanes::ChatLaneHost>(), host);
  auto chats = state_.get<ChatFolderLookup>();
  ASSERT_NE(chats, nullptr);

  // From the bindings file, attached folders aside.
  auto loaded = workspace_brain_path_for_chat(*chats, " thread-1 ");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, brain_of(alpha_));
  EXPECT_EQ(loaded->filename(), "workspace-history.sqlite");
  // The directory is named after the folder plus a dash and a suffix. The suffix is left unchecked
  // here, since the comparison with `brain_of` covers the full path.
  EXPECT_TRUE(loaded->parent_path().filename().string().starts_with("alpha-")) << *loaded;

  // A chat bound after start-up is seen at once.
  ASSERT_TRUE(host->bind_chat("thread-2", beta_.string()));
  // Uses the `chats` fetched before the bind, so a lookup that copied the bindings at start-up
  // would fail here.
  auto later = workspace_brain_path_for_chat(*chats, "thread-2");
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(*later, brain_of(beta_));
}

TEST_F(ChatFoldersTest, AnUnboundChatUsesTheSharedBrainAndABlankIdIsRefused) {
  chat_lanes::manage_chat_lane_state(state_);
  auto chats = state_.get<ChatFolderLookup>();
  ASSERT_NE(chats, nullptr);

  // The id was never bound, and that is no error: the reply is the shared database outside both
  // folders.
  auto unbound = workspace_brain_path_for_chat(*chats, "thread-stranger");
  ASSERT_TRUE(unbound) << unbound.error();
  EXPECT_EQ(*unbound, unbound_brain());

  // Covers the empty id and one that is blank after trimming. Neither may fall through to the
  // shared database as an unbound chat does.
  for (const char* blank : {"", "  \t"}) {
    auto refused = workspace_brain_path_for_chat(*chats, blank);
    ASSERT_FALSE(refused) << "'" << blank << "'";
    EXPECT_EQ(refused.error(), "Chat id is required for brain I/O.");
  }
}

TEST_F(ChatFoldersTest, AHostAlreadyInTheStateIsTheOneTheLookupAsks) {
  auto earlier = chat_lanes::ChatLaneHost::create();
  ASSERT_TRUE(earlier->bind_chat("thread-1", alpha_.string()));
  // The host has to be in the state before the set-up call, already holding a binding that a newly
  // created host would not have been given in memory.
  state_.manage(earlier);

  // Set-up keeps the host it finds and still adds the lookup, which the next lines use to reach
  // the earlier binding.
  EXPECT_EQ(chat_lanes::manage_chat_lane_state(state_), earlier);
  auto path = workspace_brain_path_for_chat(*state_.get<ChatFolderLookup>(), "thread-1");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, brain_of(alpha_));
}

}  // namespace
