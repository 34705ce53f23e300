/*
 * The fixed list of commands is checked first: its size, naming, grouping and argument spelling.
 * The command table is then filled with entries built by make_command(), and it takes an entry
 * only if name, run mode and arguments agree with that list. A handler therefore cannot drift from
 * the list unnoticed, since add() returns an error that names the difference.
 */
#include "app_shell/command_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>

#include "app_shell/command_list.hpp"
#include "app_shell/command_params.hpp"

namespace {

using app_shell::ArgumentKey;
using app_shell::CommandContext;
using app_shell::CommandMode;
using app_shell::make_command;
using app_shell::optional;
using app_shell::required;

// The totals are meant to change together with the list. The three modes add up to 70 + 19 + 68 =
// 157, and the subsystem counts reach the same sum, so adding a command means raising the total,
// one mode and one subsystem.
TEST(CommandList, HoldsTheContractsCommandsOnce) {
  auto list = app_shell::command_list();
  ASSERT_EQ(list.size(), 157u);

  std::set<std::string_view> names;
  std::map<CommandMode, int> by_mode;
  std::map<int, int> by_subsystem;
  int gateway = 0;
  for (const auto& command : list) {
    // insert() reports false for a name already in the set, which is how a duplicate is caught and
    // named.
    EXPECT_TRUE(names.insert(command.name).second) << command.name;
    ++by_mode[command.mode];
    ++by_subsystem[command.subsystem];
    if (command.name.starts_with("gateway_")) {
      ++gateway;
    } else {
      EXPECT_TRUE(command.name.starts_with("virelo_")) << command.name;
    }
    for (const auto& key : app_shell::listed_arguments(command)) {
      EXPECT_FALSE(key.key.empty()) << command.name;
      // Keys are camelCase names such as `threadId`. A `?` or a space left in a key would mean
      // that the list's spelling was not split properly into key and optional mark.
      EXPECT_EQ(key.key.find_first_of("_? "), std::string::npos) << command.name << " " << key.key;
    }
  }
  EXPECT_EQ(gateway, 6);
  EXPECT_EQ(by_mode[CommandMode::Inline], 70);
  EXPECT_EQ(by_mode[CommandMode::Task], 19);
  EXPECT_EQ(by_mode[CommandMode::TaskPool], 68);
  EXPECT_EQ(by_subsystem, (std::map<int, int>{{1, 27},
                                              {2, 11},
                                              {3, 20},
                                              {5, 1},
                                              {6, 8},
                                              {10, 5},
                                              {16, 50},
                                              {18, 1},
                                              {20, 9},
                                              {23, 11},
                                              {25, 3},
                                              {27, 1},
                                              {28, 10}}));
}

// The flag beside a key tells whether the argument is optional: `path` and `content` are required,
// the other five are not. Order is part of the comparison.
TEST(CommandList, SpellsArgumentsInDeclaredOrder) {
  const auto* write_file = app_shell::find_listed_command("virelo_write_file");
  ASSERT_NE(write_file, nullptr);
  EXPECT_EQ(write_file->mode, CommandMode::TaskPool);
  EXPECT_TRUE(write_file->calling_window);
  EXPECT_EQ(app_shell::listed_arguments(*write_file),
            (std::vector<ArgumentKey>{{"path", false},
                                      {"content", false},
                                      {"source", true},
                                      {"threadId", true},
                                      {"workspaceRootPath", true},
                                      {"expectedContent", true},
                                      {"keptOriginal", true}}));
  // Names are matched with regard to case, so a capital first letter finds nothing.
  EXPECT_EQ(app_shell::find_listed_command("Virelo_write_file"), nullptr);
}

// The handler takes the context first, then one parameter for each argument reader, in the same
// order and of the matching type. A required reader pairs with a plain value and an optional one
// with std::optional.
app_shell::CommandEntry read_file_entry(CommandMode mode) {
  return make_command(
      "virelo_read_file", mode,
      [](const CommandContext&, std::string, std::optional<std::string>,
         std::optional<std::string>) -> platform::Result<void> { return {}; },
      required<std::string>("path"), optional<std::string>("threadId"),
      optional<std::string>("workspaceRootPath"));
}

// One valid entry goes in first, both to show that a match is accepted and to occupy the name that
// the first refused case tries again.
TEST(CommandTable, AcceptsOnlyEntriesThatMatchTheList) {
  app_shell::CommandTable table;
  ASSERT_TRUE(table.add(read_file_entry(CommandMode::TaskPool)));
  EXPECT_NE(table.find("virelo_read_file"), nullptr);
  EXPECT_EQ(table.find("virelo_read_file "), nullptr);

  struct Case {
    const char* what;
    app_shell::CommandEntry entry;
    std::string error;
  };
  auto no_args = [](const CommandContext&) -> platform::Result<void> { return {}; };
  // The cases differ from the list in one respect at a time, so the expected text shows which
  // check refused the entry. The duplicate, for example, has the right mode and arguments and
  // fails on its name alone. Optional arguments are marked in the message, which tells `chatId
  // (optional)` from `chatId`.
  Case cases[] = {
      {"taken name", read_file_entry(CommandMode::TaskPool),
       "Command `virelo_read_file` is registered twice."},
      {"unlisted name", make_command("virelo_unlisted", CommandMode::Inline, no_args),
       "Command `virelo_unlisted` is not in the command list."},
      {"other mode", make_command("virelo_tavrin_cancel", CommandMode::Inline, no_args),
       "Command `virelo_tavrin_cancel` must run task, not inline."},
      {"missing key",
       make_command(
           "virelo_list_dir", CommandMode::TaskPool,
           [](const CommandContext&, std::string) -> platform::Result<void> { return {}; },
           required<std::string>("path")),
       "Command `virelo_list_dir` must read the arguments path, threadId (optional), "
       "workspaceRootPath (optional), not path."},
      {"optional read as required",
       make_command(
           "virelo_reveal_chat_folder", CommandMode::Inline,
           [](const CommandContext&, std::string) -> platform::Result<void> { return {}; },
           required<std::string>("chatId")),
       "Command `virelo_reveal_chat_folder` must read the arguments chatId (optional), not "
       "chatId."},
      {"keys out of order",
       make_command(
           "virelo_set_snippet_archived", CommandMode::Inline,
           [](const CommandContext&, bool, std::string) -> platform::Result<void> { return {}; },
           required<bool>("archived"), required<std::string>("id")),
       "Command `virelo_set_snippet_archived` must read the arguments id, archived, not "
       "archived, id."},
  };
  // The loop variable is not const because the entry is moved into add(); a case can be used only
  // once.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto added = table.add(std::move(c.entry));
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), c.error);
  }
  // Refused entries leave nothing behind: after six failures the table still holds just the first
  // command.
  EXPECT_EQ(table.size(), 1u);
}

}  // namespace
