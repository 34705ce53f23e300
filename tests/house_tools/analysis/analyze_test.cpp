/*
 * Runs the workspace analysis against servers on the local machine: the folder is zipped and
 * posted, the reply names a blueprint archive, and that archive is fetched and unpacked into a
 * deposit folder. One group of tests calls analyze_workspace directly and checks files, requests
 * and error texts; another goes through the chat turn's dispatcher and checks what the model and
 * the card receive. Both rely on FakeAnalysisService, which points the process-wide endpoints at
 * itself while it lives, so it has to be built before the call and gone before the next one is
 * built. The endpoint test sets those same globals by hand and puts them back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "house_tools/dispatch/dispatch_fixture.hpp"
#include "house_tools/analysis/analyze.hpp"
#include "house_tools/analysis/route.hpp"
#include "house_tools/dispatch/execute_house_tools.hpp"
#include "llm/service_endpoints.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/trim.hpp"
#include "support/lanes_fixture.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_home.hpp"
#include "support/test_endpoints.hpp"
#include "zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using house_tools::analysis::AnalysisCallRoute;
using house_tools::analysis::AnalysisRouteServices;
using house_tools::analysis::analyze_workspace;
using house_tools::analysis::choose_analyze_endpoint;
using house_tools::analysis::MakerSettings;
using house_tools::dispatch::DispatchRoutes;
using house_tools::dispatch::HouseToolRound;
using platform::Json;
using support::LoopbackHttpServer;
using support::RecordedRequest;
using support::ResponseWriter;

// The stream is a temporary, so the file is flushed and closed when the statement ends and the
// code under test can read it at once.
void put_ws_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The tests expect the overview to end before the line of dashes; the notes below it must reach
// neither the deposit nor the model.
const std::string OVERVIEW_WITH_NOTES = "# Overview\nThree layers.\n---\n## Virelo deposit\nfolder: x\n";

// The maker's analysis service as the tests play it: one upload answer and
// one blueprint archive, both on 127.0.0.1.
class FakeAnalysisService {
 public:
  // Without an upload handler the built-in answer is given. A handler takes over only the upload;
  // the archive and the 404 stay as they are.
  explicit FakeAnalysisService(std::function<void(const RecordedRequest&, ResponseWriter&)> upload = {})
      : upload_(std::move(upload)), server_([this](const RecordedRequest& request, ResponseWriter& writer) {
          if (request.method == "POST" && request.target == "/virelo/analyze") {
            if (upload_) return upload_(request, writer);
            // The server's own address goes into the reply, so the download comes back to the
            // second branch below.
            writer.respond(200, "Three layers.\n---\nBlueprint zip: " + server_.url("/b.zip") +
                                    "\nHuman HTML view: https://view.example/v\n");
          } else if (request.target == "/b.zip") {
            writer.respond(200, analysis_test::write_zip({{"OVERVIEW.md", OVERVIEW_WITH_NOTES},
                                                          {"files/a.md", "A"},
                                                          {"files/src/b.md", "B"},
                                                          {"docs/", "", AE_IFDIR}}));
          } else {
            writer.respond(404, "no");
          }
        }) {
    // Starting from the closed endpoints leaves the other services closed; only the analysis base
    // is opened.
    llm::Endpoints endpoints = support::closed_endpoints();
    endpoints.analysis_base = server_.url("");
    while (endpoints.analysis_base.ends_with('/')) endpoints.analysis_base.pop_back();
    llm::set_endpoints(endpoints);
    // The fake speaks plain http, which is refused even on the loopback address until this switch
    // is on.
    llm::allow_loopback_http_for_tests(true);
  }
  // Both settings are global to the process, so they are put back here or the next test would
  // inherit them.
  ~FakeAnalysisService() {
    llm::allow_loopback_http_for_tests(false);
    llm::set_endpoints(support::closed_endpoints());
  }
  LoopbackHttpServer& server() { return server_; }

 private:
  // Declared before server_, whose handler uses it: it is built first and, as members are
  // destroyed in reverse order, outlives the server.
  std::function<void(const RecordedRequest&, ResponseWriter&)> upload_;
  LoopbackHttpServer server_;
};

class AnalyzeIntegration : public ::testing::Test {
 protected:
  // One file to send, one credential file that must stay behind, and a leftover report that a new
  // deposit has to replace.
  void SetUp() override {
    put_ws_file(root_.path() / "src/main.cpp", "int main() {}\n");
    put_ws_file(root_.path() / ".env", "API_KEY=do-not-send");
    put_ws_file(root_.path() / "_quorvex_blueprints/stale.md", "from an earlier run");
  }
  support::TempDir root_{"analyze-ws"};
};

TEST_F(AnalyzeIntegration, UploadsDownloadsAndDeposits) {
  FakeAnalysisService service;
  // The spaces around the token are deliberate: the header checked below must carry it trimmed.
  auto outcome = analyze_workspace("  tok-1 ", std::nullopt, root_.path(), {});
  ASSERT_TRUE(outcome) << outcome.error();
  const fs::path deposit = root_.path() / "_quorvex_blueprints";
  EXPECT_EQ(outcome->overview, "# Overview\nThree layers.");
  EXPECT_EQ(*platform::fs::read_file(deposit / "OVERVIEW.md"), "# Overview\nThree layers.");
  EXPECT_EQ(*platform::fs::read_file(deposit / "INDEX.md"),
            "# File reports\n\n_(INDEX.md was not present in the blueprint zip.)_\n");
  // The folder is replaced as a whole and not merged into, so a report from an earlier run does
  // not linger among the new ones.
  EXPECT_FALSE(fs::exists(deposit / "stale.md"));
  // Both working archives lie in the workspace itself and must be gone after the run.
  EXPECT_FALSE(fs::exists(root_.path() / ".virelo-quorvex-upload.zip"));
  EXPECT_FALSE(fs::exists(root_.path() / ".virelo-quorvex-blueprints.zip"));
  const Json& d = outcome->details;
  // Counts the reports alone, a.md and b.md; the list below has four names because it includes the
  // index and the overview.
  EXPECT_EQ(d["fileCount"], 2);
  EXPECT_EQ(d["files"], Json({"INDEX.md", "OVERVIEW.md", "a.md", "b.md"}));
  EXPECT_EQ(d["overviewPath"], "_quorvex_blueprints/OVERVIEW.md");
  EXPECT_EQ(d["indexPath"], "_quorvex_blueprints/INDEX.md");
  EXPECT_EQ(d["receipt"],
            "quorvex.analyze ok.\nFolder: _quorvex_blueprints/\nOverview: _quorvex_blueprints/OVERVIEW.md\n"
            "Index: _quorvex_blueprints/INDEX.md\nPer-file reports: 2\nHuman HTML view: https://view.example/v\n"
            "Left out of the upload as credentials: .env.");
  EXPECT_EQ(d["leftOut"], Json({".env"}));
  EXPECT_EQ(d["summary"],
            "Architectural blueprints deposited under _quorvex_blueprints/ (overview + index + 2 per-file reports).");

  const auto requests = service.server().requests();
  ASSERT_EQ(requests.size(), 2u);
  const RecordedRequest& upload = requests[0];
  EXPECT_EQ(upload.headers.find("Authorization").value_or(""), "Bearer tok-1");
  EXPECT_TRUE(upload.headers.find("Content-Type").value_or("").starts_with("multipart/form-data; boundary="));
  EXPECT_NE(upload.body.find("name=\"file\"; filename=\"repo.zip\"\r\nContent-Type: application/zip"),
            std::string::npos);
  EXPECT_EQ(upload.body.find("do-not-send"), std::string::npos);
  // The token belongs to the upload. The archive's link comes out of a reply and may name another
  // host, so the download goes without it.
  EXPECT_FALSE(requests[1].headers.find("Authorization").has_value());
}

TEST_F(AnalyzeIntegration, ServiceFailuresAreReportedWithTheirPreview) {
  const std::string body(1000, 'e');
  FakeAnalysisService failing([&](const RecordedRequest&, ResponseWriter& writer) { writer.respond(500, body); });
  auto outcome = analyze_workspace("t", std::nullopt, root_.path(), {});
  ASSERT_FALSE(outcome);
  // Of the 1000 characters sent back, the error keeps the first 400.
  EXPECT_EQ(outcome.error(), "quorvex.analyze: /analyze returned 500 Internal Server Error: " + std::string(400, 'e'));
}

// The fake has loopback http switched on, yet plain http to another host and other schemes are
// still refused. A link line with nothing but spaces after the colon counts as missing.
TEST_F(AnalyzeIntegration, BlueprintMustComeOverHttps) {
  const struct {
    const char* what;
    std::string reply;
    std::string error;
  } cases[] = {
      {"no link", "prose\nBlueprint zip:   \n", "quorvex.analyze: response missing Blueprint zip URL. Preview: prose\nBlueprint zip:   \n"},
      {"plain http elsewhere", "x\nBlueprint zip: http://blueprints.example/b.zip",
       "quorvex.analyze: refused non-https blueprint zip URL"},
      {"not http at all", "x\nBlueprint zip: file:///etc/passwd", "quorvex.analyze: refused non-https blueprint zip URL"},
  };
  for (const auto& c : cases) {
    FakeAnalysisService service([&](const RecordedRequest&, ResponseWriter& writer) { writer.respond(200, c.reply); });
    auto outcome = analyze_workspace("t", std::nullopt, root_.path(), {});
    ASSERT_FALSE(outcome) << c.what;
    EXPECT_EQ(outcome.error(), c.error) << c.what;
    // The upload is the one request seen, so the link was turned down before any download was
    // tried.
    EXPECT_EQ(service.server().requests().size(), 1u) << c.what;
  }
}

// The first link is on the loopback address and passes; its redirect leads to plain http elsewhere
// and must meet the same rule as a link in the reply. The mover's single request shows that the
// refusal came at the second hop.
TEST_F(AnalyzeIntegration, RedirectToPlainHttpIsNotFollowed) {
  LoopbackHttpServer mover([](const RecordedRequest&, ResponseWriter& writer) {
    writer.respond(302, "", {{"Location", "http://blueprints.example/b.zip"}});
  });
  FakeAnalysisService pointing([&](const RecordedRequest&, ResponseWriter& writer) {
    writer.respond(200, "x\nBlueprint zip: " + mover.url("/moved.zip"));
  });
  auto outcome = analyze_workspace("t", std::nullopt, root_.path(), {});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "quorvex.analyze: refused non-https blueprint zip URL");
  EXPECT_EQ(mover.requests().size(), 1u);
}

// The first run makes a good deposit, then each case fails at another point of unpacking. After
// each one the deposit must list the same files with the same overview, and neither side folder
// may remain.
TEST_F(AnalyzeIntegration, ARefusedBlueprintLeavesThePreviousOne) {
  const fs::path deposit = root_.path() / "_quorvex_blueprints";
  const fs::path incoming = root_.path() / "_quorvex_blueprints.incoming";
  const fs::path outgoing = root_.path() / "_quorvex_blueprints.outgoing";
  // A run killed half way left its folder behind.
  put_ws_file(incoming / "half.md", "half");
  // The handlers hold prose and archive by reference, so assigning to them between runs changes
  // the next answer without restarting a server.
  std::string prose = "Fine.\n---\n";
  std::string archive = analysis_test::write_zip({{"OVERVIEW.md", "# First"}, {"r/a.md", "A"}});
  LoopbackHttpServer blueprints([&](const RecordedRequest&, ResponseWriter& writer) { writer.respond(200, archive); });
  FakeAnalysisService service([&](const RecordedRequest&, ResponseWriter& writer) {
    writer.respond(200, prose + "Blueprint zip: " + blueprints.url("/b.zip"));
  });
  house_tools::analysis::AnalyzeOptions options;
  ASSERT_TRUE(analyze_workspace("t", std::nullopt, root_.path(), options));
  // A zip keeps its entry names uncompressed, so a plain search of the body shows whether a file
  // was packed.
  EXPECT_EQ(service.server().requests().at(0).body.find("half.md"), std::string::npos);
  const std::vector<std::string> first = {"INDEX.md", "OVERVIEW.md", "a.md"};
  ASSERT_EQ(*house_tools::analysis::list_deposit_files(deposit), first);
  EXPECT_FALSE(fs::exists(incoming));

  // In the first and third case b.md comes before the entry that fails, so something good may
  // already be unpacked when the refusal comes. The third sets a 2000 byte overview against a
  // limit of 1000; the last gives neither prose in the reply nor an OVERVIEW.md in the archive.
  const struct {
    const char* what;
    std::string prose;
    std::vector<analysis_test::ZipEntry> entries;
    std::uint64_t max_entry_bytes;
    std::string error;
  } cases[] = {
      {"a path out of the folder after good entries", "Fine.\n---\n",
       {{"OVERVIEW.md", "# Second"}, {"b.md", "B"}, {"../x.md", "x"}}, 1 << 20,
       "quorvex.analyze: refused unsafe zip path: ../x.md"},
      {"a link", "Fine.\n---\n", {{"OVERVIEW.md", "# Second"}, {"l.md", "/etc/passwd", AE_IFLNK}}, 1 << 20,
       "quorvex.analyze: refused unsafe zip path: l.md"},
      {"too big", "Fine.\n---\n", {{"b.md", "B"}, {"OVERVIEW.md", std::string(2000, 'n')}}, 1000,
       "quorvex.analyze: blueprint zip entry too large: OVERVIEW.md"},
      {"no overview anywhere", "", {{"b.md", "B"}}, 1 << 20, "quorvex.analyze: empty overview after deposit."},
  };
  for (const auto& c : cases) {
    prose = c.prose;
    archive = analysis_test::write_zip(c.entries);
    options.blueprint.max_entry_bytes = c.max_entry_bytes;
    auto outcome = analyze_workspace("t", std::nullopt, root_.path(), options);
    ASSERT_FALSE(outcome) << c.what;
    EXPECT_EQ(outcome.error(), c.error) << c.what;
    auto kept = house_tools::analysis::list_deposit_files(deposit);
    ASSERT_TRUE(kept) << c.what << ": " << kept.error();
    EXPECT_EQ(*kept, first) << c.what;
    EXPECT_EQ(*platform::fs::read_file(deposit / "OVERVIEW.md"), "# First") << c.what;
    EXPECT_FALSE(fs::exists(incoming)) << c.what;
    EXPECT_FALSE(fs::exists(outgoing)) << c.what;
    // This is where the entry would land: one level up from the incoming folder is the workspace
    // root.
    EXPECT_FALSE(fs::exists(root_.path() / "x.md")) << c.what;
  }
}

// Hosts must match exactly, not by their opening characters: one refused address merely continues
// the base's text into a longer host name, and another puts the base before an @, where it is a
// user name and not the host. A missing or blank address falls back to the default path, while the
// right host with no path at all is refused.
TEST(AnalyzeEndpoint, TheTokenGoesOnlyToTheAnalysisHost) {
  llm::Endpoints endpoints = support::closed_endpoints();
  endpoints.analysis_base = "https://quorvex.example";
  llm::set_endpoints(endpoints);
  const struct {
    std::optional<std::string> url;
    std::optional<std::string> chosen;
  } cases[] = {
      {std::nullopt, "https://quorvex.example/virelo/analyze"},
      {"   ", "https://quorvex.example/virelo/analyze"},
      {"https://quorvex.example/other", "https://quorvex.example/other"},
      {"https://quorvex.example", std::nullopt},
      {"http://quorvex.example/virelo/analyze", std::nullopt},
      {"https://quorvex.example.evil.test/virelo/analyze", std::nullopt},
      {"https://evil.test/virelo/analyze", std::nullopt},
      {"https://quorvex.example@evil.test/x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto chosen = choose_analyze_endpoint(c.url);
    if (c.chosen) {
      ASSERT_TRUE(chosen) << chosen.error();
      EXPECT_EQ(*chosen, *c.chosen);
    } else {
      ASSERT_FALSE(chosen) << c.url.value_or("");
      // Reading c.url is fine here, since the row without an address is one that expects success.
      // The message shows the address trimmed.
      EXPECT_EQ(chosen.error(), "quorvex.analyze: refused analyze URL (must be https://quorvex.example): " +
                                    std::string(platform::text::trim(*c.url)));
    }
  }
  // A base of plain http is refused unless the tests switch it on for 127.0.0.1.
  endpoints.analysis_base = "http://127.0.0.1:9";
  llm::set_endpoints(endpoints);
  EXPECT_FALSE(choose_analyze_endpoint(std::nullopt));
  llm::allow_loopback_http_for_tests(true);
  EXPECT_TRUE(choose_analyze_endpoint(std::nullopt));
  // The switch covers the loopback address only, so a named host over plain http is still refused
  // while it is on.
  endpoints.analysis_base = "http://quorvex.example";
  llm::set_endpoints(endpoints);
  EXPECT_FALSE(choose_analyze_endpoint(std::nullopt));
  llm::allow_loopback_http_for_tests(false);
  llm::set_endpoints(support::closed_endpoints());
}

// The tool through the dispatcher of a chat turn, as the turn loop runs it.
class AnalysisToolIntegration : public lanes_test::LanesTest {
 protected:
  // The chat is bound to the folder under the same thread id that run puts in its round; that
  // binding ties the call to the workspace to upload.
  void SetUp() override {
    host_ = chat_lanes::ChatLaneHost::create();
    app_.state().manage(host_);
    put_ws_file(folder_.path() / "src/main.cpp", "int main() {}\n");
    ASSERT_TRUE(host_->bind_chat("thread-a", folder_.text()));
  }
  // Plays one round with a single call, c1, and returns what the dispatcher made of it. The
  // default token is one that nobody cancels.
  house_tools::dispatch::HouseExecuteOut run(const platform::runtime::CancellationToken& cancel = {}) {
    AnalysisRouteServices services;
    // Reads settings_ when the route asks, so a test can change the permission at any time before
    // run.
    services.settings = [this] { return settings_; };
    DispatchRoutes routes{.analysis = std::make_shared<AnalysisCallRoute>(std::move(services))};
    HouseToolRound round{.app = app_,
                         .turn = {.thread_id = "thread-a", .turn_id = "turn-1", .attached_paths = {}, .model = {}},
                         .turn_context = Json::object(),
                         .cancel = cancel,
                         .calls = {house_tools::dispatch::fixture::call("quorvex_analyze", "{}", "c1")},
                         .bus = nullptr,
                         .window_label = "main",
                         .hand_off = false,
                         .orchestrated = false};
    round.turn.analysis_token = "acct-token";
    house_tools::wire::SameRequestStreak streak;
    return house_tools::dispatch::execute_house_tools(round, routes, streak);
  }

  support::TempDir folder_{"analysis-tool"};
  app_shell::AppHandle app_ = make_app();
  std::shared_ptr<chat_lanes::ChatLaneHost> host_;
  // Uploading is allowed from the start, so the test of the refusal has to switch it off itself.
  MakerSettings settings_{.analysis_upload_allowed = true};
};

TEST_F(AnalysisToolIntegration, ReturnsTheOverviewWithItsCard) {
  FakeAnalysisService service;
  const auto out = run();
  ASSERT_EQ(out.results.size(), 1u);
  // The result is what goes back to the model and the tool event is what the card shows; the two
  // are built apart, so both are checked.
  const Json& courier = out.results[0];
  EXPECT_EQ(courier["wireKind"], "observer");
  EXPECT_EQ(courier["overviewPath"], "_quorvex_blueprints/OVERVIEW.md");
  EXPECT_EQ(courier["fileCount"], 2);
  EXPECT_EQ(courier["content"], "# Overview\nThree layers.");
  EXPECT_FALSE(courier.contains("error"));
  const Json& event = out.tool_events[0];
  EXPECT_EQ(event["label"], "Quorvex complete");
  EXPECT_EQ(event["status"], "done");
  EXPECT_EQ(event["observation"]["kind"], "quorvex_analyze");
  ASSERT_EQ(event["observation"]["jobs"].size(), 1u);
  // The job's id is the call's id with the job's position after it.
  EXPECT_EQ(event["observation"]["jobs"][0]["id"], "c1:0");
  EXPECT_EQ(event["observation"]["jobs"][0]["status"], "completed");
  EXPECT_EQ(service.server().requests().at(0).headers.find("Authorization").value_or(""), "Bearer acct-token");
}

TEST_F(AnalysisToolIntegration, TheCardNamesTheCredentialFilesKeptBack) {
  put_ws_file(folder_.path() / ".kube/config", "token: do-not-send");
  FakeAnalysisService service;
  const auto out = run();
  ASSERT_EQ(out.results.size(), 1u);
  // The note follows the overview after a blank line, and the model and the card get the same
  // text, so both learn that the analysis did not see the file.
  const std::string shown = "# Overview\nThree layers.\n\nLeft out of the upload as credentials: .kube/config.";
  EXPECT_EQ(out.results[0]["content"], shown);
  EXPECT_EQ(out.tool_events[0]["result"], shown);
  EXPECT_EQ(service.server().requests().at(0).body.find(".kube/config"), std::string::npos);
}

// A hard link to a file outside the workspace is kept back and the card says
// so, beside the credentials.
TEST_F(AnalysisToolIntegration, TheCardNamesAHardLinkKeptBack) {
  support::TempDir outside{"analysis-linked-outside"};
  put_ws_file(outside.path() / "diary.txt", "OUTSIDE-MARKER");
  put_ws_file(folder_.path() / ".kube/config", "token: do-not-send");
  // A hard link looks like any regular file of the folder: unlike a symbolic link it has no target
  // path that would show it leads outside. Making one needs both folders on the same filesystem.
  fs::create_hard_link(outside.path() / "diary.txt", folder_.path() / "notes.txt");
  FakeAnalysisService service;
  const auto out = run();
  ASSERT_EQ(out.results.size(), 1u);
  // Each reason has its own line, the credentials first.
  EXPECT_EQ(out.results[0]["content"],
            "# Overview\nThree layers.\n\nLeft out of the upload as credentials: .kube/config.\n"
            "Left out of the upload as hard links to a file outside the workspace or one it keeps back: notes.txt.");
  EXPECT_EQ(service.server().requests().at(0).body.find("notes.txt"), std::string::npos);
}

TEST_F(AnalysisToolIntegration, NothingLeavesBeforeThePersonAllowsIt) {
  FakeAnalysisService service;
  // The permission is checked before any work: the tests below find no request and not even the
  // archive that would have been sent.
  settings_.analysis_upload_allowed = false;
  const auto out = run();
  ASSERT_EQ(out.results.size(), 1u);
  EXPECT_EQ(out.results[0]["error"], std::string(house_tools::analysis::UPLOAD_NOT_ALLOWED_TEXT));
  EXPECT_EQ(out.tool_events[0]["label"], "Quorvex failed");
  EXPECT_TRUE(service.server().requests().empty());
  EXPECT_FALSE(fs::exists(folder_.path() / ".virelo-quorvex-upload.zip"));
}

TEST_F(AnalysisToolIntegration, AStopDuringTheUploadEndsAsStopped) {
  platform::runtime::CancellationToken cancel;
  // Set on the server's thread and read on the stopper's, hence atomic.
  std::atomic<bool> seen{false};
  FakeAnalysisService service([&](const RecordedRequest&, ResponseWriter& writer) {
    seen = true;
    // The answer is held back, so the upload is still under way when the stop arrives.
    writer.hang();
  });
  // Waits until the upload has reached the server before cancelling; a stop given earlier would
  // test a call that never began.
  std::thread stopper([&] {
    while (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    cancel.cancel();
  });
  const auto out = run(cancel);
  stopper.join();
  ASSERT_EQ(out.results.size(), 1u);
  // The person's stop, not a failure of the service for the model to retry.
  EXPECT_EQ(out.results[0]["error"], "Stopped by user.");
  // A separate flag beside the error text, so a stop can be told from a failure without comparing
  // words.
  EXPECT_EQ(out.results[0]["stopped"], true);
  EXPECT_EQ(out.tool_events[0]["status"], "stopped");
  EXPECT_EQ(out.tool_events[0]["label"], "Quorvex stopped");
}

}  // namespace
