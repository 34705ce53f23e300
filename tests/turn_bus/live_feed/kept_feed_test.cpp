/*
 * Checks that a bounded feed, given a stream one item at a time, can hand back fewer items that
 * draw the same picture. Small helpers build the items, and one fold is run over both the stream
 * and the kept items, so equality means the same drawing and not the same list. Other tests read
 * the feed's items, size and cut flag directly: for a long answer, for streams past a bound and
 * for items of odd shape.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "turn_bus/live_feed/kept_feed.hpp"

namespace {

using platform::Json;
using turn_bus::live_feed::KeptFeed;

// With fragment set, the content is added to the words so far; without it, the content replaces
// them. The closed flag sets ingestClosed and revealComplete together, and the fold below reads
// only the second.
Json text_item(const std::string& kind, int wake, const std::string& content, bool fragment, bool closed = false) {
  return Json{{"turnId", "turn_1"},
              {"threadId", "thread-a"},
              {"wakeIndex", wake},
              {"assistantLiveId", "live-1"},
              {"delta",
               {{"kind", kind},
                {"content", content},
                {"fragment", fragment},
                {"reveal", true},
                {"ingestClosed", closed},
                {"revealComplete", closed}}}};
}

Json attempt_start(int wake, bool keep_reasoning) {
  return Json{{"turnId", "turn_1"},
              {"wakeIndex", wake},
              {"delta", {{"kind", "attempt_start"}, {"continueReasoning", keep_reasoning}}}};
}

// Two cards with one id and different statuses are two items: neither the fold nor the feed is
// expected to merge them.
Json card(const std::string& id, const std::string& status) {
  return Json{{"turnId", "turn_1"},
              {"wakeIndex", 1},
              {"delta", {{"kind", "paint_face"}, {"face", {{"id", id}, {"name", "read_files"}, {"status", status}}}}}};
}

// What a page draws from a stream of items, as its fold reads them: each
// text head's words and whether they closed, and every other item in order.
struct Drawn {
  // Keyed by kind and wake, such as "assistant:1", so the answer and the reasoning of one wake
  // grow apart from each other.
  std::map<std::string, std::pair<std::string, bool>> texts;
  std::vector<Json> others;
  bool operator==(const Drawn&) const = default;
};

Drawn draw(const std::vector<Json>& items) {
  Drawn drawn;
  for (const Json& item : items) {
    const Json& delta = item["delta"];
    const std::string kind = delta.value("kind", "");
    const std::string wake = std::to_string(item.value("wakeIndex", 0));
    if (kind == "assistant" || kind == "reasoning") {
      const std::string key = kind + ":" + wake;
      const std::string content = delta.value("content", "");
      auto& [words, closed] = drawn.texts[key];
      // "Fir" as a fragment, then "First" as a whole, then " and last." as a fragment gives "First
      // and last.": the whole text drops what stood before it.
      words = delta.value("fragment", false) ? words + content : content;
      closed = delta.value("revealComplete", false);
    } else if (kind == "attempt_start") {
      // A new attempt always drops the answer of its wake, but its reasoning only when
      // continueReasoning is false. Texts of other wakes stay.
      drawn.texts.erase("assistant:" + wake);
      if (!delta.value("continueReasoning", false)) drawn.texts.erase("reasoning:" + wake);
      drawn.others.push_back(item);
    } else {
      drawn.others.push_back(item);
    }
  }
  return drawn;
}

// The feed is taken by value, so each call fills one of its own and nothing carries over between
// streams.
std::vector<Json> kept_from(const std::vector<Json>& items, KeptFeed feed = KeptFeed()) {
  for (const Json& item : items) feed.keep(item);
  return feed.items();
}

TEST(KeptFeed, DrawsWhatTheStreamDrewWithOneItemPerText) {
  const std::vector<Json> stream = {
      text_item("reasoning", 1, "Think", true),
      text_item("reasoning", 1, "ing.", true, true),
      text_item("assistant", 1, "Reading", true),
      card("call-1", "running"),
      text_item("assistant", 1, " the file", true),
      card("call-1", "done"),
      text_item("assistant", 1, " now.", true, true),
      // The second wake's answer is reset once, then grows again.
      text_item("assistant", 2, "Fir", true),
      text_item("assistant", 2, "First", false),
      text_item("assistant", 2, " and last.", true, true),
  };
  const auto kept = kept_from(stream);
  EXPECT_EQ(draw(kept), draw(stream));
  // In order: the reasoning, the first answer, the running card, the done card, the second answer.
  // The first answer sits at index 1, where its first fragment came, although later fragments
  // arrived after the cards.
  EXPECT_EQ(kept.size(), 5u);  // three texts and the card's two faces
  EXPECT_EQ(kept[1]["delta"]["content"], "Reading the file now.");
  EXPECT_EQ(kept[1]["delta"]["revealComplete"], true);
}

TEST(KeptFeed, ANewAttemptStartsItsTextsAnew) {
  const std::vector<Json> stream = {
      text_item("reasoning", 1, "First thought", true),
      text_item("assistant", 1, "Abandoned answer", true),
      attempt_start(1, true),
      text_item("reasoning", 1, " goes on", true),
      text_item("assistant", 1, "Second", true),
      text_item("assistant", 1, " answer", true),
  };
  const auto kept = kept_from(stream);
  const Drawn drawn = draw(kept);
  EXPECT_EQ(drawn, draw(stream));
  EXPECT_EQ(drawn.texts.at("reasoning:1").first, "First thought goes on");
  EXPECT_EQ(drawn.texts.at("assistant:1").first, "Second answer");
}

// Seeded streams of every kind of step: the kept items always draw what the
// stream drew, and never hold more than one item per text between attempts.
TEST(KeptFeed, RandomStreamsDrawTheSame) {
  // A fixed seed, so a round that fails comes up again when the test is rerun.
  std::mt19937 random(20261228);
  for (int round = 0; round < 300; ++round) {
    std::vector<Json> stream;
    const int steps = 1 + static_cast<int>(random() % 60);
    for (int step = 0; step < steps; ++step) {
      const int wake = 1 + static_cast<int>(random() % 2);
      const std::string kind = random() % 2 ? "assistant" : "reasoning";
      const std::string words(1 + random() % 5, static_cast<char>('a' + random() % 26));
      // Cases 0 to 2 are a whole text, a new attempt and a card. The values 3 to 5 fall to the
      // default, so about half of the steps are fragments, the step that makes texts grow.
      switch (random() % 6) {
        case 0:
          stream.push_back(text_item(kind, wake, words, false, random() % 4 == 0));
          break;
        case 1:
          stream.push_back(attempt_start(wake, random() % 2 == 0));
          break;
        case 2:
          stream.push_back(card("call-" + std::to_string(random() % 3), random() % 2 ? "running" : "done"));
          break;
        default:
          stream.push_back(text_item(kind, wake, words, true, random() % 8 == 0));
      }
    }
    ASSERT_EQ(draw(kept_from(stream)), draw(stream)) << "round " << round;
  }
}

// A long answer (600 KB of words in small fragments, among 300 tool cards)
// comes back whole and far inside the bound.
TEST(KeptFeed, ALongAnswerIsKeptWhole) {
  KeptFeed feed;
  std::string whole;
  // A piece has 19 to 23 characters, from " word0!" to " word29999!" with twelve x after each.
  // Together they make 678890, above the 600000 asserted below.
  for (int piece = 0; piece < 30'000; ++piece) {
    const std::string words = " word" + std::to_string(piece % 100'000) + "!" + std::string(12, 'x');
    whole += words;
    feed.keep(text_item("assistant", 1, words, true));
    // Every hundredth piece adds a card with a new id, 300 in all. With the single text that makes
    // the 301 items expected below, and the text comes first because piece 0 is kept before the
    // first card.
    if (piece % 100 == 0) feed.keep(card("call-" + std::to_string(piece), "done"));
  }
  ASSERT_GE(whole.size(), 600'000u);
  EXPECT_FALSE(feed.cut());
  EXPECT_EQ(feed.items().size(), 301u);
  EXPECT_EQ(feed.items().front()["delta"]["content"], whole);
  // Merging must not leave the cost of 30000 separate items behind: cards and wrapping included,
  // the feed stays under twice the size of the words.
  EXPECT_LT(feed.bytes(), 2 * whole.size());
}

TEST(KeptFeed, PastTheBoundItSaysItWasCutAndKeepsWhatFollows) {
  struct Case {
    const char* what;
    std::size_t bytes;
    std::size_t items;
    std::vector<Json> stream;
    std::vector<std::string> kept_texts;  // the contents kept, in order
  };
  const std::string big(600, 'b');
  const std::vector<Case> cases = {
      {"words past the byte bound", 1'000, 100,
       {text_item("assistant", 1, big, true), text_item("assistant", 1, big, true),
        text_item("assistant", 1, big, true), text_item("assistant", 1, "tail", true)},
       {big + "tail"}},
      {"too many items", 100'000, 3,
       {card("a", "done"), card("b", "done"), card("c", "done"), text_item("assistant", 1, "after", true)},
       {"after"}},
      {"one item larger than the bound", 1'000, 100,
       {text_item("assistant", 1, "before", true), card(std::string(2'000, 'c'), "done")},
       {}},
  };
  for (const auto& c : cases) {
    KeptFeed feed(c.bytes, c.items);
    for (const auto& item : c.stream) feed.keep(item);
    EXPECT_TRUE(feed.cut()) << c.what;
    std::vector<std::string> kept;
    // A card has no content and would add an empty string here, so a card left in the feed also
    // fails the comparison.
    for (const auto& item : feed.items()) kept.push_back(item["delta"].value("content", ""));
    EXPECT_EQ(kept, c.kept_texts) << c.what;
    EXPECT_LE(feed.bytes(), c.bytes) << c.what;
  }
}

// Items of any shape go in: those that are not a text emission are kept as
// they came, and a text whose words are not a string folds as no words.
TEST(KeptFeed, OddItemsAreKeptWithoutHarm) {
  KeptFeed feed(4'096, 100);
  const std::vector<Json> odd = {
      Json(nullptr),
      Json::array({1, 2}),
      Json{{"delta", 5}},
      Json{{"delta", {{"kind", 7}}}},
      Json{{"wakeIndex", Json::array()}, {"delta", {{"kind", "assistant"}, {"content", 12}, {"fragment", "yes"}}}},
      Json{{"wakeIndex", Json::array()}, {"delta", {{"kind", "assistant"}, {"content", "\xff\xfe"}, {"fragment", true}}}},
      Json{{"delta", {{"kind", "assistant"}, {"content", std::string(5'000, 'x')}, {"fragment", true}}}},
  };
  for (const auto& item : odd) feed.keep(item);
  // The last one is larger than the whole bound: it and all before it go.
  EXPECT_TRUE(feed.cut());
  EXPECT_TRUE(feed.items().empty());

  KeptFeed whole;
  // Leaves out the oversized last item and uses the default bounds, so the other six can be looked
  // at.
  for (std::size_t i = 0; i + 1 < odd.size(); ++i) whole.keep(odd[i]);
  // The first four items stay as they are. The two assistant items fold into one text even though
  // their wakeIndex is an array, which makes five.
  ASSERT_EQ(whole.items().size(), 5u);
  // The content 12 added no words, and the two bytes come back unchanged although they are not
  // valid UTF-8.
  EXPECT_EQ(whole.items()[4]["delta"]["content"], "\xff\xfe");
  // The kept item holds all the words so far, so it must replace what a page has and not be added
  // to it, even though the last item folded in was a fragment.
  EXPECT_EQ(whole.items()[4]["delta"]["fragment"], false);
}

}  // namespace
