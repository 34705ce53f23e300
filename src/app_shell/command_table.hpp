#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/command_context.hpp"
#include "app_shell/command_list.hpp"
#include "app_shell/reply_handle.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace app_shell {

// Reads the call's arguments and runs the command. May run on several threads
// at once.
using CommandBody = std::function<CommandReply(const platform::Json& args, const CommandContext&)>;

struct CommandEntry {
  std::string name;
  CommandMode mode = CommandMode::Inline;
  std::vector<ArgumentKey> arguments;  // in the order the body reads them
  CommandBody body;
};

// The commands the router serves. Each subsystem adds its own; a command
// whose subsystem is not built yet is simply absent, and its calls get the
// not-found reply.
class CommandTable {
 public:
  // Refuses an entry whose name, mode or argument keys differ from the
  // command list, or whose name is already taken.
  platform::Result<void> add(CommandEntry entry);

  // Exact, case-sensitive lookup; nullptr when absent.
  const CommandEntry* find(std::string_view name) const;

  std::size_t size() const { return entries_.size(); }
  // For the tests that hold every registered name to the command list.
  std::vector<std::string> names() const;

 private:
  std::map<std::string, CommandEntry, std::less<>> entries_;
};

}  // namespace app_shell
