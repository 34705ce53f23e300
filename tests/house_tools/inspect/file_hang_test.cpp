/*
 * Checks the functions that find file sections in message text, stub or filter them, and match
 * them with seated fingerprints. Paths are compared in normalized form, so "a.ts", "\a.ts" and
 * "/a.ts" name one file. Fingerprints say which files a message holds, and the text is consulted
 * when a message has none.
 */
#include <gtest/gtest.h>

#include "house_tools/dispatch/dispatch_fixture.hpp"
#include "house_tools/inspect/file_hang.hpp"

namespace {

using namespace house_tools::inspect;
using house_tools::dispatch::fixture::file_section;
using platform::Json;

llm::ChatMessage tool(std::string content, std::optional<Json> prints = std::nullopt, std::string id = "c1") {
  auto message = llm::ChatMessage::tool_result(id, std::move(content));
  message.seated_fingerprints = std::move(prints);
  return message;
}

TEST(InspectFileHang, SectionsAreFoundOnlyAtLineStartsAndWhenClosed) {
  // The second opening marker stands in mid-line and the last section is never closed, so neither
  // makes a span.
  const std::string text = "intro\n" + file_section("src/a.ts", "x") + " trailing\nmid ###### FILE\n" +
                           file_section("", "y") +
                           "\n###### FILE\nsourceFile: open.ts\nbody";
  const auto spans = file_section_spans(text);
  ASSERT_EQ(spans.size(), 2u);
  // The span starts at 6, the length of "intro\n", and ends right after the closing marker, before
  // " trailing".
  EXPECT_EQ(spans[0], (FileSectionSpan{"/src/a.ts", 6, 6 + file_section("src/a.ts", "x").size()}));
  // A section without a path still gives a span, but the ordered list below leaves it out.
  EXPECT_EQ(spans[1].path, "");
  EXPECT_EQ(ordered_file_hang_sections(text),
            (std::vector<std::pair<std::string, std::size_t>>{{"/src/a.ts", file_section("src/a.ts", "x").size()}}));
}

TEST(InspectFileHang, HangingPathsComeFromFingerprintsElseFromTheText) {
  auto cv = llm::ChatMessage::bare("system", file_section("cv.ts", "z"));
  cv.seat = llm::WorldSeat::CurrentVersions;
  // Absent and empty fingerprints differ: without them the text is read and gives /src/a.ts, while
  // an empty object means no files, so ignored.ts is not found. The user message is passed over.
  const Messages messages{tool(file_section("src\\a.ts", "1"), std::nullopt),
                          tool(file_section("ignored.ts", "2"), Json::object()), tool("", Json{{"/b.ts", "c_1:2"}}),
                          llm::ChatMessage::user(file_section("user.ts", "3")), cv};
  EXPECT_EQ(file_hang_paths_in_messages(messages), (PathKeySet{"/b.ts", "/cv.ts", "/src/a.ts"}));
  EXPECT_EQ(paths_needing_context_append({"/b.ts"}, {"a.ts", "/a.ts", "b.ts", " "}),
            (std::vector<std::string>{"/a.ts"}));
  // The later message wins for /a.ts. Values that are blank or not strings are skipped.
  EXPECT_EQ(seated_fingerprints_in_messages(
                {tool("", Json{{"a.ts", " c_1:1 "}, {"b", 3}}), tool("", Json{{"/a.ts", "c_2:2"}, {"c", " "}})}),
            (std::map<std::string, std::string>{{"/a.ts", "c_2:2"}}));
}

TEST(InspectFileHang, StubbingAndKeepingSections) {
  const std::string text =
      file_section("a.ts", "old a") + "\nbetween\n" + file_section("/b.ts", "b") + "\n" +
      file_section("a.ts", "older a") + "\ntail";
  const std::string stub =
      "###### FILE\nsourceFile: /a.ts\n[Superseded by "
      "newer version below]\n###### END FILE";
  EXPECT_EQ(stub_file_hang_superseded_paths(text, {"\\a.ts"}),
            stub + "\nbetween\n" + file_section("/b.ts", "b") + "\n" + stub + "\ntail");
  EXPECT_EQ(stub_file_hang_superseded_paths(text, {" "}), text);
  // Kept sections stay in text order, not in the order of the request, and are joined by a blank
  // line. The words between and after them are lost.
  EXPECT_EQ(filter_file_hang_keep_paths(text, {"b.ts", "a.ts"}),
            file_section("a.ts", "old a") + "\n\n" + file_section("/b.ts", "b") + "\n\n" +
                file_section("a.ts", "older a"));
  EXPECT_EQ(filter_file_hang_keep_paths("  ###### FILE\n  sourceFile: i.ts\n    x\n  ###### END FILE", {"i.ts"}),
            "  ###### FILE\n  sourceFile: i.ts\n    x\n  ###### END FILE");
  // There is no value when nothing can be kept, be it an empty request or a section that was never
  // closed.
  EXPECT_FALSE(filter_file_hang_keep_paths(text, {}));
  EXPECT_FALSE(filter_file_hang_keep_paths("###### FILE\nsourceFile: a.ts\nx", {"a.ts"}));
}

TEST(InspectFileHang, FingerprintsDropAndRetainByPath) {
  auto message = tool("", Json{{"/a.ts", "c_1:1"}, {"b.ts", "c_2:2"}});
  drop_seated_fingerprints_for_paths(message, {});
  EXPECT_EQ(message.seated_fingerprints->size(), 2u);
  drop_seated_fingerprints_for_paths(message, {"a.ts"});
  EXPECT_EQ(*message.seated_fingerprints, (Json{{"b.ts", "c_2:2"}}));
  retain_seated_fingerprints_for_paths(message, {"zzz"});
  // When no entry is left the whole object is removed, not emptied, so the message counts as one
  // without fingerprints.
  EXPECT_FALSE(message.seated_fingerprints);
}

}  // namespace
