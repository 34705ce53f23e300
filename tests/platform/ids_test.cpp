/*
 * Pins down the text format of freshly made UUIDs, thread ids and workspace labels. Real ids are
 * drawn from the generators and checked for length, prefix and alphabet, so no expected id is
 * spelled out. Generated thread ids also go through is_thread_id, which ties generator and
 * validator to one format, and a table then feeds the validator strings that just miss it.
 */
#include "platform/ids/ids.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace platform::ids;

// True for an empty string as well, so length has to be checked separately.
bool is_lower_hex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(Ids, UuidV4IsLowercaseHyphenatedWithVersionAndVariant) {
  const std::string uuid = new_uuid_v4();
  // Must stop the test on failure, since the fixed indexes below need all 36 characters.
  ASSERT_EQ(uuid.size(), 36u);
  for (std::size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(uuid[dash], '-') << uuid;
  std::string digits = uuid;
  std::erase(digits, '-');
  EXPECT_TRUE(is_lower_hex(digits)) << uuid;
  EXPECT_EQ(uuid[14], '4') << uuid;
  // Index 19 opens the fourth group, whose top two bits are 10 in this variant, leaving 8, 9, a or
  // b.
  EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
}

TEST(Ids, ThreadIdsAndWorkspaceLabelsAreFreshAndWellFormed) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string thread = new_thread_id();
    const std::string label = new_workspace_label();
    // 7 prefix characters plus 32 hex digits make 39; the label's longer prefix gives 10 + 32 =
    // 42.
    ASSERT_EQ(thread.size(), 39u) << thread;
    ASSERT_EQ(label.size(), 42u) << label;
    EXPECT_EQ(thread.rfind("thread-", 0), 0u);
    EXPECT_EQ(label.rfind("workspace-", 0), 0u);
    EXPECT_TRUE(is_lower_hex(thread.substr(7))) << thread;
    EXPECT_TRUE(is_lower_hex(label.substr(10))) << label;
    EXPECT_TRUE(is_thread_id(thread)) << thread;
    EXPECT_TRUE(seen.insert(thread).second);
    EXPECT_TRUE(seen.insert(label).second);
  }
}

TEST(Ids, IsThreadIdRejectsNearMisses) {
  const std::string digits = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string text;
    bool expected;
  };
  const Case cases[] = {
      {"thread-" + digits, true},
      {"thread-" + digits.substr(1), false},
      {"thread-" + digits + "0", false},
      {"thread-0123456789ABCDEF0123456789abcdef", false},
      {"thread-0123456789abcdeg0123456789abcdef", false},
      {"Thread-" + digits, false},
      {"workspace-" + digits, false},
      {" thread-" + digits, false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_thread_id(c.text), c.expected) << c.text;
}

}  // namespace
