#include "house_tools/research/codebase.hpp"

#include <atomic>
#include <exception>
#include <set>
#include <thread>
#include <utility>

#include "house_tools/dispatch/couriers.hpp"
#include "house_tools/research/ask_structured.hpp"
#include "llm/service_endpoints.hpp"
#include "platform/runtime/blocking_pool.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"
#include "platform/time/time.hpp"

namespace house_tools::research {

namespace record = platform::json_record;
using platform::Json;
using platform::text::trim;
using platform::runtime::CancellationToken;

namespace {

constexpr std::string_view HUNT_SYSTEM_PROMPT =
    "You are a Workspace Research Agent. No parent conversation context. Read-only.\n"
    "FOLDER TREE is live workspace truth \u2014 use those paths. Do not guess paths.\n"
    "Do not edit or create files. Prefer deduzuzu / inspect_file; terminal only when the tree is not enough.\n"
    "Do not paste full file bodies into evidence; nominate path with a summary.\n"
    "Emit queries (natural keywords for workspace.query) and exact workspace paths to read.";

constexpr std::string_view BRIEF_SYSTEM_PROMPT =
    "You are a Workspace Research Agent. No parent conversation context. Read-only.\n"
    "Do not paste full file bodies into evidence; nominate path with a summary.\n"
    "If you have enough information to answer the user's query, provide that answer as your only response.";

Json string_list_schema(std::optional<int> max_items) {
  Json schema{{"type", "array"}, {"items", {{"type", "string"}}}};
  if (max_items) schema["maxItems"] = *max_items;
  return schema;
}

void add_unique_folded(std::vector<std::string>& out, std::set<std::string>& seen, std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return;
  if (!seen.insert(platform::text::ascii_lower(trimmed)).second) return;
  out.emplace_back(trimmed);
}

// One evidence run on the blocking pool, as its section of the evidence;
// nothing when the tool or its blocking task failed.
std::optional<EvidenceSection> evidence_run(const ResearchTools& tools, std::string_view tool_name, Json arguments,
                                            const dispatch::RunContext& context,
                                            const workspace_files::paths::ChatBinding& binding) {
  if (!tools.workspace) return std::nullopt;
  auto ran = platform::runtime::run_blocking(
      [workspace = tools.workspace, name = std::string(tool_name), arguments = std::move(arguments), context,
       binding]() { return workspace->run_tool(name, arguments, context, binding); });
  if (!ran || !*ran) return std::nullopt;
  EvidenceSection section;
  section.text = std::move((*ran)->text);
  // A read's text is only its receipt ("FILE INSPECTED: …"): the bodies
  // travel as blocks, and the brief must see them to answer from the code.
  if (const Json* blocks = platform::find_member((*ran)->observation, "blocks"); blocks && blocks->is_array()) {
    for (const Json& block : *blocks) {
      const Json* content = platform::find_member(block, "content");
      if (content == nullptr || !content->is_string() || platform::text::is_blank(content->get<std::string>())) continue;
      section.bodies.push_back(FileBody{block.value("path", std::string()), content->get<std::string>()});
    }
  }
  return section;
}

// The folder tree followed by the files the hunt may pick.
std::string hunt_tree(const ResearchTools& tools, std::string_view folder_tree,
                      const workspace_files::paths::ChatBinding& binding, const std::vector<std::string>& terms) {
  std::string tree(trim(folder_tree));
  if (!tools.file_rows) return tree;
  auto rows = platform::runtime::run_blocking([lister = tools.file_rows, binding] { return lister(binding); });
  if (!rows) return tree;
  const std::string section = file_rows_section(std::move(*rows), terms, HUNT_FILE_ROWS_BUDGET_BYTES);
  if (section.empty()) return tree;
  return tree.empty() ? section : tree + "\n\n" + section;
}

}  // namespace

const record::RecordReader<HuntJson>& HuntJson::json_reader() {
  static const auto reader =
      record::RecordReader<HuntJson>("HuntJson").optional("queries", &HuntJson::queries).optional("paths", &HuntJson::paths);
  return reader;
}

const record::RecordReader<BriefEvidence>& BriefEvidence::json_reader() {
  static const auto reader = record::RecordReader<BriefEvidence>("BriefEvidence")
                                 .optional("summary", &BriefEvidence::summary)
                                 .optional("path", &BriefEvidence::path);
  return reader;
}

const record::RecordReader<BriefJson>& BriefJson::json_reader() {
  static const auto reader = record::RecordReader<BriefJson>("BriefJson")
                                 .optional("query_response", &BriefJson::query_response)
                                 .optional("evidence", &BriefJson::evidence)
                                 .optional("confidence", &BriefJson::confidence)
                                 .optional("open_questions", &BriefJson::open_questions);
  return reader;
}

Json hunt_schema() {
  return Json{{"type", "object"},
              {"additionalProperties", false},
              {"required", Json::array({"queries", "paths"})},
              {"properties",
               {{"queries", string_list_schema(static_cast<int>(MAX_QUERIES))},
                {"paths", string_list_schema(static_cast<int>(MAX_PATHS))}}}};
}

namespace {

Json brief_schema() {
  const Json row{{"type", "object"},
                 {"additionalProperties", false},
                 {"required", Json::array({"summary"})},
                 {"properties", {{"summary", {{"type", "string"}}}, {"path", {{"type", "string"}}}}}};
  return Json{{"type", "object"},
              {"additionalProperties", false},
              {"required", Json::array({"query_response", "evidence"})},
              {"properties",
               {{"query_response", {{"type", "string"}, {"minLength", 1}}},
                {"evidence", {{"type", "array"}, {"minItems", 1}, {"items", row}}},
                {"confidence", {{"type", "string"}, {"enum", Json::array({"high", "medium", "low"})}}},
                {"open_questions", string_list_schema(std::nullopt)}}}};
}

}  // namespace

std::string render_brief(const BriefJson& reply) {
  std::vector<std::string> lines{std::string(trim(reply.query_response))};
  if (!reply.evidence.empty()) {
    lines.emplace_back();
    lines.emplace_back("## Evidence");
    for (const BriefEvidence& row : reply.evidence) {
      const std::string_view path = trim(row.path);
      const std::string_view summary = trim(row.summary);
      if (!path.empty()) {
        lines.push_back("- `" + std::string(path) + "` \u2014 " + std::string(summary));
      } else {
        lines.push_back("- " + std::string(summary));
      }
    }
  }
  if (const std::string_view confidence = trim(reply.confidence); !confidence.empty()) {
    lines.push_back("\nConfidence: " + std::string(confidence));
  }
  if (!reply.open_questions.empty()) {
    lines.emplace_back();
    lines.emplace_back("Open questions:");
    for (const std::string& question : reply.open_questions) {
      const std::string_view trimmed = trim(question);
      if (!trimmed.empty()) lines.push_back("- " + std::string(trimmed));
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  return std::string(trim(joined));
}

platform::Result<HuntJson> hunt(const ResearchTools& tools, std::string_view folder_tree, std::string_view question,
                                const ResearchLlm& llm, const CancellationToken& cancel,
                                side_calls::SideCallLedger& ledger) {
  if (trim(llm.model).empty()) return platform::fail(std::string(NO_MODEL_TEXT));
  const std::string_view tree = trim(folder_tree);
  std::string user;
  if (!tree.empty()) user = "FOLDER TREE:\n" + std::string(tree) + "\n\n";
  user += "Question:\n" + std::string(question);
  const std::vector<llm::ChatMessage> messages{llm::ChatMessage::bare("system", std::string(HUNT_SYSTEM_PROMPT)),
                                               llm::ChatMessage::user(std::move(user))};
  auto result = ask_structured<HuntJson>(tools, llm, HUNT_TRACE_TITLE, HUNT_SCHEMA_NAME, hunt_schema(), messages,
                                         cancel, ledger);
  if (!result) return platform::fail(std::move(result.error()));
  return std::move(result->value);
}

platform::Result<std::string> brief(const ResearchTools& tools, std::string_view question, std::string_view evidence,
                                    const ResearchLlm& llm, const CancellationToken& cancel,
                                    side_calls::SideCallLedger& ledger) {
  if (trim(llm.model).empty()) return platform::fail(std::string(NO_MODEL_TEXT));
  std::string user = "Question:\n" + std::string(question) + "\n\nEvidence:\n" + std::string(evidence);
  const std::vector<llm::ChatMessage> messages{llm::ChatMessage::bare("system", std::string(BRIEF_SYSTEM_PROMPT)),
                                               llm::ChatMessage::user(std::move(user))};
  auto result = ask_structured<BriefJson>(tools, llm, BRIEF_TRACE_TITLE, BRIEF_SCHEMA_NAME, brief_schema(), messages,
                                          cancel, ledger);
  if (!result) return platform::fail(std::move(result.error()));
  return render_brief(result->value);
}

std::vector<std::string> codebase_questions_from_args(const Json& arguments) {
  std::vector<std::string> questions;
  std::set<std::string> seen;
  if (!arguments.is_object()) return questions;
  const auto single = [&](std::string_view key) {
    const Json* value = platform::find_member(arguments, key);
    if (value != nullptr && value->is_string()) add_unique_folded(questions, seen, value->get<std::string>());
  };
  const auto list = [&](std::string_view key) {
    const Json* value = platform::find_member(arguments, key);
    if (value == nullptr || !value->is_array()) return;
    for (const Json& item : *value) {
      if (item.is_string()) add_unique_folded(questions, seen, item.get<std::string>());
    }
  };
  single("question");
  list("codebase_understanding_queries");
  list("queries");
  single("query");
  return questions;
}

std::string research_question(const Json& arguments) {
  std::string joined;
  for (const std::string& question : codebase_questions_from_args(arguments)) {
    if (!joined.empty()) joined += "\n\n";
    joined += question;
  }
  return joined;
}

platform::Result<CodebaseResearchReport> run_codebase_research_question(
    const ResearchTools& tools, std::string_view folder_tree, std::string_view question, const ResearchLlm& llm,
    const CancellationToken& cancel, const dispatch::RunContext& context,
    const workspace_files::paths::ChatBinding& binding, side_calls::SideCallLedger& ledger) {
  const std::string trimmed(trim(question));
  if (trimmed.empty()) return platform::fail(std::string(NO_QUESTION_TEXT));
  // A stop ends the question wherever it is: a side call cut short by it
  // must not be mistaken for a failed one and answered from a fallback.
  const auto stopped = [&cancel] { return cancel.is_cancelled(); };
  const auto cancelled = [] { return platform::fail(std::string(RESEARCH_CANCELLED_TEXT)); };
  if (stopped()) return cancelled();

  std::vector<std::string> queries;
  std::vector<std::string> paths;
  // Walking the folders is wasted when there is no model to show them to.
  const std::string tree =
      trim(llm.model).empty() ? std::string(folder_tree) : hunt_tree(tools, folder_tree, binding, search_terms({trimmed}));
  if (auto found = hunt(tools, tree, trimmed, llm, cancel, ledger)) {
    for (std::string& query : found->queries) {
      if (queries.size() < MAX_QUERIES && !trim(query).empty()) queries.push_back(std::move(query));
    }
    for (std::string& path : found->paths) {
      if (paths.size() < MAX_PATHS && !trim(path).empty()) paths.push_back(std::move(path));
    }
  }
  if (stopped()) return cancelled();
  if (queries.empty()) queries.push_back(trimmed);

  std::vector<std::string_view> searched{trimmed};
  searched.insert(searched.end(), queries.begin(), queries.end());
  Evidence evidence(search_terms(searched));
  Json query_args{{"query", queries.front()}};
  if (queries.size() >= 2) query_args["queries"] = queries;
  if (auto section = evidence_run(tools, "workspace_query", std::move(query_args), context, binding)) {
    section->heading = "# BEST MATCHES";
    section->closing = "\n\n";
    evidence.add(std::move(*section));
  }
  if (stopped()) return cancelled();
  if (!paths.empty()) {
    if (auto section = evidence_run(tools, "workspace_read_files", Json{{"paths", paths}}, context, binding)) {
      section->heading = "# FILE BODIES";
      section->closing = "\n";
      evidence.add(std::move(*section));
    } else {
      paths.clear();
    }
    if (stopped()) return cancelled();
  }

  auto answer = brief(tools, trimmed, evidence.render(BRIEF_EVIDENCE_BUDGET_BYTES), llm, cancel, ledger);
  if (stopped()) return cancelled();
  std::string content;
  bool briefed = false;
  if (answer && !trim(*answer).empty()) {
    content = cut_to_budget(std::move(*answer), BRIEF_RESULT_BUDGET_BYTES);
    briefed = true;
  } else if (std::string shown = evidence.render(FALLBACK_RESULT_BUDGET_BYTES); !trim(shown).empty()) {
    content = std::move(shown);
  } else {
    content = std::string(NO_EVIDENCE_PREFIX) + trimmed;
  }
  return CodebaseResearchReport{std::move(queries), std::move(content), std::move(paths), briefed};
}

platform::Result<std::string> run_research_questions_with(const std::vector<std::string>& questions,
                                                          const QuestionRun& run, side_calls::SideCallLedger& ledger) {
  std::vector<std::string> unique;
  std::set<std::string> seen;
  for (const std::string& question : questions) add_unique_folded(unique, seen, question);
  if (unique.empty()) return platform::fail(std::string(NO_QUESTION_TEXT));
  if (unique.size() == 1) {
    auto report = run(unique.front(), ledger);
    if (!report) return platform::fail(std::move(report.error()));
    return std::move(report->content);
  }

  struct Outcome {
    std::string text;
    side_calls::SideCallLedger ledger;
  };
  std::vector<Outcome> outcomes(unique.size());
  {
    std::vector<std::jthread> workers;
    workers.reserve(unique.size());
    for (std::size_t i = 0; i < unique.size(); ++i) {
      workers.emplace_back([&, i] {
        Outcome& outcome = outcomes[i];
        try {
          auto report = run(unique[i], outcome.ledger);
          outcome.text = report ? std::move(report->content) : std::string(QUESTION_FAILED_PREFIX) + report.error();
        } catch (const std::exception& error) {
          outcome.text = std::string(QUESTION_FAILED_PREFIX) + error.what();
        } catch (...) {
          outcome.text = std::string(QUESTION_FAILED_PREFIX) + "unknown error";
        }
      });
    }
  }
  // Absorbed only now, in input order, so that each question's traces stay
  // together whatever order the questions finished in.
  std::string joined;
  for (std::size_t i = 0; i < unique.size(); ++i) {
    if (i > 0) joined += SECTION_SEPARATOR;
    joined += "## " + unique[i] + "\n\n" + outcomes[i].text;
    ledger.absorb(outcomes[i].ledger);
  }
  return joined;
}

platform::Result<std::string> run_codebase_research_questions(
    const ResearchTools& tools, const std::vector<std::string>& questions, const ResearchLlm& llm,
    const CancellationToken& cancel, const dispatch::RunContext& context,
    const workspace_files::paths::ChatBinding& binding, std::string_view folder_tree,
    side_calls::SideCallLedger& ledger) {
  const QuestionRun run = [&](std::string_view question, side_calls::SideCallLedger& own) {
    return run_codebase_research_question(tools, folder_tree, question, llm, cancel, context, binding, own);
  };
  return run_research_questions_with(questions, run, ledger);
}

Json research_courier(const wire::ExpandedToolCall& call, const std::vector<std::string>& queries,
                      std::string_view content, const std::optional<std::string_view>& error) {
  Json courier = dispatch::courier_identity(call);
  courier["wireKind"] = "workspace_research";
  courier["queries"] = queries;
  if (!queries.empty()) courier["query"] = queries.front();
  if (!content.empty()) courier["content"] = std::string(content);
  if (error) courier["error"] = std::string(*error);
  return courier;
}

}  // namespace house_tools::research
