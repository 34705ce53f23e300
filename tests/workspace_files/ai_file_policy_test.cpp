/*
 * Exercises the per-root policy that hides paths from the agent or blocks its edits. A policy goes
 * through store_policy into a JSON file in the root's data folder; refuse_agent_write and
 * refuse_hidden_read then judge a path by what is stored there and give nullopt to allow it or the
 * text of the refusal. The matching, tree and root-file functions take entries or a policy
 * directly. The last test enters by the window command and checks the text it leaves on disk.
 */
#include "workspace_files/policy/ai_file_policy.hpp"

#include <gtest/gtest.h>

#include "workspace_files/policy/ai_file_policy_command.hpp"
#include "platform/fs/fs.hpp"
#include "support/recording_window_shell.hpp"
#include "tree_fixture.hpp"
#include "tree_services_fixture.hpp"

namespace {

using namespace workspace_files::policy;
using tree_test::Scratch;

struct PolicyTest : ::testing::Test {
  Scratch home;
  Scratch root;
  // Built from home's path, so it must stay declared after home: members are initialized in
  // declaration order.
  tree_test::FixedBrain brain{home.path() / "brain"};

  // The blanks around the root check that store_policy trims it. A failed ASSERT returns from this
  // helper alone, so the test is marked failed but carries on.
  void write(const AiFilePolicy& policy) { ASSERT_TRUE(store_policy(brain, "  " + root.path().string() + " ", policy)); }
  std::filesystem::path file() { return *brain.data_dir_for_root(root.path()) / "ai-file-policy.json"; }
};

TEST(AiFilePolicyPaths, EntryFormsAndWholeParts) {
  // Slashes of either kind around an entry make no difference, but parts match whole and in their
  // own letter case: /secret covers /secret/a.txt and not /secretive. An entry that comes down to
  // nothing, such as / or blanks, matches no path instead of every path.
  struct Case {
    const char* entry;
    const char* path;
    bool matches;
  } cases[] = {
      {"/secret", "/secret/a.txt", true}, {"secret", "/secret", true},     {"\\secret\\", "/secret/x", true},
      {"//secret//", "/secret", true},    {"/secret", "/secretive", false}, {"/", "/anything", false},
      {"  ", "/x", false},                {"/Secret", "/secret", false},    {"/a/b", "a//b/c", true},
  };
  for (const auto& c : cases) EXPECT_EQ(matches_policy_path(c.path, {c.entry}), c.matches) << c.entry << " " << c.path;
  EXPECT_EQ(to_workspace_url("/work/app", "/work/app/src/a.rs"), "/src/a.rs");
  EXPECT_EQ(to_workspace_url("/work/app/", "/work/app"), "/");
  EXPECT_EQ(to_workspace_url("/work/app", "src\\a.rs"), "/src/a.rs");
}

TEST_F(PolicyTest, RefusalsHiddenFirstAndTheRootNeverMarked) {
  write({{"/private", "/both"}, {"/locked", "/both"}, false});
  EXPECT_EQ(file().filename(), "ai-file-policy.json");
  // The exact text fixes the key order and shows that the third field, the unreadable flag, is not
  // stored.
  EXPECT_EQ(*platform::fs::read_file(file()),
            R"({"hiddenPaths":["/private","/both"],"editBlockedPaths":["/locked","/both"]})");
  const std::string abs = root.path().string();
  // The path /both is in both lists and gets the hidden answer, so hiding is decided before edit
  // blocking. Dots are resolved before matching: src/../private/key.pem becomes /private/key.pem
  // and is hidden. The root itself is refused neither way.
  struct Case {
    std::string path;
    std::optional<std::string> write;
    std::optional<std::string> read;
  } cases[] = {
      {abs + "/private/key.pem", "File not found.", "File not found."},
      {"locked/a.rs", "AI edits are blocked for this path.", std::nullopt},
      {"/both", "File not found.", "File not found."},
      {abs, std::nullopt, std::nullopt},
      {"src/ok.rs", std::nullopt, std::nullopt},
      {"src/../private/key.pem", "File not found.", "File not found."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refuse_agent_write(brain, root.path(), c.path), c.write) << c.path;
    EXPECT_EQ(refuse_hidden_read(brain, root.path(), c.path), c.read) << c.path;
  }
}

TEST_F(PolicyTest, ALinkedAliasCannotSlipPastAMark) {
  root.file("private/key.pem");
  // The text alias/key.pem has no part in common with the mark /private, so the refusal has to
  // come from following the link on disk.
  std::filesystem::create_symlink(root.path() / "private", root.path() / "alias");
  write({{"/private"}, {}, false});
  EXPECT_EQ(refuse_hidden_read(brain, root.path(), "alias/key.pem"), "File not found.");
}

// The window shows hostile names escaped, so a mark is set on the shown
// name; the agent's roads ask with the name as the disk has it, or as shown.
// Either way the file stays hidden, a mark set on the raw name included (the
// policy file is JSON, so only a name that is UTF-8 can be marked raw).
TEST_F(PolicyTest, AMarkOnAShownNameCoversTheFileHoweverItIsAskedFor) {
  const std::string evil = "evil\nkey.pem";
  // A single byte 0xff, which cannot occur in UTF-8; the shown form spells it out as four
  // characters.
  const std::string bad = "bad\xff.pem";
  root.file(evil);
  root.file(bad);
  struct Case {
    std::string entry;
    std::string path;
  } cases[] = {
      {"/evil\\nkey.pem", evil},         {"/evil\\nkey.pem", "evil\\nkey.pem"},
      {"/bad\\xff.pem", bad},            {"/bad\\xff.pem", "/bad\\xff.pem"},
      {"/" + evil, "evil\\nkey.pem"},
      {"/" + evil, root.path().string() + "/" + evil},
  };
  for (const auto& c : cases) {
    // Replaces the mark of the round before, so a refusal can come from this entry alone.
    write({{c.entry}, {}, false});
    EXPECT_EQ(refuse_hidden_read(brain, root.path(), c.path), "File not found.") << c.entry << " / " << c.path;
    EXPECT_EQ(refuse_agent_write(brain, root.path(), c.path), "File not found.") << c.entry << " / " << c.path;
    EXPECT_TRUE(matches_policy_path("/" + (c.entry.find("evil") != std::string::npos ? evil : bad), {c.entry}));
  }
  // A backslash of a name is shown doubled: its mark, shown or raw, covers
  // the file asked for raw, shown, or with the backslash undoubled.
  const std::string lit = "lit\\key.pem";
  root.file(lit);
  for (const std::string& entry : std::vector<std::string>{"/lit\\\\key.pem", "/" + lit}) {
    write({{entry}, {}, false});
    for (const std::string& path : std::vector<std::string>{lit, "/lit\\\\key.pem", "lit\\key.pem"}) {
      EXPECT_EQ(refuse_hidden_read(brain, root.path(), path), "File not found.") << entry << " / " << path;
      EXPECT_EQ(refuse_agent_write(brain, root.path(), path), "File not found.") << entry << " / " << path;
    }
    EXPECT_TRUE(matches_policy_path("/" + lit, {entry})) << entry;
  }
}

TEST_F(PolicyTest, FileFormsOnRead) {
  auto dir = *brain.data_dir_for_root(root.path());
  // Unknown keys are passed over, a missing list is empty, and a pair of arrays is read with the
  // hidden list first. Broken JSON, or a string where a list belongs, gives an empty hidden list
  // with unreadable set.
  struct Case {
    std::string text;
    std::vector<std::string> hidden;
    bool unreadable;
  } cases[] = {
      {R"({"hiddenPaths":["/a"],"extra":1})", {"/a"}, false},
      {R"({"editBlockedPaths":["/b"]})", {}, false},
      {R"([["/a"],["/b"]])", {"/a"}, false},
      {R"({"hiddenPaths":[)", {}, true},
      {R"({"hiddenPaths":"/a"})", {}, true},
  };
  for (const auto& c : cases) {
    // The temporary stream closes at the end of the statement, so the text is written out before
    // the policy is loaded.
    std::ofstream(dir / "ai-file-policy.json", std::ios::trunc) << c.text;
    auto policy = load_for_root(brain, root.path());
    EXPECT_EQ(policy.hidden_paths, c.hidden) << c.text;
    EXPECT_EQ(policy.unreadable, c.unreadable) << c.text;
  }
  // A missing file means that no policy was set, so the write below is allowed, unlike with a file
  // that is there but cannot be understood.
  std::filesystem::remove(dir / "ai-file-policy.json");
  EXPECT_FALSE(load_for_root(brain, root.path()).unreadable);
  EXPECT_EQ(refuse_agent_write(brain, root.path(), "x"), std::nullopt);
}

TEST_F(PolicyTest, AnUnreadablePolicyFailsClosed) {
  write({{"/private"}, {}, false});
  std::ofstream(file(), std::ios::trunc) << "{not json";
  EXPECT_EQ(refuse_hidden_read(brain, root.path(), "private/x"), "File not found.");
  // No mark ever covered public/x; it is refused because the broken file can no longer say what is
  // marked.
  EXPECT_EQ(refuse_agent_write(brain, root.path(), "public/x"), "File not found.");
  AiFilePolicy policy = load_for_root(brain, root.path());
  EXPECT_TRUE(is_hidden_root_file("AGENTS.md", policy));
}

TEST(AiFilePolicyRootFiles, LetterCaseIgnoredOnBothSides) {
  AiFilePolicy policy{{"/Agents.MD", "docs"}, {}, false};
  for (const char* name : {"agents.md", "AGENTS.md", " Agents.md "}) EXPECT_TRUE(is_hidden_root_file(name, policy)) << name;
  EXPECT_FALSE(is_hidden_root_file("design.md", policy));
  EXPECT_FALSE(is_hidden_root_file("  ", policy));
}

TEST(AiFilePolicyTree, HiddenFolderGoesWithItsSubtree) {
  using workspace_files::tree::WorkspaceTreeNode;
  WorkspaceTreeNode leaf{"k.pem", false, "/keys/k.pem", {}, {}, 1, {}, {}};
  WorkspaceTreeNode keys{"keys", true, "/keys", {}, 1, {}, {}, std::vector<WorkspaceTreeNode>{leaf}};
  WorkspaceTreeNode inner{"b.rs", false, "/src/b.rs", {}, {}, 1, {}, {}};
  WorkspaceTreeNode open{"a.rs", false, "/src/a.rs", {}, {}, 1, {}, {}};
  WorkspaceTreeNode src{"src", true, "/src", {}, 2, {}, {}, std::vector<WorkspaceTreeNode>{open, inner}};
  // The leaf k.pem has no entry of its own and goes because its folder does. The folder src stays
  // and loses just b.rs, so the filter must work down into the children.
  auto kept = filter_visible_tree({keys, src}, {{"/keys", "/src/b.rs"}, {}, false});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].path, "/src");
  ASSERT_EQ(kept[0].children->size(), 1u);
  EXPECT_EQ(kept[0].children->at(0).path, "/src/a.rs");
}

TEST_F(PolicyTest, SetCommandStoresOrRefuses) {
  auto table = std::make_shared<app_shell::CommandTable>();
  ASSERT_TRUE(workspace_files::policy::register_ai_file_policy_command(
      *table, std::make_shared<tree_test::FixedBrain>(home.path() / "brain")));
  auto app = support::RecordingApp::start(table);

  // Leaves out editBlockedPaths and adds a key the policy does not store, so the file must show an
  // empty list for the first and nothing of the second.
  auto stored = app.shell->invoke(
      "main", "virelo_set_ai_file_policy",
      {{"workspaceRootPath", " " + root.path().string() + " "},
       {"policy", {{"hiddenPaths", {"/h"}}, {"editBlockedRangesByPath", {{"x", 1}}}}}});
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(stored->is_null());
  EXPECT_EQ(*platform::fs::read_file(file()), R"({"hiddenPaths":["/h"],"editBlockedPaths":[]})");

  auto not_folder = app.shell->invoke("main", "virelo_set_ai_file_policy",
                                      {{"workspaceRootPath", (root.path() / "nothing").string()},
                                       {"policy", platform::Json::object()}});
  EXPECT_EQ(not_folder.error(), "workspaceRootPath is not a folder.");
}

}  // namespace
