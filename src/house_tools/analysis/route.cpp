/*
 * Runs one analysis call of a chat turn, from the checks that must pass before the workspace is
 * handed over to the result pushed into `out`. Each early return pushes its own outcome, a
 * failure, a stop or a rejection, and ends the call. After a successful analysis the returned
 * details are read leniently, and the overview text built from them goes to the courier, the job
 * and the observation alike. The work is done on the calling thread, and the stop token is looked
 * at both before and after the analysis.
 */
#include "house_tools/analysis/route.hpp"

#include <utility>

#include "house_tools/dispatch/couriers.hpp"
#include "house_tools/research/waterfall.hpp"
#include "platform/text/text.hpp"

namespace house_tools::analysis {

using platform::Json;
using wire::ToolKind;

namespace {

std::string text_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  // A missing member and one of another type both read as empty, which the callers take as "not
  // given".
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t count_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return 0;
  // Must come before the signed check, which is also true for unsigned numbers:
  // 9223372036854775808 gives 0 here, where a plain signed read would turn negative. A fraction
  // such as 3.0 matches neither check and gives 0 too.
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    return value <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(value) : 0;
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

Json observer_courier(const dispatch::ExpandedToolCall& call, std::string_view overview_path,
                      std::string_view index_path, std::int64_t file_count, std::string_view content,
                      const std::optional<std::string>& error);

void fail_call(const dispatch::ExpandedToolCall& call, std::string_view message, dispatch::HouseExecuteOut& out) {
  dispatch::push_error(out, call, observer_courier(call, "", "", 0, "", std::string(message)), message);
}

// The person's stop (or the program's closing), never a failure to retry.
void stop_call(const dispatch::ExpandedToolCall& call, dispatch::HouseExecuteOut& out) {
  dispatch::push_stopped(out, call, observer_courier(call, "", "", 0, "", std::nullopt));
}

// The upload carries the person's own sign-in with the analysis service,
// never the key of a model provider.
std::string access_token_for(const dispatch::DispatchTurn& turn) { return turn.analysis_token; }

// The result record returned to the model.
Json observer_courier(const dispatch::ExpandedToolCall& call, std::string_view overview_path,
                      std::string_view index_path, std::int64_t file_count, std::string_view content,
                      const std::optional<std::string>& error) {
  Json courier = dispatch::courier_identity(call);
  courier["wireKind"] = "observer";
  // Empty texts and a count of 0 leave their members out, so a failed or stopped call carries no
  // blank paths. The observation built in `execute` differs: it has these members even when they
  // are empty.
  if (!overview_path.empty()) courier["overviewPath"] = overview_path;
  if (!index_path.empty()) courier["indexPath"] = index_path;
  if (file_count > 0) courier["fileCount"] = file_count;
  if (!content.empty()) courier["content"] = content;
  if (error) courier["error"] = *error;
  return courier;
}

}  // namespace

AnalysisCallRoute::AnalysisCallRoute(AnalysisRouteServices services) : services_(std::move(services)) {}

bool AnalysisCallRoute::serves(ToolKind family) const { return family == ToolKind::QuorvexAnalyze; }

void AnalysisCallRoute::execute(const dispatch::ExpandedToolCall& call, ToolKind family,
                                const dispatch::RoundScope& scope, dispatch::HouseExecuteOut& out) {
  (void)family;
  const platform::runtime::CancellationToken own = scope.cancel.child();
  // Held in a local so that the registration lives until this function returns, whichever way it
  // does.
  const std::shared_ptr<void> registration =
      services_.register_cancel ? services_.register_cancel(scope.turn.thread_id, call.id, own)
                                : std::shared_ptr<void>();
  if (!scope.lanes) return fail_call(call, NO_LANE_HOST_TEXT, out);
  if (!scope.binding) return dispatch::reject_unbound_folder_io(call, scope.turn.thread_id, out);
  // Looked at before the permission, so a call stopped before it began is told as stopped and not
  // as lacking permission.
  if (own.is_cancelled()) return stop_call(call, out);
  // Without a settings source the defaults apply, and they have uploads off, so the call fails on
  // the next line.
  const MakerSettings settings = services_.settings ? services_.settings() : MakerSettings{};
  if (!settings.analysis_upload_allowed) return fail_call(call, UPLOAD_NOT_ALLOWED_TEXT, out);

  const std::filesystem::path root(scope.binding->main.folder);
  // A copy for this call: the policy loaded below for this root must not stay in `services_`,
  // where the next call, perhaps for another folder, would start from it.
  AnalyzeOptions options = services_.options;
  if (services_.brain) {
    options.upload.policy = workspace_files::policy::load_for_root(*services_.brain, root);
  }
  auto outcome = analyze_workspace(access_token_for(scope.turn), std::nullopt, root, options, &own);
  // The stop wins over an analysis that ended in the same instant.
  if (own.is_cancelled()) return stop_call(call, out);
  if (!outcome) return fail_call(call, outcome.error(), out);

  const Json& details = outcome->details;
  const std::string overview_path = text_member(details, "overviewPath");
  const std::string index_path = text_member(details, "indexPath");
  const std::int64_t file_count = count_member(details, "fileCount");
  std::string overview = text_member(details, "overviewContent");
  // Done before the note is added: a blank overview with the note appended would no longer be
  // blank, and the receipt would be lost.
  if (platform::text::is_blank(overview)) overview = text_member(details, "receipt");
  // The person sees on the card which of their files were kept back.
  if (!outcome->left_out_note.empty()) overview += "\n\n" + outcome->left_out_note;

  Json jobs = Json::array();
  // No overview path means no job, so `jobs` holds one entry or none. For a call "c7" the entry's
  // id is "c7:0".
  if (!overview_path.empty()) {
    jobs.push_back(research::mint_waterfall_job(call.id + ":0", overview_path, "completed", overview));
  }
  const std::vector<std::string> questions =
      overview_path.empty() ? std::vector<std::string>{} : std::vector<std::string>{overview_path};
  // Worked out before `jobs` is moved into the observation, since a moved-from array would count
  // 0. The path stands in as the one question, so the counts are 1 and 1, or 0 and 0 without a
  // path.
  const std::string label =
      research::waterfall_settled_face_label(ToolKind::QuorvexAnalyze, questions, questions.size(), jobs.size());
  Json observation{{"kind", "quorvex_analyze"}, {"overviewPath", overview_path}, {"indexPath", index_path},
                   {"fileCount", file_count},   {"jobs", std::move(jobs)},       {"waitBudgetSeconds", 0},
                   {"waitHint", ""}};
  dispatch::push_ok_with_label(out, call, observer_courier(call, overview_path, index_path, file_count, overview, std::nullopt),
                               overview, std::move(observation), label);
}

}  // namespace house_tools::analysis
