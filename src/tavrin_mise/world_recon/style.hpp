#pragma once

// From the keepers' answers to the sealed world-recon decision: the style
// package (answers trimmed, de-duplicated by ASCII case and capped), the
// salience query the host rebuilds the workspace map around, and the
// decision itself. Pure functions; none can fail.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "tavrin_mise/world_recon/keeper_records.hpp"

namespace tavrin_mise::world_recon {

inline constexpr std::size_t MAX_WHAT_SHOULD_BE_TRUE = 24;
inline constexpr std::size_t MAX_DESIGN_TROPES = 12;
inline constexpr std::size_t MAX_CODEBASE_QUESTIONS = 5;
inline constexpr std::size_t MAX_WEB_QUERIES = 6;
inline constexpr std::size_t MAX_SALIENCE_PATHS = 8;

inline constexpr std::string_view MOCK_SEED_PREFIX = "mock seed required: ";
inline constexpr std::string_view MOCK_SEED_DEFAULT_LINE = "mock seed data required for first view";
inline constexpr std::string_view RESPONSIBILITIES_HEADING = "What should be true when this is done:";

// Each text trimmed; blanks and ASCII-case repeats dropped (the first
// spelling wins); at most `cap`, later input not looked at.
std::vector<std::string> cap_list(const std::vector<std::string>& texts, std::size_t cap);

struct StyleRecon {
  std::vector<std::string> what_should_be_true;
  std::string walk_away_with;
  std::string must_do;
  std::string can_stop_them;
  // Always empty when there is no UI surface.
  std::vector<DesignTropeEntry> design_tropes;
  bool has_ui_surface = false;
  bool operator==(const StyleRecon&) const = default;
};

StyleRecon style_from_keepers(const Keeper1Out& keeper1, const std::optional<std::vector<DesignTropeEntry>>& tropes);

// One line per non-blank input, in the order: task, first and fourth lists,
// second list, third list, must-do, can-stop-them, tropes, mock seed.
std::string salience_query_from_keepers(std::string_view task, const std::vector<std::string>& first,
                                        const std::vector<DesignTropeEntry>& tropes,
                                        const std::vector<std::string>& second,
                                        const std::vector<std::string>& third, bool mock_seed,
                                        std::string_view mock_seed_text, const std::vector<std::string>& fourth,
                                        std::string_view must_do, std::string_view can_stop_them);

struct WorldReconDecision {
  bool building_new_in_empty_repo = false;
  bool building_new_in_existing_repo = false;
  bool modifying_existing = false;
  std::string framework = "none";
  std::string framework_root_path;
  std::vector<std::string> paths_to_read;
  std::vector<std::string> search_repo_for_strings;
  std::vector<std::string> web_queries;
  std::vector<std::string> what_should_be_true;
  bool has_ui_surface = false;
  std::string walk_away_with;
  std::string must_do;
  std::string can_stop_them;
  std::vector<DesignTropeEntry> design_tropes;
  std::vector<std::string> blocking_questions;
  bool mock_needed = false;
  std::string mock_needed_reason;
  std::vector<std::string> minimum_inputs_or_data;
  std::vector<std::string> minimum_external_systems;
  std::vector<std::string> codebase_understanding_queries;

  // Every key, in declared order.
  platform::OrderedJson to_ordered_json() const;
  // "What should be true when this is done:" and one "- " line per entry as
  // stored; empty for an empty list.
  std::string responsibilities_map_text() const;
  bool operator==(const WorldReconDecision&) const = default;
};

std::string render_prompt_alone_framing(const WorldReconDecision& decision);

WorldReconDecision seal_from_step1(std::vector<std::string> what_should_be_true, bool has_ui_surface,
                                   std::string walk_away_with, std::string must_do, std::string can_stop_them,
                                   std::vector<DesignTropeEntry> tropes, std::vector<std::string> codebase_questions,
                                   std::vector<std::string> web_queries, bool mock_needed,
                                   std::string mock_needed_reason, std::vector<std::string> minimum_inputs,
                                   std::vector<std::string> salience_paths, bool workspace_had_source_files);

// What the seal step settled: the decision, the query sent to the host and
// the world-state text that came back (or stood in).
struct WorldReconRun {
  WorldReconDecision decision;
  std::string salience_query;
  std::string world_state;
  bool operator==(const WorldReconRun&) const = default;
};

// The world-recon slots of a run's progress record; absent means not yet
// produced.
struct WorldReconProgress {
  std::optional<Keeper1Out> keeper1;
  std::optional<std::vector<DesignTropeEntry>> design_tropes;
  std::optional<WorldReconRun> sealed;
  bool operator==(const WorldReconProgress&) const = default;
};

}  // namespace tavrin_mise::world_recon
