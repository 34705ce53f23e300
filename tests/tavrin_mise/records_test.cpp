// The answer records of the preparation calls, read from what a model may
// send: object and positional array forms, repeated, missing and wrongly
// typed fields, unknown keys.

#include <gtest/gtest.h>

#include <string>

#include "tavrin_mise/llm/structured.hpp"
#include "tavrin_mise/visual_surfaces/visual_surfaces.hpp"
#include "tavrin_mise/world_recon/keeper_records.hpp"

namespace {

using platform::Json;
using tavrin_mise::llm::ProseOut;
using tavrin_mise::visual_surfaces::VisualSurfaceName;
using tavrin_mise::visual_surfaces::VisualSurfacesNameOut;
using tavrin_mise::world_recon::DesignTropeEntry;
using tavrin_mise::world_recon::Keeper1Out;
using tavrin_mise::world_recon::Keeper4Out;

// ok: the expected compact JSON of the record as written; else a fragment of
// the error.
struct Case {
  // Raw answer text exactly as it is handed to the reader. It also labels the row in a failure
  // message.
  const char* text;
  bool ok;
  const char* expect;
};

// Reads each row with the reader of R and checks the outcome. R needs a static json_reader() and a
// to_json() method. A good row is judged by what the record writes back, so filled-in defaults,
// dropped unknown keys and renamed fields show up in the comparison.
template <class R>
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = R::json_reader().read_text(c.text);
    // A wrong outcome returns from run_cases here, so the rows after it are not tried. It has to
    // stop, because the lines below use either the value or the error, and just one of them
    // exists.
    ASSERT_EQ(read.has_value(), c.ok) << (read ? read->to_json().dump() : read.error());
    if (c.ok) {
      // Both sides are compared as parsed JSON, so spacing in the expected text does not matter,
      // but a key that is present on one side only does.
      EXPECT_EQ(read->to_json(), Json::parse(c.expect));
    } else {
      // Only a fragment is matched, which leaves the rest of the error wording free to change.
      EXPECT_NE(read.error().find(c.expect), std::string::npos) << read.error();
    }
  }
}

// No field is required here: a short positional array such as [["t1","t2"], true, "walk"] fills
// the first three fields and leaves the last two at their defaults. A default covers absence only,
// so an explicit null is still a type error. Key names are case-sensitive, which makes MustDo an
// unknown key that is ignored.
TEST(MiseRecords, Keeper1OutForms) {
  run_cases<Keeper1Out>({
      {"{}", true,
       R"({"whatShouldBeTrue":[],"hasUiSurface":false,"walkAwayWith":"","mustDo":"","canStopThem":""})"},
      {R"({"whatShouldBeTrue":["a"],"hasUiSurface":true,"walkAwayWith":"w","mustDo":"m","canStopThem":"c","x":[1]})",
       true, R"({"whatShouldBeTrue":["a"],"hasUiSurface":true,"walkAwayWith":"w","mustDo":"m","canStopThem":"c"})"},
      {R"([["t1","t2"], true, "walk"])", true,
       R"({"whatShouldBeTrue":["t1","t2"],"hasUiSurface":true,"walkAwayWith":"walk","mustDo":"","canStopThem":""})"},
      {R"({"hasUiSurface":"true"})", false, "invalid type: string"},
      {R"({"walkAwayWith":null})", false, "invalid type: null"},
      {R"({"whatShouldBeTrue":["a",1]})", false, "invalid type: integer"},
      {R"({"mustDo":"a","mustDo":"b"})", false, "duplicate field `mustDo`"},
      {R"([[],false,"","","","extra"])", false, "trailing characters"},
      {R"("text")", false, "expected struct Keeper1Out"},
      {R"({"MustDo":"x"})", true,
       R"({"whatShouldBeTrue":[],"hasUiSurface":false,"walkAwayWith":"","mustDo":"","canStopThem":""})"},
  });
}

// The list itself may be absent, but an entry inside it must have a trope, while whyBad falls back
// to an empty string. Objects and positional arrays can be nested in either order, so
// [[{"trope":"a","whyBad":"b"}]] is a positional record holding one object entry.
TEST(MiseRecords, Keeper4OutAndTropeEntries) {
  run_cases<Keeper4Out>({
      {"{}", true, R"({"designTropesToAvoid":[]})"},
      {R"({"designTropesToAvoid":[{"trope":"t"}]})", true, R"({"designTropesToAvoid":[{"trope":"t","whyBad":""}]})"},
      {R"({"designTropesToAvoid":[["t","w"]],"other":1})", true,
       R"({"designTropesToAvoid":[{"trope":"t","whyBad":"w"}]})"},
      {R"([[{"trope":"a","whyBad":"b"}]])", true, R"({"designTropesToAvoid":[{"trope":"a","whyBad":"b"}]})"},
      {R"({"designTropesToAvoid":[{"whyBad":"w"}]})", false, "missing field `trope`"},
      {R"({"designTropesToAvoid":[[]]})", false, "expected struct DesignTropeEntry"},
      {R"({"designTropesToAvoid":[{"trope":"a","trope":"b"}]})", false, "duplicate field `trope`"},
      {R"({"designTropesToAvoid":{"trope":"a"}})", false, "invalid type: map"},
      {R"(5)", false, "expected struct Keeper4Out"},
  });
}

// The body is required in both forms, and the reader keeps its outer spaces; trimming happens
// later, in the run.
TEST(MiseRecords, ProseOutForms) {
  run_cases<ProseOut>({
      {R"({"body":"  scene  ","extra":true})", true, R"({"body":"  scene  "})"},
      {R"(["one"])", true, R"({"body":"one"})"},
      {R"([])", false, "invalid length 0"},
      {R"(["a","b"])", false, "trailing characters"},
      {R"({})", false, "missing field `body`"},
      {R"({"body":"a","body":"b"})", false, "duplicate field `body`"},
      {R"({"body":3})", false, "invalid type: integer"},
      {R"("body")", false, "expected struct ProseOut"},
  });
}

// The key role is accepted as another name for responsibilities and is written back under the
// latter. Giving both therefore counts as a duplicate. A surface without responsibilities is
// written without the key, not with an empty string.
TEST(MiseRecords, VisualSurfaceForms) {
  run_cases<VisualSurfacesNameOut>({
      {"{}", true, R"({"surfaces":[]})"},
      {R"({"surfaces":[{"name":"Home","role":"lists timers"}]})", true,
       R"({"surfaces":[{"name":"Home","responsibilities":"lists timers"}]})"},
      {R"({"surfaces":[{"name":"Home"},["Settings","edits"],["Solo"]]})", true,
       R"({"surfaces":[{"name":"Home"},{"name":"Settings","responsibilities":"edits"},{"name":"Solo"}]})"},
      {R"([[{"name":"A"}]])", true, R"({"surfaces":[{"name":"A"}]})"},
      {R"([[],[]])", false, "trailing characters"},
      {R"({"surfaces":[{"responsibilities":"x"}]})", false, "missing field `name`"},
      {R"({"surfaces":[{"name":"A","role":"x","responsibilities":"y"}]})", false,
       "duplicate field `responsibilities`"},
      {R"({"surfaces":[{"name":7}]})", false, "invalid type: integer"},
      {R"({"surfaces":["Home"]})", false, "expected struct VisualSurfaceName"},
      {R"(true)", false, "expected struct VisualSurfacesNameOut"},
  });
}

// The same record can be read from a parsed value as well as from text, and both routes must agree
// on the result.
TEST(MiseRecords, ReadingAParsedValueMatchesReadingText) {
  const Json value = Json::parse(R"({"designTropesToAvoid":[{"trope":"glow","whyBad":"cheap"}]})");
  const auto from_value = Keeper4Out::json_reader().read_value(value);
  ASSERT_TRUE(from_value);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(*from_value, (Keeper4Out{{DesignTropeEntry{"glow", "cheap"}}}));
}

}  // namespace
