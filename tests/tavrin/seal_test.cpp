/*
 * Checks how a seal is built, laid out as JSON, written, read, replaced and deleted, using real
 * files in a temporary folder for each test that touches the disk. Tests either go through
 * write_seal and read_seal, or plant raw bytes with spit at seal_path and see what the reader
 * makes of them. Failure cases also look at what is left on disk, since a refused write must not
 * cost the earlier seal. The last test feeds randomly damaged text straight to the JSON reader.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "platform/json.hpp"
#include "platform/time/time.hpp"
#include "support/temp_home.hpp"
#include "tavrin/seals/seal.hpp"

namespace {

using namespace tavrin::seals;
namespace stdfs = std::filesystem;

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, not an error.
std::string slurp(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Creates the parent folders first, so a test can plant a seal before write_seal has ever run. The
// stream is a temporary that closes at the end of its statement, so a read straight after sees the
// whole text.
void spit(const stdfs::path& path, const std::string& text) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The thread id is set on the session alone, which lets a test see that create copies it into the
// seal. The spaces around the project folder are there to show that it is kept untrimmed.
TavrinSeal sample_seal() {
  tavrin::session::TavrinSession session;
  session.coding_thread_id = "thread-a";
  session.push_user_slot("build it", "a");
  tavrin::prep::PrepReceipt prep;
  prep.current_world_state = "tree";
  TavrinSeal seal = TavrinSeal::create("job-1", " /p ", "ship", "notes\n", 3, PauseReason::Tokens, session, prep,
                                       "model-x");
  return seal;
}

// Every file below `root`, as relative paths.
std::vector<std::string> files_under(const stdfs::path& root) {
  std::vector<std::string> out;
  for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
    out.push_back(stdfs::relative(entry.path(), root).string());
  }
  // Directory iteration has no fixed order, so the list is sorted before tests compare it.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(TavrinSealFile, CreateTakesTheSessionThreadAndStampsTheTime) {
  // Read before the seal is made, so the stamp can be equal to it or later.
  const std::int64_t before = platform::time::now_ms();
  const TavrinSeal seal = sample_seal();
  EXPECT_EQ(seal.schema_version, 1u);
  EXPECT_EQ(seal.thread_id, "thread-a");
  EXPECT_EQ(seal.project_folder, " /p ");
  EXPECT_GE(seal.paused_at_ms, before);
  EXPECT_FALSE(seal.pending_flight);
}

TEST(TavrinSealFile, ExactLayout) {
  TavrinSeal seal;
  seal.job_id = "j";
  seal.project_folder = "/p";
  seal.outcome_intent = "o";
  seal.paused_at_ms = 1000;
  seal.pending_flight = PendingFlight::message("hi", "b");
  // Compared as exact text, so key order, indentation and the lack of a final newline are all part
  // of the format. An unset threadId is written as null, while the session's unset second thread
  // id gets no key at all.
  EXPECT_EQ(seal_text(seal), R"({
  "schemaVersion": 1,
  "jobId": "j",
  "projectFolder": "/p",
  "outcomeIntent": "o",
  "notesForCodingAgentSupervisor": "",
  "threadId": null,
  "rounds": 0,
  "pauseReason": "user",
  "pausedAtMs": 1000,
  "session": {
    "turns": [],
    "codingThreadId": null,
    "latestTurnReceipt": null,
    "latestCurrentVersionsContent": "",
    "latestVerificationReceipts": [],
    "verificationCloseChallengeIssued": false,
    "qualityGateIterationFocus": [],
    "qualityGateRedirectIssued": false,
    "qualityGateRunCount": 0,
    "uiChassisDispatched": false
  },
  "prep": {
    "currentWorldState": "",
    "buildingNewInEmptyRepo": false,
    "buildingNewInExistingRepo": false,
    "modifyingExisting": false,
    "workspaceHadSourceFiles": false,
    "hasUiSurface": false,
    "mockNeeded": false
  },
  "driverModel": "",
  "pendingFlight": {
    "kind": "message",
    "text": "hi",
    "slot": "b"
  }
})");
}

TEST(TavrinSealFile, WriteReadDeleteRoundTrip) {
  support::TempDir dir("vv-seal");
  TavrinSeal seal = sample_seal();
  // The session still holds "thread-a", so the equality check after reading also proves that a
  // null thread id is not filled in again from the session.
  seal.thread_id.reset();
  seal.pending_flight = PendingFlight::parallel({{"a", "first"}, {"b", "second"}});
  EXPECT_FALSE(seal_exists(dir.path(), "job-1"));
  ASSERT_TRUE(write_seal(seal, dir.path()));
  EXPECT_TRUE(seal_exists(dir.path(), "job-1"));
  // The listing includes folders, and an exact match shows that no temporary file stays behind
  // after a successful write.
  EXPECT_EQ(files_under(dir.path()), (std::vector<std::string>{"tavrin-seals", "tavrin-seals/job-1.json"}));
  EXPECT_EQ(slurp(seal_path(dir.path(), "job-1")), seal_text(seal));
  auto back = read_seal(dir.path(), "job-1");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, seal);

  // The second write lands on an existing seal and must replace it.
  seal.rounds = 4;
  ASSERT_TRUE(write_seal(seal, dir.path()));
  EXPECT_EQ(read_seal(dir.path(), "job-1")->rounds, 4u);

  ASSERT_TRUE(delete_seal(dir.path(), "job-1"));
  EXPECT_FALSE(seal_exists(dir.path(), "job-1"));
  // Deleting a seal that is already gone counts as success, so callers may repeat a delete.
  EXPECT_TRUE(delete_seal(dir.path(), "job-1"));
  auto gone = read_seal(dir.path(), "job-1");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Could not read Tavrin seal: No such file or directory");

  // A folder standing at the seal's path does not count as a seal.
  stdfs::create_directories(seal_path(dir.path(), "folder"));
  EXPECT_FALSE(seal_exists(dir.path(), "folder"));
}

TEST(TavrinSealFile, TolerantReader) {
  support::TempDir dir("vv-seal");
  const std::string session = R"({"turns":[]})";
  const std::string prep = R"({"currentWorldState":"w"})";
  // Builds an object-form seal with driverModel and notes left out. The extra text goes in just
  // before the closing brace, so it must bring its own leading comma.
  auto with = [&](const std::string& extra, const std::string& reason = R"("user")") {
    return R"({"schemaVersion":1,"jobId":"j","projectFolder":"/p","outcomeIntent":"o","rounds":2,)"
           R"("pauseReason":)" + reason + R"(,"pausedAtMs":5,"session":)" + session + extra + "}";
  };
  // The cases that change the schema version cut 18 characters, the length of {"schemaVersion":1,
  // and put their own opening in front of the remaining text. The case that starts with a bracket
  // gives the fields by position, in the order they are written.
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  } cases[] = {
      {with(R"(,"prep":)" + prep), ""},
      {with(R"(,"prep":)" + prep + R"(,"unknown":[1])"), ""},
      {with(R"(,"prep":)" + prep, R"({"provider":null})"), ""},
      {with(R"(,"prep":)" + prep + R"(,"pendingFlight":{"slot":"b","kind":"message","text":"t"})"), ""},
      {R"([1,"j","/p","o","n",null,2,"disconnect",5,{"turns":[]},)" + prep + R"(,"m",null])", ""},
      {with(""), "Could not parse Tavrin seal: missing field `prep` at line 1 column"},
      {with(R"(,"prep":)" + prep, R"("paused")"), "Could not parse Tavrin seal: unknown variant `paused`"},
      {with(R"(,"prep":)" + prep + R"(,"pendingFlight":{"text":"t","slot":"a"})"),
       "Could not parse Tavrin seal: missing field `kind`"},
      {with(R"(,"prep":)" + prep + R"(,"pendingFlight":{"kind":"message","slot":"a"})"),
       "Could not parse Tavrin seal: missing field `text`"},
      {with(R"(,"prep":)" + prep + R"(,"pendingFlight":{"kind":"later"})"),
       "Could not parse Tavrin seal: unknown variant `later`"},
      {with(R"(,"prep":)" + prep + R"(,"rounds":1)"), "Could not parse Tavrin seal: duplicate field `rounds`"},
      {with(R"(,"prep":)" + prep) + " x", "Could not parse Tavrin seal: trailing characters"},
      {std::string(R"({"schemaVersion":"1")") + with(R"(,"prep":)" + prep).substr(18),
       "Could not parse Tavrin seal: invalid type: string \"1\", expected u32"},
      {std::string(R"({"schemaVersion":2)") + with(R"(,"prep":)" + prep).substr(18),
       "Unsupported Tavrin seal schema 2 (expected 1)."},
      {"caf\xe9", "Could not read Tavrin seal: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    spit(seal_path(dir.path(), "j"), c.text);
    auto seal = read_seal(dir.path(), "j");
    if (c.error.empty()) {
      ASSERT_TRUE(seal) << c.text << "\n" << seal.error();
      // Only the positional case carries a driver model; the object cases omit it and must read as
      // empty.
      EXPECT_EQ(seal->driver_model, c.text.starts_with("[") ? "m" : "");
      EXPECT_EQ(seal->prep.current_world_state, "w");
    } else {
      ASSERT_FALSE(seal) << c.text;
      // Only the start is compared, because parse errors go on with a position.
      EXPECT_TRUE(seal.error().starts_with(c.error)) << seal.error();
    }
  }
  // The pending flight has its keys in another order than the writer uses, and the reason is an
  // object with a null value instead of a plain string; both forms must give the right values, not
  // merely parse.
  spit(seal_path(dir.path(), "j"), with(R"(,"prep":)" + prep + R"(,"pendingFlight":{"slot":"b","kind":"message","text":"t"})",
                                        R"({"provider":null})"));
  auto seal = read_seal(dir.path(), "j");
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->pause_reason, PauseReason::Provider);
  EXPECT_EQ(seal->pending_flight, PendingFlight::message("t", "b"));
  EXPECT_EQ(seal->notes_for_coding_agent_supervisor, "");
}

TEST(TavrinSealFile, FailedWritesLeaveTheOldSeal) {
  support::TempDir dir("vv-seal");
  const TavrinSeal old = sample_seal();
  ASSERT_TRUE(write_seal(old, dir.path()));
  TavrinSeal next = old;
  // Differs from the sample's 3 rounds, so the comparisons below can tell the old seal from the
  // new one.
  next.rounds = 9;

  // The temporary file's place is taken by a folder: nothing can be written.
  stdfs::create_directories(dir.path() / "tavrin-seals/job-1.json.tmp");
  auto blocked = write_seal(next, dir.path());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Could not write Tavrin seal: Is a directory");
  EXPECT_EQ(*read_seal(dir.path(), "job-1"), old);
  stdfs::remove(dir.path() / "tavrin-seals/job-1.json.tmp");

  // A link in the temporary file's place is not followed.
  spit(dir.path() / "elsewhere.txt", "keep");
  stdfs::create_symlink(dir.path() / "elsewhere.txt", dir.path() / "tavrin-seals/job-1.json.tmp");
  ASSERT_FALSE(write_seal(next, dir.path()));
  EXPECT_EQ(slurp(dir.path() / "elsewhere.txt"), "keep");
  EXPECT_EQ(*read_seal(dir.path(), "job-1"), old);
  // Removes the link itself, not the file it points to.
  stdfs::remove(dir.path() / "tavrin-seals/job-1.json.tmp");

  // The rename cannot replace a folder: reported, and the written text stays
  // in the temporary file for the next write to replace.
  next.job_id = "job-2";
  stdfs::create_directories(seal_path(dir.path(), "job-2") / "inside");
  auto unrenamed = write_seal(next, dir.path());
  ASSERT_FALSE(unrenamed);
  EXPECT_TRUE(unrenamed.error().starts_with("Could not finalize Tavrin seal: ")) << unrenamed.error();
  EXPECT_EQ(slurp(dir.path() / "tavrin-seals/job-2.json.tmp"), seal_text(next));

  // The base path is a regular file, so the write already fails at creating the seal folder.
  spit(dir.path() / "file", "x");
  auto no_folder = write_seal(next, dir.path() / "file");
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().starts_with("Could not create seal directory: ")) << no_folder.error();
}

TEST(TavrinSealFile, JobIdsThatAreNotPlainNamesTouchNoFile) {
  support::TempDir dir("vv-seal");
  const stdfs::path root = dir.path() / "root";
  // This is where "../victim" would land if joined to the seal folder unchecked, and the next file
  // is where "a/b" would. Both exist beforehand, so a wrong read, overwrite or delete would show.
  spit(root / "victim.json", "keep");
  spit(root / "tavrin-seals" / "a" / "b.json", "keep");
  const auto before = files_under(dir.path());
  // The explicit length 3 keeps the zero byte inside the id; without it the string would stop at
  // "x", a plain name.
  const std::vector<std::string> ids = {"", ".", "..", "a/b", "../victim", std::string("x\0y", 3), "/abs"};
  for (const std::string& id : ids) {
    TavrinSeal seal = sample_seal();
    seal.job_id = id;
    auto written = write_seal(seal, root);
    ASSERT_FALSE(written) << id;
    EXPECT_EQ(written.error(), "Could not write Tavrin seal: the job id is not a plain file name");
    auto read = read_seal(root, id);
    ASSERT_FALSE(read) << id;
    EXPECT_TRUE(read.error().starts_with("Could not read Tavrin seal: ")) << read.error();
    EXPECT_FALSE(seal_exists(root, id)) << id;
    // Deleting under a refused id reports success, as for a missing seal; the listing after the
    // loop shows that nothing was removed.
    EXPECT_TRUE(delete_seal(root, id)) << id;
  }
  EXPECT_EQ(files_under(dir.path()), before);
  EXPECT_EQ(slurp(root / "victim.json"), "keep");
}

// Damaged seal texts (bytes flipped, cut short, spliced) either fail with
// the parse text or read as a seal that writes and reads back unchanged.
TEST(TavrinSealFile, DamagedTextsNeverReadAsSomethingElse) {
  TavrinSeal seal = sample_seal();
  // Fills the optional parts too, so that damage can also hit a parallel flight and a recorded
  // turn.
  seal.pending_flight = PendingFlight::parallel({{"a", "x"}, {"b", "y"}});
  seal.session.record_agent_turn_slot("reply", {}, "cv", std::nullopt, "b");
  const std::string text = seal_text(seal);
  const std::string alphabet = "{}[]\",:0123456789-.eE truenullfalse\\u";
  // The seed is fixed and the raw generator output is used with a remainder, so a failing round
  // comes back on every run.
  std::mt19937 random(20261218);
#ifdef VV_SANITIZER_BUILD
  constexpr int ROUNDS = 400;
#else
  constexpr int ROUNDS = 3000;
#endif
  for (int round = 0; round < ROUNDS; ++round) {
    std::string damaged = text;
    const int edits = 1 + static_cast<int>(random() % 4);
    // Cutting at position 0 leaves an empty text, and the remainder by its size would then divide
    // by zero, so the edits stop there.
    for (int e = 0; e < edits && !damaged.empty(); ++e) {
      const std::size_t at = random() % damaged.size();
      switch (random() % 3) {
        case 0: damaged[at] = alphabet[random() % alphabet.size()]; break;
        // Erasing up to 8 characters near the end is fine, since erase stops at the end of the
        // string.
        case 1: damaged.erase(at, 1 + random() % 8); break;
        default: damaged.resize(at); break;
      }
    }
    auto read = TavrinSeal::json_reader().read_text(damaged);
    if (!read) continue;
    // Values are compared, not texts, because damage can leave a readable text that is spelled
    // differently from what the writer produces.
    auto again = TavrinSeal::json_reader().read_text(seal_text(*read));
    ASSERT_TRUE(again) << damaged << "\n" << again.error();
    EXPECT_EQ(*again, *read) << damaged;
  }
}

}  // namespace
