/*
 * Checks the projection from a file's source to the text shown to the model, and the way back for
 * edits written against that text. The projection folds long base64 payloads into a marker, cuts
 * long lines and turns CRLF into LF, while source_offsets ties positions in the text to positions
 * in the source. An edit whose search text holds the marker is translated into source spans, with
 * the real payload put back where the replacement repeats the marker. Fixed cases pin the limits,
 * random mixtures check the rules between the two directions, and the last test follows single
 * edits.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "house_tools/inspect/emit.hpp"

namespace {

using house_tools::inspect::extrapolate_inspect_elision;
using house_tools::inspect::ExtrapolatedSpan;
using house_tools::inspect::project_inspect_emit;

// The marker is 14 characters long, which counts towards the line limit once a payload has been
// folded.
const std::string M = "[giant base64]";

TEST(InspectEmit, FoldsGiantPayloadsAndCutsLongLines) {
  struct Case {
    const char* name;
    std::string source;
    std::string text;
    // Half-open byte ranges in the source, not in the text. For ";base64," and 256 characters the
    // range is 8 to 264: the prefix takes 8 bytes and stays visible.
    std::vector<std::pair<std::size_t, std::size_t>> elided;
  };
  const std::string b255(255, 'Q');
  const std::string b256(256, 'Q');
  const std::string b300(300, 'Q');
  // The limits are tested from both sides: 255 against 256 payload characters and 2000 against
  // 2001 per line. A line without the prefix folds with its indent, so "a\n" plus 2 spaces plus
  // 256 characters gives 2 to 260.
  const Case cases[] = {
      {"255 after the prefix stay", ";base64," + b255, ";base64," + b255, {}},
      {"256 after the prefix fold", ";base64," + b256, ";base64," + M, {{8, 264}}},
      {"the prefix in capitals", ";BASE64," + b256 + "\"", ";BASE64," + M + "\"", {{8, 264}}},
      {"a PNG data URI keeps its quote",
       "src=\"data:image/png;base64," + b300 + "\"",
       "src=\"data:image/png;base64," + M + "\"",
       {{27, 327}}},
      {"an indented base64 line folds whole", "a\n  " + b256 + "\nb", "a\n" + M + "\nb", {{2, 260}}},
      {"258 payload characters are not a multiple of 4",
       std::string(258, 'Q') + "\n",
       std::string(258, 'Q') + "\n",
       {}},
      {"a dot spoils a base64 line",
       std::string(128, 'Q') + "." + std::string(127, 'Q'),
       std::string(128, 'Q') + "." + std::string(127, 'Q'),
       {}},
      {"2000 characters stay", std::string(2000, '.'), std::string(2000, '.'), {}},
      {"2001 characters keep 2000", std::string(2001, '.') + "\ny", std::string(2000, '.') + "\ny", {}},
      {"CRLF becomes LF", "a\r\nb\r\n", "a\nb\n", {}},
      {"no final break stays so", "a\nb", "a\nb", {}},
      {"empty", "", "", {}},
      {"a literal marker is just text", M, M, {}},
  };
  for (const auto& c : cases) {
    const auto projection = project_inspect_emit(c.source);
    EXPECT_EQ(projection.text, c.text) << c.name;
    EXPECT_EQ(projection.elided, c.elided) << c.name;
    // There is one offset more than there are characters. The extra one marks the end of the
    // source, so a span reaching the end of the text can be mapped too.
    ASSERT_EQ(projection.source_offsets.size(), projection.text.size() + 1) << c.name;
    EXPECT_EQ(projection.source_offsets.back(), c.source.size()) << c.name;
  }
  const auto crlf = project_inspect_emit("a\r\nb\r\n");
  // The LF in the text takes the offset of the CR, 1, and the next character starts at 3, so a
  // span over the break covers both source bytes.
  EXPECT_EQ(crlf.source_offsets, (std::vector<std::size_t>{0, 1, 3, 4, 6}));
}

// Invariants over random mixtures of the shapes the passes care about.
TEST(InspectEmit, OffsetsNeverDecreaseAndMarkersRoundTrip) {
  // The fixed seed makes a failing round repeatable, and the round number is printed with the
  // failure.
  std::mt19937 random(20261217);
  const std::vector<std::string> pieces{"a",    "é",    "\n", "\r\n", " ",  ";base64,", ";BaSe64,",
                                        "QUJD", "+/=-", "_",  M,      "\t", "漢"};
  for (int round = 0; round < 400; ++round) {
    std::string source;
    // A cut long line may cut a marker too; the count is checked without them.
    bool long_lines = false;
    const int parts = std::uniform_int_distribution<int>(0, 40)(random);
    for (int i = 0; i < parts; ++i) {
      // The range runs two past the last piece: size() picks a base64 run and size() + 1 a long
      // line.
      const int pick = std::uniform_int_distribution<int>(0, static_cast<int>(pieces.size()) + 1)(random);
      if (pick == static_cast<int>(pieces.size())) {
        // Dividing and multiplying by 4 rounds down, 319 to 316 for instance, since a length that
        // is not a multiple of 4 may not fold. The range 200 to 320 lies on both sides of the
        // limit of 256.
        source += std::string(std::uniform_int_distribution<int>(200, 320)(random) / 4 * 4, 'Z');
      } else if (pick == static_cast<int>(pieces.size()) + 1) {
        source += std::string(std::uniform_int_distribution<int>(1990, 2010)(random), 'l');
        long_lines = true;
      } else {
        source += pieces[pick];
      }
    }
    const auto projection = project_inspect_emit(source);
    ASSERT_EQ(projection.source_offsets.size(), projection.text.size() + 1) << round;
    for (std::size_t i = 1; i < projection.source_offsets.size(); ++i) {
      ASSERT_LE(projection.source_offsets[i - 1], projection.source_offsets[i]) << round;
    }
    ASSERT_EQ(projection.source_offsets.back(), source.size());
    // Each marker that stands for a payload maps back onto exactly it: the
    // marker alone, replaced by itself, leaves the source as it was.
    std::size_t markers = 0;
    for (std::size_t at = projection.text.find(M); at != std::string::npos; at = projection.text.find(M, at + 1)) {
      ++markers;
    }
    std::size_t literal = 0;
    for (std::size_t at = source.find(M); at != std::string::npos; at = source.find(M, at + 1)) ++literal;
    // A marker already in the source passes through as text, so one folded payload and one literal
    // marker make two markers but a single elided range.
    if (!long_lines) ASSERT_EQ(markers, projection.elided.size() + literal) << round;
    auto spans = extrapolate_inspect_elision(source, M, M);
    ASSERT_TRUE(spans.has_value());
    if (!*spans) continue;  // a literal marker has no payload
    for (const auto& span : **spans) {
      ASSERT_LE(span.start, span.end);
      ASSERT_LE(span.end, source.size());
      EXPECT_EQ(span.replacement, source.substr(span.start, span.end - span.start)) << round;
    }
  }
}

TEST(InspectEmit, EditsWrittenAgainstTheShownTextFindTheirSourceSpans) {
  const std::string payload(300, 'P');
  const std::string source = "x = ';base64," + payload + "';\n";
  // The outer optional is empty when the search text has no marker, as there is nothing to
  // translate. Otherwise it holds either the spans or an error.
  EXPECT_FALSE(extrapolate_inspect_elision(source, "x = ", "y = ").has_value());
  auto only = extrapolate_inspect_elision(source, M, "X");
  ASSERT_TRUE(only && *only);
  // "x = '" is 5 bytes and ";base64," is 8, so the payload starts at 13 and its 300 characters end
  // at 313.
  EXPECT_EQ(**only, (std::vector<ExtrapolatedSpan>{{13, 313, "X"}}));
  auto nowhere = extrapolate_inspect_elision(source, "zz" + M, "X");
  ASSERT_TRUE(nowhere && *nowhere);
  // A search text that has a marker but matches nowhere gives an empty list, not an error.
  EXPECT_TRUE((*nowhere)->empty());
  auto dropped = extrapolate_inspect_elision(source, "';base64," + M + "';", "'';");
  ASSERT_TRUE(dropped && *dropped);
  // The replacement may have fewer markers than the match, in which case the payload is deleted
  // with the rest.
  EXPECT_EQ((**dropped)[0].replacement, "'';");

  const std::string line(256, 'L');
  const std::string two = line + "\nimg = ';base64," + payload + "'\n";
  // Markers are paired in order: the first in the replacement brings back the 256 character line,
  // the second the 300 character payload. One match holds both, so there is one span.
  auto both = extrapolate_inspect_elision(two, M + "\nimg = ';base64," + M + "'", "[" + M + "|" + M + "]");
  ASSERT_TRUE(both && *both);
  ASSERT_EQ((*both)->size(), 1u);
  EXPECT_EQ((**both)[0].replacement, "[" + line + "|" + payload + "]");
  // The model saw 2000 characters of a longer line; its edit keeps the rest.
  const std::string cut_line = ";base64," + payload + std::string(2100, '.') + "\n";
  // The prefix, the marker and 1978 dots are 8 + 14 + 1978 = 2000 characters, all that the cut
  // line shows. In the source the payload ends at 308, so the span ends 1978 later, and the other
  // 122 dots stay.
  auto cut = extrapolate_inspect_elision(cut_line, M + std::string(1978, '.'), "X");
  ASSERT_TRUE(cut && *cut);
  ASSERT_EQ((*cut)->size(), 1u);
  EXPECT_EQ((**cut)[0], (ExtrapolatedSpan{8, 308 + 1978, "X"}));
  // Two markers against one matched payload leave the second with nothing to stand for, so the
  // result is an error.
  auto too_many = extrapolate_inspect_elision(source, M, M + M);
  ASSERT_TRUE(too_many && !*too_many);
  EXPECT_EQ(too_many->error(),
            "replacement_text has more [giant base64] "
            "markers than the matched span.");
}

}  // namespace
