#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "history_fixture.hpp"
#include "host_chat_turn/previous_turns/previous_turns_seat.hpp"
#include "platform/text/chars.hpp"

// The previous-turns seat of a long chat, every skip and a table of budgets,
// against a golden file written by the render that built the whole seat
// again for each skip: rendering each turn once must not change a byte of
// what the model is shown. The chat mixes what the seat treats specially:
// edits inside and outside the ten newest completed turns, created files,
// unfinished turns in the middle and at the end, interjections, turns the
// orchestrator drove, the running turn, text of several bytes a character;
// and the same chat forked (a copy under another id), truncated and with an
// earlier message edited. Run with VV_UPDATE_GOLDEN=1 to rewrite the file.

namespace previous_turns_golden_test {

using history_fixture::Edit;
using history_fixture::stored_turn;
using history_fixture::thread_of;
using host_chat_turn::previous_turns::FitInput;
using host_chat_turn::previous_turns::RenderedTurns;
using host_chat_turn::previous_turns::render_previous_turns_seat;
using platform::Json;

std::vector<Json> long_chat_turns() {
  std::vector<Json> turns;
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    std::vector<Edit> edits;
    if (i % 3 == 0) edits.push_back({"src/f" + n + ".ts", "let a = " + n + ";\nkeep\n", "let a = " + n + "0;\nkeep\n"});
    if (i % 7 == 0) edits.push_back({"src/new" + n + ".ts", "", "created " + n + "\n"});
    const std::string answer = i % 5 == 4 ? "" : "Antwort " + n + " \xC3\xA9t\xC3\xA9 \xE2\x94\x81 done.\n\n";
    Json turn = stored_turn("turn_" + n, "  Frage " + n + ": warum \xC3\xBC?\r\nzweite Zeile ", answer, edits, i % 11 != 6);
    if (i % 13 == 5) turn["userMessage"]["metadata"] = {{"liteInterject", true}};
    if (i % 17 == 8) turn["metadata"] = {{"tavrinDriven", true}};
    if (i % 19 == 9) turn["userMessage"]["metadata"] = {{"modelContent", "model sees " + n}};
    turns.push_back(std::move(turn));
  }
  turns.push_back(stored_turn("turn_running", "the message being answered", "", {}, false));
  return turns;
}

struct Variant {
  std::string name;
  Json thread;
  std::optional<std::string> turn_id;
};

std::vector<Variant> variants() {
  const std::vector<Json> turns = long_chat_turns();
  Json forked = thread_of(turns);
  forked["id"] = "thread-fork";
  std::vector<Json> truncated(turns.begin(), turns.begin() + 23);
  std::vector<Json> edited = turns;
  edited[30]["userMessage"]["content"] = "an edited earlier message";
  edited[30]["rawEvents"] = Json::array();
  std::vector<Json> finished = turns;
  finished.back()["completedAt"] = "2026-12-17T11:00:00Z";
  return {{"long chat", thread_of(turns), std::string("turn_running")},
          {"fork", forked, std::string(" turn_running ")},
          {"truncated", thread_of(truncated), std::nullopt},
          {"edited", thread_of(edited), std::string("turn_running")},
          {"last turn finished", thread_of(finished), std::string("turn_12")}};
}

// Skips around the ends and the window of shown edits; budgets every 20
// tokens up to more than the whole seat.
const std::vector<std::uint64_t> SKIPS = {0, 1, 2, 9, 10, 11, 20, 29, 30, 31, 36, 37, 38, 39, 40, 41, 45};
constexpr std::uint64_t BUDGET_STEP = 20;
constexpr std::uint64_t BUDGET_TOP = 1'200;

std::string fits_of(const Variant& variant) {
  const std::vector<llm::ChatMessage> extra = {llm::ChatMessage::bare("system", "extra \xE2\x94\x81 world")};
  const RenderedTurns turns(variant.thread, variant.turn_id);
  std::string out;
  for (std::uint64_t budget = 0; budget <= BUDGET_TOP; budget += BUDGET_STEP) {
    const std::uint64_t skip =
        host_chat_turn::previous_turns::fit_drop_oldest(FitInput{turns, "system text", "user text", extra, budget});
    out += std::to_string(budget) + " -> " + std::to_string(skip) + "\n";
  }
  return out;
}

TEST(PreviousTurnsGolden, EverySkipAndFitOfALongChatMatchesTheGoldenFile) {
  std::string text;
  for (const Variant& variant : variants()) {
    text += "=== " + variant.name + " fits\n" + fits_of(variant);
    for (std::uint64_t skip : SKIPS) {
      const std::string seat = render_previous_turns_seat(variant.thread, false, skip, variant.turn_id);
      text += "=== " + variant.name + " skip " + std::to_string(skip) + "\n" + seat + "\n";
    }
  }
  const std::filesystem::path golden = std::filesystem::path(VV_TEST_SOURCE_DIR) / "golden" / "long_chat_seats.txt";
  if (std::getenv("VV_UPDATE_GOLDEN") != nullptr) std::ofstream(golden, std::ios::binary) << text;
  std::ifstream in(golden, std::ios::binary);
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(text, expected.str());
}

// The seat's length is summed from its parts for the fit; it must be the
// length of the seat itself at every skip.
TEST(PreviousTurnsGolden, SummedLengthIsTheSeatsLengthAtEverySkip) {
  for (const Variant& variant : variants()) {
    const RenderedTurns turns(variant.thread, variant.turn_id);
    for (std::uint64_t skip = 0; skip <= turns.turn_count() + 1; ++skip) {
      const std::string seat = turns.seat(skip);
      ASSERT_EQ(turns.seat_chars(skip), platform::text::count_chars(seat)) << variant.name << " skip " << skip;
    }
  }
}

}  // namespace previous_turns_golden_test
