#pragma once

// What the two world-recon keepers are asked and what they answer: the two
// fixed prompts, the user block that wraps a prompt with the job's task and
// notes, the JSON Schemas of their forced tools, and the answer records.
// The records read from an object or a positional array (fields in declared
// order); a value of the wrong type, null included, fails the whole record.

#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"

namespace tavrin_mise::world_recon {

inline constexpr std::string_view OUTCOME_TRUTH_SCHEMA_NAME = "tavrin_mise_world_recon_outcome_truth";
inline constexpr std::string_view DESIGN_TROPES_SCHEMA_NAME = "tavrin_mise_world_recon_design_tropes";

inline constexpr std::string_view OUTCOME_TRUTH_PROMPT =
    "Answer these questions about the user of this product. Reason honestly about this specific product and this "
    "specific user \xE2\x80\x94 do not generalize or template. (1) What does a user come here to walk away with? "
    "\xE2\x86\x92 walkAwayWith. (2) What has to become true for them to have gotten it? \xE2\x86\x92 whatShouldBeTrue "
    "(one truth per array item). (3) What do they have to do between arriving and getting it? \xE2\x86\x92 mustDo. "
    "(4) What can stop them between arriving and getting it? \xE2\x86\x92 canStopThem. Also set hasUiSurface true "
    "when this outcome has a user-facing surface the user will see or interact with; false when there is no UI.";

inline constexpr std::string_view DESIGN_TROPES_PROMPT =
    "Based only on this prompt: for THIS product specifically, what design choices would make it look bad, "
    "generic, or like AI slop? List concrete tropes to avoid \xE2\x80\x94 layouts, colors, interaction patterns, "
    "copy tone, visual clich\xC3\xA9s. Be specific to this outcome, not generic advice. If there is no user-facing "
    "surface, return an empty designTropesToAvoid list.";

// The prompt, a blank line, "RAW TASK:" and the task, a blank line,
// "NOTES:" and the notes; nothing after the notes.
std::string task_user_block(std::string_view prompt, std::string_view raw_task, std::string_view notes);

platform::Json keeper1_schema();
platform::Json keeper4_schema();

struct Keeper1Out {
  std::vector<std::string> what_should_be_true;
  bool has_ui_surface = false;
  std::string walk_away_with;
  std::string must_do;
  std::string can_stop_them;

  static const platform::json_record::RecordReader<Keeper1Out>& json_reader();
  platform::Json to_json() const;
  bool operator==(const Keeper1Out&) const = default;
};

struct DesignTropeEntry {
  std::string trope;
  std::string why_bad;

  static const platform::json_record::RecordReader<DesignTropeEntry>& json_reader();
  platform::Json to_json() const;
  // "trope" then "whyBad", for files written in declared order.
  platform::OrderedJson to_ordered_json() const;
  bool operator==(const DesignTropeEntry&) const = default;
};

struct Keeper4Out {
  std::vector<DesignTropeEntry> design_tropes_to_avoid;

  static const platform::json_record::RecordReader<Keeper4Out>& json_reader();
  platform::Json to_json() const;
  bool operator==(const Keeper4Out&) const = default;
};

}  // namespace tavrin_mise::world_recon
