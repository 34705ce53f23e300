/*
 * Finds the job id recorded in a thread's metadata, either from metadata text the caller already
 * holds or by loading that text from the `threads` table first; both paths end in the same
 * parsing, so they agree on what counts as an id.
 */
#include "workspace_brain/tavrin_job_id.hpp"

#include "workspace_brain/brain_error.hpp"
#include "workspace_brain/json_columns.hpp"

namespace workspace_brain {

std::optional<std::string> tavrin_job_id_from_metadata_raw(const std::optional<std::string>& metadata_json) {
  auto metadata = json_column(metadata_json);
  // Absent metadata and metadata that does not parse both end here as "no id", not as an error.
  if (!metadata) return std::nullopt;
  return trimmed_text_field(*metadata, "tavrinJobId");
}

platform::Result<std::optional<std::string>> read_thread_tavrin_job_id(platform::sqlite::Connection& connection,
                                                                       std::string_view thread_id) {
  auto statement = connection.query("SELECT metadata_json FROM threads WHERE id = ?", thread_id);
  if (!statement) return platform::fail(error_string(statement.error()));
  auto row = statement->step();
  if (!row) return platform::fail(error_string(row.error()));
  // An unknown thread gives the same empty answer as a thread without a job id; only database
  // failures are errors.
  if (!*row) return std::optional<std::string>{};
  // `metadata_json` is nullable, so it is read as optional text and NULL passes on to the parser
  // as an empty optional.
  auto text = statement->column_optional_text(0);
  if (!text) return platform::fail(error_string(text.error()));
  return tavrin_job_id_from_metadata_raw(*text);
}

}  // namespace workspace_brain
