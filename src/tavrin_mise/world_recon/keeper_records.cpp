/*
 * Builds what the two keepers are sent and converts their answers between JSON and records.
 * `task_user_block` makes the message text, the two schema functions describe the accepted answer,
 * and each record pairs a `json_reader` with a `to_json`. The same camelCase keys are spelled out
 * in schema, reader and writer, so renaming one means changing all three together. `Keeper4Out`
 * writes its list through `DesignTropeEntry`.
 */
#include "tavrin_mise/world_recon/keeper_records.hpp"

namespace tavrin_mise::world_recon {

using platform::Json;
using platform::json_record::RecordReader;

std::string task_user_block(std::string_view prompt, std::string_view raw_task, std::string_view notes) {
  std::string text(prompt);
  text += "\n\nRAW TASK:\n";
  text += raw_task;
  text += "\n\nNOTES:\n";
  text += notes;
  return text;
}

// All five keys are required here and extra keys are refused, while `Keeper1Out::json_reader`
// registers the same keys as optional. The request is therefore stricter than the reading of the
// answer.
Json keeper1_schema() {
  const auto text = [](const char* description) { return Json{{"type", "string"}, {"description", description}}; };
  return Json{
      {"type", "object"},
      {"additionalProperties", false},
      {"required", Json::array({"whatShouldBeTrue", "hasUiSurface", "walkAwayWith", "mustDo", "canStopThem"})},
      {"properties",
       {{"whatShouldBeTrue",
         {{"type", "array"},
          {"items", {{"type", "string"}}},
          {"description",
           "What has to become true for the user to have gotten it \xE2\x80\x94 one truth per array item"}}},
        {"hasUiSurface",
         {{"type", "boolean"},
          {"description", "True when this outcome has a user-facing surface the user will see or interact with"}}},
        {"walkAwayWith", text("What a user comes here to walk away with")},
        {"mustDo", text("What the user has to do between arriving and getting it")},
        {"canStopThem", text("What can stop the user between arriving and getting it")}}}};
}

// An entry must carry both keys by this schema, though the reader insists only on "trope". The
// list itself is required even when it has nothing in it, so "no tropes" is answered as an empty
// array and not by leaving the key out.
Json keeper4_schema() {
  const Json entry{
      {"type", "object"},
      {"additionalProperties", false},
      {"required", Json::array({"trope", "whyBad"})},
      {"properties",
       {{"trope",
         {{"type", "string"},
          {"description",
           "Concrete trope to avoid \xE2\x80\x94 layout, color, motion, copy tone, visual clich\xC3\xA9"}}},
        {"whyBad", {{"type", "string"}, {"description", "Why this trope would make THIS product feel generic or bad"}}}}}};
  return Json{{"type", "object"},
              {"additionalProperties", false},
              {"required", Json::array({"designTropesToAvoid"})},
              {"properties",
               {{"designTropesToAvoid",
                 {{"type", "array"},
                  {"description",
                   "Product-specific design tropes / AI-slop patterns to avoid. Empty when there is no user-facing "
                   "surface."},
                  {"items", entry}}}}}};
}

// The order of these registrations carries meaning, because answers may come as positional arrays:
// the second element is read as `hasUiSurface`. Moving a line would silently change how such an
// answer is read. The reader is a function-local static, built on the first call, and C++ makes
// that initialisation safe across threads.
const RecordReader<Keeper1Out>& Keeper1Out::json_reader() {
  static const auto reader = RecordReader<Keeper1Out>("Keeper1Out")
                                 .optional("whatShouldBeTrue", &Keeper1Out::what_should_be_true)
                                 .optional("hasUiSurface", &Keeper1Out::has_ui_surface)
                                 .optional("walkAwayWith", &Keeper1Out::walk_away_with)
                                 .optional("mustDo", &Keeper1Out::must_do)
                                 .optional("canStopThem", &Keeper1Out::can_stop_them);
  return reader;
}

Json Keeper1Out::to_json() const {
  return Json{{"whatShouldBeTrue", what_should_be_true},
              {"hasUiSurface", has_ui_surface},
              {"walkAwayWith", walk_away_with},
              {"mustDo", must_do},
              {"canStopThem", can_stop_them}};
}

// An entry without a trope has nothing to avoid, so that key is required; a reason may be absent.
const RecordReader<DesignTropeEntry>& DesignTropeEntry::json_reader() {
  static const auto reader = RecordReader<DesignTropeEntry>("DesignTropeEntry")
                                 .required("trope", &DesignTropeEntry::trope)
                                 .optional("whyBad", &DesignTropeEntry::why_bad);
  return reader;
}

Json DesignTropeEntry::to_json() const { return Json{{"trope", trope}, {"whyBad", why_bad}}; }

platform::OrderedJson DesignTropeEntry::to_ordered_json() const {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["trope"] = trope;
  out["whyBad"] = why_bad;
  return out;
}

const RecordReader<Keeper4Out>& Keeper4Out::json_reader() {
  static const auto reader = RecordReader<Keeper4Out>("Keeper4Out")
                                 .optional("designTropesToAvoid", &Keeper4Out::design_tropes_to_avoid);
  return reader;
}

Json Keeper4Out::to_json() const {
  // Starting from an explicit array keeps an empty list as [] in the output.
  Json list = Json::array();
  for (const DesignTropeEntry& entry : design_tropes_to_avoid) list.push_back(entry.to_json());
  return Json{{"designTropesToAvoid", std::move(list)}};
}

}  // namespace tavrin_mise::world_recon
