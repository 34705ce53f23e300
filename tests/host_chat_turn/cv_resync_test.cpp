#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fstream>

#include "code_index/store/file_rules.hpp"
#include "deposit_double.hpp"
#include "host_chat_turn/resync/cv_resync.hpp"
#include "support/temp_home.hpp"

namespace cv_resync_test {

using deposit_double::deposit_of;
using deposit_double::entry;
using host_chat_turn::resync::clean_line;
using host_chat_turn::resync::is_workspace_source_content_fingerprint;
using host_chat_turn::resync::ResyncServices;
using host_chat_turn::resync::ToolRunContext;
using platform::Json;
using workspace_files::paths::ChatBinding;

// Backslashes turn into slashes, outer blanks and trailing slashes go, and a leading slash is
// added where there is none, even before a drive letter. Doubled slashes, "." and ".." inside the
// path stay as they are. Blank input gives an empty string and not "/", so callers can tell that
// there was no path.
TEST(CvResyncText, CleanLineTable) {
  for (const auto& [input, clean] : std::vector<std::pair<std::string, std::string>>{
           {"  src\\app\\main.ts ", "/src/app/main.ts"},
           {"///", "/"},
           {"/home/u/p/", "/home/u/p"},
           {"C:\\work\\a.ts", "/C:/work/a.ts"},
           {"a//b/./../c", "/a//b/./../c"},
           {"   ", ""},
       }) {
    EXPECT_EQ(clean_line(input), clean) << input;
  }
}

// The refused rows are blank text and "c_" followed only by letters or digits. A size after a
// colon, a hyphen, or nothing at all after "c_" is enough to be accepted, and outer blanks do not
// matter.
TEST(CvResyncText, ComparableFingerprintTable) {
  for (const auto& [fingerprint, accepted] : std::vector<std::pair<std::string, bool>>{
           {"c_1a2b3c4d:512", true},
           {" c_ ", true},
           {"c_ab-cd", true},
           {"name:3000000", true},
           {"x", true},
           {"c_1a2b3c4d", false},
           {"c_ZZ9", false},
           {"   ", false},
       }) {
    EXPECT_EQ(is_workspace_source_content_fingerprint(fingerprint), accepted) << fingerprint;
  }
}

class Lanes final : public workspace_files::paths::LaneBindingLookup {
 public:
  std::optional<ChatBinding> binding(std::string_view chat_id) const override {
    if (chat_id != "thread-r") return std::nullopt;
    // The second folder is there to be ignored: the tests expect lookups and reads under /w only.
    return ChatBinding{"thread-r", {"/w", true}, {{"/x", false}}};
  }
  std::optional<std::string> desk_chat_id(std::string_view) const override { return std::nullopt; }
};

class ReadTool final : public host_chat_turn::resync::WorkspaceToolRunner {
 public:
  platform::Result<Json> run_tool(std::string_view name, const Json& args, const ToolRunContext& context,
                                  const ChatBinding& binding) const override {
    calls.push_back({std::string(name), args, context, binding.chat_id});
    return answer;
  }
  struct Call {
    std::string name;
    Json args;
    ToolRunContext context;
    std::string chat;
  };
  // Mutable because run_tool is const in the interface but has to record its calls.
  mutable std::vector<Call> calls;
  // By default the read succeeds but holds no inspections, so a changed file gets no fresh blocks.
  platform::Result<Json> answer = Json::object();
};

class CvResyncTest : public ::testing::Test {
 protected:
  // The services receive addresses of sibling members and a callback that captures this, so they
  // work only as long as the fixture lives. GoogleTest builds a new fixture for each test, so
  // changes to disk or to the answer do not carry over.
  CvResyncTest() {
    services.lanes = &lanes;
    services.deposits = &deposits;
    services.tools = &tool;
    services.live_fingerprint = [this](const std::filesystem::path& root, std::string_view path) -> std::optional<Json> {
      // Recorded before the lookup, so a file missing from disk leaves a trace too.
      seen_roots.push_back(root.string() + " " + std::string(path));
      auto found = disk.find(std::string(path));
      // No value stands for a file that has been deleted.
      if (found == disk.end()) return std::nullopt;
      return Json{{"contentFingerprint", found->second}, {"indexedAt", ""}};
    };
  }

  void resync(std::optional<Json>& deposit, std::string_view thread = "thread-r") {
    host_chat_turn::resync::resync_host_cv_deposit(services, thread, deposit);
  }

  Lanes lanes;
  deposit_double::PlainDeposits deposits;
  ReadTool tool;
  ResyncServices services;
  // These match the fingerprints in two_files(), so a test that leaves the map alone has no
  // changed files.
  std::map<std::string, std::string> disk = {{"/a.ts", "c_0000000a:1"}, {"/b.ts", "c_0000000b:2"}};
  std::vector<std::string> seen_roots;
};

// The two entries carry their fingerprints differently: /a.ts on the entry itself, b.ts only
// inside a block and under the snake_case key. The second path also lacks its leading slash, so
// lookups have to use the cleaned form.
Json two_files() {
  Json deposit = deposit_of({entry("/a.ts", "A", std::nullopt, "c_0000000a:1"), entry("b.ts", "B")});
  deposit["entries"][1]["blocks"] = Json::array({{{"content_fingerprint", "c_0000000b:2"}}});
  deposit["renderedContent"] = "CURRENT VERSIONS rendered";
  return deposit;
}

TEST_F(CvResyncTest, LeftExactlyAsItWas) {
  struct Case {
    const char* name;
    std::optional<Json> deposit;
    std::string thread;
  };
  for (Case c : std::vector<Case>{
           {"absent", std::nullopt, "thread-r"},
           {"array", Json::array({"/a.ts"}), "thread-r"},
           {"no paths", Json{{"entries", Json::array()}}, "thread-r"},
           {"unbound chat", two_files(), "thread-other"},
           {"blank thread", two_files(), "  "},
           {"all unchanged", two_files(), "thread-r"},
       }) {
    const std::optional<Json> before = c.deposit;
    resync(c.deposit, c.thread);
    EXPECT_EQ(c.deposit, before) << c.name;
  }
  EXPECT_TRUE(tool.calls.empty());
  // The list grows over the whole loop, so two items in all mean that just one row, the unchanged
  // one, got as far as comparing files.
  EXPECT_EQ(seen_roots, (std::vector<std::string>{"/w /a.ts", "/w /b.ts"}));
}

TEST_F(CvResyncTest, ChangedFileIsReReadAndItsFreshBlocksMerged) {
  disk["/b.ts"] = "c_000000bb:5";
  // Four blocks come back and two may be merged: "b.ts" matches once cleaned, and sourceFile
  // serves as a path too. The block for a file that was not asked for and the one without a path
  // must be left out.
  tool.answer = Json{{"inspections", Json::array({{{"contentFingerprint", " c_000000bb:5 "},
                                                   {"blocks", Json::array({{{"path", "b.ts"}, {"content", "Bnew1"}},
                                                                           {{"sourceFile", "/b.ts"},
                                                                            {"content", "Bnew2"},
                                                                            {"content_fingerprint", "own"}},
                                                                           {{"path", "/elsewhere.ts"}, {"content", "x"}},
                                                                           {{"content", "no path"}}})}}})}};
  std::optional<Json> deposit = two_files();
  resync(deposit);

  ASSERT_EQ(tool.calls.size(), 1u);
  EXPECT_EQ(tool.calls[0].name, "workspace.read_files");
  EXPECT_EQ(tool.calls[0].args, (Json{{"paths", {"/b.ts"}}}));
  EXPECT_EQ(tool.calls[0].context.run_id, "host:cv_resync");
  EXPECT_EQ(tool.calls[0].context.thread_id, "thread-r");
  EXPECT_EQ(tool.calls[0].context.workspace_root, "/w");
  EXPECT_FALSE(tool.calls[0].context.turn_id);
  EXPECT_EQ(tool.calls[0].chat, "thread-r");

  ASSERT_TRUE(deposit);
  EXPECT_EQ(deposits.deposit_paths(*deposit), (std::vector<std::string>{"/a.ts", "/b.ts"}));
  EXPECT_EQ((*deposit)["entries"][0], two_files()["entries"][0]);
  // Size 2 also shows that the old block with c_0000000b:2 did not stay beside the new ones. The
  // first block takes the inspection's fingerprint, trimmed; the second keeps its own.
  const Json& fresh = (*deposit)["entries"][1]["blocks"];
  ASSERT_EQ(fresh.size(), 2u);
  EXPECT_EQ(fresh[0]["contentFingerprint"], "c_000000bb:5");
  EXPECT_EQ(fresh[1]["content_fingerprint"], "own");
  EXPECT_FALSE(fresh[1].contains("contentFingerprint"));
  // Text rendered from the old content would no longer match the entries.
  EXPECT_FALSE(deposit->contains("renderedContent"));
}

TEST_F(CvResyncTest, DeletedFileDisappearsAndAnOnlyFileClearsTheDeposit) {
  disk.erase("/b.ts");
  std::optional<Json> deposit = two_files();
  resync(deposit);
  ASSERT_TRUE(deposit);
  EXPECT_EQ(deposits.deposit_paths(*deposit), (std::vector<std::string>{"/a.ts"}));

  // When the only file is gone, the optional itself is emptied; no deposit with zero entries stays
  // behind.
  std::optional<Json> only = deposit_of({entry("/b.ts", "B", std::nullopt, "c_0000000b:2")});
  resync(only);
  EXPECT_FALSE(only);
}

TEST_F(CvResyncTest, FailedReReadNarrowsToTheUnchangedFiles) {
  tool.answer = platform::fail(std::string("read failed"));
  disk["/b.ts"] = "c_000000bb:5";
  std::optional<Json> deposit = two_files();
  resync(deposit);
  ASSERT_TRUE(deposit);
  EXPECT_EQ(deposits.deposit_paths(*deposit), (std::vector<std::string>{"/a.ts"}));

  // /b.ts is still changed from above, so now neither file is left to keep and the failed read
  // clears the deposit.
  disk["/a.ts"] = "c_000000aa:5";
  deposit = two_files();
  resync(deposit);
  EXPECT_FALSE(deposit);
}

TEST_F(CvResyncTest, BareCodesDoNotCountAndTheFirstAcceptableEntryDecides) {
  // The first entry for /a.ts has only a bare code; the second one's
  // fingerprint is stale, so the file counts as changed.
  Json deposit_value = deposit_of({entry("/a.ts", "A1", std::nullopt, "c_0000000a"), entry("/a.ts", "A2", std::nullopt, "c_stale:1"),
                                   entry("/b.ts", "B", std::nullopt, "c_0000000b:2")});
  // A bare code in the block as well, so the first entry offers nothing acceptable in either
  // place.
  deposit_value["entries"][0]["blocks"] = Json::array({{{"contentFingerprint", "c_abc"}}});
  // deposit_of would list /a.ts twice, once for each of its entries.
  deposit_value["paths"] = Json::array({"/a.ts", "/b.ts"});
  std::optional<Json> deposit = deposit_value;
  resync(deposit);
  ASSERT_EQ(tool.calls.size(), 1u);
  EXPECT_EQ(tool.calls[0].args["paths"], Json::array({"/a.ts"}));

  deposit_value["entries"][1]["contentFingerprint"] = "c_0000000a:1";
  deposit = deposit_value;
  resync(deposit);
  EXPECT_EQ(deposit, deposit_value);
  // Still the one call from the first resync; the second found nothing to read.
  EXPECT_EQ(tool.calls.size(), 1u);
}

// A null runner is a valid setup and ends like a failed read: the unchanged files stay.
TEST_F(CvResyncTest, WithoutAToolRunnerChangedFilesAreDropped) {
  services.tools = nullptr;
  disk["/b.ts"] = "c_000000bb:5";
  std::optional<Json> deposit = two_files();
  resync(deposit);
  ASSERT_TRUE(deposit);
  EXPECT_EQ(deposits.deposit_paths(*deposit), (std::vector<std::string>{"/a.ts"}));
}

// Answers for any chat id, with a folder known only at run time.
class FolderLanes final : public workspace_files::paths::LaneBindingLookup {
 public:
  explicit FolderLanes(std::string folder) : folder_(std::move(folder)) {}
  std::optional<ChatBinding> binding(std::string_view) const override { return ChatBinding{"thread-d", {folder_, true}, {}}; }
  std::optional<std::string> desk_chat_id(std::string_view) const override { return std::nullopt; }

 private:
  std::string folder_;
};

// The deposit's workspace paths ("/src/a.ts") reach the real files of the
// chat's folder through the code index's own fingerprint.
TEST(CvResyncIntegration, RealFilesDecideWhatIsReRead) {
  support::TempDir folder("cv-resync");
  std::filesystem::create_directories(folder.path() / "src");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next resync looks at it. Opening it again replaces the old content.
  const auto write = [&](const std::string& text) { std::ofstream(folder.path() / "src" / "a.ts") << text; };
  write("export const a = 1;\n");
  FolderLanes lanes(folder.path().string());
  deposit_double::PlainDeposits deposits;
  ReadTool tool;
  ResyncServices services;
  services.lanes = &lanes;
  services.deposits = &deposits;
  services.tools = &tool;
  // Computed from the same bytes as were written, so the first resync must find the file
  // unchanged.
  const Json held = deposit_of(
      {entry("/src/a.ts", "A", std::nullopt, code_index::store::content_fingerprint_for_bytes("export const a = 1;\n"))});

  std::optional<Json> deposit = held;
  host_chat_turn::resync::resync_host_cv_deposit(services, "thread-d", deposit);
  EXPECT_EQ(deposit, held);
  EXPECT_TRUE(tool.calls.empty());

  // Same length as before, so the size alone cannot reveal the change.
  write("export const a = 2;\n");
  host_chat_turn::resync::resync_host_cv_deposit(services, "thread-d", deposit);
  ASSERT_EQ(tool.calls.size(), 1u);
  EXPECT_EQ(tool.calls[0].args["paths"], Json::array({"/src/a.ts"}));
  EXPECT_FALSE(deposit);  // the stand-in read returned nothing for the file
}

}  // namespace cv_resync_test
