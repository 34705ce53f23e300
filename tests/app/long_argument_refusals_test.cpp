// A page may send an argument of any size. A command that refuses it quotes
// only the start of the value: the reply, and every log line that shows it,
// stays small.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_exit.hpp"
#include "chat_lanes/chat_lane_host.hpp"
#include "command_registrations.hpp"
#include "desktop_services.hpp"
#include "fake_model_replies.hpp"
#include "platform/text/chars.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"

namespace {

using platform::Json;

// A mebibyte of one letter, with a two-byte character straddling the cut
// point of the quote so that a cut in mid-character would show.
std::string long_value() {
  std::string value(platform::text::QUOTED_VALUE_MAX_CHARS - 1, 'x');
  value += "\u00e9";
  value.resize(1024 * 1024, 'x');
  return value;
}

TEST(LongArgumentRefusals, ARefusalQuotesOnlyTheStartOfTheValue) {
  support::TempHome home{"long-arguments"};
  auto app = support::RecordingApp::start(*app::build_command_table());
  auto lanes = app::manage_desktop_state(*app.state, std::make_shared<app_tests::NoFolderChooser>());
  lanes->attach_app(app.handle());

  const std::string big = long_value();
  struct Case {
    std::string command;
    Json args;
  };
  const std::vector<Case> cases = {
      {"virelo_reveal_in_file_manager", {{"path", big}}},
      {"virelo_open_path_in_terminal", {{"path", big}}},
      {"virelo_open_path_with_system", {{"path", big}}},
      {"virelo_open_path_in_editor", {{"path", home.root().string()}, {"editorId", big}}},
      {"virelo_build_file_tree", {{"folder", big}}},
      {"virelo_column_focus", {{"request", {{"chatId", big}}}}},
      {"virelo_chat_lane_promote", {{"request", {{"chatId", big}}}}},
      {"virelo_chat_lane_detach", {{"request", {{"chatId", big}, {"folder", big}}}}},
      {"virelo_mint_lane_workspace_map", {{"threadId", big}}},
      // Ids and folders too long to keep are refused before anything is bound.
      {"virelo_chat_lane_bind", {{"request", {{"chatId", big}, {"folder", "/tmp"}}}}},
      {"virelo_chat_lane_bind", {{"request", {{"chatId", "chat-big"}, {"folder", big}}}}},
      {"virelo_chat_lane_attach", {{"request", {{"chatId", "chat-far"}, {"folder", big}, {"isWritable", false}}}}},
      {"virelo_chat_lane_adopt_folder", {{"request", {{"chatId", big}, {"folder", "/tmp"}}}}},
      {"virelo_chat_lane_adopt_folder", {{"request", {{"chatId", "chat-far"}, {"folder", big}}}}},
      // A chat bound to a folder that is not there.
      {"virelo_read_file", {{"path", "a.txt"}, {"threadId", "chat-far"}}},
      {"virelo_list_dir", {{"path", "."}, {"threadId", "chat-far"}}},
      {"virelo_mint_lane_workspace_map", {{"threadId", "chat-far"}}},
      {"virelo_start_cli_wrapper", {{"command", "true"}, {"cwd", big}}},
      {"virelo_browser_capture_image", {{"path", big}}},
  };
  // The longest folder a bind keeps: a bind of a longer one is refused.
  const std::string far_folder = big.substr(0, 4096);
  ASSERT_TRUE(
      app.shell->invoke("main", "virelo_chat_lane_bind", {{"request", {{"chatId", "chat-far"}, {"folder", far_folder}}}}));
  const std::string quoted = std::string(platform::text::take_chars(big, platform::text::QUOTED_VALUE_MAX_CHARS)) + "\u2026";
  for (const Case& c : cases) {
    const auto reply = app.shell->invoke("main", c.command, c.args);
    ASSERT_FALSE(reply) << c.command << " accepted the value";
    EXPECT_LT(reply.error().size(), 1024u) << c.command << ": " << reply.error().substr(0, 200);
    EXPECT_NE(reply.error().find(quoted), std::string::npos) << c.command << ": " << reply.error().substr(0, 200);
  }
  // The refused adoption left the chat's bind as it was.
  const auto binding = app.shell->invoke("main", "virelo_chat_lane_binding", {{"request", {{"chatId", "chat-far"}}}});
  ASSERT_TRUE(binding) << binding.error();
  EXPECT_NE(platform::dump_compact(*binding).find(far_folder.substr(0, 200)), std::string::npos);
  (void)app::shut_down_program(app.handle(), {.refuse_later_tasks = false});
}

}  // namespace
