#pragma once

// The records that start a chat turn and pick its model, as they arrive in
// JSON. The readers guarantee shape and types only: strings stay exactly as
// sent, and trimming, defaults and the messages naming a missing input belong
// to the commands that use them.

#include <optional>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"

namespace turn_bus::records {

// The model selection of one turn, also the bare argument "llm" of the
// provider-seat command. Every field is optional; null reads as absent.
struct HostTurnLlmOverlay {
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> api_key;
  std::optional<std::string> endpoint;
  // Only an object is used downstream; the reader does not look inside.
  std::optional<platform::Json> open_router_provider;
  std::optional<std::string> byok_key;

  static const platform::json_record::RecordReader<HostTurnLlmOverlay>& json_reader();
};

struct HostChatTurnStartRequest {
  std::string thread_id;
  std::string text;
  std::string mode;
  std::optional<std::string> job_id;
  std::optional<std::string> workspace_root;
  std::optional<HostTurnLlmOverlay> llm;
  std::optional<platform::Json> images;
  std::optional<std::string> turn_id;
  std::optional<std::string> assistant_live_id;
  std::optional<std::string> model_content;
  std::optional<platform::Json> wake_tool_prefs;
  std::vector<std::string> attached_paths;
  bool interrupt = false;

  static const platform::json_record::RecordReader<HostChatTurnStartRequest>& json_reader();
};

}  // namespace turn_bus::records
