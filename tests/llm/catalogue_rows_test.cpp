/*
 * Checks, without any network, how catalogue JSON is turned into rows, prices, context lengths,
 * author ids and error texts. Most tests are tables of input and expected result, run through one
 * function each and labelled with the input or index on failure. Together they pin the fallback
 * order between alternative fields and what happens to values of the wrong type. Inputs are parsed
 * JSON or plain strings, so no test depends on another.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "llm/catalogue/model_catalogue.hpp"

namespace llm::catalogue {
namespace {

using platform::Json;

TEST(CatalogueRows, ModelsUrlFromChatEndpoint) {
  // Blanks and trailing slashes go first. A known chat suffix is then replaced in any letter case;
  // any other path just gets `/models` added, even one that already ends in it. Nothing left after
  // trimming means no URL.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://h.dev:8443/api/chat/completions", "https://h.dev:8443/api/models"},
      {"  https://h.dev/api/Chat/Completions/ \t", "https://h.dev/api/models"},
      {"https://h.dev/openai/responses", "https://h.dev/openai/models"},
      {"https://h.dev/API/RESPONSES", "https://h.dev/API/models"},
      {"https://h.dev/api", "https://h.dev/api/models"},
      {"https://h.dev/api/models", "https://h.dev/api/models/models"},
      {"/chat/completions", "/models"},
      {"/responses", "/models"},
      {"   ", std::nullopt},
      {" /// ", std::nullopt},
  };
  for (const auto& [endpoint, url] : cases) EXPECT_EQ(infer_openai_compatible_models_endpoint(endpoint), url) << endpoint;
}

// A string counts only if all of it, apart from outer blanks, is a decimal number or an infinity
// or NaN word: "12k" and "0x10" give nothing. Booleans and null are not numbers.
TEST(CatalogueRows, NumbersFromJsonNumbersAndStrings) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<Json, std::optional<double>>> cases = {
      {Json(5), 5.0},          {Json(-2), -2.0},           {Json(0.25), 0.25},
      {Json(" 128000 "), 128000.0}, {Json("+1.5e3"), 1500.0}, {Json("-0.5"), -0.5},
      {Json("INF"), inf},      {Json("-Infinity"), -inf},  {Json("0"), 0.0},
      {Json("12k"), std::nullopt}, {Json(""), std::nullopt}, {Json("0x10"), std::nullopt},
      {Json("++1"), std::nullopt}, {Json(true), std::nullopt}, {Json(nullptr), std::nullopt},
  };
  for (const auto& [value, number] : cases) EXPECT_EQ(catalogue_number(&value), number) << value.dump();
  const Json nan_text("nan");
  // Tested apart from the table because NaN never compares equal, not even to itself.
  EXPECT_TRUE(std::isnan(catalogue_number(&nan_text).value()));
  // A null pointer, as opposed to a JSON null, also means no value.
  EXPECT_EQ(catalogue_number(nullptr), std::nullopt);
}

TEST(CatalogueRows, EntriesComeFromDataThenModelsThenTheBodyItself) {
  // `data` is used when it is an array, so "d" hides "m"; a string there falls through to
  // `models`. Array items that are not objects are skipped.
  const std::vector<std::pair<Json, std::vector<std::string>>> cases = {
      {Json::parse(R"({"data":[{"id":"d"}],"models":[{"id":"m"}]})"), {"d"}},
      {Json::parse(R"({"data":"x","models":[{"id":"m"}]})"), {"m"}},
      {Json::parse(R"([{"id":"b"},{"id":"a"},"not an object",3])"), {"a", "b"}},
      {Json::parse(R"({"data":{"id":"x"},"object":"list"})"), {}},
      {Json("text"), {}},
  };
  for (const auto& [body, ids] : cases) {
    std::vector<std::string> got;
    for (const auto& row : openai_compatible_model_rows(body)) got.push_back(row.value);
    EXPECT_EQ(got, ids) << body.dump();
  }
}

// Thirteen entries give eleven rows, since an entry with neither a usable id nor a usable name is
// dropped. Context fields are tried in order until one holds a number, and 0 counts as one:
// `ctx-zero` stays 0 and never reaches 99.
TEST(CatalogueRows, IdLabelAndContextLength) {
  const Json body = Json::parse(R"([
    {"id": 7, "name": "  named  "},
    {"id": " spaced ", "display_name": "   ", "name": "Fallback name"},
    {"id": "labelled", "display_name": " Nice Label "},
    {"id": "   "},
    {"name": 5},
    {"id": "ctx-string", "context_length": "32768"},
    {"id": "ctx-fallthrough", "context_length": "lots", "contextLength": 1000},
    {"id": "ctx-zero", "context_length": 0, "contextLength": 99},
    {"id": "ctx-top", "top_provider": {"context_length": 2048}, "max_input_tokens": 1},
    {"id": "ctx-input", "max_input_tokens": 4096},
    {"id": "dup", "name": "first"},
    {"id": "dup", "name": "second"},
    {"id": "Z-upper"}
  ])");
  struct Row {
    std::string value;
    std::string label;
    std::optional<double> context;
  };
  // Sorted by id with uppercase first. Duplicate ids are both kept in input order. The numeric id
  // 7 is unusable, so the name becomes the id. A blank `display_name` leads to the id as label,
  // not to "Fallback name".
  const std::vector<Row> expected = {
      {"Z-upper", "Z-upper", std::nullopt},
      {"ctx-fallthrough", "ctx-fallthrough", 1000},
      {"ctx-input", "ctx-input", 4096},
      {"ctx-string", "ctx-string", 32768},
      {"ctx-top", "ctx-top", 2048},
      {"ctx-zero", "ctx-zero", 0},
      {"dup", "first", std::nullopt},
      {"dup", "second", std::nullopt},
      {"labelled", "Nice Label", std::nullopt},
      {"named", "named", std::nullopt},
      {"spaced", "spaced", std::nullopt},
  };
  const auto rows = openai_compatible_model_rows(body);
  // Stops here on a count mismatch, because the loop indexes both lists.
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].value, expected[i].value) << i;
    EXPECT_EQ(rows[i].label, expected[i].label) << i;
    EXPECT_EQ(rows[i].context_length, expected[i].context) << i;
  }
}

TEST(CatalogueRows, PriceForms) {
  struct Case {
    const char* entry;
    std::optional<TokenPrices> prices;
  };
  // Prices are per token, so USD 3 for 1000000 units is 3.0 / 1000000; zero units give no price.
  // Zero and negative prices are kept. Among providers, incomplete pairs are skipped, then the
  // lowest input price wins and the output price breaks ties: of 2/9, 2/8 and 5/1 the result is
  // 2/8.
  const std::vector<Case> cases = {
      {R"({"pricing":{"prompt":"0.000001","completion":"0.000002"}})", TokenPrices{0.000001, 0.000002}},
      {R"({"pricing":{"prompt":0,"completion":-1}})", TokenPrices{0, -1}},
      {R"({"pricing":{"prompt":"0.000001"}})", std::nullopt},
      {R"({"pricing":{"tokens":{"input":{"price":{"USD":3},"units":1000000},
                                "output":{"price":{"USD":"15"},"units":"1000000"}}}})",
       TokenPrices{3.0 / 1000000, 15.0 / 1000000}},
      {R"({"pricing":{"tokens":{"input":{"price":{"USD":3},"units":0},
                                "output":{"price":{"USD":15},"units":1000000}}}})", std::nullopt},
      // A form with one value falls through to the next form, never mixes.
      {R"({"pricing":{"prompt":1,"tokens":{"input":{"price":{"USD":3},"units":1},
                                          "output":{"price":{"USD":4},"units":1}}}})", TokenPrices{3, 4}},
      {R"({"providers":[
           {"pricing":{"tokens":{"input":{"price":{"USD":1},"units":1000000}}}},
           {"pricing":{"tokens":{"input":{"price":{"USD":2},"units":1000000},"output":{"price":{"USD":9},"units":1000000}}}},
           {"pricing":{"tokens":{"input":{"price":{"USD":2},"units":1000000},"output":{"price":{"USD":8},"units":1000000}}}},
           {"pricing":{"tokens":{"input":{"price":{"USD":5},"units":1000000},"output":{"price":{"USD":1},"units":1000000}}}}
         ]})", TokenPrices{2.0 / 1000000, 8.0 / 1000000}},
      {R"({"providers":{"b":{"pricing":{"tokens":{"input":{"price":{"USD":1},"units":1},"output":{"price":{"USD":7},"units":1}}}},
                         "a":{"pricing":{"tokens":{"input":{"price":{"USD":1},"units":1},"output":{"price":{"USD":7},"units":1}}}}}})",
       TokenPrices{1, 7}},
      {R"({"providers":"none"})", std::nullopt},
      {R"({"pricing":[1,2]})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(catalog_token_prices(Json::parse(c.entry)), c.prices) << c.entry;
}

TEST(CatalogueRows, NativeContextLength) {
  // The entry's own `context_window` comes before `max_input_tokens`, so 8000 wins over 1, and
  // "big" falls through to 4000. From providers, given as an array or an object, the largest
  // window is taken: 9000 over 1000.
  const std::vector<std::pair<const char*, std::optional<double>>> cases = {
      {R"({"context_window":"8000","max_input_tokens":1})", 8000},
      {R"({"context_window":"big","max_input_tokens":4000})", 4000},
      {R"({"providers":[{"context_window":1000},{"context_window":"9000"},{}]})", 9000},
      {R"({"providers":{"x":{"context_window":5}}})", 5},
      {R"({"providers":[{}]})", std::nullopt},
  };
  for (const auto& [entry, length] : cases) EXPECT_EQ(native_context_length(Json::parse(entry)), length) << entry;
}

TEST(CatalogueRows, RefusalTexts) {
  struct Case {
    std::uint16_t status;
    std::optional<Json> body;
    std::string text;
  };
  // The order of sources is `error.message`, `error` as a string, the top-level `message`, then
  // the status line. A blank message counts as missing, and a status without a known name gets a
  // placeholder.
  const std::vector<Case> cases = {
      {401, Json::parse(R"({"error":{"message":"  Invalid API key  "}})"), "Invalid API key"},
      {403, Json::parse(R"({"error":"Forbidden for this key"})"), "Forbidden for this key"},
      {400, Json::parse(R"({"error":{"message":"  "},"message":"top level"})"), "top level"},
      {502, std::nullopt, "Provider rejected the connection test (502 Bad Gateway)."},
      {404, Json::parse(R"({"error":{"code":404}})"), "Provider rejected the connection test (404 Not Found)."},
      {599, std::nullopt, "Provider rejected the connection test (599 <unknown status code>)."},
  };
  for (const Case& c : cases) EXPECT_EQ(openai_compatible_models_error(c.status, c.body), c.text) << c.status;
}

// Compares the dumped text, because comparing parsed JSON would not notice a changed key order.
TEST(CatalogueRows, RowJsonKeepsItsKeyOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Missing prices leave their keys out, while a missing context length is written as null.
  EXPECT_EQ(platform::dump_compact(OpenAiCompatibleModel{"m", "M", std::nullopt, std::nullopt}.to_json()),
            R"({"value":"m","label":"M","contextLength":null})");
  // NaN has no JSON form and becomes null. The length is a double, hence `8192.0`.
  EXPECT_EQ(platform::dump_compact(OpenAiCompatibleModel{"m", "M", 8192, TokenPrices{0.5, nan}}.to_json()),
            R"({"value":"m","label":"M","contextLength":8192.0,"promptPrice":0.5,"completionPrice":null})");
}

TEST(CatalogueRows, ConcentrateRecognitionAndAuthors) {
  // Host names compare without regard to letter case. A blank configured host matches nothing,
  // which leaves the overlay off.
  EXPECT_TRUE(is_concentrate_models_url("https://API.Concentrate.ai/v1/models", "api.concentrate.ai"));
  EXPECT_FALSE(is_concentrate_models_url("https://api.other.ai/v1/models", "api.concentrate.ai"));
  EXPECT_FALSE(is_concentrate_models_url("https://api.other.ai/v1/models", "  "));
  const Json catalogue = Json::parse(R"({"data":[{"owned_by":"b"},{"owned_by":" a "},{"owned_by":"a"},
                                                 {"owned_by":" "},{"owned_by":3},{}],
                                         "models":[{"owned_by":"c"}]})");
  // Ids are trimmed, deduplicated and sorted, so " a " and "a" become one. Blank, non-string and
  // missing owners are skipped, and `models` is not read here.
  EXPECT_EQ(concentrate_author_ids(catalogue), (std::vector<std::string>{"a", "b"}));
  // A bare array yields no authors, although the row reader accepts that shape.
  EXPECT_TRUE(concentrate_author_ids(Json::parse(R"([{"owned_by":"a"}])")).empty());
}

}  // namespace
}  // namespace llm::catalogue
