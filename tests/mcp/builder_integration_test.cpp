// API-to-MCP builder jobs against our fake builder under node: the command
// line and environment it gets, its outcomes run to the end and in the
// background, and the snapshot's refusal of folders outside the jobs folder.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

#include "mcp/setup/builder.hpp"
#include "mcp/setup/job_files.hpp"
#include "mcp/setup/secrets.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/trim.hpp"
#include "support/fake_builder_package.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using platform::Json;
using namespace mcp::setup;
using namespace std::chrono_literals;

// Each test gets its own fixture object, so a test that shortens the time limit or points NODE
// elsewhere does not change what the next one starts with.
class BuilderIntegration : public ::testing::Test {
 protected:
  // Skipping here also keeps the test body from running, so the tests may take node and the
  // package as given. NODE is set to the node found on the path; the last test overrides it to
  // make the start itself fail.
  void SetUp() override {
    auto node = support::node_on_path();
    if (!node) GTEST_SKIP() << "node is not installed: the builder tests need it";
    home_.env().set("NODE", *node);
    package_ = support::make_fake_builder_package(home_.root() / "app");
    // The first candidate is never created, so a job that runs at all shows that the lookup goes
    // on past a missing folder to the next one.
    setup_.package_candidates = {home_.root() / "nowhere" / "virelo_api_to_mcp", package_};
    setup_.time_limit = 20s;
  }

  // The mode travels as the job's id, which reaches the fake builder as its --id argument and
  // picks how that run turns out. The default docs address gives every job a source; pass a blank
  // one to test a job without it.
  static McpSetupRunInput input(std::string mode, std::string docs = "https://docs.example/api") {
    McpSetupRunInput in;
    in.id = std::move(mode);
    in.docs_url = std::move(docs);
    return in;
  }

  // Reads back what the fake builder recorded of its own run: argv, the text of its input files
  // and its environment. It needs a job whose builder got far enough to write seen.json, because
  // the read is dereferenced unchecked.
  static Json seen(const fs::path& job_dir) { return Json::parse(*platform::fs::read_file(job_dir / "seen.json")); }

  // Turns a background job into a blocking call: the settle callback fulfils a promise and this
  // thread waits for it. A job that does not start records a failure and gives back an empty
  // snapshot. The callback must come once only, since a second set_value on the same promise
  // throws.
  McpSetupJobSnapshot settle(const McpSetupRunInput& in) {
    // Shared with the waiter, which may still be inside set_value when the
    // future wakes us.
    auto settled = std::make_shared<std::promise<McpSetupJobSnapshot>>();
    auto future = settled->get_future();
    auto started = start_setup_job(setup_, in, [settled](const McpSetupJobSnapshot& s) { settled->set_value(s); });
    EXPECT_TRUE(started) << started.error();
    if (!started) return {};
    // The wait is longer than the fixture's 20 s time limit, so a stuck builder is ended by its
    // own limit before this gives up.
    EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
    return future.get();
  }

  support::TempHome home_{"vv-builder"};
  fs::path package_;
  BuilderSetup setup_;
};

TEST_F(BuilderIntegration, PassesExactlyTheArgumentsAndEnvironmentAndReportsTheBuiltServer) {
  // The padding around the values is deliberate: the checks below expect them trimmed, and the
  // blank model to count as not given.
  McpSetupRunInput in = input("ready");
  in.name = "  Weather  ";
  in.notes = "  keep it small \n";
  in.description = " A weather API ";
  in.llm_api_key = " sk-test-1 ";
  in.llm_base_url = " http://127.0.0.1:9/v1 ";
  in.llm_model = "  ";
  auto result = run_setup_job(setup_, in);
  ASSERT_TRUE(result) << result.error();
  const fs::path job_dir = result->job_dir;
  const fs::path jobs = *jobs_out_root();
  EXPECT_EQ(job_dir.parent_path(), jobs);

  const Json got = seen(job_dir);
  const auto argv = got["argv"].get<std::vector<std::string>>();
  // Stops the test before argv[12] and argv[14] are indexed. The 17 are the script followed by
  // eight pairs of option and value.
  ASSERT_EQ(argv.size(), 17u) << got.dump();
  const std::string root = setup_root()->string();
  // The two input files have names that vary by run, so argv[12] and argv[14] stand in for
  // themselves here and are held to their folder and prefix below.
  const std::vector<std::string> expected = {
      (fs::canonical(package_) / "src" / "cli.js").string(), "--out", jobs.string(), "--job-dir", job_dir.string(),
      "--job-id", result->job_id, "--name", "Weather", "--id", "ready", "--notes-file", argv[12],
      "--description-file", argv[14], "--docs", "https://docs.example/api"};
  EXPECT_EQ(argv, expected);
  EXPECT_TRUE(argv[12].starts_with(root + "/notes-")) << argv[12];
  EXPECT_TRUE(argv[14].starts_with(root + "/description-")) << argv[14];
  EXPECT_EQ(got["notes"], "keep it small");
  EXPECT_EQ(got["description"], "A weather API");
  EXPECT_FALSE(fs::exists(argv[12])) << "inputs are removed once the builder has exited";
  EXPECT_FALSE(fs::exists(argv[14]));
  // The whole object is compared, so an extra recorded variable fails as well as a lacking one.
  // The one key and the one base URL each appear under two names, and the blank model adds no
  // entry.
  EXPECT_EQ(got["env"], Json({{"VIRELO_API_TO_MCP_JOB_DIR", job_dir.string()},
                              {"OPENROUTER_API_KEY", "sk-test-1"},
                              {"VIRELO_API_TO_MCP_API_KEY", "sk-test-1"},
                              {"VIRELO_API_TO_MCP_BASE_URL", "http://127.0.0.1:9/v1"},
                              {"OPENAI_BASE_URL", "http://127.0.0.1:9/v1"}}));

  const std::string server = (job_dir / "server").string();
  // Compared as text, so the order of the members and the explicit null for the error are part of
  // what is checked.
  EXPECT_EQ(platform::dump_compact(result->to_json()),
            R"({"phase":"ready","jobId":")" + result->job_id + R"(","jobDir":")" + job_dir.string() +
                R"(","serverPath":")" + server + R"(/index.js","mcpDir":")" + server +
                R"(","authEnvKey":"WEATHER_KEY","authType":"api_key","toolCount":3,"blueprintId":"weather",)"
                R"("blueprintName":"Weather API","error":null,"meta":{"name":"Weather","toolCount":3}})");
}

TEST_F(BuilderIntegration, ChoosesOneSourceOfTheApi) {
  struct Case {
    const char* what;
    McpSetupRunInput in;
    std::vector<std::string> tail;  // after "--id ready"; "<file>" is the description file
    std::optional<std::string> description;
  };
  // Starts from an input with empty docs, so the change made by each case is the only source of
  // the API.
  auto with = [](auto change) {
    McpSetupRunInput in = input("ready", "");
    change(in);
    return in;
  };
  const Case cases[] = {
      {"docs alone", input("ready"), {"--docs", "https://docs.example/api"}, std::nullopt},
      {"openapi wins over a description",
       with([](auto& in) { in.openapi_url = "http://127.0.0.1:9/openapi.json", in.description = "d"; }),
       {"--openapi", "http://127.0.0.1:9/openapi.json"}, std::nullopt},
      {"apiReference stands in for the description", with([](auto& in) { in.api_reference = "  ref text "; }),
       {"--description-file", "<file>"}, "ref text"},
      {"description then docs", with([](auto& in) { in.description = "d", in.docs_url = "https://d.example"; }),
       {"--description-file", "<file>", "--docs", "https://d.example"}, "d"},
  };
  for (const auto& c : cases) {
    auto result = run_setup_job(setup_, c.in);
    ASSERT_TRUE(result) << c.what << ": " << result.error();
    const Json got = seen(result->job_dir);
    auto argv = got["argv"].get<std::vector<std::string>>();
    // These inputs have no name and no notes, so the script (1) and the pairs --out, --job-dir,
    // --job-id and --id (8) fill the first nine places, and what follows is the chosen source.
    std::vector<std::string> tail(argv.begin() + 9, argv.end());
    for (auto& item : tail) {
      if (item.starts_with(setup_root()->string() + "/description-")) item = "<file>";
    }
    EXPECT_EQ(tail, c.tail) << c.what;
    // A null in the record means no description reached the builder. In the openapi case this
    // shows that the given "d" was dropped, not merely left off the command line.
    EXPECT_EQ(got["description"].is_null() ? std::nullopt : std::optional<std::string>(got["description"]),
              c.description)
        << c.what;
  }

  // A blank description hides apiReference; with nothing else there is no source.
  McpSetupRunInput none = input("ready", " ");
  none.description = "  ";
  none.api_reference = "ref";
  auto refused = run_setup_job(setup_, none);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), NO_API_SOURCE_TEXT);
  // The four cases above ran to "ready", so the one folder still queued can only be the refused
  // job's: its folder and job.json are made before the source is checked.
  std::size_t queued = 0;
  for (const auto& entry : fs::directory_iterator(*jobs_out_root())) {
    queued += Json::parse(*platform::fs::read_file(entry.path() / "job.json"))["phase"] == "queued";
  }
  EXPECT_EQ(queued, 1u) << "the refused job's folder stays, queued";
}

// A builder that fails still gives a result, with phase "failed" and the reason in its error
// field. The error side of the return is for jobs that could not be run, as in the tests of a
// refused source or package.
TEST_F(BuilderIntegration, RunToTheEndReportsEachOutcome) {
  struct Case {
    const char* mode;
    std::string phase;
    std::optional<std::string> error;
    std::optional<std::uint32_t> tool_count;
    const char* server_leaf;  // under the job folder, or none
  };
  const Case cases[] = {
      {"failed", "failed", "The API answered 401.", std::nullopt, nullptr},
      {"printed", "ready", std::nullopt, 2, "printed/main.js"},
      {"silent", "failed", std::string(NO_FINAL_STATE_TEXT), std::nullopt, nullptr},
      {"dies", "failed", std::string(NO_FINAL_STATE_TEXT), std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    auto result = run_setup_job(setup_, input(c.mode));
    ASSERT_TRUE(result) << c.mode << ": " << result.error();
    EXPECT_EQ(result->phase, c.phase) << c.mode;
    EXPECT_EQ(result->error, c.error) << c.mode;
    EXPECT_EQ(result->tool_count, c.tool_count) << c.mode;
    EXPECT_FALSE(result->job_id.empty()) << c.mode;
    if (c.server_leaf != nullptr) {
      const fs::path server = fs::path(result->job_dir) / c.server_leaf;
      EXPECT_EQ(result->server_path, server.string()) << c.mode;
      // The server's folder is taken from its entry file, so printed/main.js gives printed.
      EXPECT_EQ(result->mcp_dir, server.parent_path().string()) << c.mode;
    } else {
      EXPECT_FALSE(result->server_path) << c.mode;
    }
  }

  // Lowered only after the loop, so that the modes above keep the full 20 s and cannot fail by
  // being slow to start.
  setup_.time_limit = 300ms;
  auto stopped = run_setup_job(setup_, input("hang"));
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->phase, "failed");
  EXPECT_EQ(stopped->error, TIMED_OUT_TEXT);
}

// The same outcomes as seen through the settle callback, by which time the process must already be
// reported as gone.
TEST_F(BuilderIntegration, BackgroundJobsSettleWithTheirFinalState) {
  struct Case {
    const char* mode;
    std::string phase;
    std::string error;  // "" for none
    bool key_given;
  };
  const Case cases[] = {
      {"ready", "ready", "", false},
      {"failed", "failed", "The API answered 401.", false},
      {"dies", "failed", std::string(NO_FINAL_STATE_TEXT), false},
      {"noisy", "failed", "using key [redacted]", true},
  };
  for (const auto& c : cases) {
    McpSetupRunInput in = input(c.mode);
    if (c.key_given) in.llm_api_key = "sk-secret-42";
    const auto snapshot = settle(in);
    EXPECT_EQ(snapshot.phase, c.phase) << c.mode;
    // Folds "no error" and an empty error together, which lets the table write "" for none.
    EXPECT_EQ(snapshot.error.value_or(""), c.error) << c.mode;
    EXPECT_FALSE(snapshot.process_alive) << c.mode;
    EXPECT_TRUE(fs::exists(fs::path(snapshot.job_dir) / "pid.txt")) << c.mode;
    // The search for the key has weight in the "noisy" case, the one that is given it; there the
    // error must show the redacted form too. The file mode is checked for every case.
    for (const char* log : {"stdout.log", "stderr.log"}) {
      const fs::path path = fs::path(snapshot.job_dir) / log;
      EXPECT_EQ(platform::fs::read_file(path)->find("sk-secret-42"), std::string::npos) << c.mode;
      struct stat info {};
      ASSERT_EQ(::stat(path.c_str(), &info), 0);
      // The mask drops the file type bits of st_mode, leaving the permissions: read and write for
      // the owner, nothing for others.
      EXPECT_EQ(info.st_mode & 0777, 0600u) << c.mode << " " << log;
    }
    if (c.phase == "ready") {
      EXPECT_EQ(snapshot.auth_env_key, "WEATHER_KEY");
      EXPECT_EQ(snapshot.tool_count, 3u);
      EXPECT_EQ(snapshot.server_path, (fs::path(snapshot.job_dir) / "server" / "index.js").string());
    }
  }
}

TEST_F(BuilderIntegration, AKilledOrOverdueBuilderSettlesFailedAndIsAliveOnlyWhileItRuns) {
  auto settled = std::make_shared<std::promise<McpSetupJobSnapshot>>();
  auto future = settled->get_future();
  auto started =
      start_setup_job(setup_, input("hang"), [settled](const McpSetupJobSnapshot& s) { settled->set_value(s); });
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(platform::dump_compact(started->to_json()),
            R"({"jobId":")" + started->job_id + R"(","jobDir":")" + started->job_dir + R"(","phase":"queued","name":null})");
  const fs::path dir = started->job_dir;
  // Waits up to 5 s (500 turns of 10 ms) for the first output, which proves the builder is running
  // before its state is read and its pid used. A log that does not exist yet counts as empty.
  for (int i = 0; i < 500 && platform::fs::read_file(dir / "stdout.log").value_or("").empty(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  auto running = read_job_snapshot(started->job_dir);
  ASSERT_TRUE(running) << running.error();
  EXPECT_TRUE(running->process_alive);
  // Being alive and the phase are separate facts: the phase comes from the job's recorded state,
  // which this mode leaves at "queued" while it runs.
  EXPECT_EQ(running->phase, "queued");

  const int pid = std::stoi(*platform::fs::read_file(dir / "pid.txt"));
  // SIGKILL cannot be caught, so the builder has no chance to write a final state and the job must
  // be settled without one.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
  const auto snapshot = future.get();
  EXPECT_EQ(snapshot.phase, "failed");
  EXPECT_EQ(snapshot.error, NO_FINAL_STATE_TEXT);
  EXPECT_FALSE(snapshot.process_alive);
  // Read afresh from the folder, not from the callback's snapshot, so a later reader also sees the
  // process as gone.
  EXPECT_FALSE(read_job_snapshot(started->job_dir)->process_alive);

  setup_.time_limit = 300ms;
  const auto overdue = settle(input("hang"));
  EXPECT_EQ(overdue.phase, "failed");
  EXPECT_EQ(overdue.error, TIMED_OUT_TEXT);
}

TEST_F(BuilderIntegration, SnapshotsReadOnlyJobFoldersUnderTheJobsFolder) {
  auto result = run_setup_job(setup_, input("ready"));
  ASSERT_TRUE(result) << result.error();
  const fs::path jobs = *jobs_out_root();

  support::TempDir outside("vv-outside");
  // The outside folder holds a valid job.json, so its refusal must come from where it lies and not
  // from a file that could not be read.
  ASSERT_TRUE(platform::fs::write_file_atomic(outside.path() / "job.json", R"({"phase":"ready"})"));
  // The link's own path is directly under the jobs folder while its target is not, so a check of
  // the path as written would let it through.
  fs::create_directory_symlink(outside.path(), jobs / "job-link");
  fs::create_directories(jobs / "job-x" / "nested");

  struct Case {
    std::string asked;
    std::string error;  // "" when read
  };
  // Only direct children of the jobs folder are read: the folder itself and one two levels down
  // are both refused. The last case leaves and re-enters through "..", which resolves to the same
  // job and is therefore accepted.
  const Case cases[] = {
      {"  " + result->job_dir + " \n", ""},
      {"", std::string(JOB_DIR_NOT_FOUND_TEXT)},
      {(jobs / "job-missing").string(), std::string(JOB_DIR_NOT_FOUND_TEXT)},
      {outside.text(), std::string(NOT_A_JOB_DIR_TEXT)},
      {(jobs / "job-link").string(), std::string(NOT_A_JOB_DIR_TEXT)},
      {jobs.string(), std::string(NOT_A_JOB_DIR_TEXT)},
      {(jobs / "job-x" / "nested").string(), std::string(NOT_A_JOB_DIR_TEXT)},
      {(jobs / ".." / "out" / fs::path(result->job_dir).filename()).string(), ""},
  };
  for (const auto& c : cases) {
    auto snapshot = read_job_snapshot(c.asked);
    if (!c.error.empty()) {
      ASSERT_FALSE(snapshot) << c.asked;
      EXPECT_EQ(snapshot.error(), c.error) << c.asked;
      continue;
    }
    ASSERT_TRUE(snapshot) << c.asked << ": " << snapshot.error();
    EXPECT_EQ(snapshot->phase, "ready");
    // The snapshot gives back the path as asked, trimmed but not resolved, so the ".." of the last
    // case is still in it.
    EXPECT_EQ(snapshot->job_dir, std::string(platform::text::trim(c.asked)));
  }
}

TEST_F(BuilderIntegration, RefusesAMissingOrUninstalledPackage) {
  BuilderSetup nowhere;
  nowhere.package_candidates = {home_.root() / "none"};
  auto missing = run_setup_job(nowhere, input("ready"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), PACKAGE_NOT_FOUND_TEXT);

  BuilderSetup bare;
  // The false asks for a package without its node_modules, so it is found as a candidate and
  // refused at the later dependency check.
  bare.package_candidates = {support::make_fake_builder_package(home_.root() / "bare", false)};
  auto uninstalled = run_setup_job(bare, input("ready"));
  ASSERT_FALSE(uninstalled);
  EXPECT_NE(uninstalled.error().find("has no installed dependencies"), std::string::npos) << uninstalled.error();
  EXPECT_FALSE(fs::exists(bare.package_candidates[0] / "node_modules")) << "nothing is installed at run time";

  // The package is good here, so the job gets as far as starting the process. The system's own
  // reason is passed on, and it comes as an error rather than as a job with phase "failed".
  home_.env().set("NODE", (home_.root() / "no-node").string());
  auto unstartable = run_setup_job(setup_, input("ready"));
  ASSERT_FALSE(unstartable);
  EXPECT_EQ(unstartable.error(), "Failed to start builder: No such file or directory");
}

}  // namespace
