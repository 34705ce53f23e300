// The handback receipt (readiness and reading, kept inside the takeover's
// root), the cold check's texts, reply reader and verdict steps, and the
// cold check against the fake model server.

#include "tavrin_host/lite/handback.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host_chat_turn/turn_commands.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "support/fake_model_server.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "tavrin_host/commands/registration.hpp"

namespace {

using namespace std::chrono_literals;
using platform::Json;
using support::FakeModelServer;
using Reply = FakeModelServer::Reply;
namespace fs = std::filesystem;
namespace lite = tavrin_host::lite;
namespace step = tavrin_host::lite::handback_step;

// Covers a Lite handback from the receipt file to the recorded verdict. The receipt tests use real
// files and links to fix which paths count as inside the takeover's root and how the body is cut.
// The text, schema, reader and step tests are plain calls, most of them fed by the terms()
// session. The LiteColdCheck tests run the whole audit against a fake model server, then compare
// the request sent, the audit returned and the wake kept in the ledger. Those fixtures create
// their files through this helper, which makes the parent folders first.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The outside folder is a sibling of the root and its file really exists, so a refused
// "../elsewhere/secret.md" is refused for where it lies and not for being absent.
class LiteReceiptFiles : public ::testing::Test {
 protected:
  LiteReceiptFiles() {
    fs::create_directories(root_);
    write_file(outside_ / "secret.md", "outside text");
  }
  // The two paths below are computed from this member, so it has to be declared before them.
  support::TempDir temp_{"lite-receipt"};
  fs::path root_ = temp_.path() / "project";
  fs::path outside_ = temp_.path() / "elsewhere";
};

TEST_F(LiteReceiptFiles, ReadyMeansARegularNonEmptyFileInsideTheRoot) {
  write_file(root_ / "_TavrinHandback/ready.md", "# Receipt\n");
  write_file(root_ / "_TavrinHandback/empty.md", "");
  write_file(root_ / "_TavrinHandback/blank.md", "  \n");
  fs::create_directories(root_ / "_TavrinHandback/folder.md");
  // A link is judged by where it leads: this one ends at a file under the root and is ready, while
  // the next leaves the root and is not.
  fs::create_symlink(root_ / "_TavrinHandback/ready.md", root_ / "_TavrinHandback/link-inside.md");
  fs::create_symlink(outside_ / "secret.md", root_ / "_TavrinHandback/link-outside.md");
  fs::create_directories(root_ / "docs");
  // With this link, "docs/out/secret.md" looks like a plain path under the root, with no ".." in
  // it, and still ends outside.
  fs::create_directory_symlink(outside_, root_ / "docs/out");
  struct Case {
    std::string path;
    bool ready;
  };
  // Blanks around the path are ignored. An absolute path to an existing outside file is refused
  // just like a relative one, and a folder does not count even when its name ends in ".md".
  const Case cases[] = {
      {"_TavrinHandback/ready.md", true},
      {" _TavrinHandback/ready.md ", true},
      {"_TavrinHandback/blank.md", true},  // white space is content here; the cold check sees it as empty
      {"_TavrinHandback/link-inside.md", true},
      {"_TavrinHandback/missing.md", false},
      {"_TavrinHandback/empty.md", false},
      {"_TavrinHandback/folder.md", false},
      {"_TavrinHandback/link-outside.md", false},
      {"../elsewhere/secret.md", false},
      {(outside_ / "secret.md").string(), false},
      {"docs/out/secret.md", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lite::handback_receipt_ready(root_.string(), c.path), c.ready) << c.path;
  // Without a root there is nothing to be inside of, so even the name of a ready receipt is not
  // ready.
  EXPECT_FALSE(lite::handback_receipt_ready("", "_TavrinHandback/ready.md"));
}

TEST_F(LiteReceiptFiles, TheBodyIsTrimmedCappedAtWholeCharactersAndNeverReadFromOutside) {
  const std::string exact(lite::RECEIPT_BODY_CAP, 'a');
  const std::string before_accent(lite::RECEIPT_BODY_CAP - 1, 'b');
  write_file(root_ / "r/text.md", "\n  # Done\nAll of it.  \n");
  write_file(root_ / "r/blank.md", " \n\t ");
  // Three blank characters make this file longer than the cap, yet it comes back whole with no cut
  // mark, so trimming happens before the length is measured.
  write_file(root_ / "r/exact.md", "  " + exact + "\n");
  write_file(root_ / "r/over.md", exact + "z");
  // The accented letter takes two bytes in UTF-8 and starts on the last byte the cap allows.
  // Keeping half of it would leave broken text, so the cut falls back to one byte below the cap.
  write_file(root_ / "r/accent.md", before_accent + "é and more");
  write_file(root_ / "r/huge.md", std::string(3 << 20, 'h'));
  // The length is given because the bytes are not plain text: after "ok" come two that cannot
  // occur in UTF-8. Such a file counts as unreadable as a whole; its readable start is not
  // returned.
  write_file(root_ / "r/binary.md", std::string("ok\xff\xfe", 4));
  fs::create_symlink(outside_ / "secret.md", root_ / "r/out.md");
  struct Case {
    const char* path;
    std::string expected;
  };
  // The mark is added after the cut, so a truncated body is longer than the cap by the length of
  // this text.
  const std::string cut = "\n\n(receipt truncated)";
  const Case cases[] = {
      {"r/text.md", "# Done\nAll of it."},
      {"r/blank.md", "(receipt is empty)"},
      {"r/exact.md", exact},
      {"r/over.md", exact + cut},
      {"r/accent.md", before_accent + cut},
      {"r/huge.md", std::string(lite::RECEIPT_BODY_CAP, 'h') + cut},
      {"r/binary.md", "(receipt unreadable)"},
      {"r/missing.md", "(receipt unreadable)"},
      {"r/out.md", "(receipt unreadable)"},
      {"../elsewhere/secret.md", "(receipt unreadable)"},
  };
  // A missing file and one outside the root give the same answer, so the text does not reveal
  // whether the outside file exists.
  for (const auto& c : cases) EXPECT_EQ(lite::read_receipt_body(root_.string(), c.path), c.expected) << c.path;
}

// Every field is padded with blanks on purpose. The texts expected below have none, which shows
// that the values are trimmed where they are used.
lite::LiteSession terms() {
  lite::LiteSession s;
  s.outcome_intent = " A board people use. ";
  s.handback_trigger = " Hand back when cards drag. ";
  s.receipt_must_contain = " What shipped and where. ";
  s.receipt_path = " _TavrinHandback/20261218-140000-abcd1234.md ";
  return s;
}

TEST(LiteHandbackTexts, InstructionAndColdCheckMessageAreTheFixedTexts) {
  EXPECT_EQ(lite::write_receipt_instruction(terms()),
            "Write the Tavrin handback receipt to `_TavrinHandback/20261218-140000-abcd1234.md`. Create "
            "`_TavrinHandback` if it does not exist. The file must contain:\n\nWhat shipped and where.\n\n"
            "That path is the handback. Do not put the receipt anywhere else.");
  // The three parts come in a fixed order: the claimed terms, the receipt, then the changes on
  // disk. The receipt and the changes are trimmed as well, so the blank lines between the parts
  // come from the template and not from the input.
  EXPECT_EQ(lite::handback_user_payload(terms(), " # Receipt ", "\nCreated (1)\n- /a.ts\n"),
            "━━━ CLAIMED STOP ━━━\n\noutcome_intent:\nA board people use.\n\nhandback_trigger:\nHand back when cards "
            "drag.\n\nreceipt_must_contain:\nWhat shipped and where.\n\nreceipt path: "
            "_TavrinHandback/20261218-140000-abcd1234.md\n\n━━━ RECEIPT ━━━\n\n# Receipt\n\n━━━ MADE ON DISK ━━━\n\n"
            "Created (1)\n- /a.ts");
  // A search from the end limited to position 0 finds the text only at the very start, so this is
  // a prefix check: the opening is fixed and the rest of the prompt may change.
  EXPECT_EQ(std::string(lite::handback_system_prompt())
                .rfind("You are a cold check before we give the human their chat back. You are not the Tavrin who "
                       "drove this. You did not call done. You are looking at what they are about to be handed.",
                       0),
            0u);
}

TEST(LiteHandbackSchema, IsTheFixedSchemaWithKeysAscending) {
  // Comparing the dumped text rather than the JSON value fixes the order of the keys too. The
  // "required" list keeps its own order, verdict, why, focus, gaps, wall, which is also the order
  // of the reader's array form.
  EXPECT_EQ(lite::handback_schema().dump(),
            R"({"additionalProperties":false,"properties":{"focus":{"description":"Required for keep_working. )"
            R"(The one next move. Empty otherwise.","type":"string"},"gaps":{"description":"Required for )"
            R"(hand_back_with_gaps. Goes on the receipt. Empty otherwise.","type":"string"},"verdict":{"enum":)"
            R"(["hand_back","hand_back_with_gaps","keep_working","hand_back_blocked"],"type":"string"},"wall":)"
            R"({"description":"Required for hand_back_blocked. Goes on the receipt. Empty otherwise.","type":)"
            R"("string"},"why":{"description":"One breath. What you would tell the human.","type":"string"}},)"
            R"("required":["verdict","why","focus","gaps","wall"],"type":"object"})");
}

TEST(LiteHandbackReader, ReadsTheVerdictStrictlyAndTheTextsAsOptionalStrings) {
  using V = lite::HandbackVerdict;
  struct Case {
    const char* text;
    std::optional<lite::HandbackAudit> expected;
    const char* error_part;
  };
  // An absent text becomes empty, but an explicit null is refused. The verdict may be a string or
  // an object with one key and a null value. The array form may stop early, as in
  // ["hand_back_with_gaps"], but needs at least the verdict, and a sixth element is an error.
  // Unknown keys are ignored, while a repeated verdict is refused instead of the last one winning.
  const Case cases[] = {
      {R"({"verdict":"hand_back"})", lite::HandbackAudit{V::HandBack, "", "", "", ""}, nullptr},
      {R"({"verdict":{"keep_working":null},"focus":"Wire drag.","other":1})",
       lite::HandbackAudit{V::KeepWorking, "", "Wire drag.", "", ""}, nullptr},
      {R"(["hand_back_blocked","why","","","No API key."])",
       lite::HandbackAudit{V::HandBackBlocked, "why", "", "", "No API key."}, nullptr},
      {R"(["hand_back_with_gaps"])", lite::HandbackAudit{V::HandBackWithGaps, "", "", "", ""}, nullptr},
      {R"({"verdict":"Hand_Back"})", std::nullopt, "unknown variant"},
      {R"({"verdict":"hand_back","why":null})", std::nullopt, "invalid type"},
      {R"({"why":"x"})", std::nullopt, "missing field `verdict`"},
      {R"({"verdict":"hand_back","verdict":"keep_working"})", std::nullopt, "duplicate field `verdict`"},
      {R"([])", std::nullopt, "struct HandbackAudit with 5 elements"},
      {R"(["hand_back","","","","",""])", std::nullopt, "trailing characters"},
      {R"(7)", std::nullopt, "struct HandbackAudit"},
  };
  for (const auto& c : cases) {
    auto read = lite::HandbackAudit::json_reader().read_text(c.text);
    // A case without an expected value is a refusal and must name an error part; the null pointers
    // of the other cases are not reached in that branch.
    if (c.expected) {
      ASSERT_TRUE(read) << c.text << ": " << read.error();
      EXPECT_EQ(*read, *c.expected) << c.text;
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_NE(read.error().find(c.error_part), std::string::npos) << c.text << ": " << read.error();
    }
  }
}

TEST(LiteAfterHandbackAudit, EachVerdictBecomesItsStepWithTheFirstNonEmptyText) {
  using V = lite::HandbackVerdict;
  const lite::LiteSession s = terms();
  // Builds the expected instruction for adding one section to the receipt. The path is written
  // without the padding it has in terms(), so trimming is checked here too.
  const auto stamp = [](const char* heading, const char* text) {
    return std::string("Open `_TavrinHandback/20261218-140000-abcd1234.md` and add a section headed `") + heading +
           "` with this substance. Keep the rest of the receipt. Do not rewrite the whole file.\n\n" + text;
  };
  struct Case {
    const char* name;
    lite::HandbackAudit audit;
    lite::HandbackStep expected;
  };
  // Each text falls back to the next one that is not empty. With gaps blank, the section takes the
  // why, "Mostly."; with every audit text blank, the run's summary is used, so the last case has
  // "Board shipped." as section, closing text and wall alike. Settling with gaps still ends as
  // "done"; the blocked verdict alone ends as "blocked" and carries a wall.
  const Case cases[] = {
      {"hand back, no why", {V::HandBack, "", "", "", ""}, step::Settle{"done", "Board shipped.", std::nullopt}},
      {"hand back, why", {V::HandBack, "Works.", "", "", ""}, step::Settle{"done", "Works.", std::nullopt}},
      {"gaps", {V::HandBackWithGaps, "Mostly.", "", "No tests.", ""},
       step::StampThenSettle{stamp("Gaps", "No tests."), "done", "Mostly.", std::nullopt}},
      {"gaps from why", {V::HandBackWithGaps, "Mostly.", "", "", ""},
       step::StampThenSettle{stamp("Gaps", "Mostly."), "done", "Mostly.", std::nullopt}},
      {"keep working", {V::KeepWorking, "Close.", "Wire drag.", "", ""}, step::KeepWorking{"Wire drag."}},
      {"keep working from summary", {V::KeepWorking, "", "", "", ""}, step::KeepWorking{"Board shipped."}},
      {"blocked", {V::HandBackBlocked, "Stuck.", "", "", "No API key."},
       step::StampThenSettle{stamp("Wall", "No API key."), "blocked", "Stuck.", "No API key."}},
      {"blocked from summary", {V::HandBackBlocked, "", "", "", ""},
       step::StampThenSettle{stamp("Wall", "Board shipped."), "blocked", "Board shipped.", "Board shipped."}},
  };
  for (const auto& c : cases) {
    // The summary is passed with blanks around it, while the expected steps hold it trimmed.
    EXPECT_EQ(lite::after_handback_audit(c.audit, s, "  Board shipped. "), c.expected) << c.name;
  }
}

// Throws with the registration's own error, so a failed set-up shows its cause before any test
// body runs.
std::shared_ptr<const app_shell::CommandTable> audit_routes() {
  auto table = std::make_shared<app_shell::CommandTable>();
  if (auto added = tavrin_host::register_tavrin_host_commands(*table); !added) throw std::runtime_error(added.error());
  return table;
}

// The order in the constructor matters. The old source file is written before the baseline is
// captured, and the new one after it, so the difference between the two is what the run is taken
// to have made.
class LiteColdCheck : public ::testing::Test {
 public:
  LiteColdCheck() {
    host_chat_turn::manage_turn_bus(*app_.state);
    controller_ = tavrin_host::manage_tavrin_host(*app_.state, {});
    write_file(root_ / "src/old.ts", "export const a = 1;\n");
    controller_->upsert_running(app(), "job-1", "A board", root_.string(), "main", "virelo_host", "lite");
    controller_->set_thread_id(app(), "job-1", "chat-1");
    // Files already present now are not reported as changes. If this ran after the writes below,
    // board.ts would be part of the baseline and the "Created (1)" expected later would not
    // appear.
    controller_->capture_run_baseline("job-1", root_.string());
    session_ = terms();
    // Points the terms at the receipt written two lines further down; the path set by terms() has
    // no file in this project.
    session_.receipt_path = "_TavrinHandback/receipt.md";
    write_file(root_ / "src/board.ts", "export const board = [];\n");
    write_file(root_ / "_TavrinHandback/receipt.md", "# Shipped\nThe board.\n");
  }

  app_shell::AppHandle app() const { return app_.handle(); }

  // Runs the audit with the job, folder and chat id set up above, a model driver aimed at the
  // given fake server, and a fresh token that nothing here cancels.
  platform::Result<lite::AuditedHandback> audit(const FakeModelServer& server) {
    return lite::wake_handback_audit(*controller_, app(), "job-1", session_, root_.string(), "chat-1",
                                     tavrin::brief::DriverLlm::virelo_host("sk-test", "check/model", server.endpoint()),
                                     platform::runtime::CancellationToken(), 1ms);
  }

  std::vector<tavrin::ledger::AutopilotWakeEvent> wakes() { return *controller_->wakes_for_job("job-1"); }

  // The project path below is computed from this home, so the home must be declared first; it is
  // also destroyed last, after the controller and the app.
  support::TempHome home_;
  support::RecordingApp app_ = support::RecordingApp::start(audit_routes());
  std::shared_ptr<tavrin_host::TavrinHostController> controller_;
  fs::path root_ = home_.root() / "project";
  lite::LiteSession session_;
};

TEST_F(LiteColdCheck, SeesTheReceiptAndTheRunsChangesAndRecordsItsVerdict) {
  FakeModelServer server;
  // The reply is tied to a request that forces this tool, so the audit gets its answer only if it
  // asks for the verdict that way. The texts are padded, and the audit checked below has them
  // trimmed.
  server.on(FakeModelServer::forced_tool("tavrin_lite_handback"),
            support::whole_tool_call_reply("tavrin_lite_handback",
                                           Json{{"verdict", "keep_working"}, {"why", " Close. "},
                                                {"focus", " Wire drag. "}, {"gaps", ""}, {"wall", ""}}));
  auto audited = audit(server);
  ASSERT_TRUE(audited) << audited.error();
  EXPECT_EQ(audited->audit,
            (lite::HandbackAudit{lite::HandbackVerdict::KeepWorking, "Close.", "Wire drag.", "", ""}));

  const auto requests = server.requests();
  // A reply that can be read at the first attempt ends the exchange, so exactly one request was
  // sent.
  ASSERT_EQ(requests.size(), 1u);
  const Json& body = requests[0].body;
  EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.2);
  EXPECT_EQ(body["tools"][0]["function"]["parameters"], lite::handback_schema());
  EXPECT_EQ(body["messages"][0]["content"], std::string(lite::handback_system_prompt()));
  // Two files were made after the baseline, but the change list counts one: the receipt is left
  // out of it and has its own part in the message. old.ts is absent because the baseline already
  // held it.
  EXPECT_EQ(body["messages"][1]["content"],
            lite::handback_user_payload(session_, "# Shipped\nThe board.", "Created (1)\n- /src/board.ts"));

  const auto list = wakes();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].actor, tavrin::ledger::WakeActor::LiteHandback);
  EXPECT_EQ(list[0].result, tavrin::ledger::WakeResult::Ok);
  // The ledger keeps the audit as it was returned, with the texts trimmed, and not the raw
  // arguments the model sent.
  EXPECT_EQ(list[0].structured_output, audited->audit.to_json());
}

TEST_F(LiteColdCheck, AVerdictInTheWrongCaseIsRetriedAndTheFailureRecorded) {
  FakeModelServer server;
  // Every request gets this same reply, so no retry can succeed and the number of requests shows
  // where the audit gives up.
  server.on(FakeModelServer::any(),
            support::whole_tool_call_reply("tavrin_lite_handback", Json{{"verdict", "HAND_BACK"}}));
  auto audited = audit(server);
  ASSERT_FALSE(audited);
  EXPECT_NE(audited.error().find("unknown variant"), std::string::npos) << audited.error();
  // One first attempt and two retries. They count as a single wake in the ledger, which is why one
  // entry is expected next.
  EXPECT_EQ(server.requests().size(), 3u);
  ASSERT_EQ(wakes().size(), 1u);
  EXPECT_EQ(wakes()[0].result, tavrin::ledger::WakeResult::Failed);
  // The caller and the ledger get the same error text, so a failed check can be matched to its
  // entry.
  EXPECT_EQ(wakes()[0].error, audited.error());
}

}  // namespace
