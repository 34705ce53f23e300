/*
 * Checks how lane state is read from the bindings file, repaired and written back, first as plain
 * text and then through LaneSupervisor on a temporary folder. A table of texts goes through
 * parse_persist_file, which either refuses the whole file or returns cleaned tables, and
 * render_persist_file is compared byte for byte. The supervisor tests load from the folder that
 * TempHome set up, make changes, and load again to see what was saved. Bindings, seated side
 * chats, layouts and columns survive a reload; the desk chat does not.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "chat_lanes/registry/lane_supervisor.hpp"
#include "chat_lanes/registry/normalize.hpp"
#include "chat_lanes/registry/persist_file.hpp"
#include "support/lanes_fixture.hpp"

namespace {

using chat_lanes::desk::WindowLayout;
using workspace_files::paths::ChatBinding;
using chat_lanes::registry::LaneSupervisor;
using chat_lanes::registry::parse_persist_file;
using chat_lanes::registry::PersistedTables;
using chat_lanes::registry::render_persist_file;
using chat_lanes::registry::sanitize_columns;

constexpr const char* B1 = R"({"chatId":"t1","main":{"folder":"/w/a","isWritable":true},"attached":[]})";

// `rest` is spliced in right after the bindings list, so it must be empty or start with a comma:
// `,"columnsByWindow":null` gives `{"bindings":[...],"columnsByWindow":null}`.
std::string file_with(const std::string& rest) { return std::string(R"({"bindings":[)") + B1 + "]" + rest + "}"; }

struct LoadCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::string text;
  bool readable;
  // Compared only when `readable` is true; refused rows leave it empty.
  PersistedTables expected;
};

// What B1 alone loads to; rows start from it and add only what their extra keys should leave
// behind.
PersistedTables with_t1() {
  PersistedTables tables;
  tables.bindings["t1"] = ChatBinding{"t1", {"/w/a", true}, {}};
  return tables;
}

std::vector<LoadCase> load_cases() {
  std::vector<LoadCase> cases;
  cases.push_back({"only_empty_bindings", R"({"bindings":[]})", true, {}});
  // `bindings` is the one required key; the row above shows that the other three may be absent.
  cases.push_back({"no_bindings_key", R"({"seatedSideByWindow":{}})", false, {}});
  cases.push_back({"not_json", "{\"bindings\": [", false, {}});
  // One unknown layout value refuses the whole file, the valid binding included, rather than just
  // dropping its entry.
  cases.push_back({"bad_layout_value", file_with(R"(,"layoutByWindow":{"main":"grid"})"), false, {}});
  cases.push_back({"binding_without_attached",
                   R"({"bindings":[{"chatId":"t1","main":{"folder":"/w/a","isWritable":true}}]})", false, {}});
  // A null is refused; it does not count as an absent key.
  cases.push_back({"null_map", file_with(R"(,"columnsByWindow":null)"), false, {}});
  // Structures may also be arrays with their fields by position: the outer array is the file, the
  // inner one its bindings list, and the later fields are left off.
  cases.push_back({"array_form", std::string("[[") + B1 + "]]", true, with_t1()});
  {
    PersistedTables t;
    // Of the four bindings below, the first has a blank id and the second an empty folder. The
    // last, in array form, replaces the third, which has the same id, so "/w/late" and its
    // read-only flag win.
    t.bindings["t2"] = ChatBinding{"t2", {"/w/late", false}, {{"/w/x", true}}};
    cases.push_back({"blank_ids_and_folders_dropped_later_duplicate_wins",
                     R"({"bindings":[
                        {"chatId":"  ","main":{"folder":"/w/a","isWritable":true},"attached":[]},
                        {"chatId":"t1","main":{"folder":"","isWritable":true},"attached":[]},
                        {"chatId":"t2","main":{"folder":"/w/early","isWritable":true},"attached":[]},
                        ["t2",["/w/late",false],[["/w/x",true]]]]})",
                     true, t});
  }
  {
    PersistedTables t = with_t1();
    // "a" and " a " merge once trimmed and the empty string goes. "w2" holds only a blank, so its
    // whole entry is dropped, as is the one whose window name is blank.
    t.seated_side["main"] = {"a"};
    cases.push_back({"seated_side_trimmed_and_merged",
                     file_with(R"(,"seatedSideByWindow":{"main":["a"," a ",""],"w2":["  "],"  ":["b"]})"), true,
                     t});
  }
  {
    PersistedTables t = with_t1();
    t.columns["main"] = {"x", "y", "z"};
    cases.push_back({"columns_sanitised_blank_window_dropped",
                     file_with(R"(,"columnsByWindow":{"main":[" x ","y","x","z","w"],"w2":[" ",""]})"), true, t});
  }
  {
    // A split view needs two columns. With only "a", both the layout and the column list of "main"
    // are dropped, which leaves just the binding.
    PersistedTables t = with_t1();
    cases.push_back({"split_view_with_one_column_back_to_classic",
                     file_with(R"(,"layoutByWindow":{"main":"columns"},"columnsByWindow":{"main":["a"]})"), true, t});
  }
  {
    PersistedTables t = with_t1();
    t.layouts["main"] = WindowLayout::columns;
    t.columns["main"] = {"a", "b"};
    // A single column is dropped only together with a split layout, so "w2", which has no layout,
    // keeps "c". The layout of "w3" is valid in its object form but has no columns, so it goes.
    t.columns["w2"] = {"c"};
    cases.push_back({"split_view_with_two_columns_kept_and_lone_columns_without_layout_stay",
                     file_with(R"(,"layoutByWindow":{"main":"columns","w3":{"columns":null}},)"
                               R"("columnsByWindow":{"main":["a","b"],"w2":["c"]})"),
                     true, t});
  }
  {
    // Classic is what a window without an entry has, so it is not stored.
    PersistedTables t = with_t1();
    cases.push_back({"classic_layout_entry_dropped", file_with(R"(,"layoutByWindow":{"main":"classic"})"), true, t});
  }
  return cases;
}

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class PersistFileLoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(PersistFileLoadTest, LoadsAndRepairs) {
  const LoadCase& c = GetParam();
  auto tables = parse_persist_file(c.text);
  ASSERT_EQ(tables.has_value(), c.readable) << (tables ? std::string("readable") : tables.error());
  if (tables) {
    EXPECT_TRUE(*tables == c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PersistFileLoadTest, ::testing::ValuesIn(load_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SanitizeColumnsTest, TrimsDropsBlanksAndRepeatsAndKeepsThree) {
  // Repeats go before the limit of three applies: "x", "y", the second "x" skipped, "z" third, "w"
  // cut. Cutting to three first would leave only "x" and "y".
  EXPECT_EQ(sanitize_columns({" x ", "y", "x", "z", "w"}), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_TRUE(sanitize_columns({" ", ""}).empty());
}

TEST(PersistFileRenderTest, WritesFourKeysPrettyWithSortedSideChatsAndOnlyRealSplitViews) {
  PersistedTables t;
  t.bindings["t1"] = ChatBinding{"t1", {"/w/a", true}, {}};
  // Given out of order on purpose: the output must list them as "a", "b", "c".
  t.seated_side["main"] = {"b", "a", "c"};
  // A blank window name is left out when writing, just as it is when loading.
  t.seated_side[" "] = {"z"};
  t.layouts["main"] = WindowLayout::columns;
  t.columns["main"] = {"a", "b"};
  // With one column, "w2" loses its layout in the output but keeps its column list, while the
  // loader drops both for such a window.
  t.layouts["w2"] = WindowLayout::columns;
  t.columns["w2"] = {"c"};
  EXPECT_EQ(render_persist_file(t),
            "{\n"
            "  \"bindings\": [\n"
            "    {\n"
            "      \"chatId\": \"t1\",\n"
            "      \"main\": {\n"
            "        \"folder\": \"/w/a\",\n"
            "        \"isWritable\": true\n"
            "      },\n"
            "      \"attached\": []\n"
            "    }\n"
            "  ],\n"
            "  \"seatedSideByWindow\": {\n"
            "    \"main\": [\n"
            "      \"a\",\n"
            "      \"b\",\n"
            "      \"c\"\n"
            "    ]\n"
            "  },\n"
            "  \"layoutByWindow\": {\n"
            "    \"main\": \"columns\"\n"
            "  },\n"
            "  \"columnsByWindow\": {\n"
            "    \"main\": [\n"
            "      \"a\",\n"
            "      \"b\"\n"
            "    ],\n"
            "    \"w2\": [\n"
            "      \"c\"\n"
            "    ]\n"
            "  }\n"
            "}");
}

using SupervisorFileTest = lanes_test::LanesTest;

TEST_F(SupervisorFileTest, MissingFileCreatesTheFolderAndTheFirstPersistWritesEveryKey) {
  // No file was written beforehand, so the folder can only come from load itself.
  auto supervisor = LaneSupervisor::load();
  EXPECT_TRUE(std::filesystem::is_directory(home_.lanes_folder()));
  EXPECT_TRUE(supervisor->all_bindings().empty());
  supervisor->persist_now();
  EXPECT_EQ(home_.read_bindings(),
            "{\n  \"bindings\": [],\n  \"seatedSideByWindow\": {},\n  \"layoutByWindow\": {},\n"
            "  \"columnsByWindow\": {}\n}");
}

TEST_F(SupervisorFileTest, LoadingRemovesTheTemporaryFilesOfSavesThatWereCutShort) {
  home_.write_bindings(R"({"bindings": [], "seatedSideByWindow": {}, "layoutByWindow": {}, "columnsByWindow": {}})");
  const auto folder = home_.lanes_folder();
  const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  for (const char* name : {".bindings.json.tmp-0123456789abcdef", ".bindings.json.tmp-fedcba9876543210"}) {
    // The stream is a temporary that closes at the end of this statement; a later flush would undo
    // the backdated time set next.
    std::ofstream(folder / name) << "{\"bindings\": [";
    std::filesystem::last_write_time(folder / name, old_time);
  }
  // A save in progress right now, and a file that only looks similar.
  std::ofstream(folder / ".bindings.json.tmp-00000000000000ff") << "{";
  std::ofstream(folder / "bindings.json.tmp-0123456789abcdef") << "{";
  // Made as old as the leftovers, so only the missing leading dot in its name can spare it. The
  // file above is spared by its age alone.
  std::filesystem::last_write_time(folder / "bindings.json.tmp-0123456789abcdef", old_time);

  auto supervisor = LaneSupervisor::load();
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().filename());
  // A directory is listed in no fixed order.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".bindings.json.tmp-00000000000000ff", "bindings.json",
                                            "bindings.json.tmp-0123456789abcdef"}));
}

TEST_F(SupervisorFileTest, PersistedStateComesBackAfterARestartButTheDeskDoesNot) {
  {
    // The host lives only in this block, so what the reload below finds must have come from the
    // file.
    auto host = std::make_shared<chat_lanes::ChatLaneHost>(LaneSupervisor::load(), platform::time::system_clock());
    ASSERT_TRUE(host->bind_chat("t1", "/w/a"));
    ASSERT_TRUE(host->attach_folder("t1", "/w/lib", false));
    auto& lanes = *host->supervisor();
    ASSERT_TRUE(lanes.set_desk_chat("main", "d"));
    ASSERT_TRUE(lanes.seat_side_chat("main", "s1"));
    ASSERT_TRUE(lanes.set_window_layout("main", WindowLayout::columns));
    ASSERT_TRUE(lanes.set_desk_chat("lonely", "x"));
    ASSERT_TRUE(lanes.set_window_layout("lonely", WindowLayout::columns));  // one column only
  }
  auto reloaded = LaneSupervisor::load();
  auto binding = reloaded->binding("t1");
  ASSERT_TRUE(binding);
  EXPECT_TRUE(*binding == (ChatBinding{"t1", {"/w/a", true}, {{"/w/lib", false}}}));
  // The desk role is forgotten, although "d" itself comes back below as a column and a seated
  // chat.
  EXPECT_EQ(reloaded->desk_chat_id("main"), std::nullopt);
  EXPECT_EQ(reloaded->window_layout("main"), WindowLayout::columns);
  // No column was set directly: the desk chat "d" and the seated "s1" became the two columns, in
  // that order.
  EXPECT_EQ(reloaded->columns("main"), (std::vector<std::string>{"d", "s1"}));
  EXPECT_EQ(reloaded->seated_side_chats("main"), (std::vector<std::string>{"d", "s1"}));
  // "lonely" had only its desk chat "x" to show, so the two-column rule takes it back to classic
  // and its column goes too.
  EXPECT_EQ(reloaded->window_layout("lonely"), WindowLayout::classic);
  EXPECT_TRUE(reloaded->columns("lonely").empty());
}

TEST_F(SupervisorFileTest, AFileThatFailsToParseIsKeptAsideBeforeAnythingIsWritten) {
  // Valid JSON, but the binding lacks the required `attached` key.
  const std::string broken = R"({"bindings":[{"chatId":"t1","main":{"folder":"/w/a","isWritable":true}}]})";
  home_.write_bindings(broken);
  auto supervisor = LaneSupervisor::load();
  // A refused file does not make load fail; the supervisor starts empty.
  EXPECT_TRUE(supervisor->all_bindings().empty());

  ASSERT_TRUE(supervisor->seat_side_chat("main", "a"));  // persists
  // The name of the kept copy is not fixed here, so every other entry counts. Exactly one also
  // means that the save left no temporary file.
  std::vector<std::filesystem::path> aside;
  for (const auto& entry : std::filesystem::directory_iterator(home_.lanes_folder())) {
    if (entry.path().filename() != "bindings.json") aside.push_back(entry.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(*platform::fs::read_file(aside.front()), broken);
  EXPECT_NE(home_.read_bindings().find("\"main\""), std::string::npos);
}

TEST_F(SupervisorFileTest, DetachRemovesByteEqualAttachedFoldersOnly) {
  home_.write_bindings(R"({"bindings":[{"chatId":"t1","main":{"folder":"/home/u/app","isWritable":true},
      "attached":[{"folder":"/home/u/lib","isWritable":true},{"folder":"/home/u/doc","isWritable":false},
                  {"folder":"/home/u/lib","isWritable":false}]}]})");
  auto supervisor = LaneSupervisor::load();

  // The chat id is trimmed but the folder is not normalised: the trailing slash keeps it from
  // matching. Detaching a folder that is not attached succeeds and returns the binding unchanged.
  auto untouched = supervisor->detach_folder(" t1 ", "/home/u/lib/");
  ASSERT_TRUE(untouched);
  EXPECT_EQ(untouched->attached.size(), 3u);

  // Both entries for this folder go, whatever their writable flag, so three become one.
  auto detached = supervisor->detach_folder("t1", "/home/u/lib");
  ASSERT_TRUE(detached);
  ASSERT_EQ(detached->attached.size(), 1u);
  EXPECT_EQ(detached->attached.front().folder, "/home/u/doc");
  // A fresh load sees the change, so the detach was saved without a call to persist_now.
  EXPECT_EQ(LaneSupervisor::load()->binding("t1")->attached.size(), 1u);

  EXPECT_EQ(supervisor->detach_folder("t1", "/home/u/app").error(),
            "Cannot detach the main folder of chat `t1`; it is immutable.");
  EXPECT_EQ(supervisor->detach_folder("t9", "/x").error(), "Chat `t9` has no main bind.");
  EXPECT_EQ(supervisor->detach_folder(" ", "/x").error(), "Chat id is required.");
  EXPECT_EQ(supervisor->detach_folder("t1", " ").error(), "Chat folder binding requires a non-empty folder path.");
}

TEST_F(SupervisorFileTest, BindingLookupTrimsTheChatId) {
  home_.write_bindings(std::string(R"({"bindings":[)") + B1 + "]}");
  auto supervisor = LaneSupervisor::load();
  EXPECT_TRUE(supervisor->binding(" t1 "));
  // An empty id just finds nothing here, whereas detach_folder reports a blank id as an error.
  EXPECT_FALSE(supervisor->binding(""));
}

}  // namespace
