// The user messages of the mockup and naming calls and the notes rendered
// from their answers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavrin_mise/miseenplace/run.hpp"
#include "tavrin_mise/mockup_vision/mockup_vision.hpp"
#include "tavrin_mise/visual_surfaces/visual_surfaces.hpp"

namespace {

namespace mockup_vision = tavrin_mise::mockup_vision;
namespace visual_surfaces = tavrin_mise::visual_surfaces;
namespace miseenplace = tavrin_mise::miseenplace;
using visual_surfaces::VisualSurfaceName;

// Pins the exact text sent to the mockup and naming calls and the notes rendered from their
// answers. The dash, a UTF-8 em dash with a space on each side, joins a name to its detail in both
// the trope lines and the surface lines, and is left out when the detail is blank. Blank entries
// are dropped throughout, while the headings of the user messages stay even with nothing under
// them.
const std::string DASH = " \xE2\x80\x94 ";

TEST(MiseTexts, VisionUserBlock) {
  const std::string head = std::string(mockup_vision::VISION_INSTRUCTION) + "\n\nOUTCOME INTENT:\n";
  EXPECT_EQ(mockup_vision::vision_user_block("  ", {}, {}),
            head + "\n\nWHAT MUST BE TRUE:\n\nTROPES TO AVOID:");
  // Bullets simply skip the blank entry, but tropes keep the number of their place in the input:
  // the second has no name, so the list reads 1 and 3.
  EXPECT_EQ(mockup_vision::vision_user_block(" Build a timer ", {" starts ", "  ", "stops"},
                                             {{"glow", ""}, {"  ", "why"}, {" pastel ", " dull "}}),
            head + "Build a timer\n\nWHAT MUST BE TRUE:\n- starts\n- stops\n\nTROPES TO AVOID:\n1. glow\n3. pastel" +
                DASH + "dull");
}

TEST(MiseTexts, NameUserBlock) {
  EXPECT_EQ(visual_surfaces::name_user_block(" t ", {" a ", " "}, " scene "),
            std::string(visual_surfaces::NAME_INSTRUCTION_1) + "\n\n" + std::string(visual_surfaces::NAME_INSTRUCTION_2) +
                "\n\nOUTCOME INTENT:\nt\n\nMOCKUP VISION:\nscene\n\nWHAT MUST BE TRUE:\n- a");
  // The empty scene still takes its own line, hence three line breaks between the two headings.
  const std::string empty = visual_surfaces::name_user_block("", {}, "");
  EXPECT_TRUE(empty.ends_with("\n\nMOCKUP VISION:\n\n\nWHAT MUST BE TRUE:")) << empty;
}

TEST(MiseTexts, RenderNotes) {
  EXPECT_EQ(mockup_vision::render_mockup_vision({"  "}), "");
  EXPECT_EQ(mockup_vision::render_mockup_vision(mockup_vision::MockupVisionArtifacts::from({"  You see a dial.\n"})),
            "First open:\nYou see a dial.");

  EXPECT_EQ(visual_surfaces::render_visual_surfaces({}), "");
  EXPECT_EQ(visual_surfaces::render_visual_surfaces({{" ", "x"}}), "");
  EXPECT_EQ(visual_surfaces::render_visual_surfaces({{"Home", ""}}), "Surfaces to build:\n- Home");
  // Surfaces are not merged by name: "Home" appears twice, and only the entry with a blank name is
  // gone.
  EXPECT_EQ(visual_surfaces::render_visual_surfaces({{" Home ", " dial "}, {"", "x"}, {"Home", ""}}),
            "Surfaces to build:\n- Home" + DASH + "dial\n- Home");
}

TEST(MiseTexts, NamedFromWakeKeepsNamesAsReturned) {
  // Names and responsibilities are trimmed, but a name that looks like a file and a repeated name
  // are both kept.
  auto named = visual_surfaces::named_from_wake(
      {{"  ", "dropped"}, {" timer_view.tsx ", "  counts  "}, {"Home", ""}, {"Home", "again"}});
  ASSERT_TRUE(named);
  EXPECT_EQ(*named, (std::vector<VisualSurfaceName>{{"timer_view.tsx", "counts"}, {"Home", ""}, {"Home", "again"}}));
  EXPECT_EQ(visual_surfaces::named_from_wake({}).error(), "visual surfaces name: empty list");
  // The emptiness check comes after blank names are dropped, so a list holding only such names
  // fails just like an empty one.
  EXPECT_EQ(visual_surfaces::named_from_wake({{" ", "x"}}).error(), "visual surfaces name: empty list");
  EXPECT_EQ(platform::dump_compact(VisualSurfaceName{"Home", ""}.to_json()), R"({"name":"Home"})");
}

TEST(MiseTexts, SalienceTextFromSceneAndSurfaces) {
  // Here a plain space joins name and responsibilities, not the dash used in the rendered notes.
  EXPECT_EQ(miseenplace::salience_text("scene", {{" Home ", " dial "}, {"Edit", " "}}), "scene\nHome dial\nEdit");
  EXPECT_EQ(miseenplace::salience_text("", {{"Home", ""}}), "Home");
  EXPECT_EQ(miseenplace::salience_text("", {}), "");
}

TEST(MiseTexts, SchemasOfTheProseAndNamingCalls) {
  EXPECT_EQ(platform::dump_compact(tavrin_mise::llm::prose_schema()),
            R"({"additionalProperties":false,"properties":{"body":{"type":"string"}},"required":["body"],"type":"object"})");
  const platform::Json surfaces = visual_surfaces::name_schema()["properties"]["surfaces"];
  // The minimum counts entries, not what their names hold; a single surface with a blank name is
  // caught later by named_from_wake.
  EXPECT_EQ(surfaces["minItems"], 1);
  EXPECT_EQ(surfaces["items"]["required"], platform::Json::parse(R"(["name","responsibilities"])"));
}

}  // namespace
