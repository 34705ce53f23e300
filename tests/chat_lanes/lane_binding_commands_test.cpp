// The binding commands through the router: replies, refusals and the
// binding-changed event each sends (or does not).

#include <gtest/gtest.h>

#include <filesystem>

#include "support/lane_commands_fixture.hpp"
#include "workspace_brain/thread_save.hpp"

namespace lane_commands_test {
namespace {

// The tests compare exact event lists, so each helper or step that sends events has to be followed
// by `new_events()` before the next check; that call hands over what arrived since the last one.
class ChatLaneBindingCommandsIntegration : public LaneCommandsTest {
 protected:
  // For steps that must send exactly one binding event. With no event it returns a null value
  // instead of indexing an empty vector, so the caller's comparison fails cleanly.
  Json binding_event(const std::vector<support::ReceivedEvent>& events) {
    EXPECT_EQ(names(events), std::vector<std::string>{BINDING});
    return events.empty() ? Json() : events[0].payload;
  }

  // Binds through the command and throws away the event this causes, so later checks see just what
  // follows. A failed ASSERT leaves this helper, not the test that called it.
  void bind(const std::string& chat, const std::string& folder) {
    ASSERT_TRUE(call_request("virelo_chat_lane_bind", {{"chatId", chat}, {"folder", folder}}));
    new_events();
  }

  // A stored thread with these turns in the history database of `folder`.
  void store_thread(const std::optional<std::string>& folder, const std::string& chat, Json turns) {
    // Passing no folder selects the database for threads without one, which is where the thread of
    // a chat not yet bound is put.
    auto path = workspace_brain::workspace_brain_sqlite_path_for_thread_root(folder);
    ASSERT_TRUE(path) << path.error();
    Json thread = {{"id", chat}, {"title", "Stored"}, {"turns", std::move(turns)}};
    auto saved = workspace_brain::upsert_thread(*path, {thread, std::nullopt, std::nullopt});
    ASSERT_TRUE(saved) << saved.error();
  }
};

TEST_F(ChatLaneBindingCommandsIntegration, BindRepliesInDeclaredOrderAndAnnounces) {
  auto reply = call_request("virelo_chat_lane_bind", {{"chatId", " thread-1 "}, {"folder", " " + alpha_ + " "}});
  ASSERT_TRUE(reply) << reply.error();
  // Compared as text, not as a JSON value, so the order chatId, main, attached is part of the
  // check.
  EXPECT_EQ(reply->text(),
            R"({"chatId":"thread-1","main":{"folder":")" + alpha_ + R"(","isWritable":true},"attached":[]})");
  EXPECT_EQ(binding_event(new_events()), (Json{{"chatId", "thread-1"}, {"folder", alpha_}}));
}

TEST_F(ChatLaneBindingCommandsIntegration, RebindIsRefusedUnlessTheFolderIsTheSame) {
  bind("thread-1", alpha_);
  // A link to the bound folder, made on disk so that the two spellings can be resolved to one
  // folder.
  fs::create_directory_symlink(alpha_, root_ / "alpha-link");

  auto same = call_request("virelo_chat_lane_bind", {{"chatId", "thread-1"}, {"folder", (root_ / "alpha-link").string()}});
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ((*same)["main"]["folder"], alpha_);
  // The event goes out although the binding did not change, and it names the stored folder, not
  // the link that was sent.
  EXPECT_EQ(binding_event(new_events()), (Json{{"chatId", "thread-1"}, {"folder", alpha_}}));

  auto other = call_request("virelo_chat_lane_bind", {{"chatId", "thread-1"}, {"folder", beta_}});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "Chat `thread-1` is already bound to `" + alpha_ + "`; cannot rebind to `" + beta_ + "`.");
  // A refused rebind stays silent, so pages are not told of a folder the chat never got.
  EXPECT_TRUE(new_events().empty());
}

TEST_F(ChatLaneBindingCommandsIntegration, AttachKeepsOneEntryPerFolderAndAnnouncesTheMainFolder) {
  // The message quotes the trimmed id, " ghost " as `ghost`.
  auto unbound = call_request("virelo_chat_lane_attach", {{"chatId", " ghost "}, {"folder", beta_}, {"isWritable", false}});
  ASSERT_FALSE(unbound);
  EXPECT_EQ(unbound.error(), "Chat `ghost` has no main bind. Bind the chat before attaching folders.");
  EXPECT_TRUE(new_events().empty());

  bind("thread-1", alpha_);
  // The main folder is accepted but not listed as attached. The command still announces, as it
  // does for each attach that succeeds here.
  auto main_again = call_request("virelo_chat_lane_attach", {{"chatId", "thread-1"}, {"folder", alpha_}, {"isWritable", false}});
  ASSERT_TRUE(main_again) << main_again.error();
  EXPECT_EQ((*main_again)["attached"], Json::array());
  EXPECT_EQ(binding_event(new_events()), (Json{{"chatId", "thread-1"}, {"folder", alpha_}}));

  ASSERT_TRUE(call_request("virelo_chat_lane_attach", {{"chatId", "thread-1"}, {"folder", beta_}, {"isWritable", false}}));
  // Second attach of `beta_` with the flag changed from false to true: the reply holds one entry
  // with the new flag, not two.
  auto writable = call_request("virelo_chat_lane_attach", {{"chatId", " thread-1"}, {"folder", beta_}, {"isWritable", true}});
  ASSERT_TRUE(writable) << writable.error();
  EXPECT_EQ((*writable)["attached"], j(R"([{"folder": ")" + beta_ + R"(", "isWritable": true}])"));
  auto events = new_events();
  EXPECT_EQ(names(events), (std::vector<std::string>{BINDING, BINDING}));
  // Attach events carry the chat's main folder; the folder just attached appears in the reply
  // alone.
  EXPECT_EQ(events[1].payload["folder"], alpha_);
}

TEST_F(ChatLaneBindingCommandsIntegration, DetachRefusalsAndTheUnchangedCase) {
  bind("thread-1", alpha_);
  struct Case {
    Json request;
    std::string error;
  };
  // Padded ids show that the checks work on the trimmed id and that the messages quote it. The ids
  // and folders are varied so that each row meets a different refusal.
  for (const auto& c : std::vector<Case>{
           {{{"chatId", " thread-1 "}, {"folder", alpha_}}, "Cannot detach the main folder of chat `thread-1`; it is immutable."},
           {{{"chatId", " ghost "}, {"folder", alpha_}}, "Chat `ghost` has no main bind."},
           {{{"chatId", "thread-1"}, {"folder", "  "}}, "Chat folder binding requires a non-empty folder path."},
           {{{"chatId", " "}, {"folder", alpha_}}, "Chat id is required."},
       }) {
    auto reply = call_request("virelo_chat_lane_detach", c.request);
    ASSERT_FALSE(reply) << c.request;
    EXPECT_EQ(reply.error(), c.error);
  }
  // Checked once after the loop, so it covers all the refusals together.
  EXPECT_TRUE(new_events().empty());

  // Detaching a folder that was never attached is a success that leaves the binding as it was, and
  // it is announced all the same.
  auto not_attached = call_request("virelo_chat_lane_detach", {{"chatId", "thread-1"}, {"folder", beta_}});
  ASSERT_TRUE(not_attached) << not_attached.error();
  EXPECT_EQ((*not_attached)["main"]["folder"], alpha_);
  EXPECT_EQ(binding_event(new_events()), (Json{{"chatId", "thread-1"}, {"folder", alpha_}}));

  // Now the folder really is attached, so the empty list after the detach shows a removal and not
  // just a list that was empty before.
  ASSERT_TRUE(call_request("virelo_chat_lane_attach", {{"chatId", "thread-1"}, {"folder", beta_}, {"isWritable", true}}));
  auto detached = call_request("virelo_chat_lane_detach", {{"chatId", "thread-1"}, {"folder", beta_}});
  ASSERT_TRUE(detached);
  EXPECT_EQ((*detached)["attached"], Json::array());
}

TEST_F(ChatLaneBindingCommandsIntegration, BindingAnswersNullForBlankAndUnboundChats) {
  bind("thread-1", alpha_);
  auto found = call_request("virelo_chat_lane_binding", {{"chatId", " thread-1 "}});
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["chatId"], "thread-1");
  // Asking about a blank id is not an error here, unlike in the commands that change a binding; it
  // gets the same null as an unbound chat.
  for (const char* chat : {"ghost", "   "}) {
    auto none = call_request("virelo_chat_lane_binding", {{"chatId", chat}});
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->is_null());
  }
  EXPECT_TRUE(new_events().empty());
}

TEST_F(ChatLaneBindingCommandsIntegration, AdoptMovesOrUnbindsAChatWithoutTurns) {
  // Unbound and no folder: nothing changes, yet the event still goes out.
  auto nothing = call_request("virelo_chat_lane_adopt_folder", {{"chatId", "thread-1"}});
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_TRUE(nothing->is_null());
  EXPECT_EQ(binding_event(new_events()), (Json{{"chatId", "thread-1"}, {"folder", ""}}));

  bind("thread-1", alpha_);
  // An attached folder is needed for what follows: the same-folder case must keep it, and the move
  // must drop it.
  ASSERT_TRUE(call_request("virelo_chat_lane_attach", {{"chatId", "thread-1"}, {"folder", beta_}, {"isWritable", true}}));
  new_events();

  // The same folder in another spelling keeps the binding, attached folders too.
  auto same = call_request("virelo_chat_lane_adopt_folder", {{"chatId", "thread-1"}, {"folder", alpha_ + "/"}});
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ((*same)["attached"].size(), 1u);
  // Unlike a repeated bind, adopting the folder the chat already has sends no event.
  EXPECT_TRUE(new_events().empty());

  // The attached folder becomes the main one. The adoption starts a new binding, so the attached
  // list ends up empty instead of naming `beta_` twice.
  auto moved = call_request("virelo_chat_lane_adopt_folder", {{"chatId", " thread-1 "}, {"folder", " " + beta_}});
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ((*moved)["main"]["folder"], beta_);
  EXPECT_EQ((*moved)["attached"], Json::array());
  EXPECT_EQ(binding_event(new_events()), (Json{{"chatId", "thread-1"}, {"folder", beta_}}));

  // An empty folder means "no folder": the binding is removed, the reply is null and the event
  // carries an empty folder text.
  auto unbound = call_request("virelo_chat_lane_adopt_folder", {{"chatId", "thread-1"}, {"folder", ""}});
  ASSERT_TRUE(unbound) << unbound.error();
  EXPECT_TRUE(unbound->is_null());
  EXPECT_EQ(binding_event(new_events()), (Json{{"chatId", "thread-1"}, {"folder", ""}}));
  EXPECT_FALSE(host_->supervisor()->binding("thread-1"));
  // The bindings file says so too, for the next start.
  auto reloaded = chat_lanes::ChatLaneHost::create();
  EXPECT_FALSE(reloaded->supervisor()->binding("thread-1"));
}

TEST_F(ChatLaneBindingCommandsIntegration, AdoptRefusesAChatWithTurnsOrARunningTurn) {
  bind("thread-1", alpha_);
  // The turn is stored in the database of the folder the chat is bound to; that single turn is
  // enough to block the change.
  store_thread(alpha_, "thread-1", j(R"([{"id": "t1", "userMessage": "hello"}])"));
  auto refused = call_request("virelo_chat_lane_adopt_folder", {{"chatId", "thread-1"}, {"folder", beta_}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "This chat already has messages. Fork to use a different folder.");

  // A stored thread without turns is still new.
  store_thread(std::nullopt, "thread-2", Json::array());
  // `thread-2` has no binding yet, so this adoption gives it its first folder.
  auto moved = call_request("virelo_chat_lane_adopt_folder", {{"chatId", "thread-2"}, {"folder", beta_}});
  ASSERT_TRUE(moved) << moved.error();

  // Marks the chat as generating. Its stored thread still has no turns, so the refusal below can
  // come only from the running turn.
  auto turn = host_->reclaim_chat_turn("thread-2", std::nullopt);
  ASSERT_TRUE(turn);
  auto running = call_request("virelo_chat_lane_adopt_folder", {{"chatId", " thread-2 "}, {"folder", alpha_}});
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error(), "Stop this chat before changing its folder.");

  auto blank = call_request("virelo_chat_lane_adopt_folder", {{"chatId", "  "}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "Chat id is required.");

  auto events = new_events();
  EXPECT_EQ(names(events), std::vector<std::string>{BINDING});  // only the move of thread-2
  // The refused adoption left the old binding in place.
  EXPECT_EQ(host_->supervisor()->binding("thread-1")->main.folder, alpha_);
}

// The cases pin down how arguments become a record, with the exact error texts. They go through
// `call`, which takes the whole argument object, so `request` itself can be missing or have the
// wrong shape.
TEST_F(ChatLaneBindingCommandsIntegration, RequestRecordsAreReadStrictly) {
  struct Case {
    std::string command;
    Json args;
    std::string error;  // empty: accepted
  };
  const std::string bind = "virelo_chat_lane_bind";
  // A record may also be an array read by position: ["t"] is too short for a bind, which needs two
  // elements, while ["t3"] is enough for an adoption, whose folder may be left out. Left out is
  // not the same as null, though: a null folder is refused. Unknown keys such as `note` are
  // ignored.
  for (const auto& c : std::vector<Case>{
           {bind, Json::object(), "invalid args `request` for command `virelo_chat_lane_bind`: command virelo_chat_lane_bind missing required key request"},
           {bind, {{"request", {{"chatId", "t"}}}}, "invalid args `request` for command `virelo_chat_lane_bind`: missing field `folder`"},
           {bind, {{"request", {{"chatId", 5}, {"folder", "x"}}}}, "invalid args `request` for command `virelo_chat_lane_bind`: invalid type: integer `5`, expected a string"},
           {bind, {{"request", Json::array({"t"})}}, "invalid args `request` for command `virelo_chat_lane_bind`: invalid length 1, expected struct BindChatRequest with 2 elements"},
           {bind, {{"request", Json::array({"t", alpha_})}}, ""},
           {bind, {{"request", {{"chatId", "t2"}, {"folder", alpha_}, {"note", 1}}}}, ""},
           {"virelo_chat_lane_adopt_folder", {{"request", {{"chatId", "t3"}, {"folder", nullptr}}}}, "invalid args `request` for command `virelo_chat_lane_adopt_folder`: invalid type: null, expected a string"},
           {"virelo_chat_lane_adopt_folder", {{"request", Json::array({"t3"})}}, ""},
           {"virelo_chat_lane_is_generating", Json::object(), "invalid args `lane` for command `virelo_chat_lane_is_generating`: command virelo_chat_lane_is_generating missing required key lane"},
       }) {
    auto reply = call(c.command, c.args);
    if (c.error.empty()) {
      // Accepted rows check just that the call succeeds; what a bind replies is covered by the
      // tests above.
      EXPECT_TRUE(reply) << c.args << ": " << reply.error();
    } else {
      ASSERT_FALSE(reply) << c.args;
      EXPECT_EQ(reply.error(), c.error);
    }
  }
}

TEST_F(ChatLaneBindingCommandsIntegration, GeneratingListsLanesAndTheLaneIdIsNotTrimmed) {
  // Starts a turn without sending a message, which is enough for the lane to be listed as
  // generating.
  ASSERT_TRUE(host_->reclaim_chat_turn("thread-1", std::nullopt));
  auto lanes = call("virelo_chat_lane_generating");
  ASSERT_TRUE(lanes) << lanes.error();
  EXPECT_EQ(lanes->text(), R"([{"kind":"chat","chatId":"thread-1"}])");
  struct Case {
    Json lane;
    bool generating;
  };
  // " thread-1" is looked up with its leading space and so names no running lane, although the
  // binding commands would trim it. The array form ["chat", "thread-1"] names the same lane as the
  // object form.
  for (const auto& c : std::vector<Case>{{{{"kind", "chat"}, {"chatId", "thread-1"}}, true},
                                         {{{"kind", "chat"}, {"chatId", " thread-1"}}, false},
                                         {Json::array({"chat", "thread-1"}), true},
                                         {{{"kind", "chat"}, {"chatId", "thread-2"}}, false}}) {
    auto reply = call("virelo_chat_lane_is_generating", {{"lane", c.lane}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, Json(c.generating)) << c.lane;
  }
  // Both commands just read, so nothing is announced.
  EXPECT_TRUE(new_events().empty());
}

TEST_F(ChatLaneBindingCommandsIntegration, MissingHostIsAnArgumentError) {
  // A separate application with the commands registered but no host in its state. Registration
  // succeeds without one; the absence shows when a command is invoked, as an argument error naming
  // `host`.
  auto table = std::make_shared<app_shell::CommandTable>();
  ASSERT_TRUE(chat_lanes::register_chat_lane_commands(*table));
  auto bare = support::RecordingApp::start(std::move(table));
  auto reply = bare.shell->invoke("main", "virelo_chat_lane_snapshot");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(),
            "invalid args `host` for command `virelo_chat_lane_snapshot`: the chat lane host is not registered");
  bare.shell->settle();
}

}  // namespace
}  // namespace lane_commands_test
