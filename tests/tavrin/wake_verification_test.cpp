// The automatic checks' receipts as the orchestrator reads them, and the
// challenge to a close while a check fails.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tavrin/wake_texts/verification.hpp"

namespace {

using platform::Json;
using namespace tavrin::wake_texts;

// Closes the block of a failed check and is left out for a passed one. It ends in a line break,
// which the block keeps.
constexpr const char* MUST_ADDRESS = "MAKE SURE YOU ADDRESS THIS FAILURE IN THIS TURN. DO NOT ALLOW CRUFT TO COMPOUND.\n";

// The two lines that open each block. A receipt's "passed" is printed as Success and "failed" as
// Failure; the kind supplies BUILD or RENDER. Facts such as the command or the URL follow
// directly, because the text already ends in a line break.
std::string header(const std::string& label, const std::string& verdict) {
  return "ARCHITECTURE AUTOMATIC " + label + " \xE2\x80\x94 just ran and marked: " + verdict +
         "\nCurrent architecture receipt. Not agent prose.\n";
}

// Each row passes a single receipt and compares the whole block, so the order of the fact lines
// and the blank lines around the explanation are checked as well.
TEST(WakeVerification, ReceiptBlocksTable) {
  // Ten entries, two more than are shown, so the limit has something to cut. Starting from an
  // explicit array keeps the value an array whatever is pushed into it.
  Json ten_exceptions = Json::array();
  for (int i = 0; i < 10; ++i) ten_exceptions.push_back({{"text", "boom " + std::to_string(i)}, {"source", "app.js"}});
  // The limit is applied before blank entries are filtered out. Entries 0 to 7 are considered and
  // number 1 is dropped, so seven lines are printed and "boom 8" does not move up to fill the gap.
  ten_exceptions[1]["text"] = "  ";          // skipped, yet one of the eight
  ten_exceptions[2].erase("source");         // printed without a source
  struct Case {
    std::string name;
    Json receipt;
    std::optional<std::string> expected;
  };
  // A label takes the place of the command, as "tsc" does for "npm run build", and one of the
  // wrong type suppresses the line instead of falling back. "unclassified_failure" prints no
  // classification. The explanation comes from purposeSettlement if that is not blank, then from
  // purposeAnswer if present, and from detail when purposeAnswer is absent. The kind is trimmed
  // before it is matched.
  const std::vector<Case> cases = {
      {"passed build: facts only, never a classification",
       {{"kind", "automatic_build_check"}, {"status", "passed"}, {"command", " npm run build "},
        {"ecosystem", "node"}, {"resultClassification", "type_error"}, {"detail", "ignored"}},
       header("BUILD", "Success") + "Command: npm run build\nEcosystem: node\n"},
      {"failed build with classification and settlement",
       {{"kind", "automatic_build_check"}, {"status", "failed"}, {"label", "tsc"}, {"command", "npm run build"},
        {"resultClassification", "type_error"}, {"purposeSettlement", " src/a.ts:3 bad type "},
        {"purposeAnswer", "other"}, {"detail", "raw"}},
       header("BUILD", "Failure") + "Command: tsc\nClassification: type_error\n\nsrc/a.ts:3 bad type\n\n" +
           MUST_ADDRESS},
      {"a label that is not text hides the command",
       {{"kind", "automatic_build_check"}, {"status", "failed"}, {"label", 7}, {"command", "npm run build"},
        {"resultClassification", "unclassified_failure"}},
       header("BUILD", "Failure") + "\n" + MUST_ADDRESS},
      {"a blank purposeAnswer outranks the detail",
       {{"kind", "automatic_build_check"}, {"status", "failed"}, {"purposeSettlement", " "},
        {"purposeAnswer", ""}, {"detail", "raw log"}},
       header("BUILD", "Failure") + "\n" + MUST_ADDRESS},
      {"without purposeAnswer the detail shows",
       {{"kind", "automatic_build_check"}, {"status", "failed"}, {"purposeSettlement", " "}, {"detail", "raw log"}},
       header("BUILD", "Failure") + "\nraw log\n\n" + MUST_ADDRESS},
      {"failed render with at most eight exceptions",
       {{"kind", " automatic_render_check "}, {"status", "failed"}, {"url", "http://127.0.0.1:5173/"},
        {"ecosystem", "vite"}, {"loadPhase", "script"}, {"detail", "blank page"},
        {"uncaughtExceptions", ten_exceptions}},
       header("RENDER", "Failure") +
           "URL: http://127.0.0.1:5173/\nEcosystem: vite\nLoad phase: script\nUncaught exceptions:\n"
           "- [app.js] boom 0\n- boom 2\n- [app.js] boom 3\n- [app.js] boom 4\n- [app.js] boom 5\n"
           "- [app.js] boom 6\n- [app.js] boom 7\n\nblank page\n\n" +
           MUST_ADDRESS},
      {"other kinds and statuses are ignored",
       {{"kind", "automatic_lint_check"}, {"status", "failed"}}, std::nullopt},
      {"a status that is neither passed nor failed is ignored",
       {{"kind", "automatic_build_check"}, {"status", "skipped"}}, std::nullopt},
      {"a kind that is not text is ignored", {{"kind", 1}, {"status", "failed"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verification_system_message({c.receipt}), c.expected) << c.name;
  }
  // No receipts means no message, the same result as a list of receipts that are all ignored.
  EXPECT_EQ(verification_system_message({}), std::nullopt);
}

// Each block ends in its own line break, so one more between them makes the blank line. Blocks
// keep the order of the receipts, and nothing is added after the last.
TEST(WakeVerification, BlocksAreSeparatedByABlankLine) {
  const std::vector<Json> receipts = {
      {{"kind", "automatic_build_check"}, {"status", "passed"}},
      {{"kind", "automatic_render_check"}, {"status", "passed"}, {"url", "http://127.0.0.1/"}},
  };
  EXPECT_EQ(verification_system_message(receipts),
            header("BUILD", "Success") + "\n" + header("RENDER", "Success") + "URL: http://127.0.0.1/\n");
}

// The list holds two failed builds and both a passed and a failed render. Labels are listed once,
// in order of first failure, and a pass does not cancel a failure of the same kind: the result is
// BUILD, RENDER.
TEST(WakeVerification, FailedLabelsAndTheCloseChallenge) {
  const std::vector<Json> receipts = {
      {{"kind", "automatic_build_check"}, {"status", "failed"}},
      {{"kind", "automatic_render_check"}, {"status", "passed"}},
      {{"kind", "automatic_build_check"}, {"status", "failed"}},
      {{"kind", "automatic_render_check"}, {"status", "failed"}},
  };
  EXPECT_EQ(failed_verification_labels(receipts), (std::vector<std::string>{"BUILD", "RENDER"}));
  EXPECT_TRUE(has_failed_verification(receipts));
  // The labels are joined with " / ". The text leaves a way out on purpose: calling the tool again
  // closes the job if the failure is expected.
  EXPECT_EQ(verification_done_challenge_message(receipts),
            "You marked the Outcome Intent as fully delivered (mark_outcome_as_fully_delivered). Architecture still "
            "reports the following failed automatic check(s): BUILD / RENDER.\n\nIf this failed state is "
            "unexpected, provide a message to the coding agent to resolve it in this turn. Do not allow cruft to "
            "compound.\nIf this failed state is expected, you may call mark_outcome_as_fully_delivered again to "
            "close.");

  // A failed receipt of an unknown kind does not count as a failure, so it cannot hold up a close.
  // The passed build alone gives neither a label nor a challenge.
  const std::vector<Json> passing = {{{"kind", "automatic_build_check"}, {"status", "passed"}},
                                     {{"kind", "other"}, {"status", "failed"}}};
  EXPECT_FALSE(has_failed_verification(passing));
  EXPECT_EQ(verification_done_challenge_message(passing), std::nullopt);
  EXPECT_EQ(verification_done_challenge_message({}), std::nullopt);
}

}  // namespace
