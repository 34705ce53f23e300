#pragma once

// Workspace research: one question about the open project answered in one
// tool call. A hunt side call proposes code-index queries and paths from the
// folder tree, one workspace query run and one file read run (on the
// blocking pool, through the same executor and the same containment and AI
// file policy as the agent's own workspace tools) gather evidence, and a
// brief side call condenses question and evidence into the answer.
//
// The hunt is shown the folder tree and the files it may pick (file_rows);
// the brief and the agent see the evidence within a byte budget each
// (evidence.hpp), never megabytes of file bodies.
//
// Research degrades instead of failing: a failed hunt leaves the question
// as the only query, a failed tool run leaves its section out, a failed or
// blank brief leaves the evidence, cut short, as the answer. A question fails only
// when it is blank or when its token is cancelled, and a cancelled one
// always ends with "cancelled", whatever step it was in.
//
// Each side call has a deadline of its own, so a provider that accepts the
// request and never answers cannot hold a research run; a side call that
// runs out of time counts as failed and the run falls back.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "house_tools/dispatch/workspace_tool_runner.hpp"
#include "house_tools/research/evidence.hpp"
#include "house_tools/research/file_rows.hpp"
#include "house_tools/side_calls/side_call_ledger.hpp"
#include "house_tools/wire/normalize.hpp"
#include "llm/chat_wire.hpp"
#include "llm/structured_completion.hpp"
#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "workspace_files/paths/chat_binding.hpp"

namespace house_tools::research {

inline constexpr std::string_view NO_QUESTION_TEXT = "research.codebase requires a question.";
inline constexpr std::string_view RESEARCH_CANCELLED_TEXT = "cancelled";
inline constexpr std::string_view NO_MODEL_TEXT = "no model";
inline constexpr std::string_view NO_EVIDENCE_PREFIX = "No workspace evidence found for: ";
inline constexpr std::string_view QUESTION_FAILED_PREFIX = "Workspace research failed: ";
inline constexpr std::string_view SECTION_SEPARATOR = "\n\n---\n\n";

inline constexpr std::string_view HUNT_SCHEMA_NAME = "workspace_research_hunt";
inline constexpr std::string_view HUNT_TRACE_TITLE = "WORKSPACE RESEARCH HUNT";
inline constexpr std::string_view BRIEF_SCHEMA_NAME = "workspace_research_understanding";
inline constexpr std::string_view BRIEF_TRACE_TITLE = "WORKSPACE RESEARCH BRIEF";

inline constexpr std::size_t MAX_QUERIES = 6;
inline constexpr std::size_t MAX_PATHS = 8;

// How long one side call (all its attempts) may take before it is given up.
inline constexpr std::chrono::milliseconds SIDE_CALL_DEADLINE{std::chrono::seconds(120)};

inline bool is_research_cancelled(std::string_view error) { return error == RESEARCH_CANCELLED_TEXT; }

// The model the side calls ask. A blank model asks nothing ("no model").
struct ResearchLlm {
  std::string api_key;
  std::string model;
  std::string thread_id;
  std::optional<std::string> endpoint;
  std::chrono::milliseconds deadline = SIDE_CALL_DEADLINE;
  llm::CompletionTuning tuning{};
};

// What a research run needs from the program: the code index's workspace
// tools, the trace record of a side call and the files the hunt may pick
// (none when empty).
struct ResearchTools {
  std::shared_ptr<const dispatch::WorkspaceToolRunner> workspace;
  side_calls::StructuredTraceMinter mint_trace;
  FileRowsLister file_rows = &code_index_file_rows;
};

struct HuntJson {
  std::vector<std::string> queries;
  std::vector<std::string> paths;
  static const platform::json_record::RecordReader<HuntJson>& json_reader();
};

struct BriefEvidence {
  std::string summary;
  std::string path;
  static const platform::json_record::RecordReader<BriefEvidence>& json_reader();
};

struct BriefJson {
  std::string query_response;
  std::vector<BriefEvidence> evidence;
  std::string confidence;
  std::vector<std::string> open_questions;
  static const platform::json_record::RecordReader<BriefJson>& json_reader();
};

struct CodebaseResearchReport {
  std::vector<std::string> queries;
  std::string content;
  // The paths of the read run, when it ran and answered; the card lists them.
  std::vector<std::string> paths;
  // False when `content` is the evidence or the no-evidence text, not a brief.
  bool briefed = false;
};

// In this header for its test, which checks the request carries it.
platform::Json hunt_schema();

// The answer text of a brief reply: the trimmed answer, then "## Evidence"
// rows, "Confidence: " and "Open questions:" where the reply has them.
// In this header for its table of cases.
std::string render_brief(const BriefJson& reply);

// The side calls. Each records one trace in `ledger` once it was sent (none
// for a blank model) and never fails the question by itself.
platform::Result<HuntJson> hunt(const ResearchTools& tools, std::string_view folder_tree, std::string_view question,
                                const ResearchLlm& llm, const platform::runtime::CancellationToken& cancel,
                                side_calls::SideCallLedger& ledger);
platform::Result<std::string> brief(const ResearchTools& tools, std::string_view question, std::string_view evidence,
                                    const ResearchLlm& llm, const platform::runtime::CancellationToken& cancel,
                                    side_calls::SideCallLedger& ledger);

// The questions of a tool call or host request: "question", the string
// entries of "codebase_understanding_queries" and "queries", then "query";
// trimmed, blank ones dropped, repeats (ASCII case folded) dropped.
std::vector<std::string> codebase_questions_from_args(const platform::Json& arguments);
// Those questions joined with "\n\n"; empty when none was given.
std::string research_question(const platform::Json& arguments);

// One question: hunt, query run, read run, brief. Fails only with
// NO_QUESTION_TEXT or "cancelled". The content is the brief cut to
// BRIEF_RESULT_BUDGET_BYTES, else the evidence within
// FALLBACK_RESULT_BUDGET_BYTES, else the no-evidence text.
platform::Result<CodebaseResearchReport> run_codebase_research_question(
    const ResearchTools& tools, std::string_view folder_tree, std::string_view question, const ResearchLlm& llm,
    const platform::runtime::CancellationToken& cancel, const dispatch::RunContext& context,
    const workspace_files::paths::ChatBinding& binding, side_calls::SideCallLedger& ledger);

// One question of a multi-question run, with that question's own ledger.
using QuestionRun =
    std::function<platform::Result<CodebaseResearchReport>(std::string_view question, side_calls::SideCallLedger&)>;

// The driver's core: `run` for every question at once, each on its own
// thread with its own ledger, laid out and absorbed as below.
// In this header for its tests, which drive the questions with a scripted run.
platform::Result<std::string> run_research_questions_with(const std::vector<std::string>& questions,
                                                          const QuestionRun& run, side_calls::SideCallLedger& ledger);

// Several questions at once, for the orchestrator's host: each runs on its
// own thread with its own ledger; the answers come back in input order as
// "## {question}\n\n{text}" sections joined by SECTION_SEPARATOR, a failed
// question's text being QUESTION_FAILED_PREFIX and its error. One question
// gives its bare content (or its error); none gives NO_QUESTION_TEXT. The
// ledgers are absorbed into `ledger` in input order once all have ended.
platform::Result<std::string> run_codebase_research_questions(
    const ResearchTools& tools, const std::vector<std::string>& questions, const ResearchLlm& llm,
    const platform::runtime::CancellationToken& cancel, const dispatch::RunContext& context,
    const workspace_files::paths::ChatBinding& binding, std::string_view folder_tree,
    side_calls::SideCallLedger& ledger);

// The result record of a research_codebase call: the call's identity,
// "wireKind" "workspace_research", "queries", plus "query" (the first),
// "content" and "error" where they are not empty.
platform::Json research_courier(const wire::ExpandedToolCall& call, const std::vector<std::string>& queries,
                                std::string_view content, const std::optional<std::string_view>& error);

}  // namespace house_tools::research
