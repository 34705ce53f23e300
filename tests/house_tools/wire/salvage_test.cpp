/*
 * Checks how a usable object is recovered from JSON text that stops early, as tool arguments do
 * while they stream. A slow reference scan is run beside salvage_truncated_json_object, and both
 * must give the same object and the same flag for each input. Fixed tables pin the edge cases by
 * hand; two randomised tests then cut real documents and assemble brace-heavy noise. For the cut
 * documents, agrees and agrees_somewhere also check the result against the value the text came
 * from.
 */
#include "house_tools/wire/salvage.hpp"

#include <gtest/gtest.h>

#include <random>

#include "platform/text/trim.hpp"

namespace house_tools::wire {
namespace {

using platform::Json;

// The scan exactly as written down: a complete-value scan from every '{',
// skipping past each candidate. Quadratic; here only to check that the shared
// walk finds the same object.
std::optional<Salvaged> scan_from_every_brace(std::string_view text) {
  // Positions below are offsets into the trimmed view, not into text, and the view borrows the
  // caller's characters without copying them.
  const std::string_view trimmed = platform::text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  std::size_t pos = 0;
  while (pos < trimmed.size()) {
    if (trimmed[pos] != '{') {
      ++pos;
      continue;
    }
    // A brace that opens no complete object moves the scan on by one character, so braces nested
    // inside a cut object get their turn. That is why a cut edit list yields its first whole item.
    if (auto value = take_complete_json_value(trimmed, pos); value && value->second.is_object()) {
      if (!value->second.empty()) return Salvaged{value->second, false};
      // An empty object is complete but useless, so the scan resumes just past it. For {} {"a":1}
      // the position jumps from 0 to 2, and the object at 3 is returned.
      pos = value->first;
      continue;
    }
    ++pos;
  }
  // Reached when no complete, non-empty object exists anywhere in the text. Salvaging a prefix any
  // earlier would let a cut outer object win over a whole inner one.
  return salvage_object_properties_prefix(trimmed);
}

// Folds the object and its flag into one string, so a single comparison covers both. The word
// closed marks a result whose last string was cut and had to be ended by the salvage.
std::string shown(const std::optional<Salvaged>& result) {
  if (!result) return "none";
  return platform::dump_compact(result->object) + (result->string_closed ? " closed" : " open");
}

TEST(Salvage, Table) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", "none"},
      {" \n\t ", "none"},
      {"no object here", "none"},
      {R"({"path":"a.txt","content":"hel)", R"({"content":"hel","path":"a.txt"} closed)"},
      {R"({"paths":["a","b","c)", R"({"paths":["a","b","c"]} closed)"},
      {R"({"n":12)", R"({"n":12} open)"},
      {R"({"a":"x","n":12.)", R"({"a":"x"} open)"},
      {R"({"ok":tru)", "none"},
      {R"({"a":1,"b":tru)", R"({"a":1} open)"},
      {R"({"a":1,)", R"({"a":1} open)"},
      {R"({"a":1,"b)", R"({"a":1} open)"},
      {R"({"a":1,"b" )", R"({"a":1} open)"},
      {R"({"a":1,"b":)", R"({"a":1} open)"},
      // A cut edit list gives its first whole item, not the outer object.
      {R"({"edits":[{"path":"a.js","exact_text_to_replace":"x"},{"path":"b.js","exact)",
       R"({"exact_text_to_replace":"x","path":"a.js"} open)"},
      {"Here you go:\n```json\n{\"query\":\"grid\"}\n```", R"({"query":"grid"} open)"},
      {R"({} {"a":1})", R"({"a":1} open)"},
      {R"({"a":"tail\)", R"({"a":"tail"} closed)"},
      {R"({"a":"x\u00)", R"({"a":"x"} closed)"},
      {R"({"a":"x\u00zz")", R"({"a":"x"} closed)"},
      {R"({"a":"\u00e9)", R"({"a":"é"} closed)"},
      {R"({"a":"\ud83d\ude00)", R"({"a":"��"} closed)"},
      {R"({"a":"\b\f\q\/)", "{\"a\":\"\\b\\fq/\"} closed"},
      // A complete string that does not parse is read as a cut one; nothing after it counts.
      {R"({"a":"bad\q","b":1})", R"({"a":"badq"} closed)"},
      {R"({"k\u0041":1,"x)", R"({"kA":1} open)"},
      {R"({"a":[)", "none"},
      {R"({"a":[[1,2],[3)", R"({"a":[[1,2],[3]]} open)"},
      {R"({"a":{"b":"c)", R"({"a":{"b":"c"}} closed)"},
      {"{\"a\":\"caf\xC3", R"({"a":"caf"} closed)"},
      {"{\"a\":\"5\xE2\x82", R"({"a":"5"} closed)"},
      {"{\"a\":\"5\xE2\x82\xAC", R"({"a":"5€"} closed)"},
      {"{\"a\":\"\xF0\x9F\x98\x80 \xF0\x9F\x98", R"({"a":"😀 "} closed)"},
      {R"(  {"x":1}  )", R"({"x":1} open)"},
      // A raw control character makes a whole string unreadable, in a value
      // (read as cut there) as in a key (nothing from there on).
      {"{\"a\":\"x\ty\",\"b\":1}", "{\"a\":\"x\\ty\"} closed"},
      {"{\"n\":1,\"k\ty\":1}", R"({"n":1} open)"},
      {"{\"a\":\"x\x7Fy\",\"b\":1}", "{\"a\":\"x\x7Fy\",\"b\":1} open"},
  };
  for (const auto& c : cases) {
    // Both scans are held to the same handwritten answer, so a mistake they share still shows up
    // against the table.
    EXPECT_EQ(shown(salvage_truncated_json_object(c.text)), c.expected) << c.text;
    EXPECT_EQ(shown(scan_from_every_brace(c.text)), c.expected) << c.text;
  }
}

TEST(Salvage, CompleteValueRules) {
  struct Case {
    std::string text;
    std::size_t pos;
    // The end is the offset just past the value. For the text 12 followed by a comma it is 2, so
    // the caller can go on from the comma.
    std::string expected;  // "none" or end:value
  };
  // A number running into the end of the text counts as complete when its digits form a valid
  // number, so 12 passes while 1. and 1.5e do not. A start position beyond the text gives none, as
  // with 5 in a two-character input.
  const std::vector<Case> cases = {
      {"12", 0, "2:12"},       {"12,", 0, "2:12"},     {"-", 0, "none"},     {"1.", 0, "none"},
      {"1.5e", 0, "none"},     {"1e+7 ", 0, "4:10000000.0"}, {"012", 0, "none"}, {"true", 0, "4:true"},
      {"tru", 0, "none"},      {"nul", 0, "none"},     {R"("a\"b")", 0, R"(6:"a\"b")"},
      {R"("a\)", 0, "none"},   {R"({"a":[}]})", 0, "none"}, {R"([{"a":"]"}])", 0, R"(11:[{"a":"]"}])"},
      {"x", 0, "none"},        {"[]", 5, "none"},
  };
  for (const auto& c : cases) {
    auto value = take_complete_json_value(c.text, c.pos);
    std::string got = value ? std::to_string(value->first) + ":" + platform::dump_compact(value->second) : "none";
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

// True when `salvaged` could be what arrived of `full`: equal, or a cut
// string, array or object whose kept parts agree. A number cut at the very end
// of the text counts as complete, so its digits may be short.
bool agrees(const Json& salvaged, const Json& full) {
  if (salvaged == full) return true;
  if (salvaged.is_string() && full.is_string()) {
    return full.get<std::string>().starts_with(salvaged.get<std::string>());
  }
  if (salvaged.is_number() && full.is_number()) {
    return platform::dump_compact(full).starts_with(platform::dump_compact(salvaged));
  }
  if (salvaged.is_array() && full.is_array()) {
    // An empty array is accepted only through the equality test above, because salvage drops an
    // array that was cut before its first item.
    if (salvaged.size() > full.size() || salvaged.empty()) return false;
    // Items before the last must match exactly, since a cut can damage only the final one. Writing
    // i + 1 < size also avoids subtracting from an unsigned size.
    for (std::size_t i = 0; i + 1 < salvaged.size(); ++i) {
      if (salvaged[i] != full[i]) return false;
    }
    return agrees(salvaged.back(), full[salvaged.size() - 1]);
  }
  if (salvaged.is_object() && full.is_object()) {
    for (const auto& [key, value] : salvaged.items()) {
      // The contains check comes first, so full[key] is read only for a key that exists. Keys may
      // be missing from the salvaged side, not the other way round.
      if (!full.contains(key) || !agrees(value, full[key])) return false;
    }
    return true;
  }
  return false;
}

// Salvage may return an object from deep inside the document, so each nested value is tried in
// turn until one agrees.
bool agrees_somewhere(const Json& salvaged, const Json& full) {
  if (agrees(salvaged, full)) return true;
  if (full.is_structured()) {
    for (const auto& child : full) {
      if (agrees_somewhere(salvaged, child)) return true;
    }
  }
  return false;
}

Json random_value(std::mt19937& rng, int depth) {
  static const std::vector<std::string> words = {"a", "src/app.ts", "{ if (x) { y(); } }", "quote\"d", "back\\slash",
                                                 "é ünï", "line\nbreak", "[1,2]", "{\"k\":1}", ""};
  // At depth 0 the draw is limited to cases 0 to 3, the scalars, which ends the recursion. Above
  // that, two of seven outcomes give an object and one an array.
  switch (std::uniform_int_distribution<int>(0, depth > 0 ? 6 : 3)(rng)) {
    case 0: return words[rng() % words.size()];
    case 1: return static_cast<int>(rng() % 100000);
    case 2: return rng() % 2 == 0;
    case 3: return nullptr;
    case 4:
    case 5: {
      Json object = Json::object();
      const int size = static_cast<int>(rng() % 4);
      // The index at the end keeps the keys of one object distinct even when the same word is
      // drawn twice.
      for (int i = 0; i < size; ++i) object[words[rng() % 6] + std::to_string(i)] = random_value(rng, depth - 1);
      return object;
    }
    default: {
      Json array = Json::array();
      const int size = static_cast<int>(rng() % 4);
      for (int i = 0; i < size; ++i) array.push_back(random_value(rng, depth - 1));
      return array;
    }
  }
}

TEST(Salvage, RandomCutsAgreeWithTheWholeTextAndWithTheScanFromEveryBrace) {
  std::mt19937 rng(20261217);
#ifdef VV_SANITIZER_BUILD
  const int rounds = 200;
#else
  const int rounds = 2000;
#endif
  for (int round = 0; round < rounds; ++round) {
    Json full = Json::object();
    const int size = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < size; ++i) full["key" + std::to_string(i)] = random_value(rng, 3);
    const std::string text = rng() % 3 == 0 ? full.dump(2) : full.dump();
    // The extra 1 lets the cut equal the full length, so both the empty prefix and the uncut text
    // can occur. A cut may also split a multi-byte character.
    const std::size_t cut = rng() % (text.size() + 1);
    const std::string prefix = text.substr(0, cut);
    std::optional<Salvaged> result;
    ASSERT_NO_THROW(result = salvage_truncated_json_object(prefix)) << prefix;
    EXPECT_EQ(shown(result), shown(scan_from_every_brace(prefix))) << prefix;
    // Having no result is legitimate for a short prefix, such as one that ends inside the first
    // key.
    if (result) {
      EXPECT_FALSE(result->object.empty());
      EXPECT_TRUE(agrees_somewhere(result->object, full)) << prefix << "\n-> " << shown(result);
    }
  }
}

TEST(Salvage, RandomBracesQuotesAndEscapesMatchTheScanFromEveryBrace) {
  std::mt19937 rng(7);
  const std::string alphabet = "{{}}[]\"\"\\:,, a1-tn";
#ifdef VV_SANITIZER_BUILD
  const int rounds = 500;
#else
  const int rounds = 5000;
#endif
  for (int round = 0; round < rounds; ++round) {
    std::string text;
    const std::size_t length = rng() % 40;
    // There is no whole document behind this noise to compare with, so the reference scan is the
    // sole judge here.
    for (std::size_t i = 0; i < length; ++i) text += alphabet[rng() % alphabet.size()];
    std::optional<Salvaged> result;
    ASSERT_NO_THROW(result = salvage_truncated_json_object(text)) << text;
    EXPECT_EQ(shown(result), shown(scan_from_every_brace(text))) << text;
  }
}

}  // namespace
}  // namespace house_tools::wire
