#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "host_chat_turn/loop/stream_delta.hpp"
#include "turn_bus/feed_lane/stream_feed_lane.hpp"
#include "turn_bus/feed_lane/stream_heads.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/utf8.hpp"
#include "platform/time/clock.hpp"
#include "turn_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using turn_bus::feed_lane::LaneEngine;
using turn_bus::feed_lane::StreamHeads;
using platform::Json;

// One card per call, showing its name and arguments; file tools stay open.
class CardPainter : public turn_bus::feed_lane::ToolCardPainter {
 public:
  std::vector<Json> attach_paint_faces(Json message) const override {
    Json card = message;
    const Json& delta = message["delta"];
    card["delta"]["face"] = Json{{"id", "card-" + delta.value("id", std::string())},
                                 {"name", delta.value("name", Json(""))},
                                 {"args", delta.value("arguments", Json(""))}};
    return {card};
  }
  std::string paint_face_identity(const Json& face) const override { return face.dump(); }
  Json fold_mutation_paint_face(std::optional<std::string>& open, Json face) const override {
    if (face.value("name", Json("")) == "files_make_edits") {
      open = face["id"].get<std::string>();
    } else {
      open.reset();
    }
    return face;
  }
};

Json text_msg(const char* kind, const std::string& content, bool fragment = false) {
  return Json{{"turnId", "turn_1"}, {"delta", {{"kind", kind}, {"content", content}, {"fragment", fragment}}}};
}
Json tool_msg(const std::string& id, Json name, Json arguments) {
  return Json{{"delta", {{"kind", "tool_call_delta"}, {"id", id}, {"name", name}, {"arguments", arguments}}}};
}
Json attempt_start(bool continue_reasoning) {
  return Json{{"attempt", 2}, {"delta", {{"kind", "attempt_start"}, {"continueReasoning", continue_reasoning}}}};
}
std::string kind_of(const Json& m) { return m["delta"].value("kind", std::string()); }

TEST(FeedHeads, RevealFollowsTheBacklogAndTheTime) {
  struct Case {
    const char* kind;
    std::size_t chars;
    std::chrono::microseconds elapsed;
    std::size_t revealed;
  };
  const Case cases[] = {
      {"assistant", 100, 16ms, 22},   // 1,400/s from a backlog of 64 on
      {"assistant", 100, 1ms, 1},     // under a tick, but a whole character is due
      {"assistant", 10, 1ms, 0},      // under a tick and less than a character: nothing
      {"assistant", 10, 16ms, 9},
      {"assistant", 1, 16ms, 1},      // a full tick reveals at least one
      {"assistant", 1, 0ms, 0},
      {"reasoning", 100, 16ms, 17},   // reasoning reads slower
      {"assistant", 5000, 2s, 2800},  // a quiet spell reveals its share in one step
      {"assistant", 500, 2s, 500},
  };
  for (const auto& c : cases) {
    StreamHeads heads(nullptr);
    heads.apply(text_msg(c.kind, std::string(c.chars, 'x')));
    heads.advance_reveal(c.elapsed);
    auto& head = std::string(c.kind) == "assistant" ? heads.assistant() : heads.reasoning();
    EXPECT_EQ(head.revealed, c.revealed) << c.kind << " " << c.chars << " " << c.elapsed.count();
  }
}

TEST(FeedHeads, TextHeadsGrowResetAndAppendAsTheProducerSays) {
  StreamHeads heads(nullptr);
  heads.apply(text_msg("assistant", "Héllo"));
  heads.advance_reveal(16ms);
  auto first = heads.take_progressive();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], (Json{{"turnId", "turn_1"},
                            {"delta",
                             {{"kind", "assistant"}, {"content", "Héllo"}, {"fragment", true}, {"reveal", true},
                              {"ingestClosed", false}, {"revealComplete", false}}}}));
  EXPECT_TRUE(heads.take_progressive().empty());  // nothing changed, nothing sent

  heads.apply(text_msg("assistant", "Héllo world"));  // only grew: continues
  heads.advance_reveal(16ms);
  EXPECT_EQ(heads.take_progressive().at(0)["delta"]["content"], " world");

  heads.apply(text_msg("assistant", "Bye now"));  // a new text: starts over
  EXPECT_TRUE(heads.assistant().reset);
  heads.advance_reveal(1ms);
  heads.assistant().revealed = 3;
  auto restarted = heads.take_progressive().at(0)["delta"];
  EXPECT_EQ(restarted["content"], "Bye");
  EXPECT_EQ(restarted["fragment"], false);

  heads.apply(text_msg("assistant", " later", true));  // append mode concatenates
  EXPECT_EQ(heads.assistant().text, "Bye now later");
  EXPECT_FALSE(heads.assistant().reset);

  Json no_content{{"delta", {{"kind", "assistant"}}}};
  heads.apply(no_content);  // replace mode without content clears the text
  EXPECT_EQ(heads.assistant().text, "");
}

// A head counts its text as it grows instead of counting it again on every
// push. Whatever the pieces, and wherever they cut a character (or carry
// bytes that are no character at all), the window must end up with exactly
// the first `revealed` characters of the whole text counted afresh.
TEST(FeedHeads, GrowingTextShowsWhatARecountOfTheWholeTextGives) {
  using platform::text::count_chars;
  using platform::text::take_chars;
  // Whole characters of one to four bytes, and stray, cut and invalid bytes.
  const std::vector<std::string> atoms = {"a", " ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                          "\x80", "\xC3", "\xE2\x82", "\xF0\x9F", "\xFF", "\xED\xA0\x80"};
  const std::chrono::microseconds steps[] = {0ms, 1ms, 3ms, 16ms, 40ms};
  std::mt19937 random(20261217);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };

  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool reasoning = round % 3 == 0;
    const char* kind = reasoning ? "reasoning" : "assistant";
    StreamHeads heads(nullptr);
    std::string shown;  // what the window holds, as it applies each body
    if (reasoning && round % 2 == 0) {
      shown = "seen \xE2\x82";  // a seed may itself end in a cut character
      heads.seed_reasoning(shown);
    }
    auto& head = reasoning ? heads.reasoning() : heads.assistant();
    std::string stream;
    for (int i = 0; i < 40; ++i) stream += atoms[pick(atoms.size())];

    std::size_t at = 0;
    while (at < stream.size()) {
      const std::string piece = stream.substr(at, 1 + pick(9));
      at += piece.size();
      switch (pick(8)) {
        case 0:  // the whole text so far, which only grew
          heads.apply(text_msg(kind, head.text + piece));
          break;
        case 1:  // a new text that does not continue the old one
          heads.apply(text_msg(kind, "\xC3" + piece));
          break;
        default:
          heads.apply(text_msg(kind, piece, true));
      }
      ASSERT_EQ(head.chars, count_chars(head.text));
      heads.advance_reveal(steps[pick(std::size(steps))]);
      for (const Json& body : heads.take_progressive()) {
        const std::string content = body["delta"]["content"].get<std::string>();
        shown = body["delta"]["fragment"].get<bool>() ? shown + content : content;
      }
      ASSERT_EQ(shown, take_chars(head.text, head.revealed));
    }
    for (const Json& body : heads.take_flush()) {
      const std::string content = body["delta"]["content"].get<std::string>();
      shown = body["delta"]["fragment"].get<bool>() ? shown + content : content;
    }
    EXPECT_EQ(shown, head.text);
    EXPECT_EQ(head.revealed, count_chars(head.text));
  }
}

TEST(FeedHeads, ToolCallsCoalesceByIdAndUnchangedCardsAreNotRepainted) {
  StreamHeads heads(std::make_shared<CardPainter>());
  heads.apply(text_msg("assistant", "Let me look."));
  heads.apply(tool_msg("c1", "files_make_edits", "{\"path\":"));
  heads.apply(tool_msg(" c1 ", "  ", "\"a.txt\"}"));
  heads.apply(tool_msg("  ", "dropped", "x"));
  EXPECT_TRUE(heads.assistant().ingest_closed);

  auto cards = heads.take_tool_envelopes();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0]["delta"]["arguments"], "{\"path\":\"a.txt\"}");
  EXPECT_EQ(cards[0]["delta"]["name"], "files_make_edits");
  EXPECT_EQ(heads.running_paint_ids(), std::vector<std::string>{"card-c1"});
  EXPECT_TRUE(heads.take_tool_envelopes().empty());

  heads.apply(tool_msg("c1", "", Json::object({{"path", "b"}})));  // a non-string replaces
  auto repainted = heads.take_tool_envelopes();
  ASSERT_EQ(repainted.size(), 1u);
  EXPECT_EQ(repainted[0]["delta"]["arguments"], (Json{{"path", "b"}}));
}

TEST(FeedHeads, AttemptStartAbandonsPaintedCardsAndRestartsTheHeads) {
  StreamHeads heads(std::make_shared<CardPainter>());
  heads.apply(attempt_start(false));
  auto quiet = heads.take_progressive();
  ASSERT_EQ(quiet.size(), 1u);  // nothing painted yet: no abandon notice
  EXPECT_EQ(kind_of(quiet[0]), "attempt_start");

  heads.apply(text_msg("reasoning", "thinking"));
  heads.apply(text_msg("assistant", "answer"));
  heads.apply(tool_msg("c1", "files_make_edits", "{}"));
  heads.apply(Json{{"delta", {{"kind", "status"}}}});
  (void)heads.take_flush();
  heads.apply(Json{{"delta", {{"kind", "status"}}}});  // dropped by the new attempt

  heads.apply(attempt_start(true));
  auto batch = heads.take_progressive();
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0], (Json{{"attempt", 2}, {"delta", {{"kind", "abandon_running_paints"}, {"ids", {"card-c1"}}}}}));
  EXPECT_EQ(kind_of(batch[1]), "attempt_start");
  EXPECT_EQ(heads.reasoning().text, "thinking");  // continued reasoning is kept
  EXPECT_EQ(heads.assistant().text, "");

  heads.apply(attempt_start(false));
  EXPECT_EQ(heads.reasoning().text, "");
}

// Counts what it is asked to paint, and remembers the text each call's last
// paint read.
class CountingPainter : public CardPainter {
 public:
  std::vector<Json> attach_paint_faces(Json message) const override {
    const std::string arguments = message["delta"].value("arguments", std::string());
    ++paints;
    read_bytes += arguments.size();
    last_read[message["delta"].value("id", std::string())] = arguments;
    return CardPainter::attach_paint_faces(message);
  }
  mutable std::size_t paints = 0;
  mutable std::size_t read_bytes = 0;
  mutable std::map<std::string, std::string> last_read;
};

TEST(FeedHeads, OnlyChangedCallsArePaintedAndALongCallIsReadAFewTimesItsLength) {
  // Many calls: a tick after one of them grew paints that one alone.
  {
    auto painter = std::make_shared<CountingPainter>();
    StreamHeads heads(painter);
    for (int i = 0; i < 200; ++i) heads.apply(tool_msg("c" + std::to_string(i), "workspace_query", "{\"query\":\"x"));
    EXPECT_EQ(heads.take_progressive().size(), 200u);
    painter->paints = 0;
    heads.apply(tool_msg("c7", "", " and more\"}"));
    heads.advance_reveal(16ms);
    const auto cards = heads.take_progressive();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0]["delta"]["id"], "c7");
    EXPECT_EQ(painter->paints, 1u);
  }
  // One long call in small pieces, with a pass after every piece: all the
  // paints together read a few times its text, and once the stream rests
  // for a tick the card shows all of it.
  const std::string text = "{\"path\":\"a.txt\",\"content\":\"" + std::string(64 * 1024, 'x') + "\"}";
  for (const bool tick_each_piece : {false, true}) {
    auto painter = std::make_shared<CountingPainter>();
    StreamHeads heads(painter);
    for (std::size_t at = 0; at < text.size(); at += 64) {
      heads.apply(tool_msg("c1", "files_create_new", text.substr(at, 64)));
      if (tick_each_piece) heads.advance_reveal(16ms);
      (void)heads.take_progressive();
    }
    EXPECT_LE(painter->read_bytes, 8 * text.size()) << tick_each_piece;
    for (int tick = 0; tick < 2; ++tick) {
      heads.advance_reveal(16ms);
      (void)heads.take_progressive();
    }
    EXPECT_EQ(painter->last_read["c1"], text) << tick_each_piece;
  }
}

// Moves a manual clock instead of sleeping; may cancel at a given pause.
class ManualPacer : public turn_bus::feed_lane::LanePacer {
 public:
  std::chrono::steady_clock::time_point now() const override { return clock.steady_now(); }
  bool pause(std::chrono::steady_clock::duration period, const platform::runtime::CancellationToken* cancel) override {
    ++pauses;
    if (pauses == cancel_at_pause && cancel_token) cancel_token->cancel();
    if (cancel != nullptr && cancel->is_cancelled()) return false;
    clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(period));
    return true;
  }
  platform::time::ManualClock clock{0};
  int pauses = 0;
  int cancel_at_pause = -1;
  const platform::runtime::CancellationToken* cancel_token = nullptr;
};

struct EngineRig {
  ManualPacer pacer;
  platform::runtime::CancellationToken cancel;
  std::vector<Json> sent;
  LaneEngine engine{std::make_shared<CardPainter>(), [this](const Json& m) { sent.push_back(m); }, cancel, pacer,
                    std::nullopt};
};

TEST(FeedLaneEngine, WakeSendsControlItemsAtOnceAndTicksRevealText) {
  EngineRig rig;
  rig.engine.push(text_msg("assistant", std::string(40, 'a')));
  rig.engine.push(Json{{"delta", {{"kind", "status"}}}});
  rig.engine.on_wake();
  ASSERT_EQ(rig.sent.size(), 1u);  // the status item; text waits for the clock
  EXPECT_EQ(kind_of(rig.sent[0]), "status");

  rig.pacer.clock.advance(16ms);
  rig.engine.on_tick();
  ASSERT_EQ(rig.sent.size(), 2u);
  EXPECT_EQ(rig.sent[1]["delta"]["content"].get<std::string>().size(), 16u);  // 40/64 of 1,400/s

  rig.pacer.clock.advance(3s);  // quiet and idle: last_tick moves only on busy ticks
  rig.engine.on_tick();
  EXPECT_EQ(rig.sent.back()["delta"]["content"].get<std::string>().size(), 24u);
  const auto count = rig.sent.size();
  rig.pacer.clock.advance(16ms);
  rig.engine.on_tick();
  EXPECT_EQ(rig.sent.size(), count);
}

TEST(FeedLaneEngine, ManyCallsStreamedBetweenTicksArePaintedInBatchesBesideTheStream) {
  using turn_bus::feed_lane::CARD_WAKE_BATCH;
  EngineRig rig;
  const std::size_t calls = 3 * CARD_WAKE_BATCH + 2;
  std::size_t wakes = 0;
  for (std::size_t i = 0; i < calls; ++i) {
    const std::string id = "c" + std::to_string(i);
    bool wake = rig.engine.push(tool_msg(id, "workspace_query", "{\"query\":"));
    wake = rig.engine.push(tool_msg(id, "", "\"q" + std::to_string(i) + "\"}")) || wake;
    if (wake) {
      ++wakes;
      rig.engine.on_wake();
    }
  }
  // No tick came: each full batch of waiting calls woke the lane once and
  // was painted then; the increments never woke it.
  EXPECT_EQ(wakes, 3u);
  EXPECT_EQ(rig.sent.size(), 3 * CARD_WAKE_BATCH);
  rig.engine.finish({});
  std::map<std::string, std::string> shown;
  for (const auto& card : rig.sent) shown[card["delta"]["id"].get<std::string>()] = card["delta"]["face"]["args"];
  ASSERT_EQ(shown.size(), calls);
  for (std::size_t i = 0; i < calls; ++i) {
    EXPECT_EQ(shown["c" + std::to_string(i)], "{\"query\":\"q" + std::to_string(i) + "\"}") << i;
  }
  EXPECT_EQ(rig.sent.size(), calls);  // each card once
}

// The wake's handler hands a tool call's increments to the lane as text
// pieces with the wake's envelope; the cards they give must be those of the
// feed items it pushes without that path, envelope and all, through ids
// with blanks, a name that comes late or changes, a moved index, empty and
// id-less increments and a new attempt. A call the lane holds as messages
// may go on as pieces and one held as pieces as messages.
TEST(FeedHeads, ToolCallPiecesGiveTheCardsOfTheirFeedItems) {
  using host_chat_turn::loop::DeltaHandlerSetup;
  using host_chat_turn::loop::StreamDeltaHandler;
  host_chat_turn::side_calls::BailoutBudget budget;
  const auto setup_for = [&budget](StreamHeads& heads, bool as_pieces) {
    DeltaHandlerSetup setup;
    setup.job_id = "job-1";
    setup.thread_id = "thread-1";
    setup.session_id = "s-1";
    setup.turn_id = "turn_1";
    setup.mode = "human";
    setup.window_label = "side";
    setup.via_tavrin = true;
    setup.wake_index = 3;
    setup.reasoning_wake_index = 2;
    setup.cells = std::make_shared<host_chat_turn::loop::WakeCells>(budget);
    setup.push = [&heads](Json item) { heads.apply(std::move(item)); };
    if (as_pieces) {
      setup.push_tool_piece = [&heads](const turn_bus::feed_lane::ToolCallPiece& piece) {
        heads.apply_tool_piece(piece);
      };
    }
    return setup;
  };
  StreamHeads by_items(std::make_shared<CardPainter>());
  StreamHeads by_pieces(std::make_shared<CardPainter>());
  StreamDeltaHandler items_handler(setup_for(by_items, false));
  StreamDeltaHandler pieces_handler(setup_for(by_pieces, true));

  const std::vector<llm::ToolsStreamDelta> deltas = {
      llm::AttemptStart{},
      llm::Speech{"Looking.", false},
      llm::ToolCallDelta{" call_1 ", "", "{\"query\":", 0},
      llm::ToolCallDelta{"call_1", " workspace_query ", "", 0},
      llm::ToolCallDelta{"call_1", "workspace_query", "\"grid\"}", 0},
      llm::ToolCallDelta{"call_2", "files_make_edits", "{\"path\":\"a.ts\"", 1},
      llm::ToolCallDelta{"   ", "dropped", "{}", 2},
      llm::ToolCallDelta{"call_2", "files_create_new", "}", 1},
      llm::ToolCallDelta{"call_2", "files_create_new", "", 4},
      llm::AttemptStart{},
      llm::ToolCallDelta{"call_1", "terminal_run", "{\"command\":\"ls\"}", 0},
      llm::ToolCallDelta{"call_3", "read_file", "{\"paths\":[]}", 1},
  };
  std::string from_items;
  std::string from_pieces;
  const auto take = [](StreamHeads& heads, std::string& out, bool flush) {
    heads.advance_reveal(turn_bus::feed_lane::TICK_PERIOD);
    for (const Json& message : flush ? heads.take_flush() : heads.take_progressive()) out += message.dump() + "\n";
  };
  for (std::size_t i = 0; i < deltas.size(); ++i) {
    items_handler(deltas[i]);
    pieces_handler(deltas[i]);
    take(by_items, from_items, false);
    take(by_pieces, from_pieces, false);
  }
  // Mixed: call_1 came as pieces and goes on as a message; call_4 starts as
  // a message and goes on as a piece.
  const auto piece = [](std::string_view id, std::string_view name, std::string_view arguments) {
    return turn_bus::feed_lane::ToolCallPiece{nullptr, id, name, arguments, 0};
  };
  for (StreamHeads* heads : {&by_items, &by_pieces}) heads->apply(tool_msg("call_1", "", " "));
  for (StreamHeads* heads : {&by_items, &by_pieces}) heads->apply(tool_msg("call_4", "read_file", "{"));
  by_items.apply(Json{{"delta", {{"kind", "tool_call_delta"}, {"id", "call_4"}, {"name", "x"}, {"arguments", "}"},
                                 {"index", 0}}}});
  by_pieces.apply_tool_piece(piece("call_4", "x", "}"));
  take(by_items, from_items, true);
  take(by_pieces, from_pieces, true);

  EXPECT_EQ(from_pieces, from_items);
  EXPECT_NE(from_items.find("\"windowLabel\":\"side\""), std::string::npos);
  EXPECT_NE(from_items.find("\"arguments\":\"{\\\"command\\\":\\\"ls\\\"} \""), std::string::npos) << from_items;
  EXPECT_NE(from_items.find("\"name\":\"x\""), std::string::npos);
}

// Paints until the test lets it go.
class GatedPainter : public CardPainter {
 public:
  std::vector<Json> attach_paint_faces(Json message) const override {
    entered.set_value();
    release_seen.wait();
    return CardPainter::attach_paint_faces(message);
  }
  mutable std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> release_seen = release.get_future().share();
};

TEST(FeedLaneEngine, TheStreamIsNotHeldUpWhileCardsArePainted) {
  ManualPacer pacer;
  auto painter = std::make_shared<GatedPainter>();
  std::vector<Json> sent;
  LaneEngine engine(painter, [&](const Json& m) { sent.push_back(m); }, platform::runtime::CancellationToken(), pacer,
                    std::nullopt);
  engine.push(tool_msg("c1", "terminal_run", "{\"command\":"));
  auto entered = painter->entered.get_future();
  std::thread lane([&] { engine.on_wake(); });
  ASSERT_EQ(entered.wait_for(5s), std::future_status::ready);
  // The producer pushes while the card is being painted.
  auto pushed = std::async(std::launch::async, [&] { engine.push(tool_msg("c1", "", "\"ls\"}")); });
  const bool went_through = pushed.wait_for(2s) == std::future_status::ready;
  painter->release.set_value();
  lane.join();
  pushed.get();
  EXPECT_TRUE(went_through);
  EXPECT_EQ(sent.size(), 1u);
}

TEST(FeedLaneEngine, FinishShowsTheRestAtOnceAndClosesBothHeads) {
  EngineRig rig;
  rig.engine.push(text_msg("reasoning", std::string(200, 'r')));
  rig.engine.push(text_msg("assistant", std::string(300, 'a')));
  rig.engine.finish({});
  std::string reasoning, answer;
  Json last_reasoning, last_answer;
  for (const auto& m : rig.sent) {
    auto& text = kind_of(m) == "reasoning" ? reasoning : answer;
    text += m["delta"]["content"].get<std::string>();
    (kind_of(m) == "reasoning" ? last_reasoning : last_answer) = m["delta"];
  }
  EXPECT_EQ(reasoning, std::string(200, 'r'));
  EXPECT_EQ(answer, std::string(300, 'a'));
  for (const Json& last : {last_reasoning, last_answer}) {
    EXPECT_EQ(last["ingestClosed"], true);
    EXPECT_EQ(last["revealComplete"], true);
  }
  // The reply is over: nothing is held back for a typed reveal.
  EXPECT_EQ(rig.pacer.pauses, 0);
}

TEST(FeedLaneEngine, SpeechPaceShowsSixCharactersPerTickThenFlushes) {
  EngineRig rig;
  rig.engine.finish_at_speech_pace(text_msg("assistant", std::string(60, 's')));
  ASSERT_EQ(rig.sent.size(), 11u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(rig.sent[i]["delta"]["content"], "ssssss") << i;
  EXPECT_EQ(rig.sent[10]["delta"]["content"], "");
  EXPECT_EQ(rig.sent[10]["delta"]["revealComplete"], true);
  EXPECT_EQ(rig.pacer.pauses, 9);
}

TEST(FeedLaneEngine, CancelledSpeechPaceLaneFlushesItsBacklogAtOnce) {
  EngineRig rig;
  rig.pacer.cancel_token = &rig.cancel;
  rig.pacer.cancel_at_pause = 3;
  rig.engine.finish_at_speech_pace(text_msg("assistant", std::string(60, 's')));
  EXPECT_EQ(rig.pacer.pauses, 3);
  ASSERT_EQ(rig.sent.size(), 4u);
  EXPECT_EQ(rig.sent.back()["delta"]["content"], std::string(42, 's'));
  EXPECT_EQ(rig.sent.back()["delta"]["revealComplete"], true);
}

// `chars` characters of prose with accented letters, so that characters and
// bytes differ.
std::string prose(std::size_t chars) {
  const std::string word = "d\xC3\xA9j\xC3\xA0 vu ";  // 8 characters
  std::string text;
  text.reserve(chars / 8 * word.size() + 8);
  for (std::size_t i = 0; i < chars / 8; ++i) text += word;
  text.append(chars % 8, 'x');
  return text;
}

std::size_t backlog_of(LaneEngine& engine) {
  return engine.with_heads([](StreamHeads& heads) { return heads.assistant().chars - heads.assistant().revealed; });
}

const std::size_t SIZES[] = {1'000, 100'000, 1'000'000};

// The turn is sealed only once its lane has shown the whole answer, and a
// whole answer can reach the lane at once. A plain finish shows it in its
// flush, at once. At speech pace, whatever its length the rest is shown
// within a second of the finish, and a short one still appears over several
// passes instead of all at once.
TEST(FeedLaneEngine, FinishingShowsAnyAnswerAtOnceOrAtSpeechPaceWithinASecond) {
  for (const bool speech_pace : {false, true}) {
    for (const std::size_t chars : SIZES) {
      SCOPED_TRACE((speech_pace ? "speech pace, " : "finish, ") + std::to_string(chars) + " characters");
      EngineRig rig;
      const std::string text = prose(chars);
      const auto started = rig.pacer.now();
      if (speech_pace) {
        rig.engine.finish_at_speech_pace(text_msg("assistant", text));
      } else {
        rig.engine.push(text_msg("assistant", text));
        rig.engine.finish({});
      }
      EXPECT_LE(rig.pacer.now() - started, speech_pace ? std::chrono::steady_clock::duration(1s)
                                                        : std::chrono::steady_clock::duration::zero());
      std::string shown;
      std::size_t passes_with_text = 0;
      for (const Json& m : rig.sent) {
        const std::string piece = m["delta"]["content"].get<std::string>();
        passes_with_text += !piece.empty();
        shown += piece;
      }
      EXPECT_EQ(shown, text);
      ASSERT_FALSE(rig.sent.empty());
      EXPECT_EQ(rig.sent.back()["delta"]["revealComplete"], true);
      if (!speech_pace) {
        // One pass, with no pause: as one event, or as the fewest events of
        // the window's bounded size.
        const std::size_t fewest = 1 + (text.size() - 1) / turn_bus::feed_lane::WINDOW_EVENT_TEXT_BYTES;
        EXPECT_GE(passes_with_text, fewest);
        EXPECT_LE(passes_with_text, fewest + 1);  // cuts fall on characters
      } else if (chars == SIZES[0]) {
        EXPECT_GE(passes_with_text, 10u);
        EXPECT_LT(rig.sent.front()["delta"]["content"].get<std::string>().size(), text.size() / 10);
      }
    }
  }
}

// While the answer streams, a backlog of any size is caught up within about
// a second, and a model faster than the paced reveal leaves the window less
// than a second behind it, however long it goes on.
TEST(FeedLaneEngine, StreamingBacklogIsCaughtUpWithinAboutASecond) {
  constexpr int SECOND_OF_TICKS = 62;
  for (const std::size_t chars : SIZES) {
    SCOPED_TRACE(std::to_string(chars) + " characters at once");
    EngineRig rig;
    rig.engine.push(text_msg("assistant", prose(chars)));
    int ticks = 0;
    while (backlog_of(rig.engine) > 0 && ticks < 100'000) {
      rig.pacer.clock.advance(16ms);
      rig.engine.on_tick();
      ++ticks;
    }
    EXPECT_LE(ticks, SECOND_OF_TICKS + 1);
    if (chars == SIZES[0]) EXPECT_GE(ticks, 10);  // still paced, not dumped
  }
  // 10,000 characters a second for ten seconds.
  EngineRig rig;
  constexpr std::size_t PER_TICK = 160;
  const std::string stream = prose(625 * PER_TICK);
  std::size_t worst = 0;
  for (std::size_t at = 0; at < stream.size(); at += PER_TICK) {
    rig.engine.push(text_msg("assistant", stream.substr(at, PER_TICK), true));
    rig.pacer.clock.advance(16ms);
    rig.engine.on_tick();
    worst = std::max(worst, backlog_of(rig.engine));
  }
  EXPECT_LT(worst, SECOND_OF_TICKS * PER_TICK);
}

// A long answer arrives in tens of thousands of pieces with a tick between
// them: a tick costs what it shows, never a walk over the text shown before.
TEST(FeedLaneEngine, RevealingALongAnswerCostsItsLength) {
  EngineRig rig;
  const std::string text = prose(1'000'000);
  const auto started = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < text.size(); at += 255) {  // pieces cut characters
    rig.engine.push(text_msg("assistant", text.substr(at, 255), true));
    rig.pacer.clock.advance(16ms);
    rig.engine.on_tick();
  }
  rig.engine.finish({});
  // Walking the shown text again on each of these ~4,000 ticks took 80 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  std::string shown;
  for (const Json& m : rig.sent) shown += m["delta"]["content"].get<std::string>();
  EXPECT_EQ(shown, text);
}

TEST(FeedLaneEngine, StoppedLaneRevealsNothingMore) {
  // A backlog of 20,000 characters takes a second of ticks to reveal.
  const std::string backlog(20000, 'a');
  struct Case {
    const char* name;
    int ticks_before_stop;
    std::size_t sent;  // items emitted in all
  };
  for (const Case c : {Case{"stopped before any tick", 0, 0}, Case{"stopped after three ticks", 3, 3}}) {
    EngineRig rig;
    rig.engine.push(text_msg("assistant", backlog));
    for (int i = 0; i < c.ticks_before_stop; ++i) {
      rig.pacer.clock.advance(16ms);
      rig.engine.on_tick();
    }
    std::size_t shown_at_stop = 0;
    for (const Json& m : rig.sent) shown_at_stop += m["delta"]["content"].get<std::string>().size();
    EXPECT_LT(shown_at_stop, backlog.size()) << c.name;
    rig.cancel.cancel();
    rig.engine.finish({});
    EXPECT_EQ(rig.pacer.pauses, 0) << c.name;
    EXPECT_EQ(rig.sent.size(), c.sent) << c.name;
    // Neither the clock nor a late push reveals more.
    rig.pacer.clock.advance(1s);
    rig.engine.push(Json{{"delta", {{"kind", "status"}}}});
    rig.engine.on_wake();
    rig.engine.on_tick();
    EXPECT_EQ(rig.sent.size(), c.sent) << c.name;
  }
}

// The rest of a flooding answer goes out at the wake's end as many events; a
// stop that comes meanwhile ends them there, so the stopped turn's seal does
// not wait for megabytes the window is no longer shown.
TEST(FeedLaneEngine, AStopWhileTheRestGoesOutEndsItThere) {
  ManualPacer pacer;
  platform::runtime::CancellationToken cancel;
  std::vector<Json> sent;
  LaneEngine engine{std::make_shared<CardPainter>(),
                    [&](const Json& m) {
                      sent.push_back(m);
                      cancel.cancel();  // the person presses Stop as the first event goes out
                    },
                    cancel, pacer, std::nullopt};
  engine.push(text_msg("assistant", std::string(4 * turn_bus::feed_lane::WINDOW_EVENT_TEXT_BYTES, 'a')));
  engine.finish({});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(kind_of(sent[0]), "assistant");
  EXPECT_FALSE(sent[0]["delta"].value("revealComplete", false));
}

TEST(FeedLaneTask, LaneTaskEmitsThroughTheBusAndEndsWithItsHandles) {
  turn_test::TurnApp app;
  const std::string window = "workspace-feed";
  app.open_window(window);
  app.bus->bind_chat_window("thread-f", window);
  auto lane = turn_bus::feed_lane::StreamFeedLane::start(app.handle(), app.bus, std::make_shared<CardPainter>(),
                                                                 platform::runtime::CancellationToken(), std::nullopt);
  Json base{{"threadId", "thread-f"}};
  auto with_base = [&](Json m) {
    m.update(base);
    return m;
  };
  lane.push(with_base(text_msg("assistant", "Hello, ")));
  lane.push(with_base(text_msg("assistant", "world.", true)));
  lane.push(with_base(tool_msg("c1", "terminal_run", "{}")));
  std::move(lane).finish();

  auto feed = app.events_named(window, "virelo://host-turn-feed");
  std::string answer;
  bool card = false;
  for (const auto& item : feed) {
    EXPECT_EQ(item["windowLabel"], window);
    if (kind_of(item) == "assistant") answer += item["delta"]["content"].get<std::string>();
    card = card || kind_of(item) == "tool_call_delta";
  }
  EXPECT_EQ(answer, "Hello, world.");
  EXPECT_TRUE(card);
  EXPECT_EQ(feed.back()["delta"]["revealComplete"], true);
  EXPECT_EQ(app.gateway->mirrored().size(), feed.size());

  // A lane dropped without finishing sends nothing more.
  auto dropped = turn_bus::feed_lane::StreamFeedLane::start(
      app.handle(), app.bus, nullptr, platform::runtime::CancellationToken(), std::nullopt);
  dropped.push(with_base(text_msg("assistant", std::string(5000, 'z'))));
  { auto gone = std::move(dropped); }
  std::this_thread::sleep_for(50ms);
  const auto settled = app.events_named(window, "virelo://host-turn-feed").size();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(app.events_named(window, "virelo://host-turn-feed").size(), settled);
}

// A long text shown at once (the rest of a wake at its end, a head shown
// again whole) reaches the window as events of a bounded size, cut on
// characters, that add up to the text; only the last closes the head.
TEST(FeedLaneEngine, ALongTextGoesToTheWindowInEventsOfBoundedSize) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "shown again whole" : "the rest at the end");
    EngineRig rig;
    std::string text;
    while (text.size() < 3 * turn_bus::feed_lane::WINDOW_EVENT_TEXT_BYTES + 1000) text += "r\xC3\xA9";
    rig.engine.push(text_msg("reasoning", "start "));
    if (reset) rig.engine.on_tick();
    rig.engine.push(text_msg("reasoning", text, /*fragment=*/!reset));
    rig.engine.finish({});
    std::vector<Json> events;
    for (const auto& m : rig.sent) {
      if (kind_of(m) == "reasoning") events.push_back(m["delta"]);
    }
    std::string shown;
    for (std::size_t i = 0; i < events.size(); ++i) {
      const std::string& content = events[i]["content"].get_ref<const std::string&>();
      EXPECT_LE(content.size(), turn_bus::feed_lane::WINDOW_EVENT_TEXT_BYTES);
      EXPECT_TRUE(platform::text::is_valid_utf8(content));
      shown = events[i].value("fragment", false) ? shown + content : content;
      EXPECT_EQ(events[i].value("revealComplete", false), i + 1 == events.size()) << i;
    }
    EXPECT_GE(events.size(), 4u);
    EXPECT_EQ(shown, reset ? text : "start " + text);
  }
}

}  // namespace
