/*
 * Pins down how JSON values travel to and from text columns, and how the scope-to-thread map is
 * read out of a database. Most tests are tables of cases over pure functions, where the fine line
 * is between a missing value, a JSON null and an SQL NULL. The last test works on a real
 * connection and changes the same file step by step, so its statements depend on their order.
 */
#include "workspace_brain/json_columns.hpp"

#include <gtest/gtest.h>

#include "support/brain_fixture.hpp"
#include "workspace_brain/schema_checks.hpp"

namespace {

using namespace brain_test;
using namespace workspace_brain;


// Text around the value may only be whitespace. Trailing words, a second value, a comment, a
// trailing comma or NaN give nothing at all, not the part that could be read.
TEST(JsonColumn, ReadsExactlyOneValueElseNothing) {
  struct Case {
    std::optional<std::string> text;
    std::optional<Json> value;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      // A present null, so a reader's default for a missing value does not apply.
      {"null", Json(nullptr)},
      {" \n[1, {\"a\": 2}]\t", j(R"([1, {"a": 2}])")},
      {"\"text\"", Json("text")},
      {"1 x", std::nullopt},
      {"{} {}", std::nullopt},
      {"[1,]", std::nullopt},
      {"{\"a\": 1} // note", std::nullopt},
      {"NaN", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_column(c.text), c.value) << c.text.value_or("<NULL>");
  }
}

TEST(JsonColumnText, IsCompactAndNullBecomesSqlNull) {
  // The members go in as b, a and come out as a, b, so equal objects give equal text whatever
  // order they were written in.
  const Json value = j(R"({"b": [1, 2], "a": {"c": null}})");
  EXPECT_EQ(json_string(value), R"({"a":{"c":null},"b":[1,2]})");
  EXPECT_EQ(nullable_json_string(&value), R"({"a":{"c":null},"b":[1,2]})");

  const Json null_value(nullptr);
  EXPECT_EQ(json_string(null_value), "null");
  // A JSON null and a null pointer both become SQL NULL, whereas json_string writes the word null.
  // Values that are merely empty or false are still values and keep their text.
  EXPECT_EQ(nullable_json_string(&null_value), std::nullopt);
  EXPECT_EQ(nullable_json_string(nullptr), std::nullopt);
  const Json empty_object = Json::object();
  const Json falsy = false;
  EXPECT_EQ(nullable_json_string(&empty_object), "{}");
  EXPECT_EQ(nullable_json_string(&falsy), "false");
}

// Nothing is trimmed or converted: " padded " keeps its blanks, the number 5 is not turned into
// "5", and an empty string is a present value. Asking a non-object for a member gives nothing and
// does not fail.
TEST(StringField, TakesOnlyStringMembersAsTheyAre) {
  struct Case {
    const char* value;
    std::optional<std::string> field;
  };
  const Case cases[] = {
      {R"({"k": " padded "})", " padded "}, {R"({"k": ""})", ""},      {R"({"k": 5})", std::nullopt},
      {R"({"k": null})", std::nullopt},     {R"({"k": true})", std::nullopt}, {R"(["k"])", std::nullopt},
      {R"({"other": "x"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(string_field(j(c.value), "k"), c.field) << c.value;
}

// The merge is one level deep. With {"x": 1} under a in the base and {"y": 3} under a in the
// patch, x is gone afterwards, while b, which the patch does not name, stays.
TEST(MergeJsonObjects, PatchMembersReplaceWholeAndNonObjectsGiveThePatch) {
  struct Case {
    const char* base;
    const char* patch;
    const char* merged;
  };
  const Case cases[] = {
      {R"({"a": {"x": 1}, "b": 2})", R"({"a": {"y": 3}})", R"({"a": {"y": 3}, "b": 2})"},
      {R"({"a": [1, 2]})", R"({"a": [3]})", R"({"a": [3]})"},
      // A null member is set, not removed.
      {R"({"a": 1, "b": 2})", R"({"a": null})", R"({"a": null, "b": 2})"},
      {R"({"a": 1})", "{}", R"({"a": 1})"},
      {"{}", R"({"a": 1})", R"({"a": 1})"},
      {"[1]", R"({"a": 1})", R"({"a": 1})"},
      {R"({"a": 1})", "null", "null"},
      {R"({"a": 1})", "[2]", "[2]"},
      {"\"text\"", "7", "7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(merge_json_objects(j(c.base), j(c.patch)), j(c.merged)) << c.base << " + " << c.patch;
  }
}

class ReadJsonMap : public BrainTest {};

TEST_F(ReadJsonMap, GivesEveryScopeOrNothingAtAll) {
  fs::create_directories(db_path().parent_path());
  auto connection = raw(db_path());
  // A file from before the tab map existed.
  exec(connection, "CREATE TABLE threads (id TEXT PRIMARY KEY)");
  // A missing table reads as an empty map and is no error.
  EXPECT_EQ(value_of(read_json_map(connection)), Json::object());

  exec(connection, "CREATE TABLE tab_thread_map (scope TEXT PRIMARY KEY, thread_id TEXT NOT NULL);"
                   "INSERT INTO tab_thread_map VALUES ('__workspace__', 'thread-1'), ('tab-2', 'thread-2');");
  EXPECT_EQ(value_of(read_json_map(connection)), j(R"({"__workspace__": "thread-1", "tab-2": "thread-2"})"));

  // One row that is not text fails the whole read; no part of the map is given.
  exec(connection, "INSERT INTO tab_thread_map VALUES ('tab-3', x'00')");
  auto broken = read_json_map(connection);
  ASSERT_FALSE(broken.has_value());
  // Columns are counted from 0 in the message, so thread_id, the second one, is column 1.
  EXPECT_EQ(broken.error(), "column 1 (\"thread_id\") holds BLOB, expected TEXT");
}

}  // namespace
