/*
 * Cleans the keepers' answers into a style package, builds the salience query text and assembles
 * the final decision with its JSON and prompt forms. Data runs from `style_from_keepers` through
 * the query to `seal_from_step1`, with each function working only on its arguments. Lists are
 * cleaned by `cap_list` or by the same steps applied to trope entries: trim, drop blanks, drop
 * repeats, stop at the cap. The query builder trims and drops blanks but keeps repeats.
 */
#include "tavrin_mise/world_recon/style.hpp"

#include <unordered_set>

#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"

namespace tavrin_mise::world_recon {

namespace {

std::string trimmed(std::string_view text) { return std::string(platform::text::trim(text)); }

void push_line(std::vector<std::string>& lines, std::string_view text) {
  std::string line = trimmed(text);
  if (!line.empty()) lines.push_back(std::move(line));
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

// With a cap of 2, {" Login ", "login", "", "Cart", "Pay"} gives {"Login", "Cart"}: the second
// text is a repeat, the third is blank, and the loop ends before "Pay".
std::vector<std::string> cap_list(const std::vector<std::string>& texts, std::size_t cap) {
  std::vector<std::string> out;
  // The size check in the loop runs after an append, so without this test a cap of 0 would still
  // let one text through.
  if (cap == 0) return out;
  std::unordered_set<std::string> seen;
  for (const std::string& text : texts) {
    std::string kept = trimmed(text);
    if (kept.empty()) continue;
    // The set holds the lowered form while the output keeps the original spelling. `insert`
    // reports false in `second` when the key was already there.
    if (!seen.insert(platform::text::ascii_lower(kept)).second) continue;
    out.push_back(std::move(kept));
    if (out.size() >= cap) break;
  }
  return out;
}

// Trope entries get the same treatment as `cap_list`, with the trope text as the key. Two entries
// with the same trope and different reasons leave the first one, and the second reason is lost.
StyleRecon style_from_keepers(const Keeper1Out& keeper1, const std::optional<std::vector<DesignTropeEntry>>& tropes) {
  StyleRecon style;
  style.what_should_be_true = cap_list(keeper1.what_should_be_true, MAX_WHAT_SHOULD_BE_TRUE);
  style.has_ui_surface = keeper1.has_ui_surface;
  // Absent tropes and an outcome without a UI surface both leave the list empty, even if the
  // keeper did name some.
  if (tropes && keeper1.has_ui_surface) {
    std::unordered_set<std::string> seen;
    for (const DesignTropeEntry& entry : *tropes) {
      std::string trope = trimmed(entry.trope);
      if (trope.empty()) continue;
      if (!seen.insert(platform::text::ascii_lower(trope)).second) continue;
      // The move must follow the lookup above, which still needs the text to make its key.
      style.design_tropes.push_back(DesignTropeEntry{std::move(trope), trimmed(entry.why_bad)});
      if (style.design_tropes.size() >= MAX_DESIGN_TROPES) break;
    }
  }
  style.walk_away_with = trimmed(keeper1.walk_away_with);
  style.must_do = trimmed(keeper1.must_do);
  style.can_stop_them = trimmed(keeper1.can_stop_them);
  return style;
}

// The parameter order is not the output order: `fourth` is written between `first` and `second`.
// Task "T", first {"a"}, second {"b"} and fourth {"d"} give "T\na\nd\nb". The four lists share one
// type, so the compiler will not notice two of them swapped.
std::string salience_query_from_keepers(std::string_view task, const std::vector<std::string>& first,
                                        const std::vector<DesignTropeEntry>& tropes,
                                        const std::vector<std::string>& second,
                                        const std::vector<std::string>& third, bool mock_seed,
                                        std::string_view mock_seed_text, const std::vector<std::string>& fourth,
                                        std::string_view must_do, std::string_view can_stop_them) {
  std::vector<std::string> lines;
  push_line(lines, task);
  for (const std::string& entry : first) push_line(lines, entry);
  for (const std::string& entry : fourth) push_line(lines, entry);
  for (const std::string& entry : second) push_line(lines, entry);
  for (const std::string& entry : third) push_line(lines, entry);
  push_line(lines, must_do);
  push_line(lines, can_stop_them);
  // Only the trope goes into the query; its reason is left out.
  for (const DesignTropeEntry& entry : tropes) push_line(lines, entry.trope);
  if (mock_seed) {
    const std::string seed = trimmed(mock_seed_text);
    // The flag alone decides whether a line is added. A seed text of " cart " gives "mock seed
    // required: cart", and a blank one gives the default line.
    lines.push_back(seed.empty() ? std::string(MOCK_SEED_DEFAULT_LINE) : std::string(MOCK_SEED_PREFIX) + seed);
  }
  return join_lines(lines);
}

// Keys come out in the order they are assigned here, so a new field in the struct needs its own
// line at the matching place.
platform::OrderedJson WorldReconDecision::to_ordered_json() const {
  platform::OrderedJson tropes = platform::OrderedJson::array();
  for (const DesignTropeEntry& entry : design_tropes) tropes.push_back(entry.to_ordered_json());
  platform::OrderedJson out = platform::OrderedJson::object();
  out["buildingNewInEmptyRepo"] = building_new_in_empty_repo;
  out["buildingNewInExistingRepo"] = building_new_in_existing_repo;
  out["modifyingExisting"] = modifying_existing;
  out["framework"] = framework;
  out["frameworkRootPath"] = framework_root_path;
  out["pathsToRead"] = paths_to_read;
  out["searchRepoForStrings"] = search_repo_for_strings;
  out["webQueries"] = web_queries;
  out["whatShouldBeTrue"] = what_should_be_true;
  out["hasUiSurface"] = has_ui_surface;
  out["walkAwayWith"] = walk_away_with;
  out["mustDo"] = must_do;
  out["canStopThem"] = can_stop_them;
  out["designTropes"] = std::move(tropes);
  out["blockingQuestions"] = blocking_questions;
  out["mockNeeded"] = mock_needed;
  out["mockNeededReason"] = mock_needed_reason;
  out["minimumInputsOrData"] = minimum_inputs_or_data;
  out["minimumExternalSystems"] = minimum_external_systems;
  out["codebaseUnderstandingQueries"] = codebase_understanding_queries;
  return out;
}

// Each entry brings its own leading line break, so the heading needs none and the text ends
// without one.
std::string render_prompt_alone_framing(const WorldReconDecision& decision) {
  if (decision.what_should_be_true.empty()) return {};
  std::string out(RESPONSIBILITIES_HEADING);
  for (const std::string& entry : decision.what_should_be_true) {
    out += "\n- ";
    out += entry;
  }
  return out;
}

std::string WorldReconDecision::responsibilities_map_text() const { return render_prompt_alone_framing(*this); }

// Cleans and caps only the questions, web queries and paths. The other arguments are stored as
// passed, so truths and tropes should arrive already cleaned by `style_from_keepers`. Fields not
// assigned here keep their defaults, such as "none" for `framework`.
WorldReconDecision seal_from_step1(std::vector<std::string> what_should_be_true, bool has_ui_surface,
                                   std::string walk_away_with, std::string must_do, std::string can_stop_them,
                                   std::vector<DesignTropeEntry> tropes, std::vector<std::string> codebase_questions,
                                   std::vector<std::string> web_queries, bool mock_needed,
                                   std::string mock_needed_reason, std::vector<std::string> minimum_inputs,
                                   std::vector<std::string> salience_paths, bool workspace_had_source_files) {
  WorldReconDecision decision;
  // Codebase questions, like the paths below, are dropped when the workspace had no source files
  // to ask about.
  const std::vector<std::string> questions =
      workspace_had_source_files ? cap_list(codebase_questions, MAX_CODEBASE_QUESTIONS) : std::vector<std::string>{};
  const std::vector<std::string> queries = cap_list(web_queries, MAX_WEB_QUERIES);
  decision.blocking_questions = questions;
  // Appends the web queries that no question already covers, ignoring ASCII case. Questions
  // {"Which router?"} and queries {"which router?", "CSS grid support"} give two blocking
  // questions, while `web_queries` keeps both queries. The caps bound the merged list at 5 + 6 =
  // 11.
  for (const std::string& query : queries) {
    const std::string key = platform::text::ascii_lower(query);
    bool present = false;
    for (const std::string& held : decision.blocking_questions) {
      if (platform::text::ascii_lower(held) == key) {
        present = true;
        break;
      }
    }
    if (!present) decision.blocking_questions.push_back(query);
  }
  decision.building_new_in_empty_repo = !workspace_had_source_files;
  decision.paths_to_read =
      workspace_had_source_files ? cap_list(salience_paths, MAX_SALIENCE_PATHS) : std::vector<std::string>{};
  decision.web_queries = queries;
  decision.what_should_be_true = std::move(what_should_be_true);
  decision.has_ui_surface = has_ui_surface;
  decision.walk_away_with = std::move(walk_away_with);
  decision.must_do = std::move(must_do);
  decision.can_stop_them = std::move(can_stop_them);
  decision.design_tropes = std::move(tropes);
  decision.mock_needed = mock_needed;
  decision.mock_needed_reason = std::move(mock_needed_reason);
  decision.minimum_inputs_or_data = std::move(minimum_inputs);
  decision.codebase_understanding_queries = questions;
  return decision;
}

}  // namespace tavrin_mise::world_recon
