/*
 * Writes the preparation records as JSON and describes how they are read back. Each to_json
 * assigns its keys in a fixed order, and the matching reader ties the same keys to the same
 * members. The two sides share the key names by spelling alone, so a renamed key has to change in
 * both. Whatever PrepReceipt may leave out when writing is optional in its reader, while the two
 * nested records write and require all their keys.
 */
#include "tavrin/prep/prep_receipt.hpp"

namespace tavrin::prep {

using platform::OrderedJson;

namespace {

// Has to equal the number of entries in PrepReceipt::record_reader: 1 required and 20 optional. A
// new field raises it, or the array check in ValueReader would let an array through that lacks the
// new value.
constexpr std::size_t PREP_RECEIPT_FIELD_COUNT = 21;

// For optional keys only: an empty text leaves no key behind, so a key that the reader requires
// must not be written through here.
void put_text_if_any(OrderedJson& out, const char* key, const std::string& text) {
  if (!text.empty()) out[key] = text;
}

// The same rule for lists: an empty list is left out, not written as an empty array.
void put_list_if_any(OrderedJson& out, const char* key, const std::vector<std::string>& list) {
  if (!list.empty()) out[key] = list;
}

}  // namespace

// Writes all five keys even when a text is empty, because json_reader requires each of them.
OrderedJson FrameworkInstallReceipt::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["framework"] = framework;
  out["rootPath"] = root_path;
  out["command"] = command;
  out["resultSummary"] = result_summary;
  out["ran"] = ran;
  return out;
}

// The reader is built on the first call and kept for the rest of the program, so the returned
// reference stays valid. Initialisation of a function's static is thread-safe in C++.
const platform::json_record::RecordReader<FrameworkInstallReceipt>& FrameworkInstallReceipt::json_reader() {
  using F = FrameworkInstallReceipt;
  static const auto reader = platform::json_record::RecordReader<F>("FrameworkInstallReceipt")
                                 .required("framework", &F::framework)
                                 .required("rootPath", &F::root_path)
                                 .required("command", &F::command)
                                 .required("resultSummary", &F::result_summary)
                                 .required("ran", &F::ran);
  return reader;
}

OrderedJson PrepStepReceipt::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["instruction"] = instruction;
  out["resultSummary"] = result_summary;
  out["ran"] = ran;
  return out;
}

// Each key is required, including "ran", although the member has a default; the default serves
// receipts built in code.
const platform::json_record::RecordReader<PrepStepReceipt>& PrepStepReceipt::json_reader() {
  static const auto reader = platform::json_record::RecordReader<PrepStepReceipt>("PrepStepReceipt")
                                 .required("instruction", &PrepStepReceipt::instruction)
                                 .required("resultSummary", &PrepStepReceipt::result_summary)
                                 .required("ran", &PrepStepReceipt::ran);
  return reader;
}

// The world state and the six flags are written even when empty or false, so a default receipt
// gives 7 keys and a completely filled one gives 21.
OrderedJson PrepReceipt::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["currentWorldState"] = current_world_state;
  out["buildingNewInEmptyRepo"] = building_new_in_empty_repo;
  out["buildingNewInExistingRepo"] = building_new_in_existing_repo;
  out["modifyingExisting"] = modifying_existing;
  out["workspaceHadSourceFiles"] = workspace_had_source_files;
  put_list_if_any(out, "pathsToRead", paths_to_read);
  put_list_if_any(out, "searchRepoForStrings", search_repo_for_strings);
  put_list_if_any(out, "webQueries", web_queries);
  put_text_if_any(out, "responsibilitiesMap", responsibilities_map);
  put_text_if_any(out, "polishDirectives", polish_directives);
  put_text_if_any(out, "mockupVision", mockup_vision);
  put_text_if_any(out, "visualSurfaces", visual_surfaces);
  put_text_if_any(out, "reconResearchAnswers", recon_research_answers);
  put_text_if_any(out, "salienceQuery", salience_query);
  out["hasUiSurface"] = has_ui_surface;
  out["mockNeeded"] = mock_needed;
  put_text_if_any(out, "mockNeededReason", mock_needed_reason);
  put_list_if_any(out, "minimumInputsOrData", minimum_inputs_or_data);
  put_list_if_any(out, "schemaPaths", schema_paths);
  // A missing step receipt leaves its key out instead of writing null; a present one is written
  // whole by its own to_json.
  if (framework_install) out["frameworkInstall"] = framework_install->to_json();
  if (research) out["research"] = research->to_json();
  return out;
}

// The entries follow the order of the struct's members and of to_json. Keep a new field at the
// same place in all three: the array form has no keys, so only position can tell its values apart.
const platform::json_record::RecordReader<PrepReceipt>& PrepReceipt::record_reader() {
  using P = PrepReceipt;
  static const auto reader = platform::json_record::RecordReader<P>("PrepReceipt")
                                 .required("currentWorldState", &P::current_world_state)
                                 .optional("buildingNewInEmptyRepo", &P::building_new_in_empty_repo)
                                 .optional("buildingNewInExistingRepo", &P::building_new_in_existing_repo)
                                 .optional("modifyingExisting", &P::modifying_existing)
                                 .optional("workspaceHadSourceFiles", &P::workspace_had_source_files)
                                 .optional("pathsToRead", &P::paths_to_read)
                                 .optional("searchRepoForStrings", &P::search_repo_for_strings)
                                 .optional("webQueries", &P::web_queries)
                                 .optional("responsibilitiesMap", &P::responsibilities_map)
                                 .optional("polishDirectives", &P::polish_directives)
                                 .optional("mockupVision", &P::mockup_vision)
                                 .optional("visualSurfaces", &P::visual_surfaces)
                                 .optional("reconResearchAnswers", &P::recon_research_answers)
                                 .optional("salienceQuery", &P::salience_query)
                                 .optional("hasUiSurface", &P::has_ui_surface)
                                 .optional("mockNeeded", &P::mock_needed)
                                 .optional("mockNeededReason", &P::mock_needed_reason)
                                 .optional("minimumInputsOrData", &P::minimum_inputs_or_data)
                                 .optional("schemaPaths", &P::schema_paths)
                                 .optional("frameworkInstall", &P::framework_install)
                                 .optional("research", &P::research);
  return reader;
}

}  // namespace tavrin::prep

namespace platform::json_record {

// Adds a length rule for the array form before the shared reader takes over. An array of 20 values
// fails here with an invalid-length error placed at the node's end, even if just an optional field
// is absent. Objects, and arrays of 21 or more values, go straight to record_reader, which does
// the remaining checks.
Result<tavrin::prep::PrepReceipt> ValueReader<tavrin::prep::PrepReceipt>::read(const Node& node,
                                                                               const Context& context) {
  using tavrin::prep::PREP_RECEIPT_FIELD_COUNT;
  if (node.kind == Node::Kind::array && node.items.size() < PREP_RECEIPT_FIELD_COUNT) {
    return fail(context.at(
        texts::invalid_length(node.items.size(), texts::expected_struct_elements("PrepReceipt", PREP_RECEIPT_FIELD_COUNT)),
        node.end));
  }
  return tavrin::prep::PrepReceipt::record_reader().read_node(node, context);
}

}  // namespace platform::json_record
