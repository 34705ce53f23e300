/*
 * Checks how file paths are gathered from streamed tool arguments and summed up in a mutation
 * flight, the JSON that a file-changing card shows. collect_paths and union_paths merge paths with
 * the rule that is_stream_prefix_of tests, so a path seen half-written gives way to its full form.
 * mint_mutation_flight then derives the verb, stage and counts from the numbers of creates and
 * edits, the merged paths and the status.
 */
#include "house_tools/wire/mutation_flight.hpp"

#include <gtest/gtest.h>

namespace house_tools::wire {
namespace {

using platform::Json;

TEST(MutationFlight, PathsAreGatheredInOrderAndMerged) {
  const Json value = *platform::parse_json(
      R"({"path":"a.txt","paths":["a.txt"," b.txt "],"arguments":{"edits":[{"path":"c.txt"}]},
          "files":["/","",{"path":"editable_block_id_7"},"editable_block"],"actions":[{"path":"src/ma"},{"path":"src/main.rs"}]})");
  // "editable_block" stands before "b.txt" because files is read before paths, whatever their
  // order in the JSON. "/", the empty string and "editable_block_id_7" are dropped, the second
  // "a.txt" is merged, and "src/ma" yields to "src/main.rs".
  EXPECT_EQ(collect_paths(value), (std::vector<std::string>{"a.txt", "editable_block", "b.txt", "c.txt", "src/main.rs"}));
  EXPECT_TRUE(collect_paths(Json("a.txt")).empty());
}

TEST(MutationFlight, StreamPrefixes) {
  struct Case {
    std::string a, b;
    bool prefix;
  };
  // Two relations count: a is the beginning of b, or a has no slash and is b's file name. "src/x"
  // has a slash, so it doesn't match the tail of "lib/src/x". Equal paths and an empty a give
  // false, and so does a continuation that starts with a space.
  const std::vector<Case> cases = {
      {"src/ma", "src/main.rs", true},  {"src/main", "src/main rs", false}, {"main.rs", "src/main.rs", true},
      {"main.rs", "main.rs", false},    {"src/x", "lib/src/x", false},      {"app", "app.js", true},
      {"", "a", false},                 {"src/a", "src/a-b", true},         {"index.ht", "index.html", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_stream_prefix_of(c.a, c.b), c.prefix) << c.a << " / " << c.b;
}

TEST(MutationFlight, UnionAbsorbsPartialPathsAndBareNames) {
  struct Case {
    std::vector<std::string> incoming;
    std::vector<std::string> merged;
  };
  // A fuller path replaces its partial form and goes to the end of the list: "a", "b", "a.js"
  // becomes "b", "a.js". A partial path that arrives after the full one is dropped, as are blanks.
  // Equal file names in different folders stay apart.
  const std::vector<Case> cases = {
      {{"src/ma", "src/main.rs"}, {"src/main.rs"}},
      {{"src/main.rs", "src/ma"}, {"src/main.rs"}},
      {{"main.rs", "src/main.rs"}, {"src/main.rs"}},
      {{"src/a", "src/a b"}, {"src/a", "src/a b"}},
      {{"src/main.rs", "lib/main.rs"}, {"src/main.rs", "lib/main.rs"}},
      {{"a", "b", "a.js", " "}, {"b", "a.js"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> list;
    union_paths(list, c.incoming);
    EXPECT_EQ(list, c.merged);
  }
}

TEST(MutationFlight, StageVerbAndCounts) {
  struct Case {
    std::uint64_t create, edit;
    std::vector<std::string> paths;
    std::string status;
    std::int64_t bytes;
    std::string stage, verb;
    std::uint64_t target, files;
  };
  // target is create plus edit but at least 1, while files counts the paths after merging: three
  // creates with "src/ma", "src/main.rs" and "b" give 3 and 2. Exactly "running" gives creating or
  // applying and "error" gives failed; other statuses, even "Running", count as applied.
  const std::vector<Case> cases = {
      {2, 0, {"a", "b"}, "running", 10, "creating", "create", 2, 2},
      {0, 1, {"a"}, "running", 0, "applying", "apply", 1, 1},
      {1, 1, {"a"}, "running", 0, "applying", "mixed", 2, 1},
      {2, 0, {"a"}, "error", 0, "failed", "create", 2, 1},
      {0, 1, {"a"}, "done", 0, "applied", "apply", 1, 1},
      {0, 1, {"a"}, "stopped", 0, "applied", "apply", 1, 1},
      {2, 0, {"a"}, "Running", 0, "applied", "create", 2, 1},
      {3, 0, {"src/ma", "src/main.rs", "b"}, "running", -5, "creating", "create", 3, 2},
      {0, 0, {}, "running", 0, "", "apply", 1, 0},
  };
  for (const auto& c : cases) {
    const Json flight = mint_mutation_flight("c1", c.create, c.edit, c.paths, c.status, 0, c.bytes);
    EXPECT_EQ(flight["verb"], c.verb);
    EXPECT_EQ(flight["targetCount"], c.target);
    EXPECT_EQ(flight["changeCount"], c.target);
    EXPECT_EQ(flight["fileCount"], c.files);
    // A negative byte count is shown as 0, as in the row with -5.
    EXPECT_EQ(flight["streamedBytes"], c.bytes < 1 ? 0 : c.bytes);
    EXPECT_EQ(flight["mutationFlightId"], "c1");
    EXPECT_EQ(flight["status"], c.status);
    ASSERT_EQ(flight["files"].size(), c.files);
    // With no paths there is no file entry to check, which is why the last row can leave its stage
    // empty.
    for (const auto& file : flight["files"]) EXPECT_EQ(file["stage"], c.stage);
    EXPECT_EQ(flight["nominatedPaths"].size(), c.files);
  }
}

}  // namespace
}  // namespace house_tools::wire
