/*
 * Tests the registry that remembers whether the agent or the user last edited a path. record_edit
 * stores who and when under a root and a normalized path; is_host_write_echo tells from the age of
 * that record whether a change seen from outside is the host's own write coming back. The external
 * notes hand a path to the user unless it is such an echo. A ManualClock drives the ages, so no
 * test sleeps.
 */
#include "workspace_files/attribution/edit_attribution.hpp"

#include <gtest/gtest.h>

#include "tree_fixture.hpp"

namespace {

using namespace workspace_files::attribution;
using namespace std::chrono_literals;

TEST(EditAttributionKeys, EveryFormOfAPathGivesOneKey) {
  tree_test::Scratch root;
  const std::string abs = root.path().string();
  for (std::string form : {abs + "/src/a.rs", std::string("src/a.rs"), std::string("/src/a.rs"),
                           std::string("  src\\a.rs  "), std::string("///src/a.rs"), abs + "\\src\\a.rs"}) {
    EXPECT_EQ(path_key(root.path(), form), "/src/a.rs") << form;
  }
  for (std::string form : {abs, abs + "/", std::string(""), std::string("/"), std::string("  ")}) {
    EXPECT_EQ(path_key(root.path(), form), "/") << form;
  }
  // An absolute path outside the root is kept as it reads, just as /src/a.rs is above.
  EXPECT_EQ(path_key(root.path(), "/elsewhere/x"), "/elsewhere/x");
  EXPECT_EQ(root_key(root.path() / ""), abs);
}

TEST(EditAttributionKeys, SourceWords) {
  // Words are trimmed and compared whole, without regard to letter case: robot ends in bot yet
  // names nobody, which is nullopt and not the user.
  struct Case {
    const char* word;
    std::optional<EditWho> who;
  } cases[] = {{"agent", EditWho::Agent}, {"  BOT ", EditWho::Agent}, {"Browser-Command", EditWho::Agent},
               {"a", EditWho::Agent},     {"U", EditWho::User},       {"github", EditWho::User},
               {"Human", EditWho::User},  {"", std::nullopt},         {"robot", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(edit_who_from_source(c.word), c.who) << c.word;
}

TEST(EditAttributionEcho, OwnWriteIsAnEchoForUnderTwoSeconds) {
  tree_test::Scratch root;
  // The window is open at its end: a write 1990 ms old is still an echo, one exactly 2000 ms old
  // is not.
  struct Case {
    std::chrono::milliseconds after;
    bool echo;
  } cases[] = {{500ms, true}, {1990ms, true}, {2000ms, false}, {5000ms, false}};
  for (const auto& c : cases) {
    platform::time::ManualClock clock;
    EditAttributionRegistry attribution(clock);
    attribution.record_edit(root.path(), "src/a.rs", EditWho::Agent);
    clock.advance(c.after);
    // Asked before note_external_edit, which may change the record that the answer depends on.
    bool echo = attribution.is_host_write_echo(root.path(), root.path().string() + "/src/a.rs");
    attribution.note_external_edit(root.path(), "/src/a.rs");
    EXPECT_EQ(echo, c.echo) << c.after.count();
    EXPECT_EQ(attribution.who_for_path(root.path(), "src/a.rs"), c.echo ? EditWho::Agent : EditWho::User)
        << c.after.count();
  }
}

TEST(EditAttributionEcho, UnrecordedFilesAndTheRootAreTheUsers) {
  tree_test::Scratch root;
  platform::time::ManualClock clock;
  EditAttributionRegistry attribution(clock);
  EXPECT_EQ(attribution.who_for_path(root.path(), "never.txt"), EditWho::User);
  EXPECT_FALSE(attribution.is_host_write_echo(root.path(), "never.txt"));
  attribution.record_edit(root.path(), "/", EditWho::Agent);
  EXPECT_FALSE(attribution.is_host_write_echo(root.path(), "/"));
  attribution.note_external_edit(root.path(), "b.txt");
  EXPECT_EQ(attribution.who_for_path(root.path(), "b.txt"), EditWho::User);
}

TEST(EditAttributionRename, OwnMoveKeepsTheAgentAndAForeignMoveGivesTheUser) {
  tree_test::Scratch root;
  platform::time::ManualClock clock;
  EditAttributionRegistry attribution(clock);
  attribution.record_edit(root.path(), "old.rs", EditWho::Agent);
  attribution.record_edit(root.path(), "new.rs", EditWho::Agent);
  // The clock has not moved since new.rs was recorded, so the move counts as the host's own and
  // the agent stays. The old name is dropped even so, or it would still be an echo here.
  attribution.note_external_rename(root.path(), "old.rs", "new.rs");
  EXPECT_EQ(attribution.who_for_path(root.path(), "new.rs"), EditWho::Agent);
  EXPECT_FALSE(attribution.is_host_write_echo(root.path(), "old.rs"));

  clock.advance(3s);
  attribution.record_edit(root.path(), "x.rs", EditWho::Agent);
  clock.advance(3s);
  // By now the record of x.rs is 3 s old and y.rs has none, so the move is taken as foreign.
  attribution.note_external_rename(root.path(), "x.rs", "y.rs");
  EXPECT_EQ(attribution.who_for_path(root.path(), "y.rs"), EditWho::User);
  EXPECT_EQ(attribution.who_for_path(root.path(), "x.rs"), EditWho::User);  // forgotten
}

TEST(EditAttributionRoots, ClearRootForgetsOnlyThatRoot) {
  tree_test::Scratch one;
  tree_test::Scratch two;
  platform::time::ManualClock clock;
  EditAttributionRegistry attribution(clock);
  // Both roots hold the same relative path, so a registry keyed by path alone would fail here.
  attribution.record_edit(one.path(), "a", EditWho::Agent);
  attribution.record_edit(two.path(), "a", EditWho::Agent);
  attribution.clear_root(one.path() / "");
  EXPECT_EQ(attribution.who_for_path(one.path(), "a"), EditWho::User);
  EXPECT_FALSE(attribution.is_host_write_echo(one.path(), "a"));
  EXPECT_EQ(attribution.who_for_path(two.path(), "a"), EditWho::Agent);
}

}  // namespace
