#include "workspace_files/paths/workspace_name.hpp"

#include <gtest/gtest.h>

namespace {

TEST(SanitizeWorkspaceName, KeepsSafeCharactersAndTrimsTheEnds) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"  My Project  ", "My-Project"},
      {"caf\xC3\xA9 bar", "caf--bar"},  // one "-" per character, not per byte
      {"__.a.b-c_.-", "a.b-c"},
      {"a/b\\c", "a-b-c"},
      {"a  b", "a--b"},       // one "-" per space, never collapsed
      {"../../etc", "etc"},  // a name never climbs out of the chosen folder
      {"Report.v2_final", "Report.v2_final"},
  };
  for (const auto& c : cases) {
    auto name = workspace_files::paths::sanitize_workspace_name(c.input);
    ASSERT_TRUE(name) << c.input;
    EXPECT_EQ(*name, c.expected) << c.input;
  }
  for (std::string_view empty : {"", "  ", "-._", "\xE2\x82\xAC"}) {
    EXPECT_EQ(workspace_files::paths::sanitize_workspace_name(empty).error(), "Workspace name is required.") << empty;
  }
}

}  // namespace
