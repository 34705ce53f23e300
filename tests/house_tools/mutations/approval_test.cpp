/*
 * Checks which tool names need a person's approval before an existing file is edited, and which
 * paths an approval request lists for given arguments.
 */
#include <gtest/gtest.h>

#include "house_tools/dispatch/dispatch_fixture.hpp"
#include "house_tools/mutations/approval.hpp"

namespace {

using house_tools::dispatch::fixture::parse;
using house_tools::mutations::approval_paths;
using house_tools::mutations::existing_file_edit_needs_approval;

TEST(MutationApproval, EditsOfExistingFilesAskAndNameTheirPaths) {
  EXPECT_TRUE(existing_file_edit_needs_approval("files_make_edits"));
  // Names are trimmed, and the dotted spelling counts like the underscored one.
  EXPECT_TRUE(existing_file_edit_needs_approval(" files.make_edits "));
  EXPECT_TRUE(existing_file_edit_needs_approval("files.prepend_or_append_to_exact_match_text"));
  EXPECT_FALSE(existing_file_edit_needs_approval("files_create_new"));
  EXPECT_FALSE(existing_file_edit_needs_approval(""));
  EXPECT_FALSE(existing_file_edit_needs_approval("no_such_tool"));

  // Paths are trimmed and repeats dropped; an edit without a path adds nothing.
  EXPECT_EQ(approval_paths(parse(R"({"path":" a.txt ","edits":[{"path":"a.txt"},{"path":"b.txt"},{"x":1}]})")),
            (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(approval_paths(parse(R"({"files":["s.txt",{"path":"o.txt"},3]})")),
            (std::vector<std::string>{"s.txt", "o.txt"}));
  // The bare root and the numbered block id are left out, but "editable_block_ab" is kept. Repeats
  // are compared as text, so "/a.txt" and "a.txt" both stay.
  EXPECT_EQ(approval_paths(parse(R"({"path":"/","edits":[{"path":"editable_block_id_12"},{"path":"editable_block_ab"},
      {"path":"/a.txt"},{"path":"a.txt"}]})")),
            (std::vector<std::string>{"editable_block_ab", "/a.txt", "a.txt"}));
  EXPECT_TRUE(approval_paths(parse(R"({"path":7,"edits":"x"})")).empty());
}

}  // namespace
