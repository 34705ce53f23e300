/*
 * Feeds streamed replies piece by piece to the folding functions and checks the text, reasoning
 * entries, tool calls and visible speech they add up to. The state objects carry what one piece
 * leaves for the next, so a stream needs a state of its own and its pieces in order of arrival.
 * Plain text has one more step: it is settled after the last piece, because ambiguous pieces may
 * still be held back. Small helpers drive a whole stream and record the steps on the way, so that
 * tests can check when text appears as well as the final result. Visible speech is measured
 * against a strip of the whole text so far.
 */
#include "llm/stream_folding.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "markup_replies.hpp"
#include "llm/tool_markup/speech_strip.hpp"

namespace llm {
namespace {

// The sweeps below strip every prefix of hundreds of random replies; under the
// sanitizers a tenth of the rounds keeps them within a minute.
#ifdef VV_SANITIZER_BUILD
constexpr int SWEEP_DIVISOR = 10;
#else
// Divides the 600 rounds of the random reply sweep at the end: 600 run here, 60 under the
// sanitizers. The 5000 rounds of random pieces are not divided by it.
constexpr int SWEEP_DIVISOR = 1;
#endif

// Folds the pieces of one stream in order and settles it at its end; gives
// the text, what each piece gave to show and what the end released.
struct Folded {
  // The gathered text after settling, so it includes anything that was held back until the end.
  std::string text;
  // One entry for each piece, in order. An empty string means that the piece showed nothing when
  // it arrived, either because it was held back or because it brought nothing new.
  std::vector<std::string> added;
  // Empty when no piece was still waiting at the end of the stream.
  std::string released;
};
// The same text and form go through every call: fold_stream_piece changes both, and
// settle_stream_pieces needs the form as the last piece left it. Without the settling, {"0", "0"}
// would end as "0" with the second digit still waiting.
Folded fold_all(const std::vector<std::string>& pieces) {
  Folded out;
  StreamPieceForm form;
  for (const std::string& piece : pieces) out.added.push_back(fold_stream_piece(out.text, piece, form));
  out.released = settle_stream_pieces(out.text, form);
  return out;
}

// The pieces a cumulative provider sends for `tokens`: the whole text so far
// with each one.
std::vector<std::string> cumulative_pieces(const std::vector<std::string>& tokens) {
  std::vector<std::string> pieces;
  std::string text;
  for (const std::string& token : tokens) pieces.push_back(text += token);
  // The += gives back the grown text and push_back copies it, so {"Run", " the"} becomes {"Run",
  // "Run the"}. Later growth does not alter the copies already stored.
  return pieces;
}

// Rows come in near pairs: the same kind of repetition must be kept in a delta stream and reduced
// in a cumulative one. What separates them is the amount of evidence, so a change to the evidence
// constants can change what a row tests.
TEST(StreamFolding, EveryDeltaIsKeptAndOnlyACumulativeStreamIsReduced) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string text;
  };
  const std::string long_reply = "A reply long enough that no single delta repeats it from its start.";
  // Guards the two rows that resend this reply after deltas. If the constant outgrew the text,
  // those rows would fail for lack of evidence and not because of the folding.
  ASSERT_GE(long_reply.size(), RESEND_EVIDENCE_BYTES);
  // A line longer than the evidence a cumulative stream must give.
  const std::string rule = std::string(CUMULATIVE_EVIDENCE_BYTES, '=') + "\n";
  // An answer as a cumulative provider sends it, one token more each time,
  // resent whole at the end.
  const std::vector<std::string> tokens = {"Run", " the", " tests", ":", "\n\n", "    ", "make", " test", "\n\n",
                                           "Then", " check", " that", " x", " ==", " 100", " and", " that", " a",
                                           " ->", " b", " holds", ".", "\n"};
  // The last element is the full answer. Its text is copied out before one more equal piece is
  // appended, which stands for the resend at the end.
  std::vector<std::string> cumulative = cumulative_pieces(tokens);
  const std::string cumulative_text = cumulative.back();
  // The last but one piece is the text already gathered when the final token arrives. It must
  // reach the byte evidence by then, or the stream would end unproven and its pieces would be kept
  // as deltas.
  ASSERT_GE(cumulative[cumulative.size() - 2].size(), CUMULATIVE_EVIDENCE_BYTES);
  cumulative.push_back(cumulative_text);
  // Three growing pieces such as "Hel", "Hello", "Hello, world" look cumulative but are too little
  // proof, so all three are joined. The long rule has enough bytes but too few pieces, so 1 + 2 +
  // 3 copies give six. In the resend rows the first two pieces already make the whole reply, so
  // the third adds nothing, or just " More.".
  const std::vector<Case> cases = {
      {"a first piece", {"Hel"}, "Hel"},
      {"a piece that ends like the text", {"hel", "lo"}, "hello"},
      {"another", {"book", "keeper"}, "bookkeeper"},
      {"a piece the text ends with", {"Hello", "llo"}, "Hellollo"},
      {"a piece the text ends with, one byte", {"Hello", "o"}, "Helloo"},
      {"a piece overlapping the end", {"Hello", "lower"}, "Hellolower"},
      {"digits one per token", {"1", "0", "0"}, "100"},
      {"the same digit twice", {"0", "0", "0"}, "000"},
      {"blank lines", {"a", "\n", "\n", "b"}, "a\n\nb"},
      {"closing brackets", {"f(g(x", ")", ")"}, "f(g(x))"},
      {"a short piece twice is two pieces", {"Hello", "Hello"}, "HelloHello"},
      {"a deltas stream stays one", {"ha", "ha", "haha"}, "hahahaha"},
      {"the reported stream",
       {"x = 1", "0", "0", "\n", "\n", "print(f(g(x", ")", ")"},
       "x = 100\n\nprint(f(g(x))"},
      {"a space before an indented code block", {"Run:\n\n", "   ", " ", "make"}, "Run:\n\n    make"},
      {"a character repeated", {"caf\xC3\xA9", "\xC3\xA9 noir"}, "caf\xC3\xA9\xC3\xA9 noir"},
      {"empty pieces add nothing", {"", "ab", "", "c"}, "abc"},
      {"an operator after its first sign", {"=", "=="}, "==="},
      {"operators growing sign by sign", {"=", "==", "===", "===="}, "=========="},
      {"an arrow after a minus", {"-", "->"}, "-->"},
      {"a comment after a slash", {"/", "//", " note"}, "/// note"},
      {"equality after assignment", {"==", "===", " b"}, "===== b"},
      {"a line repeated", {"print(x)\n", "print(x)\n", "print(x)\n"}, "print(x)\nprint(x)\nprint(x)\n"},
      {"lines repeated in growing pieces", {"row\n", "row\nrow\n", "row\nrow\nrow\n"},
       "row\nrow\nrow\nrow\nrow\nrow\n"},
      {"a long line repeated, too few times to prove anything", {rule, rule + rule, rule + rule + rule},
       rule + rule + rule + rule + rule + rule},
      {"a short text that grows like a cumulative one", {"Hel", "Hello", "Hello, world"}, "HelHelloHello, world"},
      {"a cumulative stream", cumulative, cumulative_text},
      {"deltas, then the whole long reply again", {"A reply", long_reply.substr(7), long_reply}, long_reply},
      {"deltas, then the whole long reply and more",
       {"A reply", long_reply.substr(7), long_reply + " More."},
       long_reply + " More."},
  };
  for (const auto& c : cases) {
    // The comparisons below do not stop the loop, so one run reports every failing row by its
    // name.
    const Folded folded = fold_all(c.pieces);
    EXPECT_EQ(folded.text, c.text) << c.name;
    // What each piece gave to show and what the end released, joined, is the
    // text: the caller shows the increments and keeps the whole.
    std::string joined;
    for (const std::string& added : folded.added) joined += added;
    // Catches a mismatch that the check of the text alone would miss: text kept but not shown, or
    // shown twice.
    EXPECT_EQ(joined + folded.released, c.text) << c.name;
  }
}

// A delta stream is shown as it comes; only pieces that might be a
// cumulative stream's wait, and only until the stream shows which it is.
TEST(StreamFolding, PiecesAreShownAsSoonAsTheirReadingIsKnown) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    // What each piece must show on arrival, in step with the pieces; an empty string stands for a
    // piece that shows nothing yet.
    std::vector<std::string> added;
    std::string released;
  };
  const std::vector<std::string> tokens = {"The", " answer", " is", " that", " the", " cache", " keeps", " every",
                                           " entry", " for", " one", " hour", ",", " then", " drops", " it", "."};
  const std::vector<std::string> cumulative = cumulative_pieces(tokens);
  // The first piece whose text before it is long enough: the proof.
  std::size_t proof = 1;
  while (cumulative[proof - 1].size() < CUMULATIVE_EVIDENCE_BYTES) ++proof;
  // The loop above looks at bytes alone. This makes sure that the required number of pieces has
  // been reached by then too, so that the byte count is what decides the moment of proof.
  ASSERT_GE(proof, CUMULATIVE_EVIDENCE_PIECES);
  // Leaves at least one piece after the proof, so that the step from holding back to showing token
  // by token is really tested.
  ASSERT_LT(proof + 1, cumulative.size());
  // Starts as all empty strings, which is right for the pieces between the first and the proof:
  // they are held back. The lines below fill in the rest.
  std::vector<std::string> cumulative_added(cumulative.size());
  cumulative_added[0] = cumulative[0];
  // The first piece was shown at once, so the proving piece shows the whole text so far without
  // that start. It takes in the tokens of every piece that waited.
  cumulative_added[proof] = cumulative[proof].substr(cumulative[0].size());
  // Once the stream is known to be cumulative, a piece shows what it has beyond the one before it,
  // which is exactly its own token.
  for (std::size_t i = proof + 1; i < cumulative.size(); ++i) cumulative_added[i] = tokens[i];
  // In the second row "=" is shown, "==" waits because it starts with the text so far, and " x"
  // does not start that way, so both pieces come out together as "== x". In the third row no later
  // piece decides, so the waiting "0" comes out at the settling. In the first row "0" does not
  // start with "x = 1", so nothing waits.
  const std::vector<Case> cases = {
      {"the reported stream", {"x = 1", "0", "0", "\n", ")"}, {"x = 1", "0", "0", "\n", ")"}, ""},
      {"a repeat waits for the piece that tells", {"=", "==", " x"}, {"=", "", "== x"}, ""},
      {"a repeat at the end waits for the end", {"0", "0"}, {"0", ""}, "0"},
      {"a cumulative stream, once proven", cumulative, cumulative_added, ""},
  };
  for (const auto& c : cases) {
    const Folded folded = fold_all(c.pieces);
    EXPECT_EQ(folded.added, c.added) << c.name;
    EXPECT_EQ(folded.released, c.released) << c.name;
  }
}

TEST(StreamFolding, RandomDeltaStreamsKeepEveryPieceAndCumulativeStreamsEndAsTheirLastPiece) {
  // Few letters and a two-byte character, so that repeats of the text's end,
  // overlaps and whole repeats of a short text all come up often.
  const std::vector<std::string> atoms = {"a", "b", "ab", "\xC3\xA9", "\n", " "};
  // A fixed seed makes a failing round come back on the next run with the same standard library.
  // The distribution used below may draw other numbers with another library.
  std::mt19937 random(20261217);
  // Both callers ask for at least one atom, so no piece is empty and a cumulative piece that is
  // not a resend is longer than the one before it.
  const auto text = [&](std::size_t min_atoms, std::size_t max_atoms) {
    std::string out;
    const std::size_t count = std::uniform_int_distribution<std::size_t>(min_atoms, max_atoms)(random);
    for (std::size_t i = 0; i < count; ++i) out += atoms[random() % atoms.size()];
    return out;
  };
  for (int round = 0; round < 5000; ++round) {
    std::vector<std::string> deltas;
    std::string expected;
    for (int i = 0; i < 30; ++i) {
      const std::string piece = text(1, 4);
      deltas.push_back(piece);
      expected += piece;
    }
    // Plain joining is the expected result for deltas, however often a piece happens to repeat the
    // start or the end of the text.
    ASSERT_EQ(fold_all(deltas).text, expected) << "round " << round;

    // Long enough to prove itself cumulative.
    std::vector<std::string> cumulative{text(1, 3)};
    // Both conditions must be met before the loop ends: at least 30 further pieces, and a last
    // piece of twice the byte evidence. The margin leaves room for pieces that come after the
    // proof.
    for (int i = 0; i < 30 || cumulative.back().size() < 2 * CUMULATIVE_EVIDENCE_BYTES; ++i) {
      // Now and then the same text again, as a resend.
      const bool resend = i > 0 && random() % 5 == 0;
      cumulative.push_back(resend ? cumulative.back() : cumulative.back() + text(1, 3));
    }
    // A cumulative piece holds all the text before it, so the last one is the full answer, with
    // resends adding nothing.
    ASSERT_EQ(fold_all(cumulative).text, cumulative.back()) << "round " << round;
  }
}

// A piece that begins with all the arguments so far counts as a restatement and adds just its
// tail, or nothing if it is equal. Any other piece is appended whole: "ab" and "b" give "abb",
// because a match with the end of the text is no reason to cut.
TEST(StreamFolding, AssembleToolArgumentsHasNoOverlapSearch) {
  struct Case {
    std::string arguments;
    std::string piece;
    std::string added;
    std::string after;
  };
  const std::vector<Case> cases = {
      {R"(["a",)", R"("b"])", R"("b"])", R"(["a","b"])"},
      {R"(["a","b"])", R"(["a","b"])", "", R"(["a","b"])"},
      {R"(["a",)", R"(["a","b"])", R"("b"])", R"(["a","b"])"},
      {"ab", "b", "b", "abb"},
      {"", "{", "{", "{"},
      {"{", "", "", "{"},
  };
  for (const auto& c : cases) {
    std::string arguments = c.arguments;
    // The call changes the arguments in place, so the comparison with the expected end state has
    // to follow it.
    EXPECT_EQ(assemble_tool_arguments(arguments, c.piece), c.added) << c.arguments << " + " << c.piece;
    EXPECT_EQ(arguments, c.after) << c.arguments << " + " << c.piece;
  }
}

// The sources are tried in turn: reasoning, then reasoning_content, then the details list. An
// empty or non-string value passes on to the next. In the long row the details give x, y, x, z,
// and the repeated x is left out, so the result is "xyz". An entry with an empty text falls back
// to its summary.
TEST(StreamFolding, ReasoningTextOfADelta) {
  struct Case {
    std::string delta;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {R"({"reasoning":"a","reasoning_details":[{"text":"b"}]})", "a"},
      {R"({"reasoning":"","reasoning_content":"c"})", "c"},
      {R"({"reasoning":7,"reasoning_details":[{"text":"x"},{"summary":"y"},{"text":"x"},{"text":"","summary":"z"},{"other":1},"s"]})",
       "xyz"},
      {R"({"reasoning_details":[{"text":""}]})", std::nullopt},
      {R"({"reasoning_details":{"text":"x"}})", std::nullopt},
      {R"({"content":"hi"})", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reasoning_delta_text(Json::parse(c.delta)), c.text) << c.delta;
  }
}

// A delta is alive when it carries something, even if that is not readable text: a filled
// reasoning object or a list of details with a bare number counts. Empty values, a lone role and
// members of an unexpected type do not.
TEST(StreamFolding, DeltaAliveness) {
  struct Case {
    std::string delta;
    bool alive;
  };
  const std::vector<Case> cases = {
      {R"({"content":"x"})", true},
      {R"({"content":"","role":"assistant"})", false},
      {R"({"tool_calls":[{}]})", true},
      {R"({"tool_calls":[]})", false},
      {R"({"reasoning":{"a":1}})", true},
      {R"({"reasoning":[]})", false},
      {R"({"reasoning_content":"r"})", true},
      {R"({"reasoning_content":5})", false},
      {R"({"reasoning_details":[1]})", true},
      {R"({"reasoning_details":{"text":"x"}})", false},
      {R"(null)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stream_delta_is_alive(Json::parse(c.delta)), c.alive) << c.delta;
  }
}

// Objects and arrays become compact JSON with their keys in sorted order, so {"b": [1, 2], "a":
// "x"} comes out with "a" first. A string is passed on as its own text, since it may be a fragment
// that is not valid JSON yet. Empty strings, null, numbers and booleans give no text.
TEST(StreamFolding, ToolArgumentsDeltaText) {
  struct Case {
    std::optional<std::string> value;  // JSON text; nullopt for absent
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {R"({"b": [1, 2], "a": "x"})", R"({"a":"x","b":[1,2]})"},
      {R"([])", "[]"},
      {R"("{\"p\":")", R"({"p":)"},
      {R"("")", std::nullopt},
      {"null", std::nullopt},
      {"3", std::nullopt},
      {"true", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const Json value = c.value ? Json::parse(*c.value) : Json();
    // A missing member is passed as a null pointer, which is a different input from a JSON null;
    // both must give no text.
    EXPECT_EQ(tool_arguments_delta_text(c.value ? &value : nullptr), c.text) << c.value.value_or("absent");
  }
}

// Feeds entries in order and returns the collected calls as
// "id|name|arguments|signature" plus the added text of each entry.
struct Assembled {
  // One string per entry, empty when the entry brought no arguments. It is recorded even if the
  // call is dropped at collection.
  std::vector<std::string> added;
  // Just the calls that survive collection, so there may be fewer of them than slots or entries.
  std::vector<std::string> calls;
};
Assembled assemble(const std::vector<std::string>& entries) {
  ToolCallSlots slots;
  Assembled out;
  for (const auto& entry : entries) {
    out.added.push_back(assemble_tool_call_entry(slots, Json::parse(entry)).added_arguments);
  }
  // The slots are handed over here and not used again; all entries have to be assembled before
  // this point.
  for (const auto& call : collect_tool_calls(std::move(slots))) {
    // A missing signature is written as "-" to tell it from an empty one. A call without arguments
    // shows as two bars in a row, as in "a|top||-".
    out.calls.push_back(call.id + "|" + call.function.name + "|" + call.function.arguments + "|" +
                        call.thought_signature.value_or("-"));
  }
  return out;
}

// Entries reach their call by index, and an index that is missing, negative or not a number leads
// to slot 0. The made-up id carries the slot number, as in call_synth_0, and gives way to a real
// id whenever one arrives. Names and signatures keep their first non-empty value, while a later id
// replaces an earlier one. In the last row the blank arguments are still reported as added, though
// the call itself is dropped.
TEST(StreamFolding, ToolCallAssemblyAndCollection) {
  struct Case {
    std::string label;
    std::vector<std::string> entries;
    std::vector<std::string> added;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"synthetic id until a real one arrives",
       {R"({"index":0,"function":{"name":"run"}})", R"({"index":0,"function":{"arguments":"{}"}})",
        R"({"index":0,"id":"call_real"})"},
       {"", "{}", ""},
       {"call_real|run|{}|-"}},
      {"synthetic id kept when none arrives",
       {R"({"index":0,"function":{"name":"run","arguments":"{\"a\":"}})",
        R"({"index":0,"function":{"arguments":"1}"}})"},
       {R"({"a":)", "1}"},
       {R"(call_synth_0|run|{"a":1}|-)"}},
      {"positions nobody fills are skipped",
       {R"({"index":2,"id":"c2","function":{"name":"a"}})", R"({"index":2,"function":{"arguments":"{}"}})"},
       {"", "{}"},
       {"c2|a|{}|-"}},
      {"no index, a negative index or a text index mean 0",
       {R"({"function":{"name":"first"}})", R"({"index":-3,"function":{"arguments":"x"}})",
        R"({"index":"1","function":{"arguments":"y"}})"},
       {"", "x", "y"},
       {"call_synth_0|first|xy|-"}},
      {"the first name wins, the later id wins",
       {R"({"index":0,"id":"a","function":{"name":"one"}})", R"({"index":0,"id":"b","name":"two"})"},
       {"", ""},
       {"b|one||-"}},
      {"a top-level name serves when the function has none",
       {R"({"index":0,"id":"a","name":"top","function":{"name":""}})"},
       {""},
       {"a|top||-"}},
      {"object arguments are compact JSON",
       {R"({"index":0,"id":"a","function":{"name":"f","arguments":{"z": 1, "a": [true, null]}}})"},
       {R"({"a":[true,null],"z":1})"},
       {R"(a|f|{"a":[true,null],"z":1}|-)"}},
      {"thought signature: the nested one first, then kept",
       {R"({"index":0,"id":"a","function":{"name":"f"},"thought_signature":"top","extra_content":{"google":{"thought_signature":"nested"}}})",
        R"({"index":0,"thought_signature":"later"})"},
       {"", ""},
       {"a|f||nested"}},
      {"thought signature from the entry when no nested one",
       {R"({"index":0,"id":"a","function":{"name":"f"},"thought_signature":"top","extra_content":{"google":{"thought_signature":""}}})"},
       {""},
       {"a|f||top"}},
      {"a call with neither name nor arguments is dropped; names are trimmed",
       {R"({"index":0,"id":"empty"})", R"({"index":1,"id":"b","function":{"name":"  spaced  "}})"},
       {"", ""},
       {"b|spaced||-"}},
      {"blank-only name and arguments are dropped",
       {R"({"index":0,"function":{"name":" ","arguments":" "}})"},
       {" "},
       {}},
  };
  for (const auto& c : cases) {
    const Assembled got = assemble(c.entries);
    EXPECT_EQ(got.added, c.added) << c.label;
    EXPECT_EQ(got.calls, c.calls) << c.label;
  }
}

TEST(StreamFolding, HugeToolCallIndexIsDroppedWithoutGrowingTheSlots) {
  ToolCallSlots slots;
  // This index is the largest unsigned 64-bit value. Adding one to it to get a slot count would
  // wrap to zero, so it has to be refused before any such sum.
  const auto outcome = assemble_tool_call_entry(
      slots, Json::parse(R"({"index":18446744073709551615,"id":"x","function":{"name":"f"}})"));
  EXPECT_FALSE(outcome.index);
  // The refusal must leave the list untouched, without even an empty slot for the id and name that
  // came along.
  EXPECT_TRUE(slots.empty());
  // The highest index accepted: 1023 is the last of 1024 slots. The 1023 empty slots before it
  // yield no calls, so one call is collected.
  const auto edge = assemble_tool_call_entry(
      slots, Json::parse(R"({"index":1023,"id":"x","function":{"name":"f"}})"));
  EXPECT_EQ(edge.index, 1023u);
  EXPECT_EQ(collect_tool_calls(slots).size(), 1u);
}

// Calls numbered from 1024 up have no slot and are noted here instead. Every distinct number is
// counted, while the list stops at a fixed size.
TEST(StreamFolding, CallsPastTheSlotsAreNamedFirstByNumberAndAllCounted) {
  UnrunToolCalls unrun;
  // Numbered from the top down, ids and names split over two entries, one
  // call without an id, and each repeated.
  for (std::uint64_t i = 1100; i-- > 1024;) {
    const std::string n = std::to_string(i);
    unrun.note(Json{{"index", i}, {"function", {{"arguments", "{}"}}}});
    Json named{{"index", i}, {"function", {{"name", " query" + n + " "}}}};
    // Number 1025 is the 75th to arrive, too late to be listed, so the made-up id is checked on a
    // separate object further down.
    if (i != 1025) named["id"] = "call_" + n;
    unrun.note(named);
  }
  unrun.note(Json{{"index", 1023}, {"id", "in_range"}});  // a slot of its own: not this list's
  EXPECT_EQ(unrun.count(), 76u);
  const auto listed = unrun.listed();
  // The calls from 1099 down to 1036 fill the list with 64 entries. Later arrivals are counted but
  // not listed, though their numbers are lower.
  ASSERT_EQ(listed.size(), MAX_LISTED_UNRUN_CALLS);
  // The first to arrive are listed (the highest numbers), in number order.
  EXPECT_EQ(listed.front().id, "call_1036");
  // The name was sent with a blank on each side, so this also checks the trimming.
  EXPECT_EQ(listed.front().function.name, "query1036");
  EXPECT_EQ(listed.back().id, "call_1099");
  // The entry did send "{}", but the list keeps no arguments.
  EXPECT_TRUE(listed.front().function.arguments.empty());

  UnrunToolCalls low;
  low.note(Json{{"index", 1025}, {"function", {{"name", "q"}}}});
  // Stops the test if the list is not of size one, since the next line reads its first element.
  ASSERT_EQ(low.listed().size(), 1u);
  EXPECT_EQ(low.listed()[0].id, "call_synth_1025");
}

TEST(StreamFolding, ReasoningDetailsMergeByIdentity) {
  struct Case {
    std::string label;
    std::vector<std::string> deltas;  // each one delta's "reasoning_details"
    std::string expected;
  };
  // Entry "a" streamed as deltas beside entry "b" streamed cumulatively.
  const std::string said = "The user wants the cache to keep every entry for an hour, then drop it";
  // Entry "b" has to give enough evidence to be read as cumulative. With a shorter sentence its
  // pieces would be joined as deltas and the expected text would be wrong.
  ASSERT_GE(said.size(), CUMULATIVE_EVIDENCE_BYTES);
  // An empty first argument leaves entry "a" out of the delta, so that "b" can go on growing after
  // "a" has ended.
  const auto pair = [](const std::string& a, const std::string& b) {
    Json items = Json::array();
    if (!a.empty()) items.push_back(Json{{"id", "a"}, {"text", a}});
    items.push_back(Json{{"id", "b"}, {"text", b}});
    return items.dump();
  };
  // An id decides first, then an index together with the type, then the type alone, where the last
  // matching entry wins: text "3" goes to "b", not "a". In the row with two streams, "a" must keep
  // both zeros and end as "x = 100" while "b" is reduced to its last piece, so the reading of one
  // entry may not leak into the other.
  const std::vector<Case> cases = {
      {"same type without id or index folds into one entry",
       {R"([{"type":"reasoning.text","text":"Let"}])", R"([{"type":"reasoning.text","text":" me"}])"},
       R"([{"text":"Let me","type":"reasoning.text"}])"},
      {"empty signature keeps, non-empty replaces",
       {R"([{"id":"r1","type":"t","signature":"s1"}])", R"([{"id":"r1","signature":""}])",
        R"([{"id":"r1","signature":null}])", R"([{"id":"r1","signature":"s2"}])"},
       R"([{"id":"r1","signature":"s2","type":"t"}])"},
      {"ids keep entries apart; other keys only fill gaps",
       {R"([{"id":"a","text":"x","format":"f1"},{"id":"b","text":"y"}])",
        R"([{"id":"a","text":"z","format":"f2","extra":null}])", R"([{"id":"a","extra":1}])"},
       R"([{"extra":1,"format":"f1","id":"a","text":"xz"},{"id":"b","text":"y"}])"},
      {"index identity needs the same type",
       {R"([{"index":0,"type":"t","summary":"sum"}])", R"([{"index":0,"type":"u","summary":"v"}])",
        R"([{"index":0,"type":"t","summary":" more"}])"},
       R"([{"index":0,"summary":"sum more","type":"t"},{"index":0,"summary":"v","type":"u"}])"},
      {"every text piece is kept, each entry's stream read on its own",
       {pair("x = 1", said), pair("0", said + "."), pair("0", said + ". So"), pair("", said + ". So I"),
        pair("", said + ". So I will")},
       R"([{"id":"a","text":"x = 100"},{"id":"b","text":")" + said + R"(. So I will"}])"},
      {"without identity the last entry of that type is the one",
       {R"([{"id":"a","type":"t","text":"1"},{"id":"b","type":"t","text":"2"}])", R"([{"type":"t","text":"3"}])"},
       R"([{"id":"a","text":"1","type":"t"},{"id":"b","text":"23","type":"t"}])"},
      {"data folds as text, non-string data only fills a gap, non-objects skipped",
       {R"([{"type":"e","data":"ab"},7,"x"])", R"([{"type":"e","data":"c","encrypted_content":"q"}])",
        R"([{"type":"e","data":5,"encrypted_content":""}])"},
       R"([{"data":"abc","encrypted_content":"q","type":"e"}])"},
  };
  for (const auto& c : cases) {
    // One object for all deltas of a row: it holds the entries and how each one's text is being
    // read.
    ReasoningDetails details;
    for (const auto& delta : c.deltas) accumulate_reasoning_details(details, Json::parse(delta));
    // Comparing text works because the dump writes keys in sorted order; the expected strings have
    // to be written that way too.
    EXPECT_EQ(platform::dump_compact(Json(details.items())), c.expected) << c.label;
  }
}

// A named call is worth keeping even without a finish reason. Text alone is kept if it is not
// blank and the reason is one of the accepted words, matched by exact case: "stop" passes and
// "Stop" does not. A call with just an id does not count.
TEST(StreamFolding, KeepableSubstance) {
  ToolCallSlots named(1);
  named[0] = ToolCall{};
  named[0]->function.name = "run";
  // Two slots with the first left empty, so the check also has to step over a position that nobody
  // filled.
  ToolCallSlots unnamed(2);
  unnamed[1] = ToolCall{};
  unnamed[1]->id = "only_id";
  struct Case {
    std::string content;
    // Points at one of the slot lists of this test, which must outlive the table.
    const ToolCallSlots* slots;
    std::string finish;
    bool keep;
  };
  const ToolCallSlots none;
  const std::vector<Case> cases = {
      {"", &named, "", true},
      {"answer", &none, "stop", true},
      {"answer", &none, "length", true},
      {"answer", &none, "end_turn", true},
      {"answer", &none, "Stop", false},
      {"answer", &unnamed, "tool_calls", false},
      {"answer", &none, "", false},
      {" \n", &none, "stop", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stream_has_keepable_substance(c.content, *c.slots, c.finish), c.keep)
        << c.content << "/" << c.finish;
  }
}

// What the callback would show after each delta, applied to a screen.
std::string show(const std::vector<std::string>& growing, std::vector<bool>* replaces = nullptr) {
  // One state for the whole reply: it remembers what was shown, which decides whether the next
  // delta can append or has to replace.
  VisibleSpeechState state;
  std::string screen;
  for (const auto& content : growing) {
    // Without a value nothing on the screen changes. Otherwise the pair holds the text and a flag:
    // true means that the text is the whole new screen, false that it goes at the end.
    if (auto delta = visible_speech_delta(content, state)) {
      if (delta->second) {
        screen = delta->first;
      } else {
        screen += delta->first;
      }
      // Records a flag for deltas that change the screen, so the list can be shorter than the
      // number of deltas.
      if (replaces) replaces->push_back(delta->second);
    }
  }
  return screen;
}

TEST(StreamFolding, VisibleSpeechReplacesWhenShownMarkupIsRecognised) {
  std::vector<bool> replaces;
  const std::string screen =
      show({"Reading ", "Reading <", "Reading <|", "Reading <|DSML|invoke name=\"x\">",
            "Reading <|DSML|invoke name=\"x\"></|DSML|invoke> now", "Reading <|DSML|invoke name=\"x\"></|DSML|invoke> now!"},
           &replaces);
  // Both blanks around the removed markup stay, which is why two stand before "now". Six contents
  // give five flags below, as one of them changes nothing on the screen.
  EXPECT_EQ(screen, "Reading  now!");
  // "Reading " shown, then "<" shown, then the cut is a replace; later text continues from it.
  EXPECT_EQ(replaces, (std::vector<bool>{false, false, true, false, false}));
}

// Whatever the chunking, the screen ends as the stripped whole content.
TEST(StreamFolding, VisibleSpeechByteByByteMatchesAWholeStrip) {
  const std::vector<std::string> replies = {
      "Plain answer with <b>html</b> and a < sign.\n    indented\n",
      "Let me check.\n\n<｜DSML｜function_calls>\n<｜DSML｜invoke name=\"t.x\">\n"
      "<｜DSML｜parameter name=\"a\" string=\"true\">1</｜DSML｜parameter>\n"
      "</｜DSML｜invoke>\n</｜DSML｜function_calls>\nDone.\n    indented",
      "Text <tool_call name=\"a\"><arg_key>k</arg_key><arg_value>v</arg_value></tool_call> after",
      "Talk about < D S M L invoke in prose, then more words",
      std::string("nul") + '\0' + "inside  \n  next",
      "ends in a partial <｜",
      "café <tool_c",
  };
  for (const auto& reply : replies) {
    std::vector<std::string> growing;
    // The cuts are made by bytes, so a character of several bytes, such as the wide bar or the
    // accented letter, is also split in the middle. The last step is the whole reply.
    for (std::size_t n = 1; n <= reply.size(); ++n) growing.push_back(reply.substr(0, n));
    EXPECT_EQ(show(growing), tool_markup::strip_tool_transport_speech(reply)) << reply;
  }
}

// The screen after every delta, not only at the end, is the whole-text strip
// of the reply so far. Replies with markup early exercise the settled part:
// closed blocks settle, unclosed ones must keep hiding what follows, and
// text after the settled part must still be able to reach back into it
// where the whole-text strip would.
void expect_screen_tracks_strip(const std::string& reply, const std::vector<std::size_t>& ends,
                                const std::string& label, VisibleSpeechState& state) {
  // Starts empty, so the state passed in must be fresh too. It comes by reference to let the
  // caller look at it afterwards.
  std::string screen;
  // The ends must rise, because each content has to extend the one before it.
  for (std::size_t end : ends) {
    const std::string content = reply.substr(0, end);
    if (auto delta = visible_speech_delta(content, state)) {
      if (delta->second) {
        screen = delta->first;
      } else {
        screen += delta->first;
      }
    }
    // A fatal failure leaves just this helper, not the test that called it, so callers have to ask
    // HasFatalFailure before they go on.
    ASSERT_EQ(screen, tool_markup::strip_tool_transport_speech(content))
        << label << "\nafter " << end << " of " << reply.size() << " bytes:\n" << content;
  }
}

std::vector<std::size_t> every_byte(const std::string& reply) {
  std::vector<std::size_t> ends;
  for (std::size_t n = 1; n <= reply.size(); ++n) ends.push_back(n);
  return ends;
}

std::vector<std::size_t> random_pieces(const std::string& reply, std::mt19937& rng) {
  std::vector<std::size_t> ends;
  for (std::size_t n = 0; n < reply.size();) {
    // Moves on by 1 to 40 bytes and is capped at the end: in a reply of 50 bytes, 30 and then a
    // step of 35 give 50. The last end is thus the whole reply, and the step of at least one byte
    // makes the loop end.
    n = std::min(reply.size(), n + 1 + rng() % 40);
    ends.push_back(n);
  }
  return ends;
}

TEST(StreamFolding, VisibleSpeechAfterEveryDeltaIsTheWholeStripWithMarkupEarly) {
  using namespace markup_replies;
  const std::string prose =
      "Here is the plan, step by step.\n\n    int main() {\n        return a < b;\n    }\n"
      "Then a <b>bold</b> word and std::vector<int> in prose, café — naïve.\n";
  struct Case {
    std::string label;
    std::string reply;
    // Whether some part of the reply should count as settled by its end. It is false where an
    // opening stays unclosed or the tags are nested or crossed, since text to come could still
    // change what is hidden.
    bool settles;
  };
  const std::vector<Case> cases = {
      {"closed XML block", "<tool_call>x</tool_call>\n" + prose + prose, true},
      {"XML block with arguments in capitals",
       "Checking.\n<TOOL_CALL name=\"a\"><ARG_KEY>k</ARG_KEY><arg_value>v</arg_value></TOOL_CALL>\n" + prose,
       true},
      {"closed DSML wrapper", "Let me check.\n\n" + dsml_wrapper("function_calls") + "\n" + prose, true},
      {"DSML wrapper with ASCII bars", dsml_wrapper("tool_calls", "|") + prose + prose, true},
      {"lone complete invoke", "Reading.\n" + dsml_invoke() + "\n\n\n" + prose, true},
      {"nested tool_call leaves a stray closing tag", "<tool_call><tool_call>a</tool_call></tool_call>" + prose,
       false},
      {"CRLF around the block", "a \r\n<tool_call>x</tool_call>\r\n\r\n\r\n  b\r\n" + prose, true},
      {"blocks all along the reply",
       "<tool_call>1</tool_call>" + prose + dsml_wrapper("tool_calls") + prose + "<arg_key>k</arg_key>" + prose,
       true},
      {"NUL inside the block", std::string("<tool_") + '\0' + "call>x</tool_call>" + prose, true},
      {"blanks pending where the settled part ends", "<tool_call>x</tool_call>" + prose + "      \n   next\n" + prose,
       true},
      {"unclosed XML block hides the rest", "Intro\n<tool_call>{\"a\": 1}\n" + prose + prose, false},
      {"unclosed DSML wrapper hides the rest", "Sentence.\n\n" + dsml_open("function_calls") + "\n" + prose, false},
      {"block closed late brings the text back", "<tool_call>" + prose + "</tool_call>" + prose, true},
      {"prose after settled text turns into a DSML window",
       "<tool_call>x</tool_call>" + prose + "see <b>dsml invoke</b> then" + prose, true},
      {"partial DSML tag at the end after settled text", "<tool_call>x</tool_call>" + prose + "wait <" + BAR + "DS",
       true},
      {"a '<' in settled prose closed by a later '>'",
       "<tool_call>x</tool_call>" + prose + "a < b and then " + prose + dsml_open("invoke name=\"x\"") + prose,
       true},
      {"stray closing tag after settled text", "<tool_call>x</tool_call>" + prose + "</tool_call>" + prose, true},
      {"opening inside a deleted element, closed much later",
       "<arg_key><tool_call></arg_key>" + prose + prose + "</tool_call>" + prose, false},
  };
  std::mt19937 rng(7);
  for (const auto& c : cases) {
    VisibleSpeechState state;
    expect_screen_tracks_strip(c.reply, every_byte(c.reply), c.label, state);
    if (HasFatalFailure()) return;
    // Without this the test would also pass with every delta stripping the
    // whole reply; it guards that the settled part is really used.
    EXPECT_EQ(state.settled_len > 0, c.settles) << c.label;
    // A second state, because the first already holds the whole reply.
    VisibleSpeechState pieces;
    expect_screen_tracks_strip(c.reply, random_pieces(c.reply, rng), c.label, pieces);
  }
}

TEST(StreamFolding, VisibleSpeechAfterEveryDeltaIsTheWholeStripOfRandomReplies) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 600 / SWEEP_DIVISOR; ++round) {
    const std::string reply = markup_replies::random_reply(rng, round % 3 != 0);
    const std::string label = "round " + std::to_string(round);
    VisibleSpeechState bytes;
    expect_screen_tracks_strip(reply, every_byte(reply), label, bytes);
    VisibleSpeechState pieces;
    // The piece sizes come from the same generator as the replies, so a failing round cannot be
    // repeated alone: the rounds before it have to run too.
    expect_screen_tracks_strip(reply, random_pieces(reply, rng), label, pieces);
    // Checked once for both runs, so a failure byte by byte still lets the random pieces of the
    // same reply run before the test stops.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace llm
