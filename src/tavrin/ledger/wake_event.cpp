/*
 * Creates wake events, gives them ids that rise within the process, lets events share equal
 * messages and writes events as JSON. Ids come from the wall clock through one locked sequence. An
 * event's messages are shared pointers to constant nodes, and the interner redirects those
 * pointers to a node already in use when the contents match. Its table holds weak references, so
 * it never keeps a message alive by itself.
 */
#include "tavrin/ledger/wake_event.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <utility>

#include "platform/time/time.hpp"

namespace tavrin::ledger {

using platform::OrderedJson;

namespace {

// Indexed by the numeric value of WakeActor, so the order here must follow the enum. Too many
// names fail to compile, but too few leave empty names at the end.
constexpr std::array<std::string_view, WAKE_ACTOR_COUNT> WAKE_ACTOR_NAMES = {
    "recon",
    "world_recon",
    "world_recon_outcome_truth",
    "world_recon_blocking_unknowns",
    "world_recon_world_io",
    "world_recon_design_tropes",
    "polish_invert",
    "visual_surfaces_name",
    "visual_surfaces",
    "stake_impossibility",
    "stake_assumptions",
    "ux_anti_pattern",
    "ux_vision",
    "ux_nouns_verbs",
    "func_bank",
    "noun_extract",
    "verb_extract",
    "noun_classify",
    "verb_classify",
    "funnel_complete",
    "funnel_skipped",
    "mise_en_place_complete",
    "file_list",
    "prep_research",
    "blocking_decide",
    "decided_schema",
    "prep_foundation",
    "tavrin",
    "coding",
    "dispatch_join",
    "quality_gate_functional",
    "quality_gate_ux",
    "quality_gate_proposals",
    "quality_gate_judge",
    "lite_intent",
    "lite_proxy",
    "lite_handback",
    "lite_interject",
};

// Also looked up by enum value, so a reordered WakeResult needs the same change here.
constexpr std::array<std::string_view, 4> WAKE_RESULT_NAMES = {"running", "ok", "failed", "cancelled"};

unsigned __int128 system_nanos_since_epoch() {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // A clock set before the epoch gives 0; a plain cast would give an enormous number.
  return nanos < 0 ? 0 : static_cast<unsigned __int128>(nanos);
}

// Wall-clock milliseconds since the epoch; 0 before it.
std::int64_t now_ms() { return std::max<std::int64_t>(0, platform::time::now_ms()); }

}  // namespace

std::string_view wake_actor_name(WakeActor actor) { return WAKE_ACTOR_NAMES[static_cast<std::size_t>(actor)]; }

std::string_view wake_result_name(WakeResult result) {
  return WAKE_RESULT_NAMES[static_cast<std::size_t>(result)];
}

std::string format_wake_id(unsigned __int128 nanos) {
  std::string digits;
  // Takes the lowest four bits each round and puts the digit in front: 418 yields 2, a, 1 and so
  // "wake-1a2". The test at the end makes 0 come out as "wake-0" and not without digits.
  do {
    digits.insert(digits.begin(), "0123456789abcdef"[static_cast<unsigned>(nanos & 0xf)]);
    nanos >>= 4;
  } while (nanos != 0);
  return "wake-" + digits;
}

unsigned __int128 WakeIdSequence::next(unsigned __int128 clock_nanos) {
  std::lock_guard lock(mutex_);
  // Keeps the values strictly rising when the clock stands still or steps back: after 500, a
  // reading of 500 gives 501 and then a reading of 300 gives 502. `any_` lets the very first value
  // be 0.
  if (any_ && clock_nanos <= last_) clock_nanos = last_ + 1;
  last_ = clock_nanos;
  any_ = true;
  return clock_nanos;
}

std::string uuid_v4() {
  // One sequence serves all threads, so ids are distinct within a process. They carry clock time
  // and no random bits, so two processes are not kept apart.
  static WakeIdSequence sequence;
  return format_wake_id(sequence.next(system_nanos_since_epoch()));
}

AutopilotWakeEvent AutopilotWakeEvent::create(std::string_view job_id, WakeActor actor, std::string_view model) {
  // The time and the id come from separate clock readings and need not match; create_at takes both
  // from the caller, which makes its result repeatable.
  return create_at(job_id, actor, model, now_ms(), uuid_v4());
}

AutopilotWakeEvent AutopilotWakeEvent::create_at(std::string_view job_id, WakeActor actor, std::string_view model,
                                                 std::int64_t at_ms, std::string wake_id) {
  AutopilotWakeEvent event;
  event.wake_id = std::move(wake_id);
  event.job_id = std::string(job_id);
  event.at_ms = at_ms;
  event.actor = actor;
  event.model = std::string(model);
  return event;
}

WakeMessages::WakeMessages(const std::vector<llm::ChatMessage>& messages) {
  nodes_.reserve(messages.size());
  // Each message is copied into a node of its own. Nodes are constant, so several events can hold
  // the same one without seeing changes.
  for (const auto& message : messages) nodes_.push_back(std::make_shared<const llm::ChatMessage>(message));
}

// The new nodes are complete before they replace the old ones, so a copy that throws leaves the
// list as it was.
WakeMessages& WakeMessages::operator=(const std::vector<llm::ChatMessage>& messages) {
  *this = WakeMessages(messages);
  return *this;
}

void WakeMessages::push_back(llm::ChatMessage message) {
  nodes_.push_back(std::make_shared<const llm::ChatMessage>(std::move(message)));
}

namespace {

// Only a bucket key: equal messages always land together, and the full
// comparison decides.
std::size_t message_hash(const llm::ChatMessage& message) {
  // Content, role and tool call id alone enter the hash; messages that differ elsewhere share a
  // bucket and are told apart by the comparison in `intern`.
  const std::hash<std::string> text;
  std::size_t hash = text(message.content);
  hash ^= text(message.role) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
  if (message.tool_call_id) hash ^= text(*message.tool_call_id) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
  return hash;
}

}  // namespace

void MessageInterner::intern(WakeMessages& messages) {
  // Guards the table, not the caller's list, whose pointers are replaced below; no other thread
  // may use that list meanwhile.
  std::lock_guard lock(mutex_);
  for (WakeMessages::Node& node : messages.nodes()) {
    const std::size_t hash = message_hash(*node);
    bool found = false;
    for (auto [at, end] = nodes_.equal_range(hash); at != end; ++at) {
      // Locking the weak reference keeps the node alive during the comparison. An expired entry is
      // passed over and stays until a sweep.
      WakeMessages::Node held = at->second.lock();
      if (!held) continue;
      // A list interned before already points at the held node, so the full comparison can be
      // skipped.
      if (held == node) {
        found = true;
        break;
      }
      if (*held == *node) {
        // The event now shares the held node, and its own copy is freed unless someone else still
        // holds it.
        node = std::move(held);
        found = true;
        break;
      }
    }
    if (!found) nodes_.emplace(hash, node);
  }
  if (nodes_.size() >= sweep_at_) sweep_locked();
}

// Forgets the nodes no event holds any more; the next sweep waits until the
// table has doubled, so sweeping costs a constant share per message.
void MessageInterner::sweep_locked() {
  // Runs under the lock taken by `intern` and takes none itself.
  std::erase_if(nodes_, [](const auto& entry) { return entry.second.expired(); });
  // With 600 live nodes the next sweep comes at 1200 entries; with 100 it comes at 1024, a floor
  // that spares small tables frequent sweeps.
  sweep_at_ = std::max<std::size_t>(1024, 2 * nodes_.size());
}

OrderedJson AutopilotWakeEvent::to_json() const { return to_json_showing(messages); }

// `shown` replaces the event's own messages in the output while the other fields come from the
// event, so a caller can show a different list without changing the event.
OrderedJson AutopilotWakeEvent::to_json_showing(const WakeMessages& shown) const {
  OrderedJson out = OrderedJson::object();
  out["wakeId"] = wake_id;
  out["jobId"] = job_id;
  out["atMs"] = at_ms;
  out["actor"] = wake_actor_name(actor);
  out["model"] = model;
  out["usage"] = usage.to_json();
  OrderedJson message_list = OrderedJson::array();
  for (const auto& message : shown) message_list.push_back(message.to_json());
  out["messages"] = std::move(message_list);
  // Tool calls and raw content are left out when empty, and the optional fields when absent.
  // Summary, reasoning and elapsed time are written even when empty or zero.
  if (!tool_calls.empty()) {
    OrderedJson calls = OrderedJson::array();
    for (const auto& call : tool_calls) calls.push_back(call.to_json());
    out["toolCalls"] = std::move(calls);
  }
  out["resultSummary"] = result_summary;
  if (structured_output) out["structuredOutput"] = OrderedJson::parse(platform::dump_compact(*structured_output));
  if (!raw_structured_content.empty()) out["rawStructuredContent"] = raw_structured_content;
  out["reasoning"] = reasoning;
  out["result"] = wake_result_name(result);
  if (error) out["error"] = *error;
  if (decision_action) out["decisionAction"] = *decision_action;
  if (coding_thread_id) out["codingThreadId"] = *coding_thread_id;
  if (turn_id) out["turnId"] = *turn_id;
  out["elapsedMs"] = elapsed_ms;
  return out;
}

std::string AutopilotWakeEvent::to_json_text() const { return platform::dump_compact(to_json()); }

}  // namespace tavrin::ledger
