/*
 * Checks the small readers that turn loosely shaped JSON and text into values that receipts can
 * rely on: shortened tips, trimmed fields, normalised file changes, provider ids and mutation
 * arguments. They share a lenient style: a missing key or a wrong type gives an empty value, no
 * list or an unchanged target instead of an error. The functions are called one by one here,
 * without minting or merging.
 */
#include "house_tools/receipts/readers.hpp"

#include <gtest/gtest.h>

#include "platform/text/text.hpp"

namespace house_tools::receipts {
namespace {

using platform::Json;

// Appends whole pieces, so n counts characters even where a piece such as "界" takes three bytes.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// The limit includes the ellipsis, and the text is trimmed before it is measured.
TEST(ReceiptReaders, TruncateTipCountsCharactersNotBytes) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  // 200 letters at limit 90 become 89 plus "…", while exactly 90 stay uncut. "  ab  " fits a limit
  // of 2 once trimmed. Limit 0 still returns the ellipsis, so the result can be one character
  // longer than asked for.
  const std::vector<Case> cases = {
      {repeat("a", 200), 90, repeat("a", 89) + "…"},
      {repeat("é", 200), 90, repeat("é", 89) + "…"},
      {repeat("界", 90), 90, repeat("界", 90)},
      {"  short  ", 90, "short"},
      {"abc", 0, "…"},
      {"  ab  ", 2, "ab"},
      {"abc", 1, "…"},
      {"🙂🙂🙂", 2, "🙂…"},
  };
  for (const auto& c : cases) {
    const std::string cut = truncate_tip(c.text, c.limit);
    EXPECT_EQ(cut, c.expected) << c.text << " @" << c.limit;
    // A cut in the middle of a multi-byte character would leave broken UTF-8, so validity is
    // checked apart from the expected text.
    EXPECT_TRUE(platform::text::is_valid_utf8(cut));
  }
}

TEST(ReceiptReaders, FieldReadersAreLenient) {
  // The list mixes usable texts with blanks, a number and a null, to separate the two list
  // readers: string_list trims and keeps just a and b, while array_field hands back all six
  // elements as they are.
  const Json object = {{"s", "  text "}, {"n", 3}, {"list", {" a ", "", 4, "  ", "b", nullptr}}};
  EXPECT_EQ(str_field(object, "s"), "text");
  EXPECT_EQ(str_field(object, "n"), "");
  EXPECT_EQ(str_field(object, "missing"), "");
  EXPECT_EQ(str_field(Json::array(), "s"), "");
  EXPECT_EQ(string_list(object, "list"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(string_list(object, "s").empty());
  EXPECT_EQ(array_field(object, "list").size(), 6u);
  EXPECT_TRUE(array_field(object, "s").empty());
}

// A change without a kind becomes an edit when it has an old text and a create otherwise. A create
// needs a positive byte count to survive, an edit does not.
TEST(ReceiptReaders, NormalizeChange) {
  struct Case {
    Json change;
    std::optional<NormalizedChange> expected;
  };
  // Only the pair CR LF is rewritten: "x\r\nz\r" becomes "x\nz\r" and keeps its lone CR. A
  // content_bytes of 2.5 is no whole number, so bytes_written 7 is used, which also lets that
  // create through. An edit with neither path nor content is dropped, but content alone is enough.
  const std::vector<Case> cases = {
      // CR LF becomes LF in both texts; no kind and an old text means an edit.
      {{{"path", " a.txt "}, {"old_content", "x\r\ny\r\n"}, {"new_content", "x\r\nz\r"}},
       NormalizedChange{"edit", "a.txt", "x\ny\n", "x\nz\r", false, 0}},
      // No kind and no old text: a create, kept with a path and a byte count.
      {{{"path", "b"}, {"new_content", "hi"}, {"content_bytes", 2}, {"complete_file", true}},
       NormalizedChange{"create", "b", "", "hi", true, 2}},
      // A create without a positive count is dropped.
      {{{"path", "b"}, {"new_content", "hi"}, {"kind", "create"}, {"content_bytes", 0}}, std::nullopt},
      {{{"path", "b"}, {"new_content", "hi"}}, std::nullopt},
      // bytes_written stands in when content_bytes is not a whole number.
      {{{"path", "b"}, {"content_bytes", 2.5}, {"bytes_written", 7}},
       NormalizedChange{"create", "b", "", "", false, 7}},
      // Nothing at all says nothing.
      {{{"kind", "edit"}}, std::nullopt},
      {Json("text"), std::nullopt},
      // A word of the tool's own is kept as written.
      {{{"path", "c"}, {"kind", " rename "}}, NormalizedChange{"rename", "c", "", "", false, 0}},
      // An edit without a path survives; its content speaks for it.
      {{{"kind", "edit"}, {"new_content", "q"}}, NormalizedChange{"edit", "", "", "q", false, 0}},
  };
  for (const auto& c : cases) {
    const auto got = normalize_change(c.change);
    // This must be an ASSERT: the lines below dereference both optionals, and going on with one of
    // them empty would be undefined behaviour. When both are empty, the row is done and the loop
    // continues.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.change.dump();
    if (!got) continue;
    EXPECT_EQ(got->kind, c.expected->kind) << c.change.dump();
    EXPECT_EQ(got->path, c.expected->path);
    EXPECT_EQ(got->old_content, c.expected->old_content);
    EXPECT_EQ(got->new_content, c.expected->new_content);
    EXPECT_EQ(got->complete_file, c.expected->complete_file);
    EXPECT_EQ(got->content_bytes, c.expected->content_bytes);
  }
}

// One trailing ":p" plus digits is removed, and just once: "T:p1:p2" gives "T:p1". The suffix
// stays when digits are missing, when something follows them, or when nothing would be left in
// front, as with ":p3".
TEST(ReceiptReaders, ExpandedIdsMapBackToTheProviderId) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"T:p12", "T"}, {"T:p1:p2", "T:p1"}, {"T:p", "T:p"},   {":p3", ":p3"},
      {"T:px", "T:px"}, {"T", "T"},         {"  T:p2 ", "T"}, {" T ", "T"},
      {"call_1:p2x", "call_1:p2x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(transport_id_from_expanded_tool_id(in), out) << in;
}

// Objects and arrays are written as they are and null becomes "{}", while other values are wrapped
// under "value". A text is wrapped too, even if it holds JSON: unlike the edits reader below, this
// one does not parse it.
TEST(ReceiptReaders, ArgumentsJsonText) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::object({{"b", 1}, {"a", "x"}}), R"({"a":"x","b":1})"},
      {Json::array({1, 2}), "[1,2]"},
      {nullptr, "{}"},
      {Json("{\"a\":1}"), R"({"value":"{\"a\":1}"})"},
      {Json(true), R"({"value":true})"},
      {Json(3), R"({"value":3})"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(json_arg_object(in), out) << in.dump();
}

TEST(ReceiptReaders, EditsListCoercion) {
  // One edit object serves as input in several forms: bare, as JSON text, inside an array and as
  // text within text. All of them must lead to a list that starts with this object.
  const Json edit = {{"path", "a"}, {"exact_text_to_replace", "x"}};
  // Empty result, not an empty list: blank text, broken JSON, an empty array and an object with
  // nothing but a blank or non-text path all mean that there are no edits, so callers can fall
  // back to single-edit fields.
  EXPECT_FALSE(coerce_edits_list(Json("[]")));
  EXPECT_FALSE(coerce_edits_list(Json("  ")));
  EXPECT_FALSE(coerce_edits_list(Json("[not json")));
  EXPECT_FALSE(coerce_edits_list(Json(R"({"path":"  "})")));
  EXPECT_FALSE(coerce_edits_list(Json::array()));
  EXPECT_FALSE(coerce_edits_list(Json{{"path", 3}}));
  EXPECT_FALSE(coerce_edits_list(Json(4)));
  EXPECT_EQ(coerce_edits_list(edit), std::vector<Json>{edit});
  EXPECT_EQ(coerce_edits_list(Json(edit.dump())), std::vector<Json>{edit});
  // Elements of a filled list are not checked one by one; the number 1 passes through next to the
  // edit.
  EXPECT_EQ(coerce_edits_list(Json::array({edit, 1})), (std::vector<Json>{edit, 1}));
  // A JSON text that holds the JSON text of a list is unwrapped as well.
  EXPECT_EQ(coerce_edits_list(Json(Json(Json::array({edit}).dump()).dump())), std::vector<Json>{edit});
}

TEST(ReceiptReaders, MutationShapers) {
  Json target = Json::object();
  // The blank argument path is passed over, then the blank first change, and " from-change " is
  // taken trimmed; "later" is not reached.
  insert_mutation_path(target, {{"path", "  "}},
                       {{"completedChanges", {{{"path", " "}}, {{"path", " from-change "}}, {{"path", "later"}}}}});
  EXPECT_EQ(target, (Json{{"path", "from-change"}}));
  // The same target is used again on purpose: a path from the arguments replaces the one that is
  // already there.
  insert_mutation_path(target, {{"path", " arg "}}, Json::object());
  EXPECT_EQ(target["path"], "arg");
  Json untouched = Json::object();
  // A completedChanges value that is no array offers no path, and the target stays an empty object
  // instead of gaining a blank path.
  insert_mutation_path(untouched, Json::object(), {{"completedChanges", "no"}});
  EXPECT_EQ(untouched, Json::object());

  Json identity = Json::object();
  // The tool name is trimmed before it is compared and the side is lowercased. The occurrence is
  // copied whatever its type, here an object.
  insert_mutation_call_identity_fields(identity, " files_prepend_or_append_to_exact_match_text ",
                                       {{"prepend_or_append", " PREPEND "}, {"occurrence", {{"n", 2}}}});
  EXPECT_EQ(identity, (Json{{"prepend_or_append", "prepend"}, {"occurrence", {{"n", 2}}}}));
  Json other = Json::object();
  // The side belongs to the prepend-or-append tool alone, so files_make_edits ignores it, and a
  // null occurrence counts as absent.
  insert_mutation_call_identity_fields(other, "files_make_edits", {{"prepend_or_append", "append"}, {"occurrence", nullptr}});
  EXPECT_EQ(other, Json::object());

  // In an array the first recognised word wins: "before" is skipped and "Append" is lowercased.
  // Words of similar meaning are not translated, so "after" gives nothing.
  EXPECT_EQ(prepend_or_append_side_from_value(Json::array({"before", "Append"})), "append");
  EXPECT_EQ(prepend_or_append_side_from_value(Json(" PREPEND ")), "prepend");
  EXPECT_EQ(prepend_or_append_side_from_value(Json("after")), std::nullopt);
  EXPECT_EQ(prepend_or_append_side_from_value(Json(1)), std::nullopt);

  Json released = Json::object();
  insert_previous_file_reads_no_longer_needed(released, {{"previous_file_reads_no_longer_needed", {" a ", "", 3}}});
  EXPECT_EQ(released, (Json{{"previous_file_reads_no_longer_needed", {"a"}}}));
  Json none = Json::object();
  // A list that is empty after cleaning adds no key at all, so the arguments do not carry an empty
  // array.
  insert_previous_file_reads_no_longer_needed(none, {{"previous_file_reads_no_longer_needed", {" "}}});
  EXPECT_EQ(none, Json::object());
}

}  // namespace
}  // namespace house_tools::receipts
