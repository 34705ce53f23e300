#pragma once

// The record of a job's preparation: the world state the wakes start from,
// the reconciled world-state flags and lists, the recon texts the wakes
// build on, and what the scaffold and research steps did. Every wake reads
// it and a seal stores it, so that a resumed job does not prepare again.

#include <optional>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"
#include "tavrin/prep/recon_decision.hpp"

namespace tavrin::prep {

struct FrameworkInstallReceipt {
  std::string framework;
  std::string root_path;
  std::string command;
  std::string result_summary;
  bool ran = false;

  platform::OrderedJson to_json() const;
  static const platform::json_record::RecordReader<FrameworkInstallReceipt>& json_reader();
  bool operator==(const FrameworkInstallReceipt&) const = default;
};

struct PrepStepReceipt {
  std::string instruction;
  std::string result_summary;
  bool ran = false;

  platform::OrderedJson to_json() const;
  static const platform::json_record::RecordReader<PrepStepReceipt>& json_reader();
  bool operator==(const PrepStepReceipt&) const = default;
};

struct PrepReceipt {
  std::string current_world_state;
  bool building_new_in_empty_repo = false;
  bool building_new_in_existing_repo = false;
  bool modifying_existing = false;
  bool workspace_had_source_files = false;
  std::vector<std::string> paths_to_read;
  std::vector<std::string> search_repo_for_strings;
  std::vector<std::string> web_queries;
  std::string responsibilities_map;
  std::string polish_directives;
  std::string mockup_vision;
  std::string visual_surfaces;
  std::string recon_research_answers;
  std::string salience_query;
  bool has_ui_surface = false;
  bool mock_needed = false;
  std::string mock_needed_reason;
  std::vector<std::string> minimum_inputs_or_data;
  std::vector<std::string> schema_paths;
  std::optional<FrameworkInstallReceipt> framework_install;
  std::optional<PrepStepReceipt> research;

  // A fresh job's receipt: the attach's world state and source-files flag,
  // the decision reconciled with that flag, nothing else yet.
  static PrepReceipt from_recon(const ReconDecision& decision, std::string current_world_state,
                                bool workspace_had_source_files);

  // Declared key order; lists and texts after the flags only when not empty,
  // the two step receipts only when present.
  platform::OrderedJson to_json() const;
  // The reader of the seal's "prep" value (also used by ValueReader).
  static const platform::json_record::RecordReader<PrepReceipt>& record_reader();
  bool operator==(const PrepReceipt&) const = default;
};

}  // namespace tavrin::prep

namespace platform::json_record {

// An object (only "currentWorldState" required), or an array of exactly all
// 21 values.
template <>
struct ValueReader<tavrin::prep::PrepReceipt> {
  static Result<tavrin::prep::PrepReceipt> read(const Node& node, const Context& context);
};

}  // namespace platform::json_record
