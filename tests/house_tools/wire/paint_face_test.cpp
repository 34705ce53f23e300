/*
 * Checks the JSON card, or paint face, that the interface shows while a tool call is streaming or
 * about to run. A transport name goes through catalog_house, the arguments are unwrapped for that
 * house name, and mint_one_paint_face builds the card with its label, shown arguments and an
 * observation for some kinds. paint_face_identity reduces a card to the text that tells whether
 * its look changed, and fold_mutation_paint_face follows which file-changing call is current. The
 * last test bounds the size of a card under huge arguments.
 */
#include "house_tools/wire/paint_face.hpp"
#include "support/parsed_json.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace house_tools::wire {
namespace {

using platform::Json;

// Stands in for the real judge of commands, so the terminal cards have a predictable intent. It
// keeps no state; the mint call gets it as a plain pointer, and face_for passes null unless a test
// supplies one.
class FixedIntents : public TerminalIntents {
 public:
  std::string terminal_intent(std::string_view command) const override {
    return command.find("test") != std::string_view::npos ? "verify_project" : "terminal_command";
  }
};

// Takes the route of a streamed call: resolve the name, fall back to the raw name when the
// catalogue has none, unwrap the arguments for that house, then mint. The raw name is passed along
// as the transport name, which lets a card tell an alias from an exact name. No stream index is
// given and the streamed bytes are 0.
Json face_for(std::string_view name, std::string_view arguments, const TerminalIntents* intents = nullptr) {
  auto house = catalog_house(name);
  return mint_one_paint_face("c1", name, house.value_or(std::string(name)),
                             unit_args_for_house(house.value_or(std::string(name)), support::parsed_json(arguments)), std::nullopt, 0,
                             intents);
}

TEST(PaintFace, CreateCardShowsItsFileAndBodySizeOnly) {
  // "<p>é</p>" is 9 bytes, as é takes two, so the card carries contentChars 9 in place of the
  // body. The 40 is a separate figure, the bytes streamed so far, and shows up as streamedBytes;
  // Json(2) becomes streamIndex.
  const Json face = mint_one_paint_face("c1", "files_create_new", "files_create_new",
                                        support::parsed_json(R"({"path":"index.html","content":"<p>é</p>"})"), Json(2), 40);
  EXPECT_EQ(platform::dump_compact(face),
            R"({"announce":true,"args":{"contentChars":9,"path":"index.html"},"files":[{"path":"index.html","stage":"creating"}],"id":"c1","kind":"tool","label":"Creating","metadata":{"microMutation":true,"mutationFlightId":"c1","plannedMutationFlow":false,"providerToolCallId":"c1","streamIndex":2,"streamedToolStart":true,"transportProviderToolCallId":"c1","uiInvocationId":"mutation-invocation-c1","wireKind":"mutation","workspaceRuntime":true},"name":"files_create_new","observation":{"mutationFlight":{"changeCount":1,"completedCount":0,"createCount":1,"editCount":0,"fileCount":1,"files":[{"path":"index.html","stage":"creating"}],"mutationFlightId":"c1","nominatedPaths":["index.html"],"status":"running","streamedBytes":40,"targetCount":1,"verb":"create"}},"role":"assistant","status":"running","type":"tool","wireKind":"mutation"})");
}

TEST(PaintFace, PerKindCards) {
  FixedIntents intents;
  struct Case {
    std::string name;
    std::string arguments;
    std::string label;
    std::string wire_kind;
    // "flight" and "jobs" are markers as well: they select the narrower checks in the loop.
    std::string observation;  // compact JSON or "none"
  };
  // In the first research_web row "CSS GRID" repeats the query in another case and " " is blank,
  // so one job is left and the label has no count. Wait hints depend on the budget: 60 gives
  // "60s", 240 gives "4:00" and 0 gives no text. An MCP call without a tool, or with "discover" in
  // whatever case, is in discover mode, though the tool is shown as it was typed. A blank command
  // has no intent.
  const std::vector<Case> cases = {
      {"files_make_edits", R"({"edits":[{"path":"a.js"},{"path":"b.js"}]})", "Applying changes", "mutation", "flight"},
      {"research_web", R"({"query":"css grid","queries":["CSS GRID"," "]})", "Web search", "research",
       R"({"jobs":[{"id":"c1:0","query":"css grid","question":"css grid","status":"running"}],"kind":"research_web","progress":[{"query":"css grid","status":"running"}],"waitBudgetSeconds":60,"waitHint":"Waiting up to 60s"})"},
      {"research.web", R"({"queries":["a","b","c"]})", "Web search · 3", "research", "jobs"},
      {"research_codebase", "{}", "Workspace research", "workspace_research",
       R"({"jobs":[],"kind":"research_codebase","progress":[],"waitBudgetSeconds":0,"waitHint":""})"},
      {"quorvex_analyze", "{}", "Quorvex", "quorvex",
       R"({"jobs":[],"kind":"quorvex_analyze","progress":[],"waitBudgetSeconds":240,"waitHint":"Waiting up to 4:00"})"},
      {"terminal_run", R"({"command":"  "})", "Terminal", "terminal",
       R"({"command":"","terminalIntent":"","terminalStatus":"running"})"},
      {"terminal_run", R"({"command":" npm test "})", "Terminal", "terminal",
       R"({"command":"npm test","terminalIntent":"verify_project","terminalStatus":"running"})"},
      {"mcp_call", R"({"server":"gh"})", "MCP Call", "mcp",
       R"({"mcpMode":"discover","server":"gh","serverName":"","tool":""})"},
      {"mcp.call", R"({"server":"gh","tool":"DISCOVER"})", "MCP Call", "mcp",
       R"({"mcpMode":"discover","server":"gh","serverName":"","tool":"DISCOVER"})"},
      {"mcp_call", R"({"server":"gh","tool":"list_issues","arguments":{"q":1}})", "MCP Call", "mcp",
       R"({"mcpMode":"call","server":"gh","serverName":"","tool":"list_issues"})"},
      {"workspace_query", R"({"query":"x"})", "Searching", "query", "none"},
      {"user_ask_question", "{}", "Ask Question", "ask", "none"},
      {"", "{}", "Working", "reject", "none"},
      {"nothing_known", "{}", "Working", "reject", "none"},
  };
  for (const auto& c : cases) {
    const Json face = face_for(c.name, c.arguments, &intents);
    EXPECT_EQ(face["label"], c.label) << c.name;
    EXPECT_EQ(face["wireKind"], c.wire_kind) << c.name;
    EXPECT_EQ(face["metadata"]["wireKind"], c.wire_kind) << c.name;
    if (c.observation == "none") {
      // The key itself has to be absent; an observation of null would fail here.
      EXPECT_FALSE(face.contains("observation")) << c.name;
    } else if (c.observation == "flight") {
      EXPECT_EQ(face["files"], support::parsed_json(R"([{"path":"a.js","stage":"applying"},{"path":"b.js","stage":"applying"}])"));
      EXPECT_EQ(face["metadata"]["plannedMutationFlow"], true);
      EXPECT_EQ(face["metadata"]["uiInvocationId"], "mutation-invocation-c1");
    } else if (c.observation == "jobs") {
      EXPECT_EQ(face["observation"]["jobs"].size(), 3u);
    } else {
      EXPECT_EQ(platform::dump_compact(face["observation"]), c.observation) << c.name;
    }
  }
  // The shown arguments are trimmed, the blank serverName is dropped, and the inner arguments of
  // the MCP call are left off the card.
  EXPECT_EQ(face_for("mcp_call", R"({"server":" gh ","tool":"t","serverName":" ","arguments":{"x":1}})")["args"],
            support::parsed_json(R"({"server":"gh","tool":"t"})"));
}

TEST(PaintFace, AliasCardsNameTheTransport) {
  const Json alias = face_for("read_file", R"({"paths":["a"]})");
  EXPECT_EQ(alias["name"], "workspace_read_files");
  // An alias card keeps the name the model used and sets streamedSemanticToolStart; an exact name
  // sets streamedToolStart and needs no transport name. The two flags exclude each other in both
  // cases checked here.
  EXPECT_EQ(alias["metadata"]["transportToolName"], "read_file");
  EXPECT_EQ(alias["metadata"]["streamedSemanticToolStart"], true);
  EXPECT_FALSE(alias["metadata"].contains("streamedToolStart"));
  const Json exact = face_for("workspace_read_files", R"({"paths":["a"]})");
  EXPECT_EQ(exact["metadata"]["streamedToolStart"], true);
  EXPECT_FALSE(exact["metadata"].contains("transportToolName"));
}

TEST(PaintFace, HelpersPickHouseAndArguments) {
  EXPECT_EQ(catalog_house("mcp.call"), "mcp_call");
  EXPECT_EQ(catalog_house(" read_file "), "workspace_read_files");
  EXPECT_FALSE(catalog_house("SwissArmyKnife"));
  EXPECT_FALSE(catalog_house("made_up"));
  EXPECT_FALSE(catalog_house(""));
  // Letter case is ignored but blanks are not trimmed, the reverse of catalog_house, which trims "
  // read_file ".
  EXPECT_TRUE(is_sak_transport("SWISSARMYKNIFE"));
  EXPECT_FALSE(is_sak_transport(" swissarmyknife"));
  // Flat arguments lose the keys "tool" and "name". When "arguments" is an object it alone is
  // used, so "input" and "c" beside it are dropped; when it isn't an object, "input" is tried
  // next. A value that is no object gives an empty one.
  EXPECT_EQ(unwrap_tool_args(support::parsed_json(R"({"tool":"x","name":"y","path":"p"})")), support::parsed_json(R"({"path":"p"})"));
  EXPECT_EQ(unwrap_tool_args(support::parsed_json(R"("text")")), Json::object());
  EXPECT_EQ(unwrap_tool_args(support::parsed_json(R"({"arguments":{"a":1},"input":{"b":2},"c":3})")), support::parsed_json(R"({"a":1})"));
  EXPECT_EQ(unwrap_tool_args(support::parsed_json(R"({"arguments":"no","input":{"b":2}})")), support::parsed_json(R"({"b":2})"));
  // Body texts are replaced by their size in bytes under the key plus "Chars": "ab" gives 2 and
  // "é" gives 2 as well. A body field that isn't text, such as new_text 5, is dropped without a
  // size.
  EXPECT_EQ(strip_paint_body_fields(support::parsed_json(R"({"edits":[{"old_text":"ab","new_text":5,"path":"x"}],"content":"é"})")),
            support::parsed_json(R"({"contentChars":2,"edits":[{"old_textChars":2,"path":"x"}]})"));
}

TEST(PaintFace, IdentityFollowsWhatTheCardShows) {
  const Json short_command = face_for("terminal_run", R"({"command":"np"})");
  const Json long_command = face_for("terminal_run", R"({"command":"npm run build"})");
  // A terminal command isn't part of the identity, so a command that grows while it streams
  // doesn't count as a new look.
  EXPECT_EQ(paint_face_identity(short_command), paint_face_identity(long_command));
  // A hex escape in C++ takes in every hex digit that follows it. "\x1ETerminal" works because T
  // is none; a field starting with a digit or a letter from a to f would need the literal split
  // after the escape.
  EXPECT_EQ(paint_face_identity(short_command), std::string("terminal_run\x1ETerminal\x1E\x1E\x1E\x1F\x1F"));

  const Json one = face_for("research_web", R"({"queries":["a"]})");
  const Json two = face_for("research_web", R"({"queries":["a","b"]})");
  EXPECT_NE(paint_face_identity(one), paint_face_identity(two));

  const Json partial = face_for("files_create_new", R"({"path":"src/ap"})");
  const Json whole = face_for("files_create_new", R"({"path":"src/app.ts","content":"x"})");
  const Json more = face_for("files_create_new", R"({"path":"src/app.ts","content":"xyz"})");
  // The path is shown on the card, so "src/ap" growing to "src/app.ts" changes the identity. The
  // body's size is not part of it: going from "x" to "xyz" moves contentChars from 1 to 3 and
  // leaves the identity equal.
  EXPECT_NE(paint_face_identity(partial), paint_face_identity(whole));
  EXPECT_EQ(paint_face_identity(whole), paint_face_identity(more));

  const Json mcp = face_for("mcp_call", R"({"server":"gh","tool":"t"})");
  // For an MCP call the server and the tool fill the last two fields, which stay empty for a
  // terminal card.
  EXPECT_EQ(paint_face_identity(mcp), std::string("mcp_call\x1EMCP Call\x1E\x1E\x1E\x1Fgh\x1Ft"));
}

TEST(PaintFace, MutationSlotFollowsTheLatestFace) {
  std::optional<std::string> slot;
  // The dotted name must be recognised as a file-changing tool, and the blanks around the id must
  // not reach the slot. The face itself is returned unchanged.
  const Json edit = support::parsed_json(R"({"name":"files.make_edits","id":" c1 "})");
  EXPECT_EQ(fold_mutation_paint_face(slot, edit), edit);
  EXPECT_EQ(slot, "c1");
  // A face of another kind empties the slot, so later output isn't tied to a file change that is
  // no longer the latest.
  fold_mutation_paint_face(slot, support::parsed_json(R"({"name":"terminal_run","id":"c2"})"));
  EXPECT_FALSE(slot);
  fold_mutation_paint_face(slot, support::parsed_json(R"({"name":"files_create_new","id":"c3"})"));
  // Even a file-changing face empties the slot when its id is blank, instead of leaving the older
  // "c3" in place.
  fold_mutation_paint_face(slot, support::parsed_json(R"({"name":"files_create_new","id":"  "})"));
  EXPECT_FALSE(slot);
}

TEST(PaintFace, FacesForExpandedCalls) {
  // The second call is skipped for its blank id and the third for a name outside the catalogue, so
  // the faces don't line up with the calls by index. " c4 " is trimmed.
  const std::vector<ExpandedToolCall> calls = {
      {"c1", "workspace_query", "c1", support::parsed_json(R"({"query":"a"})"), false},
      {"  ", "workspace_query", "", support::parsed_json("{}"), false},
      {"c3", "made_up", "c3", support::parsed_json("{}"), false},
      {" c4 ", "files_create_new", "c4", support::parsed_json(R"({"path":"a.txt","content":"x"})"), false}};
  const auto faces = paint_faces_for_expanded_calls(calls);
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_EQ(faces[0]["id"], "c1");
  EXPECT_EQ(faces[1]["id"], "c4");
  EXPECT_EQ(faces[1]["metadata"]["streamedToolStart"], true);
  // These calls are already complete and no stream is being counted, hence 0 although the body has
  // one byte.
  EXPECT_EQ(faces[1]["observation"]["mutationFlight"]["streamedBytes"], 0);
}

// A card shows a head of each text of the arguments and of a list's items,
// whatever place shows them, so a model that streams megabytes into one
// call never has them painted again; what a legitimate call holds (a path
// past PATH_MAX, eight paths, a body's size) is shown whole.
TEST(PaintFace, TextsAndListsAreShownAsHeads) {
  const std::string note = "\n[cut here]";
  // 6004 bytes, longer than the 4096 of Linux's PATH_MAX, yet still expected whole.
  const std::string deep_path = std::string(6000, 'd') + "/x.c";
  const std::string flood(1024 * 1024, 'a');
  // Collects each string value at whatever depth, but not the object keys. The std::function is
  // there because a plain lambda can't call itself by name.
  auto all_texts = [](const Json& face) {
    std::vector<std::string> texts;
    std::function<void(const Json&)> walk = [&](const Json& value) {
      if (value.is_string()) texts.push_back(value.get<std::string>());
      if (value.is_array() || value.is_object()) {
        for (const auto& item : value) walk(item);
      }
    };
    walk(face);
    return texts;
  };
  struct Case {
    const char* name;
    Json arguments;
    std::string_view cut_note;
    std::string shown_end;  // how each text from the flood ends; empty: no text is cut
  };
  // The note given to the mint call ends a shortened text; without a note an ellipsis does. An
  // empty shown_end marks the cases that must pass through uncut.
  const std::vector<Case> cases = {
      {"files_create_new", Json{{"path", flood}, {"content", flood}}, note, note},
      {"files_read_files", Json{{"paths", {flood, "b.c"}}}, {}, "a\u2026"},
      {"terminal_run", Json{{"command", flood}}, {}, "a\u2026"},
      {"research_web", Json{{"queries", {flood}}}, note, note},
      {"files_create_new", Json{{"path", deep_path}, {"content", "x"}}, {}, ""},
      {"files_read_files", Json{{"paths", {"a.c", "b.c", "c.c", "d.c", "e.c", "f.c", "g.c", "h.c"}}}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.arguments.dump().substr(0, 40));
    const Json face = mint_one_paint_face("c1", c.name, c.name, c.arguments, std::nullopt, 9, nullptr, c.cut_note);
    EXPECT_LT(face.dump().size(), 160u * 1024);
    std::size_t cut = 0;
    for (const std::string& text : all_texts(face)) {
      // Only texts made from the flood start with "aaaa". Labels, ids and short paths such as
      // "a.c" are left out of the count.
      if (!text.starts_with("aaaa")) continue;
      ++cut;
      // 16 KiB is the most one text may show, with the closing mark allowed on top of it.
      EXPECT_LE(text.size(), 16u * 1024 + c.shown_end.size());
      EXPECT_TRUE(text.ends_with(c.shown_end)) << text.substr(text.size() - 40);
    }
    // Without this the loop would pass even when a flooded text had vanished from the card
    // altogether; it also fails if a case meant to stay whole contains flood text.
    EXPECT_EQ(cut > 0, !c.shown_end.empty());
  }
  const Json create = mint_one_paint_face("c1", "files_create_new", "files_create_new",
                                          Json{{"path", deep_path}, {"content", flood}}, std::nullopt, 9);
  EXPECT_EQ(create["args"]["path"], deep_path);
  EXPECT_EQ(create["files"][0]["path"], deep_path);
  // The size is that of the full body, 1048576 bytes, though none of the body is on the card.
  EXPECT_EQ(create["args"]["contentChars"], flood.size());
  EXPECT_EQ(face_for("files_read_files", R"({"paths":["a.c","b.c","c.c","d.c","e.c","f.c","g.c","h.c"]})")["args"]["paths"].size(), 8u);

  // A list of many short items shows its head, and all the texts together
  // stay within the card's budget.
  Json many = Json::array();
  // Each item has only 6 to 10 characters, so the limit on a single text never applies and the
  // list's own limit of 256 items has to hold.
  for (int i = 0; i < 100000; ++i) many.push_back("p/" + std::to_string(i) + ".ts");
  const Json read = mint_one_paint_face("c1", "files_read_files", "files_read_files", Json{{"paths", many}},
                                        std::nullopt, 9);
  EXPECT_LE(read["args"]["paths"].size(), 256u);
  EXPECT_EQ(read["args"]["paths"][0], "p/0.ts");
  // The three queries differ only in their last character, so they are not merged as duplicates. A
  // query appears in args, twice in its job and once in progress: at 16 KiB each that could be 12
  // texts and 192 KiB, so the limit per text isn't enough and the total needs its own.
  const Json questions = mint_one_paint_face("c1", "research_web", "research_web",
                                             Json{{"queries", Json::array({flood, flood + "b", flood + "c"})}},
                                             std::nullopt, 9);
  EXPECT_LT(questions.dump().size(), 160u * 1024);
}

}  // namespace
}  // namespace house_tools::wire
