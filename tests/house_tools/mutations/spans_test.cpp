/*
 * Checks the text side of an edit: how an occurrence argument is read, and how a span is found in
 * a file and replaced, prepended to or appended to. Both parts are tables of input and expected
 * output, with failures flattened to text so that one string comparison covers success and error
 * alike. The last test covers files whose long base64 payload is represented by a marker in the
 * edit's texts.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "house_tools/dispatch/dispatch_fixture.hpp"
#include "house_tools/mutations/spans.hpp"

namespace {

using house_tools::dispatch::fixture::parse;
using house_tools::mutations::apply_span;
using house_tools::mutations::InsertMode;
using house_tools::mutations::Occurrence;
using house_tools::mutations::parse_occurrence;
using platform::Json;

// Whatever cannot be read as a whole number from 0 up, or as "all" in any case, falls back to
// one() and is not an error. Zero counts as the first match, so 0 and "0" both give nth(1). Texts
// may have outer spaces and a plus sign: " 3 " and "+3" give nth(3). The JSON number 2.0 is a
// fraction type and gives one(), as does a digit string too long for an integer.
TEST(MutationOccurrence, ReadsNumbersAndTextsLeniently) {
  struct Case {
    const char* json;
    Occurrence expected;
  };
  const Case cases[] = {
      {R"({"o":0})", Occurrence::nth(1)},     {R"({"o":"0"})", Occurrence::nth(1)},
      {R"({"o":"1"})", Occurrence::nth(1)},   {R"({"o":"ALL"})", Occurrence::all()},
      {R"({"o":"one"})", Occurrence::one()},  {R"({"o":2.0})", Occurrence::one()},
      {R"({"o":-1})", Occurrence::one()},     {R"({"o":"-1"})", Occurrence::one()},
      {R"({"o":"two"})", Occurrence::one()},  {R"({"o":"1.5"})", Occurrence::one()},
      {R"({"o":"+"})", Occurrence::one()},    {R"({})", Occurrence::one()},
      {R"({"o":" 3 "})", Occurrence::nth(3)}, {R"({"o":"+3"})", Occurrence::nth(3)},
      {R"({"o":null})", Occurrence::one()},   {R"({"o":"99999999999999999999"})", Occurrence::one()},
  };
  for (const auto& c : cases) {
    const Json args = parse(c.json);
    EXPECT_EQ(parse_occurrence(platform::find_member(args, "o")), c.expected) << c.json;
  }
}

// Turns either side of the outcome into one string. A failure must hold "code" and "message" as
// strings, or the lookup throws.
std::string text_of(const house_tools::mutations::SpanOutcome& outcome) {
  if (const auto* text = std::get_if<std::string>(&outcome)) return *text;
  const auto& failure = std::get<Json>(outcome);
  return "FAIL " + failure["code"].get<std::string>() + ": " + failure["message"].get<std::string>();
}

// After a match the search goes on behind it, so "aaa" holds "aa" once, at 0, and one() is not
// ambiguous there. With all(), inserted text is not searched again: "x.x.x" with x to xx gives
// "xx.xx.xx" and ends.
TEST(MutationSpans, MatchesWithoutOverlapAndSplicesByMode) {
  struct Case {
    const char* name;
    std::string text, exact, replacement;
    Occurrence occurrence;
    InsertMode mode;
    std::string expected;
  };
  // The file name in the messages is the "/f" passed in below. Note two special inputs: an empty
  // exact text is refused with its own message, while a file of only whitespace takes the
  // replacement whole, even though the exact text is not in it.
  const Case cases[] = {
      {"matches do not overlap", "aaa", "aa", "X", Occurrence::one(), InsertMode::Replace, "Xa"},
      {"all over non-overlapping matches", "aaa", "aa", "X", Occurrence::all(), InsertMode::Replace, "Xa"},
      {"all with the exact text inside the replacement", "x.x.x", "x", "xx", Occurrence::all(), InsertMode::Replace,
       "xx.xx.xx"},
      {"one of several is ambiguous", "ab ab", "ab", "X", Occurrence::one(), InsertMode::Replace,
       "FAIL ambiguous_match: exact_text_to_replace matched 2 times in /f. "
       "Pass occurrence (1-based or all)."},
      {"nth", "ab ab ab", "ab", "X", Occurrence::nth(2), InsertMode::Replace, "ab X ab"},
      {"nth out of range", "ab ab", "ab", "X", Occurrence::nth(3), InsertMode::Replace,
       "FAIL ambiguous_match: exact_text_to_replace matched 2 times in /f. "
       "occurrence 3 is out of range."},
      {"not found", "abc", "zz", "X", Occurrence::one(), InsertMode::Replace,
       "FAIL no_match: exact_text_to_replace was not found in /f."},
      {"empty exact text", "abc", "", "X", Occurrence::one(), InsertMode::Replace,
       "FAIL no_match: files.make_edits on /f requires a non-empty "
       "exact_text_to_replace."},
      {"a blank file takes the replacement whole", " \n\t", "absent", "new body", Occurrence::one(),
       InsertMode::Replace, "new body"},
      {"prepend", "a B c", "B", ">", Occurrence::one(), InsertMode::Prepend, "a >B c"},
      {"append", "a B c", "B", "<", Occurrence::one(), InsertMode::Append, "a B< c"},
      {"case matters", "Hello", "hello", "X", Occurrence::one(), InsertMode::Replace,
       "FAIL no_match: exact_text_to_replace was not found in /f."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(apply_span(c.text, c.exact, c.replacement, c.occurrence, c.mode, "/f")), c.expected) << c.name;
  }
}

// A marker in the exact text matches the payload in the file, and the marker in the replacement is
// turned back into that payload, so the 300 characters survive an edit that never spelled them
// out.
TEST(MutationSpans, MarkersInTheExactTextMapBackOntoThePayload) {
  const std::string payload(300, 'A');
  const std::string file = "img = \"data:image/png;base64," + payload + "\";\nnext\n";
  // The model saw the marker and replaced the whole assignment, keeping it.
  EXPECT_EQ(text_of(apply_span(file, "img = \"data:image/png;base64,[giant base64]\";",
                               "pic = \"data:image/png;base64,[giant base64]\";", Occurrence::one(),
                               InsertMode::Replace, "/f")),
            "pic = \"data:image/png;base64," + payload + "\";\nnext\n");
  // The matched span supplies one payload, but the replacement has two markers. The second has
  // nothing to stand for, so the edit fails and no marker text is written into the file.
  EXPECT_EQ(text_of(apply_span(file, "[giant base64]", "[giant base64][giant base64]", Occurrence::one(),
                               InsertMode::Replace, "/f")),
            "FAIL no_match: files.make_edits on /f: replacement_text has more [giant "
            "base64] markers than the "
            "matched span.");
}

}  // namespace
