/*
 * Checks each command against the command list before it can be looked up by name. The listing,
 * mode, arguments, body and duplicates are tested in that order, and the first failure returns its
 * error with the map unchanged.
 */
#include "app_shell/command_table.hpp"

#include <utility>

namespace app_shell {

namespace {

// An argument `path` followed by an optional `limit` reads "path, limit (optional)".
std::string describe(const std::vector<ArgumentKey>& keys) {
  if (keys.empty()) return "none";
  std::string text;
  for (const auto& key : keys) {
    if (!text.empty()) text += ", ";
    text += key.key + (key.optional ? " (optional)" : "");
  }
  return text;
}

}  // namespace

platform::Result<void> CommandTable::add(CommandEntry entry) {
  const ListedCommand* listed = find_listed_command(entry.name);
  if (listed == nullptr) {
    return platform::fail("Command `" + entry.name + "` is not in the command list.");
  }
  if (listed->mode != entry.mode) {
    return platform::fail("Command `" + entry.name + "` must run " +
                          std::string(mode_name(listed->mode)) + ", not " +
                          std::string(mode_name(entry.mode)) + ".");
  }
  auto expected = listed_arguments(*listed);
  // Vectors compare element by element, so the same keys in another order are refused too.
  if (expected != entry.arguments) {
    return platform::fail("Command `" + entry.name + "` must read the arguments " +
                          describe(expected) + ", not " + describe(entry.arguments) + ".");
  }
  if (!entry.body) return platform::fail("Command `" + entry.name + "` has no body.");
  if (entries_.contains(entry.name)) {
    return platform::fail("Command `" + entry.name + "` is registered twice.");
  }
  // The key is a copy made first, because moving `entry` into the map takes its name along.
  std::string name = entry.name;
  entries_.emplace(std::move(name), std::move(entry));
  return {};
}

const CommandEntry* CommandTable::find(std::string_view name) const {
  auto found = entries_.find(name);
  // Map nodes do not move, so the pointer stays valid through later adds.
  return found == entries_.end() ? nullptr : &found->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) names.push_back(name);
  return names;
}

}  // namespace app_shell
