/*
 * Checks the removal of tool-call markup from a model's visible text, first on fixed cases and
 * then on random replies. The finders locate DSML and XML tags, the cut deletes them, and the hole
 * closer tidies blanks and line feeds around what was deleted; strip_tool_transport_speech is the
 * whole-text result that the separate steps must reproduce. The sweeps compare both ways on
 * prefixes and joined pieces, so a changed rule in one step has to hold in the others too. Their
 * generators start from constant seeds.
 */
#include "llm/tool_markup/speech_strip.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "markup_replies.hpp"
#include "llm/tool_markup/dsml_markup.hpp"
#include "llm/tool_markup/markup_cut.hpp"
#include "llm/tool_markup/markup_range.hpp"
#include "llm/tool_markup/splice_holes.hpp"
#include "llm/tool_markup/xml_markup.hpp"

namespace llm::tool_markup {
namespace {

// The sweeps below strip every prefix of hundreds of random replies; under the
// sanitizers a tenth of the rounds keeps them within a minute.
#ifdef VV_SANITIZER_BUILD
constexpr int SWEEP_DIVISOR = 10;
#else
// Leaves the sweeps at their full 300 or 400 rounds, against 30 or 40 with the divisor of 10. The
// division is on integers, so a divisor above the round count would give a loop that checks
// nothing.
constexpr int SWEEP_DIVISOR = 1;
#endif

// One character but three bytes in UTF-8, so byte offsets and character counts differ in any text
// that holds a DSML tag.
const std::string FULLWIDTH_BAR = "｜";

// Takes everything between the bars and '>', attributes included, so a test can form an opening
// with or without name=.
std::string dsml_tag(std::string_view inner) {
  return "<" + FULLWIDTH_BAR + "DSML" + FULLWIDTH_BAR + std::string(inner) + ">";
}
std::string dsml_close(std::string_view element) {
  return "</" + FULLWIDTH_BAR + "DSML" + FULLWIDTH_BAR + std::string(element) + ">";
}
// Builds one complete call with a single parameter inside the wrapper. The invoke attributes can
// be swapped, which lets a case put a '/' into the name while the block stays whole.
std::string dsml_block(std::string_view wrapper, std::string_view invoke_attrs = R"(name="t.x")") {
  return dsml_tag(wrapper) + "\n" + dsml_tag("invoke " + std::string(invoke_attrs)) +
         dsml_tag(R"(parameter name="a" string="true")") + "1" + dsml_close("parameter") +
         dsml_close("invoke") + "\n" + dsml_close(wrapper);
}

TEST(SpeechStrip, StripsMarkupAndTidiesTheHoles) {
  struct Case {
    std::string label;
    std::string text;
    std::string expected;
  };
  // Two effects are easy to confuse. A cut that runs to the end also drops the blanks before it,
  // so "Wait <|" gives "Wait"; a block deleted between two texts keeps the blanks on both sides,
  // so "A ", block, " B" gives "A  B". Line feeds around a hole are capped at two: three before
  // and three after the block leave one blank line.
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"no markup keeps indentation and blank lines", "Code:\n    x = 1\n\n\n\n  end  ",
       "Code:\n    x = 1\n\n\n\n  end  "},
      {"NUL characters always go", std::string("a") + '\0' + "b <b>c</b>", "ab <b>c</b>"},
      {"a wrapper block joins its sides with nothing added",
       "left" + dsml_block("function_calls") + "right", "leftright"},
      {"blank lines around a deleted block collapse to one",
       "Before\n\n\n" + dsml_block("tool_calls") + "\n\n\nAfter", "Before\n\nAfter"},
      {"both wrapper kinds are deleted",
       "A " + dsml_block("tool_calls") + " B " + dsml_block("function_calls") + " C", "A  B  C"},
      {"unclosed wrapper and invoke hide what follows",
       "Sentence.\n\n" + dsml_tag("function_calls") + "\n" + dsml_tag(R"(invoke name="t.x")") +
           "\nmore",
       "Sentence.\n\n"},
      {"partial fullwidth tag at the end", "Wait <" + FULLWIDTH_BAR + "DS", "Wait"},
      {"partial ASCII bar tag at the end", "Wait <|", "Wait"},
      {"partial tag naming dsml at the end", "Wait <DsMl", "Wait"},
      {"a lone '<' at the end is not yet a tag", "a <", "a <"},
      {"'<' and one letter is not yet a tag", "a <d", "a <d"},
      {"a cut XML tag stays visible", "see <tool_ca", "see <tool_ca"},
      {"a complete XML opening cuts to the end", "see <tool_call", "see"},
      {"prose that names the markup is cut at its tag",
       "The <b>DSML invoke</b> tag is odd.", "The"},
      {"an invoke tag without name= is cut by the window rule",
       "Hi " + dsml_tag("invoke") + "x" + dsml_close("invoke") + " there", "Hi"},
      {"a '/' in an attribute makes a lone invoke a closing tag",
       "Hi " + dsml_tag(R"(invoke name="a/b")") + "x" + dsml_close("invoke") + " there", "Hi"},
      {"the same invoke goes with its complete wrapper",
       "Hi " + dsml_block("function_calls", R"(name="a/b")") + " there", "Hi  there"},
      {"a complete tool_call in prose is deleted",
       "Use <tool_call>name</tool_call> to call.", "Use  to call."},
      {"stray arg pairs are deleted",
       "x <arg_key>a</arg_key><ARG_VALUE>1</ARG_VALUE> y", "x  y"},
      {"carriage returns count as text",
       "a \r\n\r\n\r\n\r\n<tool_call>x</tool_call>", "a \r\n\r\n\r\n\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_tool_transport_speech(c.text), c.expected) << c.label;
  }
}

// Once anything is cut from a reply, every line loses its leading blanks,
// indented code included; a reply with nothing cut keeps its indentation.
TEST(SpeechStrip, StrippingFlattensIndentationOfTheWholeReply) {
  const std::string code = "Here:\n    if x:\n        run()\n";
  EXPECT_EQ(strip_tool_transport_speech(code), code);
  // The block stands after the last line feed, away from the indented lines, yet they lose their 4
  // and 8 leading blanks. The single line feed at the end stays.
  EXPECT_EQ(strip_tool_transport_speech(code + "<tool_call>t</tool_call>"),
            "Here:\nif x:\nrun()\n");
  EXPECT_EQ(strip_tool_transport_speech(code + dsml_block("tool_calls")), "Here:\nif x:\nrun()\n");
}

TEST(SpliceHoles, BlanksAndLineFeeds) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // In the first case the blanks before "lead" stay because no line feed precedes them, while
  // those before "next" go. After "next" come four line feeds with only blanks between them, which
  // shrink to two. A carriage return is text, so the blank in front of it is kept.
  const std::vector<Case> cases = {
      {"  lead\n  next  \n \n\n\t\nend  ", "  lead\nnext\n\nend"},
      {"\n\n\n\nx", "\n\nx"},
      {"in  line\tgap", "in  line\tgap"},
      {"a \r\n  b", "a \r\nb"},
      {"   ", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(close_splice_holes(c.text), c.expected) << c.text;
  }
}

TEST(DsmlFinders, TagSearch) {
  const std::string text = "<b>x</b> " + dsml_tag("invoke") + " " + dsml_tag(R"(invoke name="t")") +
                           "body" + dsml_close("invoke");
  // The offsets are searched for, not counted. A closing tag has '/' between '<' and the bar, so
  // the first two searches can match only the opening tags.
  const std::size_t nameless = text.find("<" + FULLWIDTH_BAR);
  const std::size_t named = text.find("<" + FULLWIDTH_BAR, nameless + 1);
  const std::size_t closing = text.find("</" + FULLWIDTH_BAR);

  // The upper-case element shows that case does not matter, and the nameless invoke that comes
  // first is passed over.
  const auto open = find_dsml_tag(text, "INVOKE", false);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->start, named) << "an opening invoke needs name=";
  EXPECT_EQ(text.substr(open->start, open->end - open->start), dsml_tag(R"(invoke name="t")"));
  // Searching on from open->end pairs the opening with its close. The end offset lies one past
  // '>', so it can serve directly as the next starting point, and here it equals the text's size.
  const auto close = find_dsml_tag(text, "invoke", true, open->end);
  ASSERT_TRUE(close);
  EXPECT_EQ(close->start, closing);
  EXPECT_EQ(close->end, text.size());
  EXPECT_FALSE(find_dsml_tag(text, "invoke", true, close->end));
  EXPECT_FALSE(find_dsml_tag(text, "parameter", false));

  // The element is a substring test, so a wrapper word in an attribute counts.
  EXPECT_TRUE(find_dsml_tag(dsml_tag(R"(invoke name="t" note="tool_calls")"), "tool_calls", false));
  // A stray '<' before the real tag is swallowed into it.
  const std::string stray = "a < b " + dsml_tag("tool_calls");
  EXPECT_EQ(find_dsml_tag(stray, "tool_calls", false)->start, 2u);
}

TEST(DsmlFinders, StartWindowCountsCharactersAndDropsBlanks) {
  struct Case {
    std::string label;
    std::string text;
    std::optional<std::size_t> start;
  };
  // Longer than the 48-character reach, so a '<' in front of it cannot open the words behind it.
  // In "<b>" + wide + " <dsml parameter" the first '<' is out of reach and the second one, at 3 +
  // 60 + 1 = 64, is the start.
  const std::string wide(60, 'x');
  std::string accents;
  // Thirty accented letters are 60 bytes but 30 characters. With "dsmlinvoke" they come to 40
  // characters, within the reach of 48; counted in bytes the same text would fall outside it.
  for (int i = 0; i < 30; ++i) accents += "é";
  const std::vector<Case> cases = {
      {"spaced-out words", "ok < d s m l  i n v o k e", 3},
      {"a far later '<' opens it", "<b>" + wide + " <dsml parameter", 64},
      {"an earlier '<' within reach opens it", "<b> <dsml parameter", 0},
      {"dsml alone is not enough", "<dsml thing>", std::nullopt},
      {"words beyond 48 characters", "<" + wide + "dsml invoke", std::nullopt},
      {"48 characters, not bytes", "<" + accents + "dsmlinvoke", 0},
      {"no '<'", "dsml invoke", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_dsml_start(c.text), c.start) << c.label;
  }
}

TEST(XmlFinders, ElementsAndStart) {
  const std::string text =
      R"(a <tool_calls x="1">one</tool_calls> b <TOOL_CALL>two</tool_call > <tool_call>open)";
  // The name also matches its plural, in either case, with attributes, and with a blank before the
  // closing '>'. The third opening has no close and is therefore not a block.
  const auto all = find_all_xml_named_blocks(text, "tool_call");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(text.substr(all[0].start, all[0].end - all[0].start),
            R"(<tool_calls x="1">one</tool_calls>)");
  EXPECT_EQ(text.substr(all[1].start, all[1].end - all[1].start), "<TOOL_CALL>two</tool_call >");
  // Going on from the end of one block must find the same next block as the list does.
  EXPECT_EQ(find_xml_named_block(text, "tool_call", all[0].end), all[1]);
  EXPECT_FALSE(find_xml_named_block(text, "arg_key"));

  // A closing tag on its own already marks the start of markup, at offset 2 here. The name must be
  // complete, though: "<tool_ca" gives no start.
  EXPECT_EQ(find_xml_tool_transport_start("x </ARG_VALUE> <tool_call"), 2u);
  EXPECT_EQ(find_xml_tool_transport_start("<tool_ca"), std::nullopt);
}

TEST(SpliceHoles, FedInPiecesLikeTheWhole) {
  std::mt19937 rng(3);
  for (int round = 0; round < 300 / SWEEP_DIVISOR; ++round) {
    const std::string text = markup_replies::random_reply(rng, false);
    std::string out;
    SpliceHoleCloser closer;
    for (std::size_t at = 0; at < text.size();) {
      // Pieces of 1 to 9 bytes split runs of blanks and line feeds at varying places, so the
      // closer has to carry its state from one feed to the next. No call marks the end: what it
      // still holds back after the last feed must be exactly what the whole-text version drops.
      const std::size_t n = 1 + rng() % 9;
      closer.feed(std::string_view(text).substr(at, n), out);
      at += n;
    }
    ASSERT_EQ(out, close_splice_holes(text)) << text;
  }
}

// The last step after any cut. An unchanged text must not go through the hole closer, which would
// flatten its indentation; it loses its NUL characters and nothing else.
std::string tidied(const MarkupCut& cut, std::string_view original) {
  return cut.changed ? close_splice_holes(cut.text) : remove_nul_characters(original);
}

// The splice-hole tidy can be left to the very end: the markup searches
// never look at the blanks and line feeds that it changes.
TEST(MarkupCut, TidyingOnceAtTheEndGivesTheStrip) {
  std::mt19937 rng(11);
  for (int round = 0; round < 400 / SWEEP_DIVISOR; ++round) {
    const std::string reply = markup_replies::random_reply(rng, round % 2 == 0);
    // Prefixes stand for a reply that is still arriving, and can end in the middle of a tag. The
    // step of 1 to 7 bytes samples them.
    for (std::size_t n = 0; n <= reply.size(); n += 1 + rng() % 7) {
      const std::string text = reply.substr(0, n);
      ASSERT_EQ(tidied(cut_tool_transport_markup(text), text), strip_tool_transport_speech(text)) << text;
    }
  }
}

// Whatever follows a sealed piece, the whole strips as the two cuts joined.
// The followers start with text built to reach back into the piece: a DSML
// window, the rest of an XML tag name, closing tags for anything left open.
TEST(MarkupCut, TextAfterASealedPieceStripsOnItsOwn) {
  using namespace markup_replies;
  // For example, a piece ending in "<tool_" followed by "call>x</tool_call>" forms a whole block
  // that neither half shows alone, so such a piece must not be sealed.
  const std::vector<std::string> reaching = {
      "dsml invoke ", "call>x</tool_call>", "</tool_call>", "</arg_key>", ">", "|DSML|tool_calls>",
      dsml_close("function_calls"), dsml_close("tool_calls"), dsml_close("invoke"), "_call>", "",
      "\n   \n\n  indented", "   "};
  std::mt19937 rng(29);
  int sealed_pieces = 0;
  for (int round = 0; round < 300 / SWEEP_DIVISOR; ++round) {
    const std::string reply = random_reply(rng, true);
    for (std::size_t n = 0; n <= reply.size(); ++n) {
      const std::string piece = reply.substr(0, n);
      const MarkupCut head = cut_tool_transport_markup(piece);
      // An unsealed piece promises nothing about later text, so there is nothing to compare.
      if (!head.sealed) continue;
      ++sealed_pieces;
      for (int k = 0; k < 3; ++k) {
        const std::string after =
            reaching[rng() % reaching.size()] + random_reply(rng, rng() % 2 == 0).substr(0, rng() % 200);
        const MarkupCut rest = cut_tool_transport_markup(after);
        // One changed half is enough to tidy the whole, because the strip flattens lines on both
        // sides of a cut. The sealed flag is not read by tidied.
        const MarkupCut joined{head.text + rest.text, head.changed || rest.changed, false};
        ASSERT_EQ(tidied(joined, piece + after), strip_tool_transport_speech(piece + after))
            << "sealed piece:\n" << piece << "\nfollowed by:\n" << after;
      }
    }
  }
  // Without this the sweep would pass without comparing anything if no piece were ever sealed. The
  // count has to be reached with the reduced rounds as well.
  EXPECT_GT(sealed_pieces, 1000);
}

TEST(MarkupCut, SealedOnlyWhenLaterTextCannotReachBack) {
  // At 56 characters it is longer than the 48-character window, so a '<' before it can no longer
  // join with words that come after it.
  const std::string prose = "and the rest of this answer is plain prose, long enough.";
  struct Case {
    std::string label;
    std::string text;
    bool sealed;
  };
  // Anything still open blocks the seal: a tag without '>', an element or wrapper without its
  // close, or a recent '<' whose window later words could still fill. Prose alone, or after a
  // closed block, is long enough to shut that window.
  const std::vector<Case> cases = {
      {"plain prose", prose, true},
      {"closed block then prose", "<tool_call>x</tool_call>" + prose, true},
      {"closed block at the very end: its '<' window is still open", "<tool_call>x</tool_call>", false},
      {"ordinary tag close to the end", prose + " <b>bold</b>", false},
      {"'<' without '>'", "<tool_call>x</tool_call>" + prose + " a < b" + prose, false},
      {"unclosed XML element", "<tool_call>x" + prose, false},
      {"unclosed DSML wrapper", dsml_tag("function_calls") + prose + prose, false},
      {"opening left dangling though a later deletion removes it",
       "<arg_key><tool_call></arg_key>" + prose, false},
      {"leftover DSML markup cut", prose + dsml_close("invoke") + prose, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cut_tool_transport_markup(c.text).sealed, c.sealed) << c.label;
  }
}

}  // namespace
}  // namespace llm::tool_markup
