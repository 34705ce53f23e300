// The live command table, as the program builds it, against the command list
// the front end is written to.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app_shell/command_list.hpp"
#include "command_registrations.hpp"

namespace {

// The subsystems whose commands are built so far; every listed command of
// theirs must be registered, unless it waits below for work not built yet.
const std::set<int> BUILT_SUBSYSTEMS = {1, 2, 3, 4, 5, 6, 10, 16, 20, 23};

// Listed commands of those subsystems that are served by parts still to come,
// with what they wait for.
const std::set<std::string> WAITING = {};

TEST(LiveCommandTable, EveryRegisteredNameIsListed) {
  auto table = app::build_command_table();
  ASSERT_TRUE(table) << table.error();
  for (const auto& name : (*table)->names()) {
    EXPECT_NE(app_shell::find_listed_command(name), nullptr) << name << " is registered but not listed";
  }
}

TEST(LiveCommandTable, EveryCommandOfTheBuiltSubsystemsIsRegistered) {
  auto table = app::build_command_table();
  ASSERT_TRUE(table) << table.error();
  for (const auto& listed : app_shell::command_list()) {
    if (!BUILT_SUBSYSTEMS.contains(listed.subsystem) || WAITING.contains(std::string(listed.name))) continue;
    EXPECT_NE((*table)->find(listed.name), nullptr)
        << listed.name << " (subsystem " << listed.subsystem << ") is listed but not registered";
  }
}

}  // namespace
