// A read of the odd files real project folders hold, through a whole chat
// turn with the program's own tool routes and code index: what the model's
// tool result says of each file, and what the tool event the card is drawn
// from says of it. The unreadable file needs a process that cannot read
// it: as root, the test runs again in a child that has given root up.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "desktop_services.hpp"
#include "host_chat_turn/loop_harness.hpp"
#include "support/folder_chain.hpp"
#include "support/unprivileged_rerun.hpp"

namespace read_turn {

namespace fs = std::filesystem;
using loop_test::LoopHarness;
using loop_test::one_call;
using platform::Json;

std::string tool_message(const Json& body, std::string_view call_id) {
  for (const Json& message : body.value("messages", Json::array())) {
    if (message.value("role", "") == "tool" && message.value("tool_call_id", "") == call_id) {
      return message["content"].is_string() ? message["content"].get<std::string>() : message["content"].dump();
    }
  }
  return "";
}

// The settled tool event of the call `call_id` the window got.
Json settled_event(LoopHarness& h, std::string_view call_id) {
  for (const auto& event : h.events()) {
    const Json* delta = platform::find_member(event.payload, "delta");
    const Json* events = delta != nullptr ? platform::find_member(*delta, "events") : nullptr;
    if (events == nullptr || !events->is_array()) continue;
    for (const Json& one : *events) {
      if (one.value("id", "") == call_id) return one;
    }
  }
  return Json();
}

struct ReadTurn {
  std::string model_saw;
  Json event;
};

// One turn whose model reads `paths` at once, then answers.
ReadTurn read_in_a_turn(LoopHarness& h, const Json& paths) {
  h.server.push(one_call("call_read", "workspace_read_files", Json{{"paths", paths}}));
  h.server.push(loop_test::speech_reply("Read."));
  ReadTurn out;
  if (!h.start("Read them")) return out;
  const auto seal = h.seal(std::chrono::seconds(60));
  if (!seal) return out;
  const auto requests = h.wake_requests();
  if (requests.size() != 2) return out;
  out.model_saw = tool_message(requests[1].body, "call_read");
  out.event = settled_event(h, "call_read");
  return out;
}

void attach_program_tools(LoopHarness& h) {
  app::attach_code_index_services(*h.turn.app.state, h.lanes->supervisor());
  app::attach_dispatch_routes(*h.turn.app.state);
}

// Every file of one read is told as it is: read whole, too large to load
// (with its size), not readable (with why), or not there at all; a name
// that is not UTF-8 is read back in the spelling the program prints.
TEST(ReadOutcomesTurn, EachFileOfAMixedReadIsToldAsItIs) {
  if (support::needs_unprivileged_rerun()) {
    const auto status = support::rerun_unprivileged("ReadOutcomesTurn.EachFileOfAMixedReadIsToldAsItIs");
    if (!status) GTEST_SKIP() << "root reads every file, and no child here could give that up";
    EXPECT_EQ(*status, 0) << "the unprivileged run failed; its output is above";
    return;
  }
  LoopHarness h({}, false, true);
  attach_program_tools(h);
  std::ofstream(h.root / "parson.h", std::ios::binary) << "int parse(void);\n";
  std::ofstream(h.root / "notes3m.txt", std::ios::binary) << std::string(3'000'000, 'n');
  // 2 GiB that take no room: the read never loads them.
  std::ofstream(h.root / "disk.img", std::ios::binary).close();
  fs::resize_file(h.root / "disk.img", 2'147'483'648u);
  {
    // Exactly the limit, in 2048 lines of 1024 bytes that the model is shown as they are.
    std::string line;
    while (line.size() < 1020) line += "row ";
    line += "end\n";
    std::ofstream limit(h.root / "limit.txt", std::ios::binary);
    for (int i = 0; i < 2048; ++i) limit << line;
  }
  ASSERT_EQ(fs::file_size(h.root / "limit.txt"), 2'097'152u);
  std::ofstream(h.root / "bad\xff\xfe.c", std::ios::binary) << "int bad;\n";
  std::ofstream(h.root / "dump.sql", std::ios::binary) << "secret rows\n";
  ASSERT_EQ(::mkfifo((h.root / "events.pipe").c_str(), 0600), 0);
  fs::permissions(h.root / "dump.sql", fs::perms::none);

  const ReadTurn turn = read_in_a_turn(
      h, Json::array({"parson.h", "/notes3m.txt", "disk.img", "limit.txt", "/bad\\xff\\xfe.c", "dump.sql", "events.pipe"}));
  const std::string& saw = turn.model_saw;
  ASSERT_FALSE(saw.empty()) << turn.event.dump(1);

  EXPECT_NE(saw.find("int parse(void);"), std::string::npos) << saw;
  EXPECT_NE(saw.find("/notes3m.txt: 3000000 bytes, over the 2 MiB read limit. The body is not indexed and was not "
                     "loaded. Use the terminal to read it."),
            std::string::npos)
      << saw;
  EXPECT_NE(saw.find("/disk.img: 2147483648 bytes, over the 2 MiB read limit."), std::string::npos) << saw;
  // A file of exactly the limit is read whole.
  EXPECT_NE(saw.find("lines: 1-2048 (FULL FILE REPRESENTED)\nsourceFile: /limit.txt"), std::string::npos)
      << saw.substr(0, 2000);
  EXPECT_NE(saw.find("sourceFile: /bad\\xff\\xfe.c"), std::string::npos) << saw;
  EXPECT_NE(saw.find("int bad;"), std::string::npos) << saw;
  EXPECT_NE(saw.find("/dump.sql: inspect failed. Permission denied."), std::string::npos) << saw;
  EXPECT_EQ(saw.find("secret rows"), std::string::npos) << saw;
  EXPECT_NE(saw.find("/events.pipe: no such file."), std::string::npos) << saw;
  for (const char* wrong : {"/notes3m.txt: no such file.", "/bad/xff/xfe.c", "/limit.txt: no such file."}) {
    EXPECT_EQ(saw.find(wrong), std::string::npos) << wrong << " in\n" << saw;
  }

  // The card's event: a read that read files is done, and names what it
  // could not show with why.
  const Json& event = turn.event;
  EXPECT_EQ(event.value("status", ""), "done") << event.dump(1);
  EXPECT_EQ(event.value("label", ""), "Inspected");
  const Json& observation = event["observation"];
  EXPECT_EQ(observation["unreadPaths"],
            Json::array({Json{{"error", "Permission denied"}, {"path", "dump.sql"}, {"reason", "denied"}}}));
  EXPECT_EQ(observation["missPaths"], Json::array({"events.pipe"}));
  bool told_large = false;
  for (const Json& inspection : observation["inspections"]) {
    if (inspection.value("path", "") == "/notes3m.txt") {
      told_large = inspection.value("byte_count", 0) == 3'000'000 && inspection.value("status", "") == "ok";
    }
  }
  EXPECT_TRUE(told_large) << observation["inspections"].dump(1).substr(0, 4000);
  EXPECT_NE(event.value("result", "").find("FILE NOT READ: dump.sql\n\nPermission denied"), std::string::npos);
}

// A read of only files that cannot be read fails, and its event still names
// each file with why.
TEST(ReadOutcomesTurn, AReadOfOnlyUnreadableFilesFailsNamingEach) {
  if (support::needs_unprivileged_rerun()) {
    const auto status = support::rerun_unprivileged("ReadOutcomesTurn.AReadOfOnlyUnreadableFilesFailsNamingEach");
    if (!status) GTEST_SKIP() << "root reads every file, and no child here could give that up";
    EXPECT_EQ(*status, 0) << "the unprivileged run failed; its output is above";
    return;
  }
  LoopHarness h({}, false, true);
  attach_program_tools(h);
  for (const char* name : {"a.sql", "b.sql"}) {
    std::ofstream(h.root / name, std::ios::binary) << "rows\n";
    fs::permissions(h.root / name, fs::perms::none);
  }
  const ReadTurn turn = read_in_a_turn(h, Json::array({"a.sql", "b.sql"}));
  EXPECT_NE(turn.model_saw.find("/a.sql: inspect failed. Permission denied."), std::string::npos) << turn.model_saw;
  EXPECT_NE(turn.model_saw.find("/b.sql: inspect failed. Permission denied."), std::string::npos) << turn.model_saw;
  EXPECT_EQ(turn.event.value("status", ""), "error") << turn.event.dump(1);
  EXPECT_EQ(turn.event.value("error", ""), "Permission denied");
  EXPECT_EQ(turn.event["observation"]["unreadPaths"].size(), 2u) << turn.event.dump(1);
}

// Names that print alike under a loose reading, read in real turns: each
// asked path reads the file it is the printing of, the model's line names
// that file as the tree prints it, and the card's event says the same. A
// spelling that could name two files reads neither and says so.
TEST(ReadOutcomesTurn, NamesThatLookAlikeReadTheirOwnFiles) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    Json asked;
    std::vector<std::string> model_sees;
    std::vector<std::string> model_never_sees;
  } cases[] = {
      {{{"src\\app.ts", "const windows = 1;\n"}, {"src/app.ts", "const slashed = 2;\n"}},
       Json::array({"/src\\app.ts", "/src/app.ts"}),
       {"sourceFile: /src\\\\app.ts", "const windows = 1;", "sourceFile: /src/app.ts", "const slashed = 2;"},
       {"no such file"}},
      {{{"a\\xff.c", "int literal;\n"}, {"a\xff.c", "int byte;\n"}},
       Json::array({"/a\\\\xff.c", "/a\\xff.c"}),
       {"sourceFile: /a\\\\xff.c", "int literal;", "sourceFile: /a\\xff.c", "int byte;"},
       {"no such file"}},
      {{{"c\xfe.c", "int fe;\n"}, {"parson.h", "int parse(void);\n"}},
       Json::array({"c\\xFE.c", "parson.h"}),
       {"sourceFile: /c\\xfe.c", "int fe;", "int parse(void);"},
       {"no such file", "/c/xFE.c"}},
      {{{"twin\\x41.c", "int literal;\n"}, {"twinA.c", "int letter;\n"}},
       Json::array({"twin\\x41.c"}),
       {"could name two files, `twin\\\\x41.c` and `twinA.c`"},
       {"int literal;", "int letter;"}},
  };
  for (const auto& c : cases) {
    LoopHarness h({}, false, true);
    attach_program_tools(h);
    for (const auto& [name, body] : c.files) {
      fs::create_directories((h.root / name).parent_path());
      std::ofstream(h.root / name, std::ios::binary) << body;
    }
    const ReadTurn turn = read_in_a_turn(h, c.asked);
    ASSERT_FALSE(turn.model_saw.empty()) << c.asked.dump() << turn.event.dump(1);
    for (const auto& text : c.model_sees) EXPECT_NE(turn.model_saw.find(text), std::string::npos) << text << " in\n" << turn.model_saw;
    for (const auto& text : c.model_never_sees) EXPECT_EQ(turn.model_saw.find(text), std::string::npos) << text << " in\n" << turn.model_saw;
    // The card is drawn from the same read: it names no file the model was
    // told is not there.
    const Json& observation = turn.event["observation"];
    const bool card_misses = observation.contains("missPaths") && !observation["missPaths"].empty();
    EXPECT_EQ(card_misses, turn.model_saw.find("no such file") != std::string::npos) << turn.event.dump(1);
  }
}

// The deepest folder of a chain of `depth` folders named `folder` below
// `top`, each opened from the one above it; -1 when it cannot be opened.
int open_chain_end(const fs::path& top, const std::string& folder, int depth) {
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < depth && fd >= 0; ++i) {
    const int next = ::openat(fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  return fd;
}

void write_at_chain_end(const fs::path& top, const std::string& folder, int depth, const char* name,
                        std::string_view body, mode_t mode) {
  const int fd = open_chain_end(top, folder, depth);
  ASSERT_GE(fd, 0);
  const int file = ::openat(fd, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, body.data(), body.size()), static_cast<ssize_t>(body.size()));
  ASSERT_EQ(::fchmod(file, mode), 0);
  ::close(file);
  ::close(fd);
}

// A read in a turn of files below a path longer than the system's 4,096
// bytes: the readable one is read whole, the unreadable one is named as
// denied, and neither is said not to exist.
TEST(ReadOutcomesTurn, FilesInAPathLongerThanTheSystemsLimitAreReadOrDenied) {
  if (support::needs_unprivileged_rerun()) {
    const auto status =
        support::rerun_unprivileged("ReadOutcomesTurn.FilesInAPathLongerThanTheSystemsLimitAreReadOrDenied");
    if (!status) GTEST_SKIP() << "root reads every file, and no child here could give that up";
    EXPECT_EQ(*status, 0) << "the unprivileged run failed; its output is above";
    return;
  }
  LoopHarness h({}, false, true);
  attach_program_tools(h);
  const std::string name(250, 'd');
  support::make_folder_chain(h.root, name.c_str(), 18);
  struct ChainGone {
    const fs::path& top;
    const std::string& name;
    ~ChainGone() { support::remove_folder_chain(top, name.c_str()); }
  } chain_gone{h.root, name};
  write_at_chain_end(h.root, name, 18, "ok_deep.c", "int ok_deep;\n", 0644);
  write_at_chain_end(h.root, name, 18, "locked.c", "secret rows\n", 0);
  std::string deep;
  for (int i = 0; i < 18; ++i) deep += "/" + name;
  ASSERT_GT(deep.size(), 4096u);
  const ReadTurn turn = read_in_a_turn(h, Json::array({deep + "/ok_deep.c", deep + "/locked.c"}));
  const std::string& saw = turn.model_saw;
  ASSERT_FALSE(saw.empty()) << turn.event.dump(1).substr(0, 2000);
  EXPECT_NE(saw.find("int ok_deep;"), std::string::npos) << saw.substr(0, 3000);
  EXPECT_NE(saw.find(deep + "/locked.c: inspect failed. Permission denied."), std::string::npos) << saw.substr(0, 3000);
  EXPECT_EQ(saw.find("no such file"), std::string::npos) << saw.substr(0, 3000);
  EXPECT_EQ(saw.find("secret rows"), std::string::npos);
  // Unlocked again so that the chain can be taken apart.
  const int end = open_chain_end(h.root, name, 18);
  ASSERT_GE(end, 0);
  EXPECT_EQ(::fchmodat(end, "locked.c", 0644, 0), 0);
  EXPECT_EQ(::unlinkat(end, "ok_deep.c", 0), 0);
  EXPECT_EQ(::unlinkat(end, "locked.c", 0), 0);
  ::close(end);
}

}  // namespace read_turn
