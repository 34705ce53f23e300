/*
 * Carries a research call from the dispatcher to its run and writes the outcome into the round's
 * output. ResearchCallRoute::execute builds the settings from the turn, hands web research on, and
 * lets workspace research through only with a bound folder. execute_research_codebase then runs
 * the question under its own cancellation token and ends it as stopped, failed or answered, each
 * with a courier for the call. The side calls' ledger is passed into the run and copied to the
 * output after any of these three endings.
 */
#include "house_tools/research/route.hpp"

#include <utility>

#include "house_tools/dispatch/couriers.hpp"
#include "house_tools/research/waterfall.hpp"
#include "house_tools/research/web/web_research.hpp"

namespace house_tools::research {

using platform::Json;
using wire::ToolKind;

namespace {

// The research settings of a chat turn: the turn's own model, key and
// endpoint, and the chat's thread id.
ResearchLlm research_llm_from_turn(const dispatch::DispatchTurn& turn) {
  ResearchLlm llm;
  llm.api_key = turn.model.api_key;
  llm.model = turn.model.model;
  llm.thread_id = turn.thread_id;
  llm.endpoint = turn.model.endpoint;
  return llm;
}

}  // namespace

void execute_research_codebase(const ResearchTools& tools, const ResearchLlm& llm, std::string_view folder_tree,
                               const platform::runtime::CancellationToken& cancel,
                               const dispatch::RunContext& context,
                               const workspace_files::paths::ChatBinding& binding,
                               const dispatch::ExpandedToolCall& call, dispatch::HouseExecuteOut& out,
                               const ToolCancelRegistrar& register_cancel) {
  const std::string question = research_question(call.arguments);
  // A call without a question ends here as an error, before a token is made or a side call can
  // run.
  if (question.empty()) {
    dispatch::push_error(out, call, research_courier(call, {}, "", NO_QUESTION_TEXT), NO_QUESTION_TEXT);
    return;
  }
  // A child token lets this one call be stopped while the rest of the turn goes on.
  const platform::runtime::CancellationToken own = cancel.child();
  // The handle is not read again, but it has to live until the function returns; dropped earlier,
  // it would end the registration while the run could still need stopping.
  const std::shared_ptr<void> registration =
      register_cancel ? register_cancel(llm.thread_id, call.id, own) : std::shared_ptr<void>();
  side_calls::SideCallLedger ledger;
  auto report = run_codebase_research_question(tools, folder_tree, question, llm, own, context, binding, ledger);
  // The stop is tested before the plain failure, since both arrive as an error; own is passed so
  // that a stop of just this call counts.
  if (!report && dispatch::ended_by_stop(report.error(), own)) {
    dispatch::push_stopped(out, call, research_courier(call, {}, "", std::nullopt));
  } else if (!report) {
    dispatch::push_error(out, call, research_courier(call, {}, "", report.error()), report.error());
  } else {
    // Without queries in the report the question itself becomes the single job, while the courier
    // below still gets the report's own list.
    const std::vector<std::string> job_queries =
        report->queries.empty() ? std::vector<std::string>{question} : report->queries;
    Json jobs = mint_settled_waterfall_jobs(call.id, job_queries, report->content);
    // The label reads jobs.size() here because jobs is moved into the observation below.
    const std::string label =
        waterfall_settled_face_label(ToolKind::CodebaseResearch, job_queries, job_queries.size(), jobs.size());
    Json observation{{"kind", "research.codebase"}, {"queries", job_queries}, {"query", question},
                     {"jobs", std::move(jobs)},      {"waitBudgetSeconds", 0},  {"waitHint", ""},
                     {"paths", report->paths}};
    // No brief came back: the card shows the evidence as it is, not as prose.
    if (!report->briefed) observation["source"] = EVIDENCE_SOURCE;
    dispatch::push_ok_with_label(out, call, research_courier(call, report->queries, report->content, std::nullopt),
                                 report->content, std::move(observation), label);
  }
  out.side_traces.insert(out.side_traces.end(), ledger.traces.begin(), ledger.traces.end());
  side_calls::add_usage(out.side_usage, ledger.usage);
}

ResearchCallRoute::ResearchCallRoute(ResearchTools tools, ToolCancelRegistrar register_cancel, ResearchLlm tuning)
    : tools_(std::move(tools)), register_cancel_(std::move(register_cancel)), tuning_(std::move(tuning)) {}

bool ResearchCallRoute::serves(ToolKind family) const {
  return family == ToolKind::CodebaseResearch || family == ToolKind::WebResearch;
}

void ResearchCallRoute::execute(const dispatch::ExpandedToolCall& call, ToolKind family,
                                const dispatch::RoundScope& scope, dispatch::HouseExecuteOut& out) {
  ResearchLlm llm = research_llm_from_turn(scope.turn);
  llm.deadline = tuning_.deadline;
  llm.tuning = tuning_.tuning;
  // Web research reads no workspace file, so it needs no folder.
  if (family == ToolKind::WebResearch) {
    web::execute_research_web(tools_, llm, scope.cancel, call, out, register_cancel_);
    return;
  }
  // The dispatcher's folder gate lets no unbound chat reach this route.
  if (!scope.binding) {
    dispatch::reject_unbound_folder_io(call, scope.turn.thread_id, out);
    return;
  }
  execute_research_codebase(tools_, llm, scope.turn.folder_tree, scope.cancel, scope.run_context, *scope.binding,
                            call, out, register_cancel_);
}

}  // namespace house_tools::research
