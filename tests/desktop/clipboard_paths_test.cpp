#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/clipboard_paths.hpp"
#include "desktop/utility_commands.hpp"
#include "app_shell/command_table.hpp"
#include "support/headless_window_shell.hpp"
#include "app_shell/managed_state.hpp"

namespace {

using Paths = std::vector<std::string>;

struct UriListCase {
  const char* what;
  std::string list;
  Paths paths;
};

TEST(ClipboardUriList, KeepsTheLocalPathsOfFileEntriesOnly) {
  const std::vector<UriListCase> cases = {
      {"two files as a file manager copies them", "file:///home/u/a.txt\r\nfile:///home/u/b.txt\r\n",
       {"/home/u/a.txt", "/home/u/b.txt"}},
      {"plain line feeds and no final break", "file:///a\nfile:///b", {"/a", "/b"}},
      {"percent-encoded bytes decode, UTF-8 included", "file:///home/u/My%20Files/na%C3%AFve%2Bplan.md\r\n",
       {"/home/u/My Files/naïve+plan.md"}},
      {"comments and blank lines are skipped", "# copied by a file manager\r\n\r\n  file:///x  \r\n#file:///y\r\n",
       {"/x"}},
      {"other schemes are skipped", "https://example.com/a\r\nfile:///kept\r\nsmb://server/share/b\r\ncopy\r\n",
       {"/kept"}},
      {"localhost is this machine; other hosts are not", "file://localhost/etc/hosts\r\nfile://other/etc/passwd\r\n",
       {"/etc/hosts"}},
      {"the scheme is case-insensitive", "FILE:///upper\r\n", {"/upper"}},
      {"broken escapes and encoded NULs drop the entry", "file:///a%2\r\nfile:///b%zz\r\nfile:///c%00d\r\nfile:///ok%2F\r\n",
       {"/ok/"}},
      {"a path that is not absolute is dropped", "file://\r\nfile:\r\nfile:relative\r\n", {}},
      {"each path once, first place kept", "file:///a\r\nfile:///b\r\nfile:///a\r\n", {"/a", "/b"}},
      {"nothing at all", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop::file_paths_from_uri_list(c.list), c.paths) << c.what;
  }
}

class ScriptedClipboard : public desktop::ClipboardReader {
 public:
  explicit ScriptedClipboard(std::optional<std::string> list) : list_(std::move(list)) {}
  std::optional<std::string> uri_list() override { return list_; }

 private:
  std::optional<std::string> list_;
};

// What the window's "Attach copied paths" gets: the command reads the
// toolkit's clipboard the shell registered.
TEST(ClipboardPathsCommand, AnswersThePathsOnTheRegisteredClipboard) {
  struct Case {
    const char* what;
    std::optional<std::string> list;
    const char* reply;
  };
  const std::vector<Case> cases = {
      {"two copied files", "file:///w/a%20b.txt\r\nfile:///w/c.txt\r\n", R"({"paths":["/w/a b.txt","/w/c.txt"]})"},
      {"a clipboard without a file list", std::nullopt, R"({"paths":[]})"},
      {"a list of web addresses only", "https://example.com/\r\n", R"({"paths":[]})"},
  };
  app_shell::CommandTable table;
  ASSERT_TRUE(desktop::register_desktop_utility_commands(table));
  const auto* entry = table.find("virelo_clipboard_fs_paths");
  ASSERT_NE(entry, nullptr);
  auto shell = std::make_shared<support::HeadlessWindowShell>();
  for (const auto& c : cases) {
    auto state = std::make_shared<app_shell::ManagedState>();
    state->manage<desktop::ClipboardReader>(std::make_shared<ScriptedClipboard>(c.list));
    auto reply = entry->body(platform::Json::object(), app_shell::CommandContext{app_shell::AppHandle(shell, state), "main"});
    ASSERT_TRUE(reply) << c.what << ": " << reply.error();
    EXPECT_EQ(platform::dump_compact(*reply), c.reply) << c.what;
  }
}

}  // namespace
