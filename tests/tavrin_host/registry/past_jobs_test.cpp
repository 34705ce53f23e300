// Jobs that have ended are kept with their receipts: a start of the program
// lists them for their workspace, with their coding chats, newest first.

#include <gtest/gtest.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host_chat_turn/turn_commands.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/chars.hpp"
#include "tavrin/ledger/wake_event.hpp"
#include "tavrin/seals/seal.hpp"
#include "tavrin_host/commands/registration.hpp"
#include "tavrin_host/registry/past_jobs.hpp"
#include "workspace_brain/file_locations.hpp"

// Named, not anonymous: the test files of this folder build as one unit.
namespace past_jobs_test {

// Set in a forked keeper: it stops itself (SIGSTOP, as Ctrl+Z, a debugger or
// a laptop's sleep would) when it flushes a temporary file whose path holds
// this, that is right after the file appears and before its rename.
std::atomic<const char*> stop_at_flush_of{nullptr};

}  // namespace past_jobs_test

// Every flush of this test program passes here on its way to the system's.
extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const auto system_fsync = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  if (const char* mark = past_jobs_test::stop_at_flush_of.load()) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length > 0) {
      target[length] = '\0';
      if (std::strstr(target, mark) != nullptr) {
        past_jobs_test::stop_at_flush_of = nullptr;
        ::raise(SIGSTOP);
      }
    }
  }
  return system_fsync(fd);
}

namespace past_jobs_test {

namespace fs = std::filesystem;
using platform::Json;
using tavrin_host::FinishedTavrinReceipt;
namespace past_jobs = tavrin_host::past_jobs;

std::shared_ptr<const app_shell::CommandTable> host_table() {
  auto table = std::make_shared<app_shell::CommandTable>();
  if (auto added = tavrin_host::register_tavrin_host_commands(*table); !added) throw std::runtime_error(added.error());
  return table;
}

// One start of the program on the same home: its registry, its commands.
struct ProgramRun {
  support::RecordingApp app = support::RecordingApp::start(host_table());
  std::shared_ptr<tavrin_host::TavrinHostController> controller;
  ProgramRun() {
    host_chat_turn::manage_turn_bus(*app.state);
    controller = tavrin_host::manage_tavrin_host(*app.state, {});
  }
  Json past_jobs(const fs::path& project) {
    auto listed =
        app.shell->invoke("main", "virelo_tavrin_past_jobs", Json{{"request", {{"projectFolder", project.string()}}}});
    if (!listed) ADD_FAILURE() << listed.error();
    return listed ? *listed : Json();
  }
};

FinishedTavrinReceipt receipt_of(const std::string& id, const std::string& status, const fs::path& project) {
  FinishedTavrinReceipt receipt;
  receipt.job_id = id;
  receipt.status = status;
  receipt.summary = "Summary of " + id;
  receipt.outcome_intent = "Ship " + id;
  receipt.project_folder = project.string();
  receipt.thread_id = "thread-a-" + id;
  receipt.window_label = "main";
  return receipt;
}

std::string ids(const Json& listed) {
  std::string out;
  for (const auto& job : listed) out += job.value("jobId", "?") + ":" + job.value("status", "?") + " ";
  return out;
}

TEST(PastJobs, AJobCancelledInOneRunIsListedWithItsChatsInTheNext) {
  support::TempHome home{"past-jobs"};
  const fs::path project = home.root() / "project";
  const fs::path other = home.root() / "other";
  fs::create_directories(project);
  fs::create_directories(other);
  auto dir = workspace_brain::workspace_brain_data_dir_for_root(project);
  ASSERT_TRUE(dir);
  tavrin::session::TavrinSession session;
  session.coding_thread_id = "thread-a-j1";
  session.coding_thread_id_b = "thread-b-j1";
  ASSERT_TRUE(tavrin::seals::write_seal(
      tavrin::seals::TavrinSeal::create("j1", project.string(), "Ship j1", "", 3,
                                        tavrin::seals::PauseReason::Disconnect, session, {}, "test/model"),
      *dir));
  {
    ProgramRun first;
    EXPECT_EQ(first.past_jobs(project), Json::array()) << "an interrupted job has not ended";
    auto cancelled = first.app.shell->invoke("main", "virelo_tavrin_cancel_job", Json{{"request", {{"jobId", "j1"}}}});
    ASSERT_TRUE(cancelled) << cancelled.error();
    ASSERT_EQ(*cancelled, 1);
  }
  ProgramRun again;
  EXPECT_FALSE(again.controller->record("j1")) << "nothing is left to resume";
  const Json listed = again.past_jobs(project);
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  const Json& job = listed[0];
  EXPECT_EQ(job["kind"], "codingTavrinFinished");
  EXPECT_EQ(job["jobKind"], "full");
  EXPECT_EQ(job["jobId"], "j1");
  EXPECT_EQ(job["status"], "cancelled");
  EXPECT_EQ(job["outcomeIntent"], "Ship j1");
  EXPECT_EQ(job["threadId"], "thread-a-j1");
  EXPECT_EQ(job["threadIdB"], "thread-b-j1");
  EXPECT_TRUE(job["endedAtMs"].is_number_integer());
  EXPECT_FALSE(job.contains("windowLabel"));
  EXPECT_EQ(again.past_jobs(other), Json::array());
}

TEST(PastJobs, OnlyEndedJobsAreKeptNewestFirstAndTheOldestBeyondTheCapGo) {
  support::TempHome home{"past-jobs-kept"};
  const fs::path project = home.root() / "project";
  fs::create_directories(project);
  ASSERT_TRUE(past_jobs::keep_ended_job(receipt_of("a", "done", project), std::nullopt, 1000));
  ASSERT_TRUE(past_jobs::keep_ended_job(receipt_of("b", "failed", project), std::nullopt, 3000));
  ASSERT_TRUE(past_jobs::keep_ended_job(receipt_of("c", "blocked", project), std::nullopt, 2000));
  // A paused job goes on from its seal; it has not ended.
  ASSERT_TRUE(past_jobs::keep_ended_job(receipt_of("p", "paused", project), std::nullopt, 4000));
  // A job id that is no plain file name names no file.
  ASSERT_TRUE(past_jobs::keep_ended_job(receipt_of("../x", "done", project), std::nullopt, 5000));
  EXPECT_EQ(ids(past_jobs::ended_jobs_of(project)), "b:failed c:blocked a:done ");

  // A resumed job that ends again replaces what was kept of it.
  ASSERT_TRUE(past_jobs::keep_ended_job(receipt_of("a", "cancelled", project), std::nullopt, 6000));
  EXPECT_EQ(ids(past_jobs::ended_jobs_of(project)), "a:cancelled b:failed c:blocked ");

  for (std::size_t i = 0; i < past_jobs::PAST_JOBS_KEPT_MAX; ++i) {
    ASSERT_TRUE(past_jobs::keep_ended_job(receipt_of("n" + std::to_string(i), "done", project), std::nullopt,
                                          10000 + static_cast<std::int64_t>(i)));
  }
  const auto kept = past_jobs::ended_jobs_of(project);
  ASSERT_EQ(kept.size(), past_jobs::PAST_JOBS_KEPT_MAX);
  EXPECT_EQ(kept.front()["jobId"], "n" + std::to_string(past_jobs::PAST_JOBS_KEPT_MAX - 1));
  EXPECT_EQ(kept.back()["jobId"], "n0") << "the three oldest went";
}

TEST(PastJobs, AJobKeptAfterTheClockWasSetBackStaysAndTheOneKeptFirstGoes) {
  support::TempHome home{"past-jobs-clock"};
  const fs::path project = home.root() / "project";
  fs::create_directories(project);
  for (std::size_t i = 0; i < past_jobs::PAST_JOBS_KEPT_MAX; ++i) {
    ASSERT_TRUE(past_jobs::keep_ended_job(receipt_of("n" + std::to_string(i), "done", project), std::nullopt,
                                          5'000'000 + static_cast<std::int64_t>(i)));
  }
  // The clock now reads earlier than every end kept so far.
  ASSERT_TRUE(past_jobs::keep_ended_job(receipt_of("late", "failed", project), std::nullopt, 1000));

  std::set<std::string> listed;
  for (const auto& job : past_jobs::ended_jobs_of(project)) listed.insert(job.value("jobId", "?"));
  EXPECT_EQ(listed.size(), past_jobs::PAST_JOBS_KEPT_MAX);
  EXPECT_TRUE(listed.contains("late")) << "the receipt just written was dropped";
  EXPECT_FALSE(listed.contains("n0")) << "the one kept first stays";
  EXPECT_TRUE(listed.contains("n1"));
  EXPECT_TRUE(listed.contains("n99"));

  // Keeping goes on by keep order, not by the end times: n1 is next to go.
  ASSERT_TRUE(past_jobs::keep_ended_job(receipt_of("later", "done", project), std::nullopt, 2000));
  listed.clear();
  for (const auto& job : past_jobs::ended_jobs_of(project)) listed.insert(job.value("jobId", "?"));
  EXPECT_TRUE(listed.contains("late"));
  EXPECT_TRUE(listed.contains("later"));
  EXPECT_FALSE(listed.contains("n1"));
}

// A receipt of `wakes` wakes whose prompts and reasoning weigh
// `bytes_per_wake` each; the last wake is a gate with its verdict.
FinishedTavrinReceipt heavy_receipt(const std::string& id, const fs::path& project, std::size_t wakes,
                                    std::size_t bytes_per_wake) {
  FinishedTavrinReceipt receipt = receipt_of(id, "done", project);
  receipt.rounds = static_cast<std::uint32_t>(wakes);
  for (std::size_t i = 0; i < wakes; ++i) {
    const bool gate = i + 1 == wakes;
    auto wake = tavrin::ledger::AutopilotWakeEvent::create_at(
        id, gate ? tavrin::ledger::WakeActor::DispatchJoin : tavrin::ledger::WakeActor::Tavrin, "test/model",
        1000 + static_cast<std::int64_t>(i), "w" + std::to_string(i));
    wake.reasoning = std::string(bytes_per_wake, 'r');
    wake.result_summary = "round " + std::to_string(i);
    if (gate) wake.structured_output = Json{{"verdict", "pass"}};
    receipt.wakes.push_back(std::move(wake));
  }
  receipt.usage.wake_count = static_cast<std::uint32_t>(wakes);
  receipt.usage.total_tokens = 4321;
  return receipt;
}

// A receipt as the program wrote it before keep numbers and listings.
void write_receipt_of_earlier_version(const fs::path& project, const FinishedTavrinReceipt& receipt,
                                      std::int64_t ended_at_ms, const std::string& job_kind = "full",
                                      const std::optional<std::string>& thread_id_b = std::nullopt) {
  auto dir = workspace_brain::workspace_brain_data_dir_for_root(project);
  ASSERT_TRUE(dir);
  fs::create_directories(*dir / past_jobs::PAST_JOBS_FOLDER);
  platform::OrderedJson kept = receipt.to_json();
  kept.erase("windowLabel");
  kept["jobKind"] = job_kind;
  if (thread_id_b) kept["threadIdB"] = *thread_id_b;
  kept["endedAtMs"] = ended_at_ms;
  ASSERT_TRUE(platform::fs::write_file_atomic(*dir / past_jobs::PAST_JOBS_FOLDER / (receipt.job_id + ".json"),
                                              platform::dump_pretty(kept)));
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(PastJobs, AHugeReceiptCostsAKeepAndAListingWellUnderASecondAndIsListedTruly) {
  constexpr std::size_t HUGE_WAKES = 30;
  constexpr std::size_t MEGABYTE = 1024 * 1024;
  constexpr std::size_t LONG_SUMMARY = 160 * 1024;
  struct Case {
    const char* name;
    bool kept_by_earlier_version;
    std::size_t bytes_per_wake;
    // Each wake's result summary this long (4.8 MB in all), else "round N".
    std::size_t summary_bytes;
  };
  const Case cases[] = {
      {"30 MB kept now", false, MEGABYTE, 0},
      {"30 MB kept by an earlier version", true, MEGABYTE, 0},
      {"4.5 MB kept by an earlier version", true, 150 * 1024, 0},
      {"small, kept by an earlier version", true, 1024, 0},
      {"long summaries, kept now", false, 1024, LONG_SUMMARY},
      {"long summaries, kept by an earlier version", true, 1024, LONG_SUMMARY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempHome home{"past-jobs-huge"};
    const fs::path project = home.root() / "project";
    fs::create_directories(project);
    FinishedTavrinReceipt big = heavy_receipt("big", project, HUGE_WAKES, c.bytes_per_wake);
    if (c.summary_bytes > 0) {
      // Escaped characters and one of four bytes among them, so that a cut
      // in the middle of either still reads.
      for (auto& wake : big.wakes) {
        std::string summary = "line one\n\"quoted\" \xF0\x9F\x98\x80 ";
        while (summary.size() < c.summary_bytes) summary += "\t\\ \xF0\x9F\x98\x80 more";
        wake.result_summary = summary;
      }
    }
    if (c.kept_by_earlier_version) {
      write_receipt_of_earlier_version(project, big, 7000);
    } else {
      ASSERT_TRUE(past_jobs::keep_ended_job(big, std::string("thread-b-big"), 7000));
    }

    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(past_jobs::keep_ended_job(receipt_of("next", "done", project), std::nullopt, 8000));
    EXPECT_LT(seconds_since(start), 1.0) << "keep";
    start = std::chrono::steady_clock::now();
    const auto listed = past_jobs::ended_jobs_of(project);
    EXPECT_LT(seconds_since(start), 1.0) << "listing";

    ASSERT_EQ(ids(listed), "next:done big:done ");
    const Json& job = listed[1];
    EXPECT_EQ(job["summary"], "Summary of big");
    EXPECT_EQ(job["outcomeIntent"], "Ship big");
    EXPECT_EQ(job["threadId"], "thread-a-big");
    EXPECT_EQ(job["rounds"], HUGE_WAKES);
    EXPECT_EQ(job["usage"]["wakeCount"], HUGE_WAKES);
    EXPECT_EQ(job["usage"]["totalTokens"], 4321);
    EXPECT_EQ(job["jobKind"], "full");
    EXPECT_EQ(job["endedAtMs"], 7000);
    EXPECT_TRUE(job["diskPulse"].is_object());
    EXPECT_FALSE(job.contains("keptSeq"));
    // Every wake is listed, however the receipt was kept and however large.
    ASSERT_TRUE(job.contains("wakes"));
    ASSERT_EQ(job["wakes"].size(), HUGE_WAKES);
    for (std::size_t i = 0; i < HUGE_WAKES; ++i) {
      const Json& wake = job["wakes"][i];
      EXPECT_EQ(wake["wakeId"], "w" + std::to_string(i));
      EXPECT_EQ(wake["actor"], i + 1 == HUGE_WAKES ? "dispatch_join" : "tavrin");
      EXPECT_FALSE(wake.contains("reasoning"));
      EXPECT_FALSE(wake.contains("messages"));
      const std::string summary = wake["resultSummary"].get<std::string>();
      if (c.summary_bytes == 0) {
        EXPECT_EQ(summary, "round " + std::to_string(i));
      } else {
        // Cut as the panel shows it, and the cut says so.
        EXPECT_EQ(platform::text::count_chars(summary), past_jobs::LISTED_WAKE_TEXT_MAX_CHARS + 1);
        EXPECT_TRUE(summary.starts_with("line one\n\"quoted\" \xF0\x9F\x98\x80 "));
        EXPECT_TRUE(summary.ends_with("\xE2\x80\xA6"));
        EXPECT_EQ(summary.substr(0, summary.size() - 3),
                  std::string(platform::text::take_chars(big.wakes[i].result_summary,
                                                         past_jobs::LISTED_WAKE_TEXT_MAX_CHARS)));
      }
    }
    EXPECT_EQ(job["wakes"].back()["structuredOutput"], (Json{{"verdict", "pass"}})) << "a gate's verdict is shown";
  }
}

// A job of more wakes than a listing holds, even cut: its listing stays
// bounded and leaves the wakes out (the panel then claims no count), and
// still lists the job.
TEST(PastJobs, WakesMoreThanAListingHoldsAreLeftOutWholeAndTheJobListed) {
  support::TempHome home{"past-jobs-many"};
  const fs::path project = home.root() / "project";
  fs::create_directories(project);
  FinishedTavrinReceipt many = heavy_receipt("many", project, 6000, 16);
  for (auto& wake : many.wakes) wake.result_summary = std::string(2000, 's');
  write_receipt_of_earlier_version(project, many, 7000);
  const auto listed = past_jobs::ended_jobs_of(project);
  ASSERT_EQ(ids(listed), "many:done ");
  EXPECT_FALSE(listed[0].contains("wakes"));
  EXPECT_EQ(listed[0]["usage"]["wakeCount"], 6000);
  EXPECT_LT(platform::dump_compact(listed[0]).size(), past_jobs::PAST_JOB_LISTING_READ_MAX_BYTES);
}

// A Designer's fight of 20,000 wakes: even cut, its wakes pass what a
// listing holds and are left out, and everything after them in the receipt
// (its changed files, its kind, its second chat, its end) is listed as kept.
TEST(PastJobs, AJobListedWithoutItsWakesKeepsEveryOtherMember) {
  enum class Kept { now, now_listing_lost, by_earlier_version };
  struct Case {
    const char* name;
    Kept kept;
  };
  const Case cases[] = {
      {"kept now", Kept::now},
      {"kept now, its listing lost", Kept::now_listing_lost},
      {"kept by an earlier version", Kept::by_earlier_version},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempHome home{"past-jobs-long"};
    const fs::path project = home.root() / "project";
    fs::create_directories(project);
    FinishedTavrinReceipt long_job = heavy_receipt("long", project, 20'000, 16);
    long_job.status = "blocked";
    long_job.blocker = "The tests still fail";
    long_job.disk_pulse = {.created = 3, .edited = 4, .deleted = 1, .files = 8, .added_lines = 120,
                           .removed_lines = 7, .has_activity = true};
    const std::string thread_b = "thread-b-long";
    if (c.kept == Kept::by_earlier_version) {
      write_receipt_of_earlier_version(project, long_job, 7000, "design", thread_b);
    } else {
      ASSERT_TRUE(past_jobs::keep_ended_job(long_job, thread_b, 7000, "design"));
    }
    auto dir = workspace_brain::workspace_brain_data_dir_for_root(project);
    ASSERT_TRUE(dir);
    const fs::path listing = *dir / past_jobs::PAST_JOBS_FOLDER /
                             ("long" + std::string(past_jobs::PAST_JOB_LISTING_EXTENSION));
    if (c.kept == Kept::now) {
      // The keep's own listing leaves the wakes out too, so that it is one a
      // listing reads rather than the whole receipt.
      const auto text = platform::fs::read_file(listing);
      ASSERT_TRUE(text);
      EXPECT_LE(text->size(), past_jobs::PAST_JOB_LISTING_READ_MAX_BYTES);
      EXPECT_FALSE(platform::parse_json(*text).value().contains("wakes"));
    }
    if (c.kept == Kept::now_listing_lost) ASSERT_TRUE(fs::remove(listing));
    ASSERT_TRUE(past_jobs::keep_ended_job(receipt_of("newer", "done", project), std::nullopt, 8000));

    const auto listed = past_jobs::ended_jobs_of(project);
    ASSERT_EQ(ids(listed), "newer:done long:blocked ");
    Json expected = Json(long_job.to_json());
    expected.erase("windowLabel");
    expected.erase("wakes");
    expected["jobKind"] = "design";
    expected["threadIdB"] = thread_b;
    expected["endedAtMs"] = 7000;
    EXPECT_EQ(listed[1], expected);
    EXPECT_LT(platform::dump_compact(listed[1]).size(), past_jobs::PAST_JOB_LISTING_READ_MAX_BYTES);
  }
}

TEST(PastJobs, AListingLeftFromAnEarlierKeepOfTheJobIsNotTakenForItsReceipt) {
  support::TempHome home{"past-jobs-stale"};
  const fs::path project = home.root() / "project";
  fs::create_directories(project);
  ASSERT_TRUE(past_jobs::keep_ended_job(receipt_of("a", "blocked", project), std::nullopt, 1000));
  auto dir = workspace_brain::workspace_brain_data_dir_for_root(project);
  ASSERT_TRUE(dir);
  const fs::path listing = *dir / past_jobs::PAST_JOBS_FOLDER / ("a" + std::string(past_jobs::PAST_JOB_LISTING_EXTENSION));
  const fs::path saved = home.root() / "saved.listing";
  fs::copy_file(listing, saved);
  ASSERT_TRUE(past_jobs::keep_ended_job(receipt_of("a", "cancelled", project), std::nullopt, 2000));
  // As a crash between the receipt's write and its listing's would leave it.
  fs::copy_file(saved, listing, fs::copy_options::overwrite_existing);
  EXPECT_EQ(ids(past_jobs::ended_jobs_of(project)), "a:cancelled ");
}

// Every path under `root`, folders included.
std::set<std::string> tree_of(const fs::path& root) {
  std::set<std::string> out;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    out.insert(it->path().lexically_relative(root).string());
  }
  return out;
}

TEST(PastJobs, AListingCreatesNothing) {
  support::TempHome home{"past-jobs-none"};
  const fs::path project = home.root() / "project";
  fs::create_directories(project);
  fs::create_directories(home.root() / "data" / "VudovoVeviz");
  ProgramRun run;
  for (const std::string& folder :
       {project.string(), std::string("/"), std::string("../../.."), std::string(".."), std::string("/.."),
        (home.root() / "missing").string()}) {
    SCOPED_TRACE(folder);
    const auto before = tree_of(home.root());
    EXPECT_TRUE(past_jobs::ended_jobs_of(folder).empty());
    EXPECT_EQ(run.past_jobs(folder), Json::array());
    EXPECT_EQ(tree_of(home.root()), before);
  }
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(PastJobs, FilesThatAreNoSoundReceiptAreLeftOutAndTheRestListed) {
  support::TempHome home{"past-jobs-hostile"};
  const fs::path project = home.root() / "project";
  fs::create_directories(project);
  ASSERT_TRUE(past_jobs::keep_ended_job(receipt_of("sound", "done", project), std::nullopt, 1000));
  ASSERT_TRUE(past_jobs::keep_ended_job(receipt_of("relisted", "failed", project), std::nullopt, 900));
  auto dir = workspace_brain::workspace_brain_data_dir_for_root(project);
  ASSERT_TRUE(dir);
  const fs::path folder = *dir / past_jobs::PAST_JOBS_FOLDER;
  // A listing that does not parse: its receipt is read instead.
  write_bytes(folder / ("relisted" + std::string(past_jobs::PAST_JOB_LISTING_EXTENSION)), "{\n  \"jobId\": ");
  ASSERT_EQ(::mkfifo((folder / "pipe.json").c_str(), 0600), 0) << "a reader would wait on it for ever";
  fs::create_directories(folder / "folder.json");
  write_bytes(folder / "deep.json", std::string(200'000, '[') + std::string(200'000, ']'));
  write_bytes(folder / "binary.json", std::string("\xff\xfe\x00{\n  \"jobId\": \"x\"\n}", 19));
  // Too large to read whole, and its first and last bytes hold no members
  // of their own.
  write_bytes(folder / "flat.json", std::string(past_jobs::PAST_JOB_RECEIPT_READ_MAX_BYTES + 10, '"'));
  std::string nested = "{\n  \"wakes\": [\n";
  while (nested.size() < past_jobs::PAST_JOB_RECEIPT_READ_MAX_BYTES + 10) nested += "    \"  \\n  \\\"jobId\\\": 1\",\n";
  write_bytes(folder / "nested.json", nested + "    0\n  ]\n}");
  EXPECT_EQ(ids(past_jobs::ended_jobs_of(project)), "sound:done relisted:failed ");

  // Random damage to a small receipt: whatever is listed still names its job.
  const fs::path damaged = folder / "damaged.json";
  ASSERT_TRUE(past_jobs::keep_ended_job(receipt_of("damaged", "done", project), std::nullopt, 800));
  fs::remove(folder / ("damaged" + std::string(past_jobs::PAST_JOB_LISTING_EXTENSION)));
  auto text = platform::fs::read_file(damaged);
  ASSERT_TRUE(text);
  std::mt19937 random(20261228);
  for (int round = 0; round < 300; ++round) {
    std::string bytes = *text;
    for (int cut = 0; cut < 4; ++cut) bytes[random() % bytes.size()] = static_cast<char>(random() % 256);
    if (round % 3 == 0) bytes.resize(random() % bytes.size());
    write_bytes(damaged, bytes);
    for (const auto& job : past_jobs::ended_jobs_of(project)) {
      ASSERT_TRUE(job.is_object());
      ASSERT_TRUE(job["jobId"].is_string()) << bytes;
      ASSERT_FALSE(job.contains("keptSeq"));
    }
  }
  ASSERT_TRUE(past_jobs::keep_ended_job(receipt_of("after", "done", project), std::nullopt, 2000));
  EXPECT_EQ(past_jobs::ended_jobs_of(project).front()["jobId"], "after");
}

// A receipt too large to read whole, damaged anywhere (bytes changed, lines
// cut short, the file cut off): what is listed still names its job, its
// wakes are whole wakes of what the panel shows, and the listing stays
// within its bound.
TEST(PastJobs, ADamagedLargeReceiptListsOnlySoundMembersWithinItsBound) {
  support::TempHome home{"past-jobs-damaged-large"};
  const fs::path project = home.root() / "project";
  fs::create_directories(project);
  FinishedTavrinReceipt big = heavy_receipt("big", project, 12, 400 * 1024);
  for (auto& wake : big.wakes) wake.result_summary = "a \"quoted\" \xC3\xA9 summary " + std::string(3000, 'x');
  write_receipt_of_earlier_version(project, big, 7000);
  auto dir = workspace_brain::workspace_brain_data_dir_for_root(project);
  ASSERT_TRUE(dir);
  const fs::path path = *dir / past_jobs::PAST_JOBS_FOLDER / "big.json";
  const std::string text = platform::fs::read_file(path).value();
  ASSERT_GT(text.size(), past_jobs::PAST_JOB_RECEIPT_READ_MAX_BYTES);
  // Where a member line starts: damage there hits the reader's own marks.
  std::vector<std::size_t> line_starts;
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    line_starts.push_back(at + 1);
  }
  std::mt19937 random(20261228);
  for (int round = 0; round < 60; ++round) {
    std::string bytes = text;
    for (int cut = 0; cut < 6; ++cut) {
      const std::size_t at = round % 2 == 0 ? line_starts[random() % line_starts.size()] + random() % 40
                                            : random() % bytes.size();
      if (at < bytes.size()) bytes[at] = "\"{}[]\n,\\ \xff"[random() % 11];
    }
    if (round % 5 == 0) bytes.resize(random() % bytes.size());
    write_bytes(path, bytes);
    for (const auto& job : past_jobs::ended_jobs_of(project)) {
      ASSERT_TRUE(job.is_object());
      ASSERT_TRUE(job["jobId"].is_string());
      ASSERT_FALSE(job.contains("keptSeq"));
      ASSERT_LT(platform::dump_compact(job).size(), past_jobs::PAST_JOB_LISTING_READ_MAX_BYTES + 64 * 1024);
      if (!job.contains("wakes")) continue;
      ASSERT_TRUE(job["wakes"].is_array());
      for (const Json& wake : job["wakes"]) {
        ASSERT_TRUE(wake.is_object()) << wake.dump().substr(0, 200);
        ASSERT_FALSE(wake.contains("reasoning"));
        if (wake.contains("resultSummary") && wake["resultSummary"].is_string()) {
          ASSERT_LE(platform::text::count_chars(wake["resultSummary"].get<std::string>()),
                    past_jobs::LISTED_WAKE_TEXT_MAX_CHARS + 1);
        }
      }
    }
  }
}

// Temporary files, in the receipts folder, whose names say so.
std::set<std::string> temp_files_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tmp") != std::string::npos) out.insert(name);
  }
  return out;
}

void age(const fs::path& path, std::chrono::seconds by) {
  const struct timespec then[2] = {{::time(nullptr) - by.count(), 0}, {::time(nullptr) - by.count(), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), then, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A keeper killed while it writes a receipt leaves its temporary file; the
// next keep or listing removes it and those like it once no live keep can
// still be writing them, and nothing else of the folder.
TEST(PastJobs, TemporaryFilesAKilledKeepLeftAreSweptAtTheNextKeepOrListing) {
  support::TempHome home{"past-jobs-sweep"};
  const fs::path project = home.root() / "project";
  fs::create_directories(project);
  ASSERT_TRUE(past_jobs::keep_ended_job(receipt_of("first", "done", project), std::nullopt, 1000));
  auto dir = workspace_brain::workspace_brain_data_dir_for_root(project);
  ASSERT_TRUE(dir);
  const fs::path folder = *dir / past_jobs::PAST_JOBS_FOLDER;

  // A keeper of a large receipt, killed mid-write.
  const FinishedTavrinReceipt big = heavy_receipt("killed", project, 30, 1024 * 1024);
  const pid_t keeper = ::fork();
  ASSERT_GE(keeper, 0);
  if (keeper == 0) {
    (void)past_jobs::keep_ended_job(big, std::nullopt, 2000);
    ::_exit(0);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (temp_files_in(folder).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(keeper, SIGKILL);
  ::waitpid(keeper, nullptr, 0);
  const std::set<std::string> left = temp_files_in(folder);
  ASSERT_EQ(left.size(), 1U) << "the keeper ended before it began its write";

  const std::string suffix = ".tmp-0123456789abcdef";
  struct Case {
    std::string name;
    bool old;
    bool swept;
  };
  std::vector<Case> cases = {
      {*left.begin(), true, true},
      {".first.json" + suffix, true, true},
      {".first.listing" + suffix, true, true},
      // Another instance's keep that is writing it now.
      {".second.json" + suffix, false, false},
      // Not a name our keeps give.
      {".notes" + suffix, true, false},
      {"first.json" + suffix, true, false},
      {".first.json.tmp-0123", true, false},
      {".first.json" + suffix + "0", true, false},
      {".first.json.tmp-0123456789ABCDEF", true, false},
      {"..json" + suffix, true, false},
  };
  for (const Case& c : cases) {
    if (!fs::exists(folder / c.name)) write_bytes(folder / c.name, "{\n  \"jobId\": \"half");
    if (c.old) age(folder / c.name, past_jobs::PAST_JOB_TEMP_FILE_MIN_AGE + std::chrono::seconds(5));
  }
  // A folder of such a name is no file a keep wrote.
  fs::create_directories(folder / (".third.json" + suffix));
  age(folder / (".third.json" + suffix), past_jobs::PAST_JOB_TEMP_FILE_MIN_AGE + std::chrono::seconds(5));

  for (const bool by_keep : {false, true}) {
    SCOPED_TRACE(by_keep ? "keep" : "listing");
    if (by_keep) {
      // Left again, as by a second kill, and aged past the rule.
      write_bytes(folder / (".first.json" + suffix), "{");
      age(folder / (".first.json" + suffix), past_jobs::PAST_JOB_TEMP_FILE_MIN_AGE + std::chrono::seconds(5));
      ASSERT_TRUE(past_jobs::keep_ended_job(receipt_of("next", "done", project), std::nullopt, 3000));
    } else {
      EXPECT_EQ(ids(past_jobs::ended_jobs_of(project)), "first:done ");
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(fs::exists(folder / c.name), !c.swept);
    }
    EXPECT_TRUE(fs::is_directory(folder / (".third.json" + suffix)));
  }
  EXPECT_EQ(ids(past_jobs::ended_jobs_of(project)), "next:done first:done ");
}

// A keeper stopped right after its receipt's temporary file appears, while
// another program on the same home lists the past jobs 125 s later: the
// sweep leaves the file of a writer that lives, and a keep whose file was
// removed all the same writes it again. A keeper killed there leaves a file
// the next listing sweeps.
TEST(PastJobs, AKeepStalledPastTheSweepsAgeKeepsItsReceipt) {
  enum class Meanwhile { listed_by_another_program, temp_file_removed, keeper_killed };
  struct Case {
    const char* name;
    Meanwhile meanwhile;
  };
  const Case cases[] = {
      {"another program lists the past jobs", Meanwhile::listed_by_another_program},
      {"its temporary file is removed", Meanwhile::temp_file_removed},
      {"the keeper is killed", Meanwhile::keeper_killed},
  };
  const auto stale = past_jobs::PAST_JOB_TEMP_FILE_MIN_AGE + std::chrono::seconds(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempHome home{"past-jobs-stalled"};
    const fs::path project = home.root() / "project";
    fs::create_directories(project);
    ASSERT_TRUE(past_jobs::keep_ended_job(receipt_of("first", "done", project), std::nullopt, 1000));
    auto dir = workspace_brain::workspace_brain_data_dir_for_root(project);
    ASSERT_TRUE(dir);
    const fs::path folder = *dir / past_jobs::PAST_JOBS_FOLDER;

    const pid_t keeper = ::fork();
    ASSERT_GE(keeper, 0);
    if (keeper == 0) {
      stop_at_flush_of = "/.stalled.json.tmp-";
      const auto kept = past_jobs::keep_ended_job(receipt_of("stalled", "done", project), std::string("thread-b"), 2000);
      ::_exit(kept ? 0 : 1);
    }
    // Never left behind, whatever check below fails.
    struct Reap {
      pid_t pid;
      ~Reap() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    } reap{keeper};
    int status = 0;
    ASSERT_EQ(::waitpid(keeper, &status, WUNTRACED), keeper);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the keeper ended without flushing its receipt: " << status;
    const std::set<std::string> left = temp_files_in(folder);
    ASSERT_EQ(left.size(), 1U);
    const fs::path temp = folder / *left.begin();
    age(temp, stale);

    switch (c.meanwhile) {
      case Meanwhile::listed_by_another_program:
        EXPECT_EQ(ids(past_jobs::ended_jobs_of(project)), "first:done ");
        EXPECT_TRUE(fs::exists(temp)) << "the sweep took a live keep's file";
        break;
      case Meanwhile::temp_file_removed:
        ASSERT_TRUE(fs::remove(temp));
        break;
      case Meanwhile::keeper_killed:
        ::kill(keeper, SIGKILL);
        ASSERT_EQ(::waitpid(keeper, nullptr, 0), keeper);
        reap.pid = -1;
        EXPECT_EQ(ids(past_jobs::ended_jobs_of(project)), "first:done ");
        EXPECT_TRUE(temp_files_in(folder).empty()) << "a killed keep's file stays";
        continue;
    }
    ::kill(keeper, SIGCONT);
    ASSERT_EQ(::waitpid(keeper, &status, 0), keeper);
    reap.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the keep failed: " << status;
    const auto listed = past_jobs::ended_jobs_of(project);
    ASSERT_EQ(ids(listed), "stalled:done first:done ");
    EXPECT_EQ(listed[0]["threadIdB"], "thread-b");
    EXPECT_EQ(listed[0]["endedAtMs"], 2000);
    EXPECT_TRUE(temp_files_in(folder).empty());
  }
}

}  // namespace past_jobs_test
