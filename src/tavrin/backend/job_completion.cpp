/*
 * Writes a finished job's state as a JSON object; an unset optional leaves its key out instead of
 * writing null.
 */
#include "tavrin/backend/job_completion.hpp"

namespace tavrin::backend {

platform::Json BackendJobCompletion::to_json_value() const {
  platform::Json value = platform::Json::object();
  value["status"] = status;
  value["summary"] = summary;
  if (blocker) value["blocker"] = *blocker;
  if (thread_id) value["threadId"] = *thread_id;
  value["rounds"] = rounds;
  return value;
}

}  // namespace tavrin::backend
