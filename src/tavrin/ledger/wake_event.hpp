#pragma once

// The wake ledger: one record for every model call a job makes, whoever
// makes it, reported once when the call has finished or was cancelled. The
// host keeps one event per wake id, a later event replacing an earlier one
// with the same id, so wake ids made in this process never repeat: each is
// later than the one before even when the clock has not moved.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "llm/chat_wire.hpp"
#include "llm/usage/llm_usage.hpp"
#include "platform/json.hpp"

namespace tavrin::ledger {

using llm::usage::LlmUsage;

// Who made the call; the numbers are the wire order.
enum class WakeActor : std::uint8_t {
  Recon,
  WorldRecon,
  WorldReconOutcomeTruth,
  WorldReconBlockingUnknowns,
  WorldReconWorldIo,
  WorldReconDesignTropes,
  PolishInvert,
  VisualSurfacesName,
  VisualSurfaces,
  StakeImpossibility,
  StakeAssumptions,
  UxAntiPattern,
  UxVision,
  UxNounsVerbs,
  FuncBank,
  NounExtract,
  VerbExtract,
  NounClassify,
  VerbClassify,
  FunnelComplete,
  FunnelSkipped,
  MiseEnPlaceComplete,
  FileList,
  PrepResearch,
  BlockingDecide,
  DecidedSchema,
  PrepFoundation,
  Tavrin,
  Coding,
  DispatchJoin,
  QualityGateFunctional,
  QualityGateUx,
  QualityGateProposals,
  QualityGateJudge,
  LiteIntent,
  LiteProxy,
  LiteHandback,
  LiteInterject,
};
inline constexpr std::size_t WAKE_ACTOR_COUNT = 38;
// In this header for its table of cases.
std::string_view wake_actor_name(WakeActor actor);

enum class WakeResult : std::uint8_t { Running = 0, Ok = 1, Failed = 2, Cancelled = 3 };
// In this header for its test of the names.
std::string_view wake_result_name(WakeResult result);

// "wake-" and the nanoseconds in lowercase hexadecimal, no leading zeros.
// In this header for its edge cases.
std::string format_wake_id(unsigned __int128 nanos_since_epoch);

// Hands out clock readings that only ever grow: a reading not above the last
// one given becomes the last one plus one. Safe from any thread.
class WakeIdSequence {
 public:
  unsigned __int128 next(unsigned __int128 clock_nanos);

 private:
  std::mutex mutex_;
  unsigned __int128 last_ = 0;
  bool any_ = false;
};

// A fresh wake id from the system clock, later than every wake id this
// process made before.
// In this header for its test of ids made on many threads at once.
std::string uuid_v4();

// The messages of a wake event. Each message is an immutable node that other
// events may share: a job's wakes each quote the whole conversation so far, so
// a ledger that held a copy per event would grow with the square of the
// wakes. A `MessageInterner` makes equal messages share one node. Reads as a
// list of `llm::ChatMessage`.
class WakeMessages {
 public:
  using Node = std::shared_ptr<const llm::ChatMessage>;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = llm::ChatMessage;
    using difference_type = std::ptrdiff_t;
    using pointer = const llm::ChatMessage*;
    using reference = const llm::ChatMessage&;

    const_iterator() = default;
    explicit const_iterator(std::vector<Node>::const_iterator at) : at_(at) {}
    reference operator*() const { return **at_; }
    pointer operator->() const { return at_->get(); }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) { return const_iterator(at_++); }
    bool operator==(const const_iterator&) const = default;

   private:
    std::vector<Node>::const_iterator at_;
  };

  WakeMessages() = default;
  // Copies each message into a node of its own.
  WakeMessages(const std::vector<llm::ChatMessage>& messages);  // NOLINT: reads as the list it holds
  WakeMessages& operator=(const std::vector<llm::ChatMessage>& messages);

  void push_back(llm::ChatMessage message);
  std::size_t size() const { return nodes_.size(); }
  bool empty() const { return nodes_.empty(); }
  const llm::ChatMessage& operator[](std::size_t index) const { return *nodes_[index]; }
  const_iterator begin() const { return const_iterator(nodes_.begin()); }
  const_iterator end() const { return const_iterator(nodes_.end()); }

  const std::vector<Node>& nodes() const { return nodes_; }
  std::vector<Node>& nodes() { return nodes_; }

 private:
  std::vector<Node> nodes_;
};

struct AutopilotWakeEvent {
  std::string wake_id;
  std::string job_id;
  std::int64_t at_ms = 0;
  WakeActor actor = WakeActor::Tavrin;
  std::string model;
  LlmUsage usage;
  WakeMessages messages;
  std::vector<llm::ToolCall> tool_calls;
  std::string result_summary;
  std::optional<platform::Json> structured_output;
  std::string raw_structured_content;
  std::string reasoning;
  WakeResult result = WakeResult::Ok;
  std::optional<std::string> error;
  std::optional<std::string> decision_action;
  std::optional<std::string> coding_thread_id;
  std::optional<std::string> turn_id;
  std::uint64_t elapsed_ms = 0;

  // A new event of `actor` for the job, stamped now with a fresh wake id.
  static AutopilotWakeEvent create(std::string_view job_id, WakeActor actor, std::string_view model);
  // The same with the stamp and id given.
  static AutopilotWakeEvent create_at(std::string_view job_id, WakeActor actor, std::string_view model,
                                      std::int64_t at_ms, std::string wake_id);

  // Declared key order; toolCalls and rawStructuredContent only when not
  // empty, the optional members only when present.
  // Here for its tests of the record's key order and omissions; the ledger writes to_json_showing.
  platform::OrderedJson to_json() const;
  // The same with `shown` written in place of the event's messages.
  platform::OrderedJson to_json_showing(const WakeMessages& shown) const;
  // The compact text of to_json.
  // Here for its tests, which compare the whole record's text.
  std::string to_json_text() const;
};

// Hands out one shared node for every distinct message, so the events kept
// beside each other hold each message once. Messages are told apart by every
// field, those the JSON form leaves out (seat, images, fingerprints)
// included. Holds its nodes weakly: a node lives only while an event holds
// it. Safe from any thread.
class MessageInterner {
 public:
  // Replaces each of the messages' nodes by the node held for an equal
  // message, keeping its own for a message not seen before.
  void intern(WakeMessages& messages);
  void intern(AutopilotWakeEvent& event) { intern(event.messages); }

 private:
  void sweep_locked();

  std::mutex mutex_;
  std::unordered_multimap<std::size_t, std::weak_ptr<const llm::ChatMessage>> nodes_;
  std::size_t sweep_at_ = 1024;
};

}  // namespace tavrin::ledger
