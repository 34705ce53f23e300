#pragma once

// The record types of the live lane's workspace tools: the context that
// travels with one run and the result of a successful call. Tool dispatch,
// the turn set-up and the front end's run-tool command all use these.

#include <optional>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace code_index::tools {

struct RunContext {
  std::string run_id;
  std::string thread_id;
  std::string turn_id;
  platform::Json item_id;
  std::string workspace_root;
  std::string workspace_root_path;
  // What the user attached to the turn, from the stored turn request only: a
  // model's tool arguments never widen what may be read.
  std::vector<std::string> attached_paths;

  bool operator==(const RunContext&) const = default;
};

// An object (every key optional, null as absent except "attachedPaths",
// which must then be a list of strings) or an array of the seven values in
// the order of the fields above.
platform::Result<RunContext> read_run_context(const platform::Json& value);

struct ToolResult {
  std::string text;
  platform::Json observation = platform::Json::object();
  bool rejected = false;
  std::optional<std::string> error = std::nullopt;

  // "text", "observation", then "rejected" and "error" only when set.
  platform::OrderedJson to_json() const;
};

}  // namespace code_index::tools
