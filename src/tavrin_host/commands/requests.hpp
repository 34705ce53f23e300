#pragma once

// The argument records of the front end's job commands (each taken under the
// key "request") and the reply of a start or resume.

#include <optional>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"
#include "tavrin_host/seats/coding_seats.hpp"

namespace tavrin_host::commands {

struct StartTavrinRequest {
  std::string project_folder;
  std::string outcome_intent;
  std::string notes_for_coding_agent_supervisor;
  std::vector<std::string> skills;
  std::string system;
  std::vector<std::string> files;
  std::string api_key;
  std::string model;
  std::optional<std::string> provider;
  std::optional<std::string> endpoint;
  std::optional<std::string> open_router_api_key;
  std::optional<std::string> byok_key;
  std::vector<seats::AttachedLaneFolder> attached;

  static const platform::json_record::RecordReader<StartTavrinRequest>& json_reader();
};

struct ResumeTavrinJobRequest {
  std::string job_id;
  std::string project_folder;
  std::string api_key;
  std::string model;
  std::optional<std::string> provider;
  std::optional<std::string> endpoint;
  std::optional<std::string> byok_key;
  std::optional<std::string> thread_id;

  static const platform::json_record::RecordReader<ResumeTavrinJobRequest>& json_reader();
};

struct TavrinJobWakesRequest {
  std::string job_id;
  static const platform::json_record::RecordReader<TavrinJobWakesRequest>& json_reader();
};

// The pause and cancel commands read the same record.
using PauseTavrinJobRequest = TavrinJobWakesRequest;
using CancelTavrinJobRequest = TavrinJobWakesRequest;

struct TavrinSealExistsRequest {
  std::string job_id;
  std::string project_folder;
  static const platform::json_record::RecordReader<TavrinSealExistsRequest>& json_reader();
};

// The ended jobs of one workspace.
struct TavrinPastJobsRequest {
  std::string project_folder;
  static const platform::json_record::RecordReader<TavrinPastJobsRequest>& json_reader();
};

struct TavrinCodingReadyRequest {
  bool ready = false;
  std::string workspace_root;
  static const platform::json_record::RecordReader<TavrinCodingReadyRequest>& json_reader();
};

struct TavrinCodingReplyRequest {
  std::string request_id;
  platform::Json payload;  // null is a valid answer
  static const platform::json_record::RecordReader<TavrinCodingReplyRequest>& json_reader();
};

inline constexpr const char* STARTED_RECEIPT_KIND = "codingTavrinStarted";

// The reply of a start or a resume.
struct StartedTavrinReceipt {
  std::string job_id;
  std::string thread_id;
  std::string thread_id_b;

  // {"kind", "jobId", "status": "running", "source", "threadId", "threadIdB"}.
  platform::OrderedJson to_json() const;
};

}  // namespace tavrin_host::commands
