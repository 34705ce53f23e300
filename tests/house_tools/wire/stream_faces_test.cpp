/*
 * Follows a streamed tool call from its raw pieces to the cards a window shows. The first tests
 * call attach_paint_faces directly with all the argument text received so far and look at the
 * envelopes it returns, one for each card. The live tests use HouseToolCardPainter behind
 * StreamFeedLane or StreamHeads, which take increments and gather the text themselves. The last
 * two feed the same calls in two input forms and compare the output with one golden file, so the
 * forms must stay equivalent.
 */
#include "house_tools/wire/stream_faces.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "app_shell/shell_config.hpp"
#include "house_tools/wire/card_painter.hpp"
#include "support/recording_window_shell.hpp"
#include "turn_bus/feed_lane/stream_feed_lane.hpp"
#include "turn_bus/feed_lane/stream_heads.hpp"
#include "turn_bus/host_turn_dispatch.hpp"
#include "support/parsed_json.hpp"

namespace house_tools::wire {
namespace {

using platform::Json;

// Builds an envelope with one tool call. A null name leaves the key out altogether, which is how a
// piece that does not repeat its tool name is modelled. Arguments may be text or an already parsed
// value.
Json delta_of(std::string id, Json name, Json arguments) {
  Json delta{{"kind", "tool_call_delta"}, {"id", std::move(id)}, {"arguments", std::move(arguments)}, {"index", 0}};
  if (!name.is_null()) delta["name"] = std::move(name);
  return Json{{"threadId", "thread-cards"}, {"turnId", "turn_1"}, {"delta", std::move(delta)}};
}

std::vector<std::string> card_ids(const std::vector<Json>& envelopes) {
  std::vector<std::string> ids;
  for (const auto& envelope : envelopes) ids.push_back(envelope["delta"]["face"]["id"].get<std::string>());
  return ids;
}

// A card needs a tool_call_delta with a usable id. A missing id, a blank one, another kind of
// delta and an envelope with no delta at all each give an empty list and raise no error.
TEST(StreamFaces, EnvelopesWithoutACallGiveNoCards) {
  EXPECT_TRUE(attach_paint_faces(Json{{"delta", {{"kind", "assistant"}, {"content", "x"}}}}).empty());
  EXPECT_TRUE(attach_paint_faces(Json{{"delta", {{"kind", "tool_call_delta"}, {"name", "terminal_run"}}}}).empty());
  EXPECT_TRUE(attach_paint_faces(delta_of("  ", "terminal_run", "{}")).empty());
  EXPECT_TRUE(attach_paint_faces(Json::object()).empty());
}

TEST(StreamFaces, CardEnvelopeKeepsTheCallAndDropsItsText) {
  // A call whose name has not arrived yet still gets a card, labelled Working and with the wire
  // kind reject, so something can be shown from the first piece on.
  const auto first = attach_paint_faces(delta_of("c1", nullptr, ""));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["delta"]["face"]["name"], "");
  EXPECT_EQ(first[0]["delta"]["face"]["wireKind"], "reject");
  EXPECT_EQ(first[0]["delta"]["face"]["label"], "Working");

  const auto alias = attach_paint_faces(delta_of("c1", "read_file", R"({"paths":["a"]})"));
  ASSERT_EQ(alias.size(), 1u);
  const Json& delta = alias[0]["delta"];
  EXPECT_EQ(delta["kind"], "paint_face");
  EXPECT_EQ(delta["id"], "c1");
  // The delta keeps the name as it was streamed, while the face carries the resolved house name.
  // Code that needs the real tool has to read the face, as read_file here becomes
  // workspace_read_files.
  EXPECT_EQ(delta["name"], "read_file");
  EXPECT_EQ(delta["index"], 0);
  // The raw arguments are left out of the card envelope. The face carries its own args instead, so
  // a long file body is not sent along a second time in the delta.
  EXPECT_FALSE(delta.contains("arguments"));
  EXPECT_EQ(delta["face"]["name"], "workspace_read_files");
  EXPECT_EQ(alias[0]["threadId"], "thread-cards");

  // Arguments that arrive as an object are accepted just like text, and the face shows them both
  // as args and as the observed command.
  Json structured = delta_of("c2", "terminal_run", support::parsed_json(R"({"command":"ls"})"));
  const auto from_object = attach_paint_faces(std::move(structured));
  ASSERT_EQ(from_object.size(), 1u);
  EXPECT_EQ(from_object[0]["delta"]["face"]["args"], support::parsed_json(R"({"command":"ls"})"));
  EXPECT_EQ(from_object[0]["delta"]["face"]["observation"]["command"], "ls");
}

TEST(StreamFaces, CreateStreamedInSmallDeltasKeepsOneCardWhoseContentGrows) {
  const std::string body(3000, 'x');
  const std::string text = R"({"path":"src/app.ts","content":")" + body + R"("})";
  std::string streamed;
  std::uint64_t last_bytes = 0;
  std::uint64_t last_chars = 0;
  std::vector<std::string> paths_seen;
  for (std::size_t at = 0; at < text.size(); at += 7) {
    // Each call receives the whole text so far, not just the latest 7 characters.
    // attach_paint_faces gets no earlier state passed in, so the growing counts come from the
    // growing text.
    streamed += text.substr(at, 7);
    const auto cards = attach_paint_faces(delta_of("c1", "files_create_new", streamed));
    ASSERT_EQ(cards.size(), 1u);
    const Json& face = cards[0]["delta"]["face"];
    EXPECT_EQ(face["id"], "c1");
    EXPECT_EQ(face["label"], "Creating");
    const Json& flight = face["observation"]["mutationFlight"];
    EXPECT_GE(flight["streamedBytes"].get<std::uint64_t>(), last_bytes);
    last_bytes = flight["streamedBytes"].get<std::uint64_t>();
    EXPECT_LE(face["files"].size(), 1u);
    if (!face["files"].empty()) paths_seen.push_back(face["files"][0]["path"].get<std::string>());
    // The count of content characters is missing until the content has begun to arrive, so it is
    // compared only where it is present.
    if (face["args"].contains("contentChars")) {
      EXPECT_GE(face["args"]["contentChars"].get<std::uint64_t>(), last_chars);
      last_chars = face["args"]["contentChars"].get<std::uint64_t>();
    }
  }
  // The two totals measure different things: streamedBytes covers the whole argument text with its
  // braces and keys, while contentChars covers the 3000 characters of the file body alone.
  EXPECT_EQ(last_bytes, text.size());
  EXPECT_EQ(last_chars, body.size());
  ASSERT_FALSE(paths_seen.empty());
  EXPECT_EQ(paths_seen.back(), "src/app.ts");
  // A path may be shown before it is complete. After two pieces, 14 characters, the text ends in
  // src/a, so the first path seen has to be a prefix of the final one, not equal to it.
  EXPECT_TRUE(std::string("src/app.ts").starts_with(paths_seen.front())) << paths_seen.front();
}

// One wrapper call can hold several tool calls, and each becomes its own card with its own id. A
// single unit named directly keeps the call's id w, while units in a list or among several get
// w:p1, w:p2 and so on.
TEST(StreamFaces, WrapperUnits) {
  struct Case {
    std::string arguments;
    std::vector<std::string> ids;
    std::vector<std::string> names;
  };
  // Tools given as plain keys come out in sorted key order, terminal_run before workspace_query,
  // whatever their order in the text. In the mcp.call row the unknown first entry makes no card
  // and uses up no number, so the second entry becomes w:p1. When no known tool is found, the
  // wrapper itself is shown as the one card.
  const std::vector<Case> cases = {
      {R"({"action":"research.web","input":{"query":"css grid"}})", {"w"}, {"research_web"}},
      {R"({"actions":[{"tool":"workspace_query","arguments":{"query":"a"}},{"terminal_run":{"command":"ls"}}]})",
       {"w:p1", "w:p2"},
       {"workspace_query", "terminal_run"}},
      {R"({"payloads":[],"workspace_query":{},"terminal_run":{}})", {"w:p1", "w:p2"}, {"terminal_run", "workspace_query"}},
      // Two cards from plain keys share no id either.
      {R"({"workspace_query":{},"terminal_run":{}})", {"w:p1", "w:p2"}, {"terminal_run", "workspace_query"}},
      {R"({"terminal_run":{"command":"ls"}})", {"w"}, {"terminal_run"}},
      {R"({"actions":[{"tool":"nothing"},{"name":"mcp.call","server":"gh","arguments":{"q":1}}]})",
       {"w:p1"},
       {"mcp_call"}},
      {R"({"note":"hello"})", {"w"}, {"swissarmyknife"}},
  };
  for (const auto& c : cases) {
    const auto cards = attach_paint_faces(delta_of("w", "swissarmyknife", c.arguments));
    EXPECT_EQ(card_ids(cards), c.ids) << c.arguments;
    std::vector<std::string> names;
    for (const auto& card : cards) names.push_back(card["delta"]["face"]["name"].get<std::string>());
    EXPECT_EQ(names, c.names) << c.arguments;
  }
  // The wrapper name is matched without regard to case. The face then shows the inner input as its
  // args, with the wrapping removed.
  const auto research = attach_paint_faces(delta_of("w", "SwissArmyKnife", R"({"action":"research.web","input":{"query":"q"}})"));
  ASSERT_EQ(research.size(), 1u);
  EXPECT_EQ(research[0]["delta"]["face"]["args"], support::parsed_json(R"({"query":"q"})"));
  const auto listed = attach_paint_faces(delta_of("w", "swissarmyknife", R"({"actions":[{"terminal_run":{"command":"ls"}}]})"));
  EXPECT_EQ(listed[0]["delta"]["face"]["args"], support::parsed_json(R"({"command":"ls"})"));
  const auto fallback = attach_paint_faces(delta_of("w", "swissarmyknife", "{}"));
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0]["delta"]["face"]["wireKind"], "reject");
}

TEST(StreamFaces, GrowingWrapperCardsKeepTheirIdsFromTickToTick) {
  const std::string text =
      R"({"actions":[{"tool":"workspace_query","arguments":{"query":"grid layout"}},{"tool":"terminal_run","arguments":{"command":"npm test"}}]})";
  std::map<std::string, std::string> name_by_id;
  // Tries each prefix of the text, so the cut falls once inside every key, name and bracket.
  for (std::size_t end = 1; end <= text.size(); ++end) {
    for (const auto& card : attach_paint_faces(delta_of("w", "swissarmyknife", text.substr(0, end)))) {
      const std::string id = card["delta"]["face"]["id"].get<std::string>();
      const std::string name = card["delta"]["face"]["name"].get<std::string>();
      // Until an inner tool is readable, the wrapper stands in with a card of its own. It is
      // skipped because it gives way to the real cards later.
      if (name == "swissarmyknife") continue;
      // emplace keeps the first name stored for an id and returns that entry on later ticks. A
      // card that changed its tool, or one painted from a half-received tool name, would fail the
      // comparison.
      auto [it, added] = name_by_id.emplace(id, name);
      EXPECT_EQ(it->second, name) << text.substr(0, end);
    }
  }
  EXPECT_EQ(name_by_id, (std::map<std::string, std::string>{{"w:p1", "workspace_query"}, {"w:p2", "terminal_run"}}));
}

// The live lane of one wake, painting into a recording window.
struct CardsRig {
  // Members are set up in this order before the constructor body runs, so app, bus and window are
  // ready when the body uses them.
  support::RecordingApp app = support::RecordingApp::start(std::make_shared<app_shell::CommandTable>());
  std::shared_ptr<turn_bus::HostTurnDispatch> bus = std::make_shared<turn_bus::HostTurnDispatch>();
  const std::string window = "workspace-cards";

  CardsRig() {
    app.state->manage(bus);
    auto spec = app_shell::main_window_spec();
    spec.label = window;
    // The window is created on the main thread through run_on_main. Its result wraps that of
    // create_window, so both layers have to be checked before the window counts as created.
    auto created = app_shell::run_on_main(*app.shell, [&] { return app.shell->create_window(spec); });
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // set-up is reported by throwing.
    if (!created || !*created) throw std::runtime_error("window not created");
    // The thread id must equal the one in delta_of, since this binding ties that thread's cards to
    // the recording window. It follows the creation of the window it names.
    bus->bind_chat_window("thread-cards", window);
  }

  std::vector<Json> faces() {
    app.shell->settle();
    std::vector<Json> out;
    for (const auto& event : app.shell->events(window)) {
      // Other events may reach the same window, so both the event name and the delta kind are
      // checked. The default passed to value covers a delta without a kind.
      if (event.name == "virelo://host-turn-feed" && event.payload["delta"].value("kind", "") == "paint_face") {
        out.push_back(event.payload["delta"]["face"]);
      }
    }
    return out;
  }
};

TEST(LiveToolCards, StreamingCreateShowsOneCardInTheWindow) {
  CardsRig rig;
  auto lane = turn_bus::feed_lane::StreamFeedLane::start(rig.app.handle(), rig.bus,
                                                         std::make_shared<HouseToolCardPainter>(),
                                                         platform::runtime::CancellationToken(), std::nullopt);
  const std::string text = R"({"path":"src/components/Panel.tsx","content":"export const a = { b: { c: 1 } };\n"})";
  bool first = true;
  for (std::size_t at = 0; at < text.size(); at += 5) {
    // Unlike the direct tests above, the lane is given just the new 5 characters each time. The
    // name comes with the first piece alone, so the lane has to remember it for the call.
    Json piece = delta_of("c1", first ? Json("files_create_new") : Json(nullptr), text.substr(at, 5));
    first = false;
    lane.push(std::move(piece));
  }
  // finish is called on an rvalue, so the lane is given up here. The faces are read afterwards,
  // once the last pieces have been handed over.
  std::move(lane).finish();

  const auto faces = rig.faces();
  ASSERT_FALSE(faces.empty());
  // The text has 83 characters, which makes 17 pieces, and fewer than 16 cards may arrive. The
  // lane therefore has to merge pieces instead of painting once for each.
  EXPECT_LT(faces.size(), text.size() / 5);
  for (const auto& face : faces) {
    EXPECT_EQ(face["id"], "c1");
    EXPECT_EQ(face["name"], "files_create_new");
    EXPECT_EQ(face["label"], "Creating");
  }
  EXPECT_EQ(faces.back()["files"], support::parsed_json(R"([{"path":"src/components/Panel.tsx","stage":"creating"}])"));
}

// A reply of calls of every kind the cards know, and the envelope their
// feed messages carry.
std::vector<std::pair<std::string, std::string>> every_kind_calls() {
  // The order of the rows is part of the golden data, because a row's position becomes both its
  // index and its id, such as call_4 for the terminal command. The 600 filler characters make the
  // create call span many pieces and several ticks.
  return {
      {"workspace_query", R"({"query":"where is the session token refreshed"})"},
      {"read_file", R"({"paths":["src/a.ts","src/b.ts"]})"},
      {"files_create_new", R"({"path":"src/render/table.ts","content":")" + std::string(600, 'x') + R"("})"},
      {"files_make_edits",
       R"({"edits":[{"path":"src/a.ts","old_text":"let a","new_text":"const a"},{"path":"src/c.ts","old_text":"x","new_text":"y"}]})"},
      {"terminal_run", R"({"command":"  npm test -- --watch=false  "})"},
      {"research_web", R"({"queries":["css grid","CSS Grid","flex gap"]})"},
      {"research_codebase", R"({"question":"who refreshes tokens?"})"},
      {"quorvex_analyze", R"({"query":"hot paths"})"},
      {"mcp_call", R"({"server":"gh","tool":"search_issues","arguments":{"q":"bug"}})"},
      {"swissarmyknife",
       R"({"actions":[{"tool":"workspace_query","arguments":{"query":"grid"}},{"terminal_run":{"command":"ls"}}]})"},
      {"no_such_tool", R"({"a":1})"},
      {"files_prepend_or_append_to_exact_match_text", R"({"path":"notes.md","exact_text_to_replace":"# T","replacement_text":"# Title"})"},
  };
}

Json every_kind_envelope() {
  return Json{{"jobId", "job-1"},  {"threadId", "thread-cards"}, {"chatId", "thread-cards"},
              {"sessionId", "s-1"}, {"turnId", "turn_1"},          {"wakeIndex", 2},
              {"mode", "human"},    {"assistantLiveId", "live-1"}};
}

std::filesystem::path streamed_cards_golden() {
  return std::filesystem::path(VV_TEST_SOURCE_DIR) / "golden" / "streamed_cards.jsonl";
}

// Every card message a lane sends for one reply of calls of every kind,
// streamed in small pieces with ticks between them, byte for byte against
// a golden file: how the cards are built may change, what the window gets
// may not.
TEST(LiveToolCards, StreamedCardsOfEveryKindAreSentByteForByte) {
  const std::vector<std::pair<std::string, std::string>> calls = every_kind_calls();
  const Json envelope = every_kind_envelope();
  turn_bus::feed_lane::StreamHeads heads(std::make_shared<HouseToolCardPainter>());
  std::string sent;
  const auto take = [&](std::vector<Json> batch) {
    for (const auto& message : batch) sent += platform::dump_compact(message) + "\n";
  };
  // Pieces are counted across all calls, so a tick can fall at any point inside a call and is not
  // tied to its start.
  std::size_t pieces = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const auto& [name, arguments] = calls[i];
    for (std::size_t at = 0; at < arguments.size(); at += 24) {
      Json delta{{"kind", "tool_call_delta"},
                 {"id", "call_" + std::to_string(i)},
                 {"name", at == 0 ? name : std::string()},
                 {"arguments", arguments.substr(at, 24)},
                 {"index", i}};
      // The envelope fields come with the first piece of each call, and the later messages hold a
      // delta alone. The heads must keep those fields to be able to send complete card messages.
      Json message = at == 0 ? envelope : Json::object();
      message["delta"] = std::move(delta);
      heads.apply(std::move(message));
      // After every fifth piece the reveal is moved on by one tick period and then the ready cards
      // are taken. Passing the period in by hand keeps the output independent of real time.
      if (++pieces % 5 == 0) {
        heads.advance_reveal(turn_bus::feed_lane::TICK_PERIOD);
        take(heads.take_progressive());
      }
    }
  }
  // The flush collects what the ticks have left over, since the last pieces need not end on a
  // multiple of five.
  take(heads.take_flush());
  // A new attempt is announced after the flush, and whatever the heads emit in response is part of
  // the compared bytes as well.
  Json restart = envelope;
  restart["delta"] = Json{{"kind", "attempt_start"}};
  heads.apply(std::move(restart));
  take(heads.take_progressive());

  const std::filesystem::path golden = streamed_cards_golden();
  // Setting the variable to any value, even an empty one, rewrites the golden file from the
  // current output. The comparison below then reads that file back, so such a run accepts the new
  // bytes and proves nothing about the old ones.
  if (std::getenv("VV_UPDATE_GOLDEN") != nullptr) {
    std::filesystem::create_directories(golden.parent_path());
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened for reading. Binary mode keeps newlines untranslated, as a byte
    // comparison needs.
    std::ofstream(golden, std::ios::binary) << sent;
  }
  std::ifstream in(golden, std::ios::binary);
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(sent, expected.str());
}

// The lane is also handed a call's increments as text pieces sharing the
// wake's envelope (what a turn's stream does): the window must get the same
// bytes as from the feed messages above.
TEST(LiveToolCards, CardsStreamedAsTextPiecesAreSentByteForByte) {
  const std::vector<std::pair<std::string, std::string>> calls = every_kind_calls();
  // One shared, read-only envelope serves all pieces of all calls, where the test above copies it
  // into the first message of each call.
  const auto envelope = std::make_shared<const Json>(every_kind_envelope());
  turn_bus::feed_lane::StreamHeads heads(std::make_shared<HouseToolCardPainter>());
  std::string sent;
  const auto take = [&](std::vector<Json> batch) {
    for (const auto& message : batch) sent += platform::dump_compact(message) + "\n";
  };
  std::size_t pieces = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const auto& [name, arguments] = calls[i];
    const std::string id = "call_" + std::to_string(i);
    for (std::size_t at = 0; at < arguments.size(); at += 24) {
      // The piece and the id are held in named strings that live through the call below, so views
      // of them stay valid while it runs.
      const std::string piece = arguments.substr(at, 24);
      // An empty view stands for a name that is not repeated, like the empty string in the message
      // form. Piece size, tick spacing and ids must stay the same as in the test above, or the two
      // outputs could not match.
      heads.apply_tool_piece({envelope, id, at == 0 ? std::string_view(name) : std::string_view(), piece, i});
      if (++pieces % 5 == 0) {
        heads.advance_reveal(turn_bus::feed_lane::TICK_PERIOD);
        take(heads.take_progressive());
      }
    }
  }
  take(heads.take_flush());
  Json restart = *envelope;
  restart["delta"] = Json{{"kind", "attempt_start"}};
  heads.apply(std::move(restart));
  take(heads.take_progressive());

  std::ifstream in(streamed_cards_golden(), std::ios::binary);
  std::stringstream expected;
  expected << in.rdbuf();
  // A golden file that cannot be opened reads as empty text. Stopping here reports that directly,
  // instead of showing the whole output as one large difference.
  ASSERT_FALSE(expected.str().empty());
  EXPECT_EQ(sent, expected.str());
}

}  // namespace
}  // namespace house_tools::wire
