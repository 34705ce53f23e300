/*
 * Maps the front end's camelCase JSON keys to the members of the request records, and writes the
 * receipt that answers a start or resume. Each json_reader builds its table once, on the first
 * call, and hands out a reference to that same static object afterwards, so the reference stays
 * valid and concurrent first calls are safe. The key strings are the contract with the front end:
 * a member can be renamed freely, a key cannot.
 */
#include "tavrin_host/commands/requests.hpp"

#include "tavrin_host/views/job_events.hpp"

namespace tavrin_host::commands {

using platform::json_record::RecordReader;

const RecordReader<StartTavrinRequest>& StartTavrinRequest::json_reader() {
  using R = StartTavrinRequest;
  // Order matters in this chain, because secret and alias qualify the field named just before
  // them. Endpoint may thus arrive as "endpoint", "base_url" or "baseUrl", and a field inserted
  // between apiKey and its secret mark would take the mark away from the key.
  static const auto reader = RecordReader<R>("StartTavrinRequest")
                                 .required("projectFolder", &R::project_folder)
                                 .required("outcomeIntent", &R::outcome_intent)
                                 .optional("notesForCodingAgentSupervisor", &R::notes_for_coding_agent_supervisor)
                                 .optional("skills", &R::skills)
                                 .optional("system", &R::system)
                                 .optional("files", &R::files)
                                 .required("apiKey", &R::api_key)
                                 .secret()
                                 .required("model", &R::model)
                                 .optional("provider", &R::provider)
                                 .optional("endpoint", &R::endpoint)
                                 .alias("base_url")
                                 .alias("baseUrl")
                                 .optional("openRouterApiKey", &R::open_router_api_key)
                                 .secret()
                                 .optional("byokKey", &R::byok_key)
                                 .secret()
                                 .optional("attached", &R::attached);
  return reader;
}

const RecordReader<ResumeTavrinJobRequest>& ResumeTavrinJobRequest::json_reader() {
  using R = ResumeTavrinJobRequest;
  // Keeps the same endpoint aliases and secret marks as the start record, so a change to one
  // usually belongs in both. Here jobId is required, and threadId may be left out.
  static const auto reader = RecordReader<R>("ResumeTavrinJobRequest")
                                 .required("jobId", &R::job_id)
                                 .required("projectFolder", &R::project_folder)
                                 .required("apiKey", &R::api_key)
                                 .secret()
                                 .required("model", &R::model)
                                 .optional("provider", &R::provider)
                                 .optional("endpoint", &R::endpoint)
                                 .alias("base_url")
                                 .alias("baseUrl")
                                 .optional("byokKey", &R::byok_key)
                                 .secret()
                                 .optional("threadId", &R::thread_id);
  return reader;
}

const RecordReader<TavrinJobWakesRequest>& TavrinJobWakesRequest::json_reader() {
  // Pause and cancel use this record under other names, so a key added here as required becomes
  // required for those two commands as well.
  static const auto reader =
      RecordReader<TavrinJobWakesRequest>("TavrinJobWakesRequest").required("jobId", &TavrinJobWakesRequest::job_id);
  return reader;
}

const RecordReader<TavrinPastJobsRequest>& TavrinPastJobsRequest::json_reader() {
  using R = TavrinPastJobsRequest;
  static const auto reader =
      RecordReader<R>("TavrinPastJobsRequest").required("projectFolder", &R::project_folder);
  return reader;
}

const RecordReader<TavrinSealExistsRequest>& TavrinSealExistsRequest::json_reader() {
  using R = TavrinSealExistsRequest;
  static const auto reader = RecordReader<R>("TavrinSealExistsRequest")
                                 .required("jobId", &R::job_id)
                                 .required("projectFolder", &R::project_folder);
  return reader;
}

const RecordReader<TavrinCodingReadyRequest>& TavrinCodingReadyRequest::json_reader() {
  using R = TavrinCodingReadyRequest;
  // The workspaceRoot key is required even when ready is false, although the handler then ignores
  // its value.
  static const auto reader = RecordReader<R>("TavrinCodingReadyRequest")
                                 .required("ready", &R::ready)
                                 .required("workspaceRoot", &R::workspace_root);
  return reader;
}

const RecordReader<TavrinCodingReplyRequest>& TavrinCodingReplyRequest::json_reader() {
  using R = TavrinCodingReplyRequest;
  // The payload is kept as raw JSON, so its shape is not checked at this point.
  static const auto reader = RecordReader<R>("TavrinCodingReplyRequest")
                                 .required("requestId", &R::request_id)
                                 .required("payload", &R::payload);
  return reader;
}

platform::OrderedJson StartedTavrinReceipt::to_json() const {
  platform::OrderedJson out = platform::OrderedJson::object();
  // Keys are written in the order of these assignments, since the ordered JSON type keeps
  // insertion order.
  out["kind"] = STARTED_RECEIPT_KIND;
  out["jobId"] = job_id;
  // Fixed text, the same for a start and a resume: a receipt exists only when the command
  // succeeded.
  out["status"] = "running";
  out["source"] = TAVRIN_SOURCE;
  out["threadId"] = thread_id;
  // Both thread ids are plain strings, so an empty one goes out as "" and not as null.
  out["threadIdB"] = thread_id_b;
  return out;
}

}  // namespace tavrin_host::commands
