#pragma once

// The interjection mailboxes of Lite takeovers, one per job. While a Lite
// takeover drives a chat the user may still type into it: the interjection
// command queues an item, a task of its own mints the reply and packages it,
// and the takeover's loop takes the packaged texts into its next message to
// the coding agent, waiting while some are still being minted, but never
// longer than its bound: a reply that is overdue is handed on as the text
// the item was queued with (the user's own words). The cut flag
// tells the loop that the coding turn it ran was interrupted by an
// interjection, so its result is dropped.
//
// All mailboxes sit behind one lock, never held together with another.
// Waiters are woken while the lock is held, and a waiter takes its ticket
// under the same lock as it checks for work: a packaging that lands between
// the check and the wait is never missed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "platform/runtime/deadline.hpp"
#include "platform/runtime/guarded.hpp"

namespace tavrin_host {

inline constexpr const char* LITE_INTERJECT_LOCK_TEXT = "tavrin lite interject lock";
// The gathering wait ended because the job was cancelled.
inline constexpr std::string_view LITE_INTERJECT_STOPPED_TEXT = "stopped";

// Wakes every task waiting at the moment of a notification; a notification
// is not kept for a wait that starts later. Copies share one notifier.
class LiteInterjectNotifier {
 public:
  LiteInterjectNotifier();

  // The count of notifications so far: a wait for this ticket returns at
  // the first notification after it was taken.
  std::uint64_t ticket() const;
  void notify_all() const;
  // True when notified after `ticket`; false when `cancel` fired or
  // `deadline` passed first (SteadyTime::max() for none).
  bool wait(std::uint64_t ticket, const platform::runtime::CancellationToken& cancel,
            platform::runtime::SteadyTime deadline) const;

  bool same_as(const LiteInterjectNotifier& other) const { return state_ == other.state_; }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::uint64_t notifications = 0;
  };
  std::shared_ptr<State> state_;
};

struct LiteInterjectItem {
  std::string id;
  // Absent until the reply is minted.
  std::optional<std::string> packaged_text;
  // Handed on in place of a reply that is overdue; blank hands on nothing.
  std::string fallback_text;
  platform::runtime::SteadyTime queued_at{};

  bool operator==(const LiteInterjectItem&) const = default;
};

struct LiteInterjectMailbox {
  // Not yet taken by the loop, in arrival order.
  std::vector<LiteInterjectItem> items;
  LiteInterjectNotifier notifier;
  bool cut = false;
};

// Job ids are used as given. No mailbox or list has a size limit: each item
// is a message the user typed.
class LiteInterjects {
 public:
  // Creates the job's mailbox when absent and queues an unpackaged item,
  // with the text to hand on should its reply be overdue. Nobody is woken.
  platform::Result<LiteInterjectNotifier> enqueue(const std::string& job_id, std::string item_id,
                                                  std::string fallback_text = {});
  // The job's notifier, creating the mailbox when absent.
  platform::Result<LiteInterjectNotifier> notifier(const std::string& job_id);
  // Whether some queued item still waits for its reply.
  platform::Result<bool> waiting(const std::string& job_id);
  // The first unpackaged item with that id gets the text; the waiters are
  // woken whether or not one matched. Without a mailbox the text is dropped.
  platform::Result<void> set_packaged(const std::string& job_id, std::string_view item_id, std::string text);
  // Removes the packaged items and returns their texts in queue order
  // (untrimmed); a text blank after trimming is removed but not returned.
  // Creates no mailbox.
  platform::Result<std::vector<std::string>> take_ready(const std::string& job_id);
  // Sets the cut flag and wakes the waiters; creates no mailbox.
  platform::Result<void> mark_cut(const std::string& job_id);
  // Sets the cut flag like mark_cut; true when this call set it (it was
  // clear and the mailbox exists), so that a caller who set it ahead of
  // the stop it announces can withdraw it when there was nothing to stop.
  platform::Result<bool> arm_cut(const std::string& job_id);
  // Clears the cut flag without waking anyone.
  platform::Result<void> withdraw_cut(const std::string& job_id);
  // True once after a cut.
  platform::Result<bool> take_cut(const std::string& job_id);
  // Removes the job's mailbox, waking its waiters.
  platform::Result<void> clear(const std::string& job_id);

  // The loop's step before it directs the coding agent again: once no
  // reply is still being minted, every packaged text, in the order the
  // interjections were queued (whatever order their replies finished in).
  // An item still unpackaged `bound` after it was queued is packaged with
  // its fallback text instead, so a reply that never comes holds the loop
  // no longer than that; its reply, should it come later, is dropped.
  // Fails with LITE_INTERJECT_STOPPED_TEXT once `cancel` fires.
  platform::Result<std::vector<std::string>> gather(const std::string& job_id,
                                                    const platform::runtime::CancellationToken& cancel,
                                                    std::chrono::milliseconds bound);

 private:
  using Map = std::unordered_map<std::string, LiteInterjectMailbox>;
  platform::runtime::Guarded<Map> mailboxes_{{}, LITE_INTERJECT_LOCK_TEXT};
};

}  // namespace tavrin_host
