/*
 * Asks the two keepers concurrently and turns their answers into one style package. Answers
 * already in `progress` are reused, and new ones are written back only after the helper thread is
 * joined, so `progress` is touched by the calling thread alone. Exceptions from either call become
 * failed results. Both slots are settled before an outcome-truth failure is returned, which lets a
 * later run with the same record ask only for what is absent.
 */
#include "tavrin_mise/world_recon/keepers.hpp"

#include <exception>
#include <thread>

#include "platform/text/trim.hpp"

namespace tavrin_mise::world_recon {

// Notes are tested after trimming, so notes of "   " also become "(none)". A blank task gets no
// such replacement.
std::vector<::llm::ChatMessage> keeper_messages(std::string_view prompt, const miseenplace::MiseEnPlaceInput& input) {
  const std::string_view notes = platform::text::trim(input.notes);
  const std::string_view task = platform::text::trim(input.raw_task);
  return {::llm::ChatMessage::user(task_user_block(prompt, task, notes.empty() ? BLANK_NOTES_TEXT : notes))};
}

namespace {

// An exception leaving the `std::jthread` body would end the process through `std::terminate`; on
// the calling thread it would skip storing the other keeper's answer. The return type is that of
// `fn`, so the lambdas passed in spell out their `Result` type for the failure to convert to.
template <class Fn>
auto guarded_call(Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::exception& failure) {
    return platform::fail(std::string("keeper failed: ") + failure.what());
  } catch (...) {
    return platform::fail(std::string("keeper failed"));
  }
}

}  // namespace

platform::Result<StyleRecon> run_style_keepers(const miseenplace::MiseEnPlaceConfig& config,
                                               const miseenplace::MiseEnPlaceInput& input, std::string_view job_id,
                                               const platform::runtime::CancellationToken& cancel,
                                               WorldReconProgress& progress, const wake_emit::WakeSink& sink,
                                               const std::optional<std::string>& coding_thread_id) {
  // An empty trope list still counts as held, because the test is whether the optional has a
  // value.
  if (progress.keeper1 && progress.design_tropes) return style_from_keepers(*progress.keeper1, progress.design_tropes);

  const llm::CallSettings settings = config.call_settings();
  const auto keeper1_messages = keeper_messages(OUTCOME_TRUTH_PROMPT, input);
  const auto keeper4_messages = keeper_messages(DESIGN_TROPES_PROMPT, input);
  const platform::Json schema1 = keeper1_schema();
  const platform::Json schema4 = keeper4_schema();

  std::optional<Keeper4Out> held4;
  if (progress.design_tropes) held4 = Keeper4Out{*progress.design_tropes};

  // Both requests are in flight together; neither keeper's failure stops the
  // other. The design-tropes keeper runs beside this thread and is joined.
  platform::Result<Keeper4Out> keeper4 = platform::fail(std::string("keeper not run"));
  {
    // Each call gets its own child token, while the stop check further down asks the parent.
    const platform::runtime::CancellationToken cancel4 = cancel.child();
    // The lambda captures by reference, so everything it uses must be declared before `beside` and
    // thus outlive it.
    std::jthread beside([&] {
      keeper4 = guarded_call([&]() -> platform::Result<Keeper4Out> {
        return keeper_held_or_fire<Keeper4Out>(held4, settings, DESIGN_TROPES_SCHEMA_NAME, keeper4_messages, schema4,
                                               cancel4, job_id, coding_thread_id, sink,
                                               wake_emit::WakeActor::WorldReconDesignTropes);
      });
    });
    const platform::runtime::CancellationToken cancel1 = cancel.child();
    platform::Result<Keeper1Out> keeper1 = guarded_call([&]() -> platform::Result<Keeper1Out> {
      return keeper_held_or_fire<Keeper1Out>(progress.keeper1, settings, OUTCOME_TRUTH_SCHEMA_NAME, keeper1_messages,
                                             schema1, cancel1, job_id, coding_thread_id, sink,
                                             wake_emit::WakeActor::WorldReconOutcomeTruth);
    });
    // `keeper4` is written on the other thread; reading it before this join would be a data race.
    beside.join();

    if (keeper1) progress.keeper1 = *keeper1;
    if (keeper4) {
      progress.design_tropes = std::move(keeper4->design_tropes_to_avoid);
    } else if (!llm::is_stop_error(keeper4.error(), cancel)) {
      // This empty list fills the slot, so a later call with the same record does not ask the
      // keeper again.
      progress.design_tropes = std::vector<DesignTropeEntry>{};
    }
    // Comes after the slot writes so that a design-tropes answer is kept even when this keeper
    // failed.
    if (!keeper1) return platform::fail(std::string(KEEPER1_FAILED_PREFIX) + keeper1.error());
    return style_from_keepers(*keeper1, progress.design_tropes);
  }
}

}  // namespace tavrin_mise::world_recon
