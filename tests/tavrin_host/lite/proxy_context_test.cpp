// The Lite proxy's view of a chat: the stored thread as labelled blocks,
// the standing and thread seats, the system prompt and the done tool.

#include "tavrin_host/lite/proxy_context.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.hpp"
#include "tavrin_host/lite/thread_blocks.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/turn_upsert.hpp"

namespace {

using platform::Json;
namespace lite = tavrin_host::lite;

// A finished turn: the user's text (with optional metadata) and the coding
// agent's reply as stored raw events.
Json turn(std::string id, std::string user, std::string reply, Json metadata = Json::object(),
          bool completed = true) {
  // The user's text and the metadata sit together in userMessage, while the reply is the one
  // assistant event in rawEvents. Json::array keeps that event inside a list, which is the shape a
  // turn with several events would have too.
  Json out = {{"id", id},
              {"userMessage", {{"role", "user"}, {"content", user}, {"metadata", metadata}}},
              {"rawEvents", Json::array({Json{{"type", "message"}, {"role", "assistant"}, {"content", reply}}})}};
  // A running turn has no completedAt key at all, rather than a null one. The time itself does not
  // matter to the tests here, which compare only the blocks made from the turn.
  if (completed) out["completedAt"] = "2026-12-17T10:00:00+00:00";
  return out;
}

// The vector's order becomes the order of the turns, so a test decides which turn comes last by
// where it puts it.
Json thread_of(std::vector<Json> turns) { return Json{{"id", "t1"}, {"turns", Json(std::move(turns))}}; }

// A flag counts only as the JSON boolean true and an actor only as the exact lower-case word, so
// "true", 1 and "Tavrin" all give false. Metadata that is a string, missing metadata and a message
// that is not an object must give false as well, not an exception.
TEST(LiteViaTavrinUser, OnlyTheExactMarkersCount) {
  struct Case {
    const char* message;
    bool expected;
  };
  const Case cases[] = {
      {R"({"content":"x","metadata":{"viaTavrin":true}})", true},
      {R"({"content":"x","metadata":{"humanProxy":true}})", true},
      {R"({"content":"x","metadata":{"actor":"tavrin"}})", true},
      {R"({"content":"x","metadata":{"viaTavrin":"true"}})", false},
      {R"({"content":"x","metadata":{"viaTavrin":false,"humanProxy":1}})", false},
      {R"({"content":"x","metadata":{"actor":"Tavrin"}})", false},
      {R"({"content":"x","metadata":"viaTavrin"})", false},
      {R"({"content":"x"})", false},
      {R"("text")", false},
  };
  // The message text is printed on a failure, since it is the only thing that tells one row from
  // another.
  for (const auto& c : cases) EXPECT_EQ(lite::via_tavrin_user(Json::parse(c.message)), c.expected) << c.message;
}

TEST(LiteThreadBlocks, LabelsWhoSpokeAndLeavesOutInterjectionsRunningTurnsAndBlanks) {
  // When modelContent is present it replaces the shown text and is trimmed, so this turn gives
  // "what the model saw" and "shown text" appears nowhere in the result.
  Json model_content = turn("m", "shown text", "ok", Json{{"modelContent", "  what the model saw  "}});
  // This unfinished turn has another turn after it and must keep both its blocks. The unfinished
  // turn at the end of the thread leaves none, even though its user text is not blank.
  Json running_middle = turn("r", "half done", "partial", Json::object(), /*completed=*/false);
  const Json thread = thread_of({
      turn("a", "  Build a kanban board  ", "  Scaffolded the board.  "),
      turn("b", "Next, the columns.", "Columns done.", Json{{"actor", "tavrin"}}),
      turn("c", "Also dark mode?", "Sure, later.", Json{{"liteInterject", true}}),
      turn("d", "   ", "Only a reply."),
      turn("e", "Proxy said so", "Fine.", Json{{"viaTavrin", "true"}}),
      model_content,
      running_middle,
      turn("z", "still running", "", Json::object(), /*completed=*/false),
  });
  // Eight turns give eleven blocks: two each from a, b, e, m and r, one from d because its user
  // text is blank, and none from c, whose whole exchange is dropped with its reply, or from z.
  // Turn e carries the string "true", so it is labelled as the user's, in line with
  // via_tavrin_user.
  const std::vector<lite::LiteBlock> expected{
      {"Build a kanban board", lite::LABEL_USER},    {"Scaffolded the board.", lite::LABEL_CODING_AGENT},
      {"Next, the columns.", lite::LABEL_ASSISTANT}, {"Columns done.", lite::LABEL_CODING_AGENT},
      {"Only a reply.", lite::LABEL_CODING_AGENT},   {"Proxy said so", lite::LABEL_USER},
      {"Fine.", lite::LABEL_CODING_AGENT},           {"what the model saw", lite::LABEL_USER},
      {"ok", lite::LABEL_CODING_AGENT},              {"half done", lite::LABEL_USER},
      {"partial", lite::LABEL_CODING_AGENT},
  };
  EXPECT_EQ(lite::lite_thread_blocks(thread), expected);
  // Turns that are not an array read as a thread without blocks, so the caller gets an empty list
  // and no error.
  EXPECT_TRUE(lite::lite_thread_blocks(Json{{"turns", "nope"}}).empty());
}

TEST(LiteThreadBlocks, JoinRendersLabelThenTextSeparatedByABlankLine) {
  // No blocks give an empty string, with no label and no line break. The thread seat below relies
  // on this when a thread holds only a running turn.
  EXPECT_EQ(lite::join_blocks({}), "");
  EXPECT_EQ(lite::join_blocks({{"Do it.", lite::LABEL_USER}, {"Done.", lite::LABEL_CODING_AGENT}}),
            "[USER]\nDo it.\n\n[CODINGAGENT]\nDone.");
}

lite::LiteSession full_session() {
  // Each of the five texts has spaces at its ends, so comparing against the clean wording also
  // shows that standing_seat trims every one of them. handback_focus is left at its default, which
  // means no handback check is written.
  lite::LiteSession s;
  s.outcome_intent = "  A kanban board people use daily. ";
  s.handback_trigger = " Hand back when cards drag between columns. ";
  s.receipt_path = " _TavrinHandback/20261218-140000-abcd1234.md ";
  s.receipt_must_contain = " What shipped and where. ";
  s.briefing = " finish it ";
  return s;
}

TEST(LiteStandingSeat, WritesTheTermsWithTheirFallbacksAndTheCheckOnlyWhenFocused) {
  EXPECT_EQ(lite::standing_seat(full_session()),
            "━━━ STANDING ━━━\n\n[USER]\nOUTCOME INTENT (standing):\nA kanban board people use daily.\n\n"
            "HANDBACK TRIGGER (standing):\nHand back when cards drag between columns.\n\n"
            "RECEIPT (architecture):\npath: _TavrinHandback/20261218-140000-abcd1234.md\nmust contain:\n"
            "What shipped and where.\n\nBRIEFING:\nfinish it");

  lite::LiteSession bare;
  bare.handback_focus = "   ";
  EXPECT_EQ(lite::standing_seat(bare),
            "━━━ STANDING ━━━\n\n[USER]\nOUTCOME INTENT (standing):\n\n\nHANDBACK TRIGGER (standing):\n"
            "(minted with the run)\n\nRECEIPT (architecture):\npath: \nmust contain:\n(minted with the run)\n\n"
            "BRIEFING:\n(none — they only tagged in)");

  lite::LiteSession focused = full_session();
  focused.handback_focus = "  Wire the drag handles. ";
  // The check is added at the very end and everything before it stays the same to the byte, so
  // focusing a session only lengthens the seat. The focus text is trimmed like the other terms.
  EXPECT_EQ(lite::standing_seat(focused),
            lite::standing_seat(full_session()) +
                "\n\nHANDBACK CHECK:\nCold check rejected handback. One more move, then you may mark delivered.\n"
                "Focus:\nWire the drag handles.");
}

// This text and the next are compared in full, so a change of wording in the prompt code has to be
// repeated here. They share their opening: a new project gets a first step, an existing one a
// first question.
constexpr const char* FIRST_NEW =
    "This is your first instruction to CODINGAGENT. Give them a light understanding of the ultimate Outcome Intent, "
    "then explicitly break down the first step to take. Frame, then one first move. Do not dump the rest of the "
    "product.";
constexpr const char* FIRST_EXISTING =
    "This is your first instruction to CODINGAGENT. Give them a light understanding of the ultimate Outcome Intent, "
    "then the first question you need answered to understand the best approach in this project. Frame, then that "
    "question. Do not dump the rest of the product.";

TEST(LiteThreadSeat, CarriesTheFirstInstructionUntilTheProxyHasSpokenThenTheInterjections) {
  // This thread exists but yields no blocks, which is a different case from having no thread: the
  // header is still written.
  const Json only_running = thread_of({turn("z", "go", "", Json::object(), false)});
  const Json person_only = thread_of({turn("a", "Build it", "Built.")});
  // The viaTavrin mark on the second turn is what makes it count as the proxy's own message, and
  // that ends the first instruction.
  const Json proxy_spoke = thread_of({turn("a", "Build it", "Built."), turn("b", "Now tests", "Tested.",
                                                                            Json{{"viaTavrin", true}})});
  // The header ends with a blank line of its own. For the thread with only a running turn, the
  // empty block text and the next separator follow it, so four line breaks stand before the
  // instruction.
  const std::string header = "━━━ THIS THREAD ━━━\n\n";
  struct Case {
    const char* name;
    const Json* thread;
    bool existing;
    const char* interjections;
    std::string expected;
  };
  // The parts come in a fixed order: the thread if there is one, the first instruction while no
  // proxy message exists, then the trimmed interjections. Interjections made of spaces add
  // nothing, not even a separator, as the "person only" row shows.
  const Case cases[] = {
      {"no thread, new project", nullptr, false, "", FIRST_NEW},
      {"no thread, existing project", nullptr, true, "", FIRST_EXISTING},
      {"no thread, interjection", nullptr, false, "  Use Postgres.  ", std::string(FIRST_NEW) + "\n\nUse Postgres."},
      {"only a running turn", &only_running, false, "", header + "\n\n" + FIRST_NEW},
      {"person only", &person_only, true, "   ", header + "[USER]\nBuild it\n\n[CODINGAGENT]\nBuilt.\n\n" +
                                                     FIRST_EXISTING},
      {"proxy spoke", &proxy_spoke, false, "Reply: yes.",
       header + "[USER]\nBuild it\n\n[CODINGAGENT]\nBuilt.\n\n[ASSISTANT]\nNow tests\n\n[CODINGAGENT]\nTested."
                "\n\nReply: yes."},
  };
  for (const auto& c : cases) {
    lite::LiteSession s = full_session();
    s.existing_project = c.existing;
    s.pending_interjections = c.interjections;
    // Both seats come from one call. The standing part must equal what standing_seat gives for the
    // same session, whatever the thread or the interjections are.
    const auto seats = lite::lite_proxy_seats(s, c.thread);
    EXPECT_EQ(seats.thread, c.expected) << c.name;
    EXPECT_EQ(seats.standing, lite::standing_seat(s)) << c.name;
  }
}

TEST(LiteSystemPrompt, KeepsItsFixedLinesAndAddsTheQuestionSentenceForAnExistingProject) {
  const std::string fresh = lite::lite_system_prompt(false);
  const std::string existing = lite::lite_system_prompt(true);
  // With a start position of 0, rfind can match only at the beginning, so this checks that the
  // prompt opens with these words.
  EXPECT_EQ(fresh.rfind("You are the ASSISTANT. You orchestrate CODINGAGENT to deliver USER's Outcome Intent with "
                        "exceptional architecture standards and UX/UI polish when appropriate.",
                        0),
            0u);
  // Each fragment only has to occur somewhere in the prompt. Their order and what stands between
  // them are not checked here.
  for (const char* line :
       {"Never name Tavrin. Never narrate that USER left.",
        "[USER] is who you work for — hard locked. [ASSISTANT] is you. [CODINGAGENT] is who you direct.",
        "If handback_trigger is true and the receipt file exists, call mark_outcome_as_fully_delivered. Otherwise "
        "instruct CODINGAGENT.",
        "handback_trigger in STANDING is the stop. You may not mark delivered until that trigger is true.",
        "If STANDING has HANDBACK CHECK, that Focus is this turn — one move, then you may mark delivered.",
        "TURN SIZING:\nThink ONLY in terms of the next step towards the Outcome Intent. You can always send another "
        "instruction after CODINGAGENT replies. This is not your last decision.",
        "When in doubt, make the step smaller."}) {
    EXPECT_NE(fresh.find(line), std::string::npos) << line;
  }
  const std::string sentence = "You can ask CODINGAGENT questions to understand the existing project. ";
  // The 70 characters include the trailing space. It belongs to the inserted sentence, so cutting
  // the sentence out below leaves no double space behind.
  EXPECT_EQ(sentence.size(), 70u);
  EXPECT_EQ(fresh.find(sentence), std::string::npos);
  const auto at = existing.find(sentence);
  // The test has to stop here when the sentence is absent, because npos would otherwise be used as
  // an offset and the sum below would wrap around.
  ASSERT_NE(at, std::string::npos);
  // With the sentence cut out, the two prompts must be identical, so a project that already exists
  // changes nothing else in the prompt.
  EXPECT_EQ(existing.substr(0, at) + existing.substr(at + sentence.size()), fresh);
  const std::string tools_line =
      "AVAILABLE TOOLS\n- mark_outcome_as_fully_delivered: handback_trigger is true and the receipt file exists. "
      "summary is what was delivered. Ends the job.";
  // The tool list closes the prompt, with no line break after it.
  EXPECT_EQ(fresh.substr(fresh.size() - tools_line.size()), tools_line);
}

TEST(LiteDoneTool, IsTheFixedDefinitionWithKeysAscending) {
  // The definition is compared as dumped text, so key order and spacing count as well as the
  // values. At every level the keys ascend, for example "function" before "type".
  EXPECT_EQ(lite::done_tool().dump(),
            R"({"function":{"description":"handback_trigger is true and the `_TavrinHandback` receipt file exists. )"
            R"(Ends the takeover. Do not write a next user message.","name":"mark_outcome_as_fully_delivered",)"
            R"("parameters":{"additionalProperties":false,"properties":{"summary":{"description":"What was )"
            R"(delivered.","type":"string"}},"required":["summary"],"type":"object"}},"type":"function"})");
}

TEST(LiteProxyMessages, AreThePromptTheCachedStandingSeatAndTheThreadSeat) {
  lite::LiteSession s = full_session();
  s.existing_project = true;
  const auto messages = lite::lite_proxy_messages(s, nullptr);
  // The size is asserted first because the lines below index all three messages.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].role, "system");
  EXPECT_EQ(messages[0].content, lite::lite_system_prompt(true));
  EXPECT_FALSE(messages[0].cache_ephemeral);
  EXPECT_EQ(messages[1].role, "system");
  EXPECT_EQ(messages[1].content, lite::standing_seat(s));
  // Only the standing seat carries the cache mark. The prompt before it and the thread seat after
  // it must stay unmarked.
  EXPECT_TRUE(messages[1].cache_ephemeral);
  EXPECT_EQ(messages[2].role, "user");
  EXPECT_EQ(messages[2].content, FIRST_EXISTING);
  EXPECT_FALSE(messages[2].cache_ephemeral);
}

TEST(LiteLoadThreadJson, ReadsTheStoredThreadOfTheChatsWorkspaceAndNamesAMissingOne) {
  support::TempHome home("lite-thread");
  const std::filesystem::path root = home.root() / "project";
  std::filesystem::create_directories(root);

  // The folder exists but nothing has been stored for this chat, so the call returns an error with
  // a readable text instead of an empty thread.
  auto missing = lite::load_thread_json(root.string(), "chat-1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "This chat has no stored thread yet.");

  // The database path is derived from the same root that load_thread_json is given, so the turn
  // written here lands in the store that is read back.
  auto database = workspace_brain::workspace_brain_sqlite_path_for_root(root);
  ASSERT_TRUE(database) << database.error();
  ASSERT_TRUE(workspace_brain::upsert_turn(*database, "chat-1", turn("t-1", "Build a board", "Built it.")));

  auto stored = lite::load_thread_json(root.string(), "chat-1");
  ASSERT_TRUE(stored) << stored.error();
  // Going through lite_thread_blocks shows that the stored turn keeps the fields the blocks are
  // built from, without tying the test to the rest of the stored JSON.
  const auto blocks = lite::lite_thread_blocks(*stored);
  const std::vector<lite::LiteBlock> expected{{"Build a board", lite::LABEL_USER},
                                              {"Built it.", lite::LABEL_CODING_AGENT}};
  EXPECT_EQ(blocks, expected);
}

}  // namespace
