// What workspace research shows of large files: excerpts around the
// question's words within a byte budget, each body once, a cut that says
// so; and the file rows a hunt picks from, within theirs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "house_tools/research/evidence.hpp"
#include "house_tools/research/file_rows.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/utf8.hpp"
#include "support/temp_home.hpp"

namespace house_tools::research {
namespace {

// `count` numbered lines of C, with `marker` standing alone on line `at`
// (1-based) when `at` is not 0.
std::string numbered_source(std::size_t count, std::size_t at = 0, std::string_view marker = "") {
  std::string body;
  for (std::size_t line = 1; line <= count; ++line) {
    body += line == at ? std::string(marker) : "int filler_" + std::to_string(line) + " = 0;";
    body += '\n';
  }
  return body;
}

std::size_t occurrences(std::string_view text, std::string_view piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

TEST(ResearchSearchTerms, LoweredWordsOfThreeBytesOrMoreOnce) {
  EXPECT_EQ(search_terms({"Where is the TLS handshake parsed?", "handshake_parse tls"}),
            (std::vector<std::string>{"tls", "handshake", "parsed", "handshake_parse"}));
  EXPECT_TRUE(search_terms({"Is it in? a b", ""}).empty());
}

TEST(ResearchExcerpt, LargeBodiesShowTheLinesAroundTheirHits) {
  const std::string hit = "static int parse_handshake(const uint8_t *buf) {";
  struct Case {
    std::string name;
    std::string body;
    std::vector<std::string> terms;
    std::size_t budget;
    std::vector<std::string> shown;      // each must appear
    std::vector<std::string> left_out;   // none may appear
  };
  const std::vector<Case> cases = {
      {"a body that fits is shown whole", "int a;\nint b;\n", {"nothing"}, 64, {"int a;\nint b;\n"}, {"left out"}},
      {"a hit deep in the file, its neighbours and the gaps around them",
       numbered_source(40000, 30000, hit),
       {"handshake"},
       4096,
       {hit, "int filler_29994 = 0;", "int filler_30006 = 0;", "[lines 1-29993 of 40000 left out]",
        "[lines 30007-40000 of 40000 left out]"},
       {"int filler_1 = 0;", "int filler_29993 = 0;", "int filler_30007 = 0;"}},
      {"without a hit, the head", numbered_source(40000), {"handshake"}, 2048,
       {"int filler_1 = 0;\nint filler_2 = 0;", "of 40000 left out]"}, {"int filler_39999"}},
      {"one long line is cut, not dropped", std::string(1 << 20, 'x') + "\n", {"handshake"}, 2048,
       {std::string(EXCERPT_LINE_BYTES, 'x') + " \u2026"}, {std::string(EXCERPT_LINE_BYTES + 1, 'x')}},
  };
  for (const Case& c : cases) {
    const std::string shown = excerpt_body(c.body, c.terms, c.budget);
    EXPECT_LE(shown.size(), c.budget) << c.name;
    for (const std::string& piece : c.shown) EXPECT_NE(shown.find(piece), std::string::npos) << c.name << ": " << piece;
    for (const std::string& piece : c.left_out) EXPECT_EQ(shown.find(piece), std::string::npos) << c.name << ": " << piece;
  }
}

// When the budget holds only some of the hits, the lines that name more of
// the question's words win over the earlier ones.
TEST(ResearchExcerpt, LinesWithMoreOfTheWordsComeFirst) {
  std::string body = numbered_source(20000);
  for (std::size_t line = 0; line < 50; ++line) body += "// handshake note " + std::to_string(line) + "\n";
  body += "int verify_handshake_certificate(void);\n";
  const std::string shown = excerpt_body(body, {"handshake", "certificate"}, 400);
  EXPECT_LE(shown.size(), 400u);
  EXPECT_NE(shown.find("int verify_handshake_certificate(void);"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("handshake note 0\n"), std::string::npos) << shown;
}

TEST(ResearchCut, TextOverItsBudgetEndsWithANoteAndWholeCharacters) {
  std::string accented(30, 'a');
  for (int i = 0; i < 30; ++i) accented += "\u00e9";
  struct Case {
    std::string text;
    std::size_t budget;
  };
  for (const Case& c : std::vector<Case>{{accented, 80}, {accented, 200}, {std::string(9000, 'z'), 4096}}) {
    const std::string cut = cut_to_budget(c.text, c.budget);
    EXPECT_LE(cut.size(), c.budget);
    EXPECT_TRUE(platform::text::is_valid_utf8(cut)) << cut;
    if (c.text.size() > c.budget) {
      EXPECT_TRUE(cut.ends_with(" of " + std::to_string(c.text.size()) + " bytes shown]")) << cut;
    } else {
      EXPECT_EQ(cut, c.text);
    }
  }
}

TEST(ResearchEvidence, EachBodyOnceAndTheBudgetSharedBySize) {
  const std::string large = numbered_source(60000, 50000, "void handshake(void);");
  const std::string small = numbered_source(150);
  Evidence evidence({"handshake"});
  evidence.add(EvidenceSection{"# BEST MATCHES", "Result: 1 match.", {{"/src/big.c", large}}, "\n\n"});
  evidence.add(EvidenceSection{"# FILE BODIES",
                               "FILE INSPECTED: src/big.c",
                               {{"src/big.c", large}, {"./src/small.c", small}},
                               "\n"});
  const std::string shown = evidence.render(8192);
  EXPECT_LE(shown.size(), 8192u);
  EXPECT_TRUE(shown.starts_with("# BEST MATCHES\n\nResult: 1 match.\n\n## /src/big.c\n")) << shown;
  EXPECT_EQ(occurrences(shown, "## "), 2u) << shown;
  EXPECT_NE(shown.find("void handshake(void);"), std::string::npos) << shown;
  EXPECT_NE(shown.find("[lines 1-49993 of 60000 left out]"), std::string::npos) << shown;
  // The small body fits its share and is shown whole, in its own section.
  EXPECT_TRUE(shown.ends_with("# FILE BODIES\n\nFILE INSPECTED: src/big.c\n\n## ./src/small.c\n" + small + "\n"))
      << shown;
}

TEST(ResearchFileRows, RowsWithinTheBudgetTheQuestionsNamesFirst) {
  std::vector<FileRow> rows;
  for (int i = 0; i < 300; ++i) rows.push_back({"/src/module_" + std::to_string(i) + "/unit.c", 10});
  rows.push_back({"/src/net/deep/handshake_parser.c", 420});
  rows.push_back({"/README.md", std::nullopt});

  const std::string all = file_rows_section(rows, {"handshake"}, 1 << 20);
  EXPECT_TRUE(all.starts_with("\u2501\u2501\u2501 FILES (302) \u2501\u2501\u2501\n/README.md\n/src/module_0/unit.c (Lines: 10)\n"))
      << all;
  EXPECT_NE(all.find("\n/src/net/deep/handshake_parser.c (Lines: 420)\n"), std::string::npos);
  EXPECT_TRUE(all.ends_with("\n\u2501\u2501\u2501 END FILES \u2501\u2501\u2501"));
  EXPECT_EQ(all.find("not listed"), std::string::npos);

  const std::string cut = file_rows_section(rows, {"handshake"}, 1024);
  EXPECT_LE(cut.size(), 1024u);
  EXPECT_NE(cut.find("\n/src/net/deep/handshake_parser.c (Lines: 420)\n"), std::string::npos) << cut;
  EXPECT_NE(cut.find("\n/README.md\n"), std::string::npos) << "shallow paths come next: " << cut;
  EXPECT_NE(cut.find(" more files not listed)\n"), std::string::npos) << cut;

  EXPECT_EQ(file_rows_section({}, {}, 1024), "");
}

// The folder's walk reads no file; the rows shown still carry the lines of
// their code files, read from the disk, and only code files are counted.
TEST(ResearchFileRows, TheRowsOfAFolderCarryTheLinesOfItsCodeFiles) {
  support::TempHome home;
  const support::TempDir folder("vv-rows");
  std::filesystem::create_directories(folder.path() / "src");
  ASSERT_TRUE(platform::fs::write_file_atomic(folder.path() / "src" / "a.c", "int a;\nint b;\nint c;\n"));
  ASSERT_TRUE(platform::fs::write_file_atomic(folder.path() / "notes.txt", "one\ntwo\n"));
  workspace_files::paths::ChatBinding binding;
  binding.main.folder = folder.text();
  const std::string shown = file_rows_section(code_index_file_rows(binding), {}, 1 << 20);
  EXPECT_NE(shown.find("\n/notes.txt\n/src/a.c (Lines: 3)\n"), std::string::npos) << shown;
}

}  // namespace
}  // namespace house_tools::research
