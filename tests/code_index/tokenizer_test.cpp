/*
 * Checks, mostly through tables of inputs with exact expected outputs, how text and paths are cut
 * into lowercase tokens and how relative imports are read from source lines. Results are compared
 * as whole vectors, so the order and the repeats of tokens count as much as their spelling. The
 * table loops use EXPECT and print the failing input, so one bad row does not hide the rows after
 * it. The tests share no state and can run in any order.
 */
#include "code_index/concern/tokenizer.hpp"

#include <gtest/gtest.h>

#include "code_index/concern/specifiers.hpp"

namespace {

using namespace code_index::concern;
using Tokens = std::vector<std::string>;

// A camel-case name gives its parts and then the parts joined by underscores. Stopwords and
// extension words are dropped only as parts: "JSONParser" loses "json" but keeps "json_parser". A
// name that is already snake case stays whole, so "the_file" survives although both of its halves
// are stopwords.
TEST(Tokenizer, SplitsCaseRunsAndDropsNoise) {
  struct Case {
    std::string text;
    Tokens tokens;
  } cases[] = {
      {"XMLParserError", {"xml", "parser", "error", "xml_parser_error"}},
      {"getUserID", {"get", "user", "id", "get_user_id"}},
      {"v2Api", {"v2api"}},
      {"snake_case_name", {"snake_case_name"}},
      {"The file is here", {}},
      {"index.tsx", {"index"}},
      {"JSONParser", {"parser", "json_parser"}},
      {"naïve", {"na", "ve"}},
      {"café", {"caf"}},
      {"a b2 C", {"b2"}},
      {"fooBar fooBar", {"foo", "bar", "foo_bar", "foo", "bar", "foo_bar"}},
      {"PARSON_VERSION", {"parson_version"}},
      {"unit_5_alpha", {"unit_5_alpha"}},
      {"__init__ _x _the_", {"__init__", "_x", "_the_"}},
      {"a_b the_file", {"a_b", "the_file"}},
      {"_HAVE_unixSockets", {"unix", "sockets", "_have_unix_sockets"}},
      {"parse_JSONValue", {"parse", "value", "parse_json_value"}},
  };
  // Repeats must stay: "fooBar fooBar" gives six tokens, not three. Bytes outside ASCII end a
  // token, which is why "naïve" becomes "na" and "ve".
  for (const auto& c : cases) EXPECT_EQ(tokenize(c.text), c.tokens) << c.text;
}

// Each stopword and extension word, and words one byte off them (longer,
// shorter, changed past the eighth byte), are left out exactly when the
// word checks say so.
TEST(Tokenizer, LeavesOutStopwordsAndExtensionWordsAndNothingNearThem) {
  const std::string_view words[] = {
      "a", "an", "the", "and", "or", "to", "of", "in", "on", "for", "with", "is", "are", "be", "as", "at", "by",
      "from", "that", "this", "it", "its", "into", "than", "then", "when", "what", "which", "who", "how", "do",
      "does", "did", "can", "will", "would", "should", "could", "may", "might", "not", "no", "yes", "if", "else",
      "so", "but", "also", "just", "only", "all", "any", "each", "add", "make", "use", "using", "used", "please",
      "need", "needs", "want", "file", "files", "code", "new", "via", "per", "up", "out", "our", "your", "their",
      "there", "here", "have", "has", "had", "been", "was", "were", "string", "true", "false", "null", "undefined",
      "cjs", "css", "cts", "gif", "go", "htm", "html", "jpeg", "jpg", "js", "json", "jsonc", "jsx", "less", "lock",
      "map", "md", "mdx", "mjs", "mts", "png", "py", "rb", "rs", "sass", "scss", "svg", "svelte", "toml", "ts", "tsx",
      "txt", "vue", "webp", "yaml", "yml",
      // Near them.
      "undefine", "undefinedx", "undefinex", "strings", "strin", "jsonx", "jso", "svelt", "sveltes", "ht", "htmlx",
      "pleasee", "shoulda", "tru", "nul", "yamll", "gg", "tsxx", "ab", "zz"};
  // The expected value comes from the word checks themselves, so this loop proves agreement, not
  // which words are listed. The literal expectations after it pin a few words by name.
  for (std::string_view word : words) {
    const bool left_out = is_stopword(word) || is_extension_word(word);
    // One-byte words yield no token whatever the checks say.
    EXPECT_EQ(tokenize(word).empty(), left_out || word.size() < 2) << word;
  }
  // The longest of them, and words that differ from them only past their
  // eighth byte or by one byte more or less.
  EXPECT_TRUE(tokenize("undefined string please svelte jsonc").empty());
  // "undefinex" matches the stopword "undefined" in its first eight bytes and differs in the
  // ninth, so a comparison that stopped at eight would drop it.
  EXPECT_EQ(tokenize("undefinex strings svelt jsonx"), (Tokens{"undefinex", "strings", "svelt", "jsonx"}));
}

// Empty path parts vanish, and both slash kinds separate. Only the last extension is cut from a
// stem, and a leading dot does not start one. A bare "css" counts as a style path, while a folder
// named "a.css" does not make its files styles.
TEST(Tokenizer, PathHelpers) {
  EXPECT_EQ(path_parts("/Src//App.TSX"), (Tokens{"src", "app.tsx"}));
  EXPECT_EQ(path_parts("a\\B"), (Tokens{"a", "b"}));
  EXPECT_EQ(basename_stem("/src/Button.module.css"), "button.module");
  EXPECT_EQ(basename_stem("/.env"), ".env");
  EXPECT_EQ(basename_stem("///"), "");
  struct Style {
    std::string path;
    bool style;
  } styles[] = {{"/a/b.CSS", true}, {"/a.css/readme", false}, {"css", true}, {"/styles/main", false},
                {"x.less", true},   {"x.sass", true},         {"x.scss", true}, {"x.styl", false}};
  for (const auto& s : styles) EXPECT_EQ(is_style_path(s.path), s.style) << s.path;
}

// The extension adds no token, so the seven are five "app" and two "src". Text adds to the path's
// share: "fooBar" brings "foo", "bar" and "foo_bar", making ten.
TEST(Tokenizer, DocumentTokensWeighThePath) {
  auto tokens = document_tokens("/src/App.tsx", "src/App.tsx", "");
  ASSERT_EQ(tokens.size(), 7u);
  EXPECT_EQ(std::count(tokens.begin(), tokens.end(), "app"), 5);
  EXPECT_EQ(std::count(tokens.begin(), tokens.end(), "src"), 2);
  // A blank prompt path leaves the key to name the parts.
  EXPECT_EQ(document_tokens("/lib/Util.rs", "   ", "").size(), 7u);
  EXPECT_EQ(document_tokens("/lib/Util.rs", "", "fooBar").size(), 10u);
}

// A literal counts only if it closes on its own line, names something after the dots and holds no
// "${". Equal specifiers are listed once, and escapes and inner blanks are kept as written.
TEST(ImportSpecifiers, QuotedLiteralsInEveryFile) {
  struct Case {
    std::string path;
    std::string text;
    Tokens specifiers;
  } cases[] = {
      {"/a.ts", "import x from '../../lib/util'", {"../../lib/util"}},
      {"/a.ts", "'./' \"../\" './a'", {"./a"}},
      {"/a.ts", "`./x${y}`\n'./after'", {"./after"}},
      {"/a.ts", "'./broken\n'./next'", {"./next"}},
      {"/a.ts", "'./same' \"./same\"", {"./same"}},
      {"/a.ts", R"('./esc\'aped')", {R"(./esc\'aped)"}},
      {"/a.md", "see `./docs/x.md`", {"./docs/x.md"}},
      {"/a.css", "@import url(\"../base.css\");", {"../base.css"}},
      {"/a.ts", "'  ./spaced  '", {"  ./spaced  "}},
      {"/a.ts", "'.", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(relative_import_specifiers(c.path, c.text), c.specifiers) << c.text;
}

TEST(ImportSpecifiers, RustModuleDeclarations) {
  struct Case {
    std::string line;
    Tokens specifiers;
  } cases[] = {
      {"mod store;", {"./store"}},
      {"pub mod store;", {"./store"}},
      {"pub (in super) mod store;", {"./store"}},
      {"mod tests {", {}},
      // Kept as the index has always read it: "pub" glued to its parenthesis
      // is not the "pub " prefix, so the line gives nothing.
      {"pub(crate) mod x;", {}},
      {"mod a;;", {"./a"}},
      {"mod a; // the a module", {"./a"}},
      {"mod a-b;", {}},
  };
  // The upper-case extension and the "\r\n" ending check that neither stops the Rust reading.
  for (const auto& c : cases) {
    EXPECT_EQ(relative_import_specifiers("/src/lib.RS", c.line + "\r\n"), c.specifiers) << c.line;
    // The same line under a .ts path must give nothing, which shows that the file's extension
    // selects the Rust reading.
    if (!c.specifiers.empty()) {
      EXPECT_EQ(relative_import_specifiers("/src/lib.ts", c.line), Tokens{}) << c.line;
    }
  }
}

// One dot stands for "./" and each further dot climbs a folder, so "...a" becomes "../../a". Dots
// inside the module name become slashes. With no name after the dots, as in "from . import views",
// nothing is listed.
TEST(ImportSpecifiers, PythonRelativeFromImports) {
  struct Case {
    std::string line;
    Tokens specifiers;
  } cases[] = {
      {"from .models import User", {"./models"}},
      {"from ..utils.text import slug", {"../utils/text"}},
      {"from ...a import b", {"../../a"}},
      {"from . import views", {}},
      {"import os", {}},
      {"from .a import b  # note", {"./a"}},
      {"from os import path", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(relative_import_specifiers("/pkg/mod.py", c.line), c.specifiers) << c.line;
}

}  // namespace
