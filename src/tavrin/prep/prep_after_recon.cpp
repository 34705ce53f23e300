/*
 * Works through the steps in a fixed order and passes their results on through the receipt. The
 * folder tree becomes the world state, a landed scaffold may replace it and marks the workspace as
 * having source files, that flag steers the reconciliation, and the reconciled lists are what
 * research is asked for. The scaffold and research steps each fill one event and hand it to the
 * sink as they finish. A stop comes back as an error, while other backend failures leave their
 * trace in the event at most.
 */
#include "tavrin/prep/prep_after_recon.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "llm/chat_wire.hpp"
#include "platform/text/trim.hpp"
#include "tavrin/ledger/wake_event.hpp"

namespace tavrin::prep {

namespace {

using ledger::AutopilotWakeEvent;
using ledger::WakeActor;
using ledger::WakeResult;

// Whole milliseconds, rounded down: 1.9 ms gives 1. A zero or negative span gives 0, since a
// negative count cast to unsigned would turn into a huge number.
std::uint64_t step_elapsed_ms(const platform::time::Clock& clock, std::chrono::steady_clock::time_point start) {
  const auto elapsed = clock.steady_now() - start;
  if (elapsed <= std::chrono::steady_clock::duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Holds what is known before the step runs; the caller adds result, error, summary and elapsed
// time once the outcome is clear.
AutopilotWakeEvent step_event(std::string_view job_id, WakeActor actor, std::string message,
                              const std::string& thread_id) {
  AutopilotWakeEvent event = AutopilotWakeEvent::create(job_id, actor, "");
  event.messages.push_back(llm::ChatMessage::user(std::move(message)));
  event.coding_thread_id = thread_id;
  return event;
}

// An empty sink is allowed and drops the event. Callers move their event in, so they must fill it
// completely first and not use it afterwards.
void report(const events::WakeSink& sink, AutopilotWakeEvent event) {
  if (sink) sink(std::move(event));
}

std::optional<std::string> salience_of(const PrepReceipt& receipt) {
  if (platform::text::is_blank(receipt.salience_query)) return std::nullopt;
  return receipt.salience_query;
}

// A fresh folder tree replaces the world state; a failed or blank mint
// leaves it as it was.
void mint_folder_tree(const backend::CodingBackend& backend, std::string_view job_id, const std::string& thread_id,
                      PrepReceipt& receipt, const platform::runtime::CancellationToken& work) {
  // An error is dropped here, even that of a stop; the token checks that follow in the callers
  // catch the stop.
  auto tree = backend.begin_prep(std::string(job_id), thread_id, salience_of(receipt), work).wait();
  if (tree && !platform::text::is_blank(*tree)) receipt.current_world_state = std::move(*tree);
}

struct ScaffoldStop {
  std::string error;
};

// Installs the chosen scaffold with one retry. Gives a stop only when the
// job's token stopped it; a scaffold that does not land is reported and
// preparation goes on.
std::optional<ScaffoldStop> install_scaffold(const backend::CodingBackend& backend, std::string_view job_id,
                                             const std::string& thread_id, const FrameworkChoice& choice,
                                             PrepReceipt& receipt, const platform::runtime::CancellationToken& work,
                                             const events::WakeSink& sink,
                                             const std::optional<brief::BackendModelConfig>& model,
                                             const platform::time::Clock& clock) {
  auto label = framework_bake_label(choice.kind, choice.root_path);
  const std::string label_text = label ? *label : choice.kind;
  // Start time and event are set up once, before the loop, so one event reports both attempts and
  // its elapsed time covers them together.
  const auto start = clock.steady_now();
  AutopilotWakeEvent event = step_event(job_id, WakeActor::PrepFoundation,
                                        std::string(SCAFFOLD_MESSAGE_PREFIX) + label_text, thread_id);
  std::optional<std::string> last_error;
  // Without a label the loop is not entered, and the label's error is reported as the scaffold's
  // failure.
  if (!label) last_error = label.error();

  for (int attempt = 1; label && attempt <= SCAFFOLD_ATTEMPTS; ++attempt) {
    // Tested before each attempt, so a stop during the folder tree mint starts no install.
    if (work.is_cancelled()) {
      event.result = WakeResult::Cancelled;
      event.error = std::string(backend::CANCELLED_TEXT);
      event.elapsed_ms = step_elapsed_ms(clock, start);
      report(sink, std::move(event));
      return ScaffoldStop{std::string(backend::CANCELLED_TEXT)};
    }
    auto installed = backend
                         .install_framework(std::string(job_id), thread_id, choice.kind, choice.root_path,
                                            label_text, model, work)
                         .wait();
    if (!installed) {
      // Either sign is enough: the backend's cancelled text, or a set token whatever the error
      // says. The event copies the error before the return moves it out.
      if (backend::is_cancelled_text(installed.error()) || work.is_cancelled()) {
        event.result = WakeResult::Cancelled;
        event.error = installed.error();
        event.elapsed_ms = step_elapsed_ms(clock, start);
        report(sink, std::move(event));
        return ScaffoldStop{std::move(installed.error())};
      }
      last_error = std::move(installed.error());
      continue;
    }
    // An install that returns without source files counts as a failed attempt and uses up a try.
    if (!installed->has_source_files) {
      last_error = std::string(SCAFFOLD_WITHOUT_SOURCES_TEXT);
      continue;
    }

    event.result = WakeResult::Ok;
    // The summary is copied, not moved, because the receipt needs it below. A second attempt that
    // brings "done" reports "ok on retry: done".
    event.result_summary = attempt == 1 ? installed->install_summary
                                        : std::string(SCAFFOLD_RETRY_PREFIX) + installed->install_summary;
    event.elapsed_ms = step_elapsed_ms(clock, start);
    report(sink, std::move(event));
    receipt.framework_install =
        FrameworkInstallReceipt{choice.kind, choice.root_path, label_text, installed->install_summary, true};
    if (!platform::text::is_blank(installed->workspace_map)) {
      receipt.current_world_state = std::move(installed->workspace_map);
    }
    // Has to be set before run_prep_after_recon reconciles, which would otherwise still take a
    // formerly empty workspace for empty.
    receipt.workspace_had_source_files = true;
    // The scaffold changed the tree; the salience view of it is minted again.
    if (salience_of(receipt)) mint_folder_tree(backend, job_id, thread_id, receipt, work);
    return std::nullopt;
  }

  // The last attempt's error is the one reported. The receipt is left untouched, so an empty
  // workspace is still settled as empty afterwards.
  const std::string error = last_error.value_or(std::string(SCAFFOLD_FAILED_TEXT));
  event.result = WakeResult::Failed;
  event.error = error;
  event.result_summary = std::string(SCAFFOLD_SKIPPED_PREFIX) + error;
  event.elapsed_ms = step_elapsed_ms(clock, start);
  report(sink, std::move(event));
  return std::nullopt;
}

}  // namespace

platform::Result<void> run_prep_after_recon(const backend::CodingBackend& backend, std::string_view job_id,
                                            session::TavrinSession& session, const ReconDecision& decision,
                                            PrepReceipt& receipt, const platform::runtime::CancellationToken& work,
                                            const events::WakeSink& sink, bool skip_research,
                                            const std::optional<brief::BackendModelConfig>& model,
                                            const platform::time::Clock& clock) {
  if (!session.coding_thread_id) return platform::fail(std::string(MISSING_CODING_THREAD_TEXT));
  const std::string thread_id = *session.coding_thread_id;

  mint_folder_tree(backend, job_id, thread_id, receipt, work);

  // Reads the flag as the receipt came in, since it is settled anew only further down. A job that
  // modifies existing code gets no scaffold.
  if (!receipt.modifying_existing) {
    if (auto choice = decision.framework_choice()) {
      auto stop = install_scaffold(backend, job_id, thread_id, *choice, receipt, work, sink, model, clock);
      if (stop) return platform::fail(std::move(stop->error));
    }
  }
  // Catches a stop that a folder tree mint passed over, before the receipt's flags and lists are
  // rewritten.
  if (work.is_cancelled()) return platform::fail(std::string(backend::CANCELLED_TEXT));

  // Must follow the scaffold: once one has landed in an empty workspace, the requested paths and
  // search strings are kept instead of dropped.
  Reconciliation settled = reconcile_recon_with_workspace(decision, receipt.workspace_had_source_files);
  receipt.building_new_in_empty_repo = settled.building_new_in_empty_repo;
  receipt.building_new_in_existing_repo = settled.building_new_in_existing_repo;
  receipt.modifying_existing = settled.modifying_existing;
  receipt.paths_to_read = std::move(settled.paths_to_read);
  receipt.search_repo_for_strings = std::move(settled.search_strings);
  receipt.web_queries = decision.web_queries();

  // With nothing to ask, or research done already, there is no backend call and no event, and
  // receipt.research stays as it was. The lists above are filled in either way.
  if (skip_research || (receipt.paths_to_read.empty() && receipt.search_repo_for_strings.empty() &&
                        receipt.web_queries.empty())) {
    return {};
  }

  const auto start = clock.steady_now();
  const std::string instruction =
      format_prep_instruction(receipt.paths_to_read, receipt.search_repo_for_strings, receipt.web_queries);
  AutopilotWakeEvent event = step_event(job_id, WakeActor::PrepResearch, instruction, thread_id);
  auto research = backend
                      .run_prep_research(std::string(job_id), thread_id, receipt.paths_to_read,
                                         receipt.search_repo_for_strings, receipt.web_queries, {}, model, work)
                      .wait();
  if (research) {
    session.absorb_current_versions_facts(research->current_versions_facts, std::nullopt, false);
    event.result = WakeResult::Ok;
    event.result_summary = research->research_summary;
    event.elapsed_ms = step_elapsed_ms(clock, start);
    report(sink, std::move(event));
    receipt.research = PrepStepReceipt{instruction, std::move(research->research_summary), true};
    return {};
  }
  // The event takes a copy, because the cancelled branch below moves the error into the returned
  // result.
  event.error = research.error();
  event.elapsed_ms = step_elapsed_ms(clock, start);
  if (backend::is_cancelled_text(research.error()) || work.is_cancelled()) {
    event.result = WakeResult::Cancelled;
    report(sink, std::move(event));
    return platform::fail(std::move(research.error()));
  }
  // A failed pass still ends in success for the preparation: the session and receipt.research are
  // left alone, and the event carries the error.
  event.result = WakeResult::Failed;
  event.result_summary = std::string(RESEARCH_SKIPPED_PREFIX) + research.error();
  report(sink, std::move(event));
  return {};
}

}  // namespace tavrin::prep
