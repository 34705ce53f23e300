/*
 * Renders stored chat threads into the text that recalls earlier turns, and checks that text, its
 * size, and how many turns are dropped to meet a budget. The fixture builds threads as JSON, which
 * are digested and held in RenderedTurns; its seat(n) gives the text without the n oldest turns,
 * and fit_drop_oldest chooses that n. The later tests digest a single stopped turn and read the
 * one part that reports its tool call. Several expectations are exact strings, so changing a
 * label, a blank line or the order of blocks fails here.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "history_fixture.hpp"
#include "host_chat_turn/previous_turns/previous_turns_seat.hpp"
#include "host_chat_turn/previous_turns/turn_digest.hpp"
#include "house_tools/receipts/confirmations.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/utf8.hpp"

namespace previous_turns_test {

using history_fixture::Edit;
using history_fixture::stored_turn;
using history_fixture::thread_of;
using host_chat_turn::previous_turns::FitInput;
using host_chat_turn::previous_turns::PREVIOUS_TURNS_HEADER;
using host_chat_turn::previous_turns::RenderedTurns;
using host_chat_turn::previous_turns::render_previous_turns_seat;
using platform::Json;

// The search resumes one character after each hit, so overlapping matches count separately: "aa"
// occurs twice in "aaa". An empty needle would match at each position and give the text's length
// plus one.
std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// An edit whose old text is empty is a create and is not shown: turn_1 lists src/a.ts but not
// src/new.ts, and turn_3, which only created a file, gets no [Edited] block at all. In the same
// way turn_2, with an empty answer, gets no [AssistantToUser] block.
TEST(PreviousTurnsSeat, RendersUserAnswerAndEditsButNotCreatesOrTheRunningTurn) {
  const Json thread = thread_of({
      stored_turn("turn_1", "fix the counter", "Fixed it.",
                  {{"src/a.ts", "let x = 1;\n", "let x = 2;\n"}, {"src/new.ts", "", "export {};\n"}}),
      stored_turn("turn_2", "only a question", ""),
      stored_turn("turn_3", "created a file", "Made it.", {{"src/b.ts", "", "b\n"}}),
      stored_turn("turn_now", "the message being answered", "", {}),
  });
  // The expected diff comes from the receipts' own builder, so this test pins where the diff is
  // placed and not how it is formatted. The result can be empty, so it is checked before being
  // dereferenced below.
  const auto diff = house_tools::receipts::fenced_compact_diff("let x = 1;\n", "let x = 2;\n", "src/a.ts");
  ASSERT_TRUE(diff);
  const std::string expected = std::string(PREVIOUS_TURNS_HEADER) +
                               "\n\n[USER]\nfix the counter\n\n[AssistantToUser]\nFixed it.\n\n[Edited]\n" + *diff +
                               "\n\n[USER]\nonly a question\n\n[USER]\ncreated a file\n\n[AssistantToUser]\nMade it.";
  // The running turn's id is padded with spaces and must still match turn_now. If it did not, a
  // fourth [USER] block with the message being answered would follow.
  EXPECT_EQ(render_previous_turns_seat(thread, false, 0, std::string("  turn_now ")), expected);
}

// A change the person undid after its turn is named under that turn, once
// per file however many of its changes were undone; the seat's size agrees
// with its text.
TEST(PreviousTurnsSeat, NamesTheFilesThePersonRestoredUnderTheTurnThatChangedThem) {
  const Json thread = thread_of({
      stored_turn("turn_1", "fix the counter", "Fixed it.",
                  {{"src/a.ts", "let x = 1;\n", "let x = 2;\n"}, {"src/b.ts", "b\n", "c\n"}}),
      stored_turn("turn_2", "and the docs", "Done."),
  });
  auto stored = host_chat_turn::previous_turns::digest_thread(thread);
  // Turn ids match after trimming, and the paths carry a leading slash that the edits' paths lack.
  // The files are named in the order they were undone, so b.ts precedes a.ts; the second undo of
  // a.ts adds nothing, and turn_gone matches no turn in the thread, so z.ts adds no line.
  stored.undone = {{" turn_1 ", "/src/b.ts", "2026-01-01T10:00:00Z"},
                   {"turn_1", "/src/a.ts", "2026-01-01T10:00:00Z"},
                   {"turn_1", "/src/a.ts", "2026-01-01T10:00:01Z"},
                   {"turn_gone", "/src/z.ts", "2026-01-01T10:00:01Z"}};
  const RenderedTurns turns(stored, std::nullopt);
  const std::string seat = turns.seat(0);
  const std::string line =
      std::string(host_chat_turn::previous_turns::UNDONE_HEADER) + "/src/b.ts, /src/a.ts";
  EXPECT_EQ(occurrences(seat, line), 1u) << seat;
  EXPECT_EQ(occurrences(seat, "[Undone]"), 1u) << seat;
  // Within a turn the undo line follows the edits it refers to, and it must end before the next
  // turn's text starts, or it would read as belonging to that turn.
  EXPECT_LT(seat.find("[Edited]"), seat.find(line));
  EXPECT_LT(seat.find(line), seat.find("[USER]\nand the docs"));
  // The size is counted in characters, not bytes, and has to equal the count for the rendered text
  // at the same number of skipped turns.
  EXPECT_EQ(turns.seat_chars(0), platform::text::count_chars(seat));
  // Leaving the turn out leaves its line out with it.
  EXPECT_EQ(occurrences(turns.seat(1), "[Undone]"), 0u);
}

// The times must be compared as instants, because their spellings differ. As plain strings
// "10:00:00.500+00:00" sorts before "10:00:00Z", since '.' is less than 'Z', although it is half a
// second later. With no undone changes the answer is false, and an empty start time makes any
// recorded undo count.
TEST(PreviousTurnsSeat, AnUndoIsUnseenWhenItCameAfterThePreviousTurnBegan) {
  using host_chat_turn::previous_turns::undone_since;
  const std::vector<workspace_brain::journal::UndoneChange> undone = {
      {"t", "/a", "2026-01-01T10:00:00.500+00:00"}};
  EXPECT_FALSE(undone_since({}, "2026-01-01T10:00:00Z"));
  EXPECT_TRUE(undone_since(undone, "2026-01-01T10:00:00Z"));
  EXPECT_FALSE(undone_since(undone, "2026-01-01T10:00:01Z"));
  EXPECT_TRUE(undone_since(undone, ""));
}

// An empty result must be the empty string and not a lone header. That covers a thread without
// turns, a turn whose texts are blank, the omit flag, and a skip count that reaches or passes the
// number of turns.
TEST(PreviousTurnsSeat, EmptyCasesHaveNoHeader) {
  const Json two = thread_of({stored_turn("t1", "a", "b"), stored_turn("t2", "c", "d")});
  struct Case {
    const char* name;
    Json thread;
    bool omit;
    std::uint64_t skip;
  };
  for (const Case& c : std::vector<Case>{
           {"no turns", thread_of({}), false, 0},
           {"nothing renders", thread_of({stored_turn("t1", "  ", "")}), false, 0},
           {"omitted", two, true, 0},
           {"skip all", two, false, 2},
           {"skip more", two, false, 9},
       }) {
    EXPECT_EQ(render_previous_turns_seat(c.thread, c.omit, c.skip, std::nullopt), "") << c.name;
  }
  // Skipping one of two turns drops the older, so only t2's text stays under the header.
  EXPECT_EQ(render_previous_turns_seat(two, false, 1, std::nullopt),
            std::string(PREVIOUS_TURNS_HEADER) + "\n\n[USER]\nc\n\n[AssistantToUser]\nd");
}

TEST(PreviousTurnsSeat, OnlyTheTenNewestCompletedTurnsShowEdits) {
  std::vector<Json> turns;
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i);
    turns.push_back(stored_turn("t" + n, "ask " + n, "done " + n, {{"f" + n + ".ts", "old\n", "new\n"}}));
  }
  Json interject = stored_turn("lite", "interjected", "skip me");
  interject["userMessage"]["metadata"] = {{"liteInterject", true}};
  // Inserting at index 5 puts the interject between t4 and t5, so it is newer than t0 to t4 and
  // older than t5 to t11.
  turns.insert(turns.begin() + 5, interject);
  const std::string seat = render_previous_turns_seat(thread_of(turns), false, 0, std::nullopt);
  // Old turns lose only their edits: the twelve ordinary turns all keep their user text, and the
  // interject adds no block.
  EXPECT_EQ(occurrences(seat, "[USER]"), 12u);
  // The interject is not shown but still counts as a newer completed turn,
  // so f2 has ten newer turns and f3 nine.
  EXPECT_EQ(occurrences(seat, "[Edited]"), 9u);
  EXPECT_EQ(seat.find("f2.ts"), std::string::npos);
  EXPECT_NE(seat.find("f3.ts"), std::string::npos);
  EXPECT_EQ(seat.find("interjected"), std::string::npos);
}

// Builds a thread of turns with random text lengths, where each third turn, starting with t0, has
// an edit. A length of 0 is possible, so blank messages, blank answers and edits with an empty old
// text turn up among the samples.
Json history(std::mt19937& random, int turns) {
  std::vector<Json> stored;
  std::uniform_int_distribution<int> length(0, 150);
  for (int i = 0; i < turns; ++i) {
    const std::string n = std::to_string(i);
    std::vector<Edit> edits;
    if (i % 3 == 0) edits.push_back({"f" + n, std::string(length(random), 'o'), std::string(length(random), 'n')});
    stored.push_back(stored_turn("t" + n, std::string(length(random), 'u'), std::string(length(random), 'a'), edits));
  }
  return thread_of(stored);
}

// The three turns hold 700, 70 and 1 characters, oldest first, so each tighter budget forces out
// one more. The budget is not a plain character count: at 150 only the oldest turn goes, though
// the remaining "sys", 7, 70, 70 and 1 characters already make 151 without the header and labels.
TEST(PreviousTurnsFit, TableOfBudgets) {
  const Json thread = thread_of({stored_turn("t0", std::string(700, 'u'), ""), stored_turn("t1", std::string(70, 'v'), ""),
                                 stored_turn("t2", "w", "")});
  const std::vector<llm::ChatMessage> extra = {llm::ChatMessage::bare("system", std::string(70, 'e'))};
  const RenderedTurns turns(thread, std::nullopt);
  auto fit = [&](std::uint64_t budget, std::string_view system) {
    // The temporary string lives until the end of this full expression, so it outlasts the call
    // even if FitInput only refers to it.
    return host_chat_turn::previous_turns::fit_drop_oldest(FitInput{turns, system, std::string(7, 'q'), extra, budget});
  };
  EXPECT_EQ(fit(0, std::string(100000, 's')), 0u);      // no budget: nothing dropped
  EXPECT_EQ(fit(1'000'000, "sys"), 0u);                 // everything fits
  EXPECT_EQ(fit(150, "sys"), 1u);                       // the 700-character turn must go
  EXPECT_EQ(fit(50, "sys"), 2u);
  EXPECT_EQ(fit(30, "sys"), 3u);                        // only the world without history fits
  // When even the world without history is too large, the result stops at the number of turns,
  // here 3. Rendering with that skip count then gives no text.
  const std::uint64_t none_fit = fit(5, std::string(1000, 's'));
  EXPECT_EQ(none_fit, 3u);
  EXPECT_EQ(render_previous_turns_seat(thread, false, none_fit, std::nullopt), "");
}

TEST(PreviousTurnsFit, BinarySearchAgreesWithTheLinearScan) {
  std::mt19937 random(20261217);
  const std::vector<llm::ChatMessage> extra = {llm::ChatMessage::bare("system", "extra world text")};
  // The rounds use threads of 1, 5, 9, 13 and 17 turns.
  for (int round = 0; round < 5; ++round) {
    const Json thread = history(random, 1 + round * 4);
    // With a budget this large nothing may be dropped. This guards against both searches agreeing
    // on a wrong answer in the comparison below.
    const std::uint64_t whole = host_chat_turn::previous_turns::fit_drop_oldest(
        FitInput{RenderedTurns(thread, std::nullopt), "system", "user", extra, 1'000'000'000});
    ASSERT_EQ(whole, 0u);
    // Here t1 is passed as the running turn and left out. The first round has only t0, so there
    // the id matches nothing.
    const RenderedTurns turns(thread, std::string("t1"));
    // The budgets tried are 1, 9, 25, 57, 121, 249, 505 and 1017, close together at the small end;
    // the next step, 2041, ends the loop.
    for (std::uint64_t budget = 1; budget < 2000; budget = budget * 2 + 7) {
      const FitInput input{turns, "system", "user", extra, budget};
      ASSERT_EQ(host_chat_turn::previous_turns::fit_drop_oldest(input),
                host_chat_turn::previous_turns::fit_drop_oldest_linear(input))
          << "round " << round << " budget " << budget;
    }
  }
}

// A stopped turn whose one call gave `result` (its stop text in `error`).
Json stopped_turn_with(const std::string& name, const Json& args, const std::string& error, const std::string& result) {
  // The kind goes into the result's metadata as wireKind, next to the tool name, so that the two
  // rows describe a consistent call.
  const std::string kind = name == "terminal_run" ? "terminal" : "mutation";
  // The call and its result are separate rows joined by the shared toolCallId c1. The arguments
  // sit on the first row, the stop text and the result on the second.
  const Json rows = Json::array(
      {Json{{"id", "c1"}, {"type", "tool_call"}, {"toolCallId", "c1"}, {"name", name}, {"args", args}},
       Json{{"id", "c1:result"}, {"type", "tool_result"}, {"toolCallId", "c1"}, {"name", name}, {"status", "stopped"},
            {"error", error}, {"result", result}, {"metadata", {{"wireKind", kind}}}}});
  return Json{{"id", "t1"},       {"status", "cancelled"}, {"userMessage", {{"content", "go"}}},
              {"rawEvents", rows}, {"completedAt", "2026-12-17T10:00:00Z"}};
}

// Returns the first part that begins with the label, or an empty string when the turn has none, so
// a missing line shows up as a failed comparison in the callers.
std::string stopped_line(const Json& turn) {
  for (const auto& part : host_chat_turn::previous_turns::digest_turn(turn).parts) {
    if (part.text.starts_with("[StoppedToolCalls]")) return part.text;
  }
  return "";
}

// A stopped turn's line for a command says how it ended and what it printed
// last, without the command and folder its receipt repeats (they filled the
// line's share before any output).
TEST(PreviousTurnsStoppedCalls, ATerminalCallsLineCarriesHowItEndedAndItsLastLines) {
  const Json sleep{{"command", "sleep 30"}};
  // Of this receipt only the status and reason lines should survive. The title, the command and
  // the folder are dropped, since the command already appears in the call's arguments.
  const std::string head = "Terminal Command Receipt\nstatus: stopped\nreason: stopped\ncommand: sleep 30\ncwd: /w";
  struct Case {
    const char* what;
    std::string error;
    std::string result;
    std::string line;
  };
  // Blank lines in the output are removed, and with an empty stop text the line starts directly
  // with the status. In the last case the command's own fenced text must not be taken for output:
  // "notes" is gone, while the real last line is kept inside one fence and without the
  // recent_output label.
  const Case cases[] = {
      {"nothing printed", "Stopped by user.", head,
       "- terminal_run {\"command\":\"sleep 30\"}: Stopped by user.\nstatus: stopped\nreason: stopped"},
      {"printed lines", "Stopped by user.", head + "\nrecent_output:\n```text\nround 1 failed\n\nround 2 failed\n```",
       "- terminal_run {\"command\":\"sleep 30\"}: Stopped by user.\nstatus: stopped\nreason: stopped\nrecent_output:\n```text\n"
       "round 1 failed\nround 2 failed\n```"},
      {"finished before the stop", "",
       "Terminal Command Receipt\nstatus: failed\ncommand: sleep 30\ncwd: /w\nexit_code: 2\nrecent_output:\n```text\nboom\n```",
       "- terminal_run {\"command\":\"sleep 30\"}: status: failed\nexit_code: 2\nrecent_output:\n```text\nboom\n```"},
      {"a command of several lines with a fence of its own, and output with one",
       "Stopped by user.",
       "Terminal Command Receipt\nstatus: stopped\ncommand: cat <<'EOF'\n```text\nnotes\nEOF\ncwd: /w\nrecent_output:\n```text\n"
       "```text\nlast line\n```",
       "- terminal_run {\"command\":\"sleep 30\"}: Stopped by user.\nstatus: stopped\n```text\nlast line\n```"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stopped_line(stopped_turn_with("terminal_run", sleep, c.error, c.result)), "[StoppedToolCalls]\n" + c.line)
        << c.what;
  }

  // One line longer than the line's share keeps its end.
  const std::string long_line = std::string(20000, 'x') + " round 40 failed";
  const std::string cut = stopped_line(
      stopped_turn_with("terminal_run", sleep, "Stopped by user.", head + "\nrecent_output:\n```text\n" + long_line + "\n```"));
  // The ellipsis followed by x shows that the cut falls at the start of the long line. Its end and
  // the closing fence stay, because the end of the output is what tells how the command went.
  EXPECT_NE(cut.find("\u2026x"), std::string::npos) << cut;
  EXPECT_TRUE(cut.ends_with(" round 40 failed\n```")) << cut;
  EXPECT_LT(platform::text::count_chars(cut), 2100u);

  // Another tool's line is as it was: its stop text and result, cut.
  const std::string edit = stopped_line(stopped_turn_with("files_make_edits", Json::object(), "Stopped by user.",
                                                          std::string(1000, 'e')));
  // For other tools the start is kept instead. The stop text and its line break take 17 characters
  // and the 283 letters bring that to 300, after which the ellipsis marks the cut.
  EXPECT_EQ(edit, "[StoppedToolCalls]\n- files_make_edits {}: Stopped by user.\n" + std::string(283, 'e') + "\u2026");
}

// Receipts pieced together from what a receipt, a command and its output
// can hold: every line stays valid text, bounded, and keeps the stop text.
TEST(PreviousTurnsStoppedCalls, SeededReceiptsGiveBoundedValidLines) {
  // The pieces mix fences, receipt labels, Windows line ends, blanks, and characters of two, three
  // and four UTF-8 bytes. A cut made at a byte position could therefore split a character.
  const std::vector<std::string> pieces = {"```text\n", "\n```", "\n", "command: ", "ran: ", "cwd: /w\n", "status: stopped\n",
                                           "\u00e9", "\u4e2d\u6587", "\U0001F600", "round failed", "   ", "\r\n",
                                           std::string(700, 'y'), "recent_output:\n"};
  std::mt19937 random(20261228);
  for (int round = 0; round < 2000; ++round) {
    std::string receipt;
    const int count = static_cast<int>(random() % 40);
    // Indexes come straight from the generator, whose sequence the C++ standard fixes, so the seed
    // gives the same receipts with any standard library.
    for (int i = 0; i < count; ++i) receipt += pieces[random() % pieces.size()];
    // The same random text serves as command and as receipt, so both the arguments and the result
    // may be far too long: 39 pieces of 700 letters make 27300 characters.
    const std::string line =
        stopped_line(stopped_turn_with("terminal_run", Json{{"command", receipt}}, "Stopped by user.", receipt));
    ASSERT_TRUE(platform::text::is_valid_utf8(line)) << receipt;
    // The colon is part of the search, so the stop text has to come right after the arguments even
    // when those had to be shortened.
    ASSERT_NE(line.find(": Stopped by user."), std::string::npos) << receipt;
    ASSERT_LT(platform::text::count_chars(line), 2400u) << receipt;
  }
}

}  // namespace previous_turns_test
