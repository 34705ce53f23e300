/*
 * Queues what the user types during a takeover, one mailbox per job, and hands the texts to the
 * loop in the order they were queued. An item enters through enqueue without a packaged text, gets
 * one from set_packaged or, once overdue, from its fallback inside gather, and leaves through
 * take_packaged. Mailboxes change only under the map's lock. Waiting is done on the notifier's own
 * shared state, so a thread blocked in gather does not hold up enqueue or set_packaged.
 */
#include "tavrin_host/lite_mailbox/lite_mailbox.hpp"

#include <utility>

#include "platform/text/trim.hpp"

namespace tavrin_host {

LiteInterjectNotifier::LiteInterjectNotifier() : state_(std::make_shared<State>()) {}

std::uint64_t LiteInterjectNotifier::ticket() const {
  std::lock_guard lock(state_->mutex);
  return state_->notifications;
}

void LiteInterjectNotifier::notify_all() const {
  {
    // The count goes up under the same mutex that wait holds while it compares, so a notification
    // cannot slip in between a waiter's comparison and its sleep.
    std::lock_guard lock(state_->mutex);
    ++state_->notifications;
  }
  state_->cv.notify_all();
}

// Compares counts instead of trusting the wake-up itself, so a spurious wake just loops. With
// ticket 3 it returns true as soon as the count is 4, at once if that happened before the call.
bool LiteInterjectNotifier::wait(std::uint64_t ticket, const platform::runtime::CancellationToken& cancel,
                                 platform::runtime::SteadyTime deadline) const {
  // Declared before the lock so that it is destroyed after it: the mutex is already free when its
  // destructor runs.
  platform::runtime::detail::CancelWake wake(&cancel, state_->mutex, state_->cv);
  std::unique_lock lock(state_->mutex);
  for (;;) {
    // Tested before the cancel, so a notification that arrives together with a cancel still
    // answers true.
    if (state_->notifications > ticket) return true;
    if (wake.cancelled()) return false;
    if (deadline == platform::runtime::SteadyTime::max()) {
      state_->cv.wait(lock);
    } else if (state_->cv.wait_until(lock, deadline) == std::cv_status::timeout) {
      // A notification may land just as the deadline passes; the count decides, not the timeout.
      return state_->notifications > ticket;
    }
  }
}

platform::Result<LiteInterjectNotifier> LiteInterjects::enqueue(const std::string& job_id, std::string item_id,
                                                                std::string fallback_text) {
  auto map = VV_TRY(mailboxes_.lock());
  LiteInterjectMailbox& box = (*map)[job_id];
  // The missing packaged text is what marks the item as still waiting, and the time stored here is
  // where its bound starts to run.
  box.items.push_back(LiteInterjectItem{std::move(item_id), std::nullopt, std::move(fallback_text),
                                        std::chrono::steady_clock::now()});
  return box.notifier;
}

platform::Result<LiteInterjectNotifier> LiteInterjects::notifier(const std::string& job_id) {
  auto map = VV_TRY(mailboxes_.lock());
  return (*map)[job_id].notifier;
}

namespace {

bool has_unpackaged(const LiteInterjectMailbox& box) {
  for (const LiteInterjectItem& item : box.items) {
    if (!item.packaged_text) return true;
  }
  return false;
}

// When an item queued at `queued_at` stops waiting for its reply; a bound
// too large to add saturates instead of wrapping.
platform::runtime::SteadyTime overdue_at(platform::runtime::SteadyTime queued_at, std::chrono::milliseconds bound) {
  // Compares with the room left instead of adding first, because the sum itself could overflow.
  // The saturated result is the value that wait takes as no deadline.
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(platform::runtime::SteadyTime::max() -
                                                                          queued_at);
  if (bound >= room) return platform::runtime::SteadyTime::max();
  return queued_at + bound;
}

// Packages every overdue item with its fallback text; answers when the
// next still-waiting item falls due (the far end when none waits).
platform::runtime::SteadyTime hand_on_overdue(LiteInterjectMailbox& box, std::chrono::milliseconds bound) {
  const platform::runtime::SteadyTime now = std::chrono::steady_clock::now();
  platform::runtime::SteadyTime next_due = platform::runtime::SteadyTime::max();
  for (LiteInterjectItem& item : box.items) {
    if (item.packaged_text) continue;
    const platform::runtime::SteadyTime due = overdue_at(item.queued_at, bound);
    // An item due exactly now counts as overdue. With a bound of 30 s and items queued at 0 s and
    // 20 s, a call at 35 s packages the first and returns 50 s for the second.
    if (due <= now) {
      item.packaged_text = item.fallback_text;
    } else if (due < next_due) {
      next_due = due;
    }
  }
  return next_due;
}

std::vector<std::string> take_packaged(LiteInterjectMailbox& box) {
  std::vector<std::string> texts;
  std::vector<LiteInterjectItem> left;
  for (LiteInterjectItem& item : box.items) {
    // Unpackaged items stay in their order. A packaged but blank text matches neither branch, so
    // it leaves the queue without being returned.
    if (!item.packaged_text) {
      left.push_back(std::move(item));
    } else if (!platform::text::is_blank(*item.packaged_text)) {
      texts.push_back(std::move(*item.packaged_text));
    }
  }
  box.items = std::move(left);
  return texts;
}

}  // namespace

platform::Result<bool> LiteInterjects::waiting(const std::string& job_id) {
  auto map = VV_TRY(mailboxes_.lock());
  auto it = map->find(job_id);
  return it != map->end() && has_unpackaged(it->second);
}

platform::Result<void> LiteInterjects::set_packaged(const std::string& job_id, std::string_view item_id,
                                                    std::string text) {
  auto map = VV_TRY(mailboxes_.lock());
  auto it = map->find(job_id);
  if (it == map->end()) return {};
  for (LiteInterjectItem& item : it->second.items) {
    // Skipping packaged items keeps a late reply from replacing a fallback already filled in. If
    // two items share an id, the first call fills the earlier one and the next call the later.
    if (item.id == item_id && !item.packaged_text) {
      item.packaged_text = std::move(text);
      break;
    }
  }
  // Runs with the mailbox lock held and takes the notifier's mutex inside it. Keep that order:
  // code holding the notifier's mutex must not ask for the mailbox lock.
  it->second.notifier.notify_all();
  return {};
}

platform::Result<std::vector<std::string>> LiteInterjects::take_ready(const std::string& job_id) {
  auto map = VV_TRY(mailboxes_.lock());
  auto it = map->find(job_id);
  if (it == map->end()) return std::vector<std::string>{};
  return take_packaged(it->second);
}

platform::Result<void> LiteInterjects::mark_cut(const std::string& job_id) {
  auto map = VV_TRY(mailboxes_.lock());
  auto it = map->find(job_id);
  if (it == map->end()) return {};
  it->second.cut = true;
  it->second.notifier.notify_all();
  return {};
}

platform::Result<bool> LiteInterjects::arm_cut(const std::string& job_id) {
  auto map = VV_TRY(mailboxes_.lock());
  auto it = map->find(job_id);
  if (it == map->end()) return false;
  // Read before the flag is set: of two calls in a row the first answers true and the second
  // false, so only the caller that raised the flag takes it as its own to withdraw.
  const bool was_set = it->second.cut;
  it->second.cut = true;
  it->second.notifier.notify_all();
  return !was_set;
}

platform::Result<void> LiteInterjects::withdraw_cut(const std::string& job_id) {
  auto map = VV_TRY(mailboxes_.lock());
  auto it = map->find(job_id);
  if (it != map->end()) it->second.cut = false;
  return {};
}

platform::Result<bool> LiteInterjects::take_cut(const std::string& job_id) {
  auto map = VV_TRY(mailboxes_.lock());
  auto it = map->find(job_id);
  // Test and reset happen under one lock, so one cut is answered to one caller only.
  if (it == map->end() || !it->second.cut) return false;
  it->second.cut = false;
  return true;
}

platform::Result<void> LiteInterjects::clear(const std::string& job_id) {
  auto map = VV_TRY(mailboxes_.lock());
  auto it = map->find(job_id);
  if (it == map->end()) return {};
  // The copy keeps the shared state alive after the erase destroys the mailbox. A woken gather
  // then finds no mailbox and returns an empty list.
  const LiteInterjectNotifier removed = it->second.notifier;
  map->erase(it);
  removed.notify_all();
  return {};
}

platform::Result<std::vector<std::string>> LiteInterjects::gather(
    const std::string& job_id, const platform::runtime::CancellationToken& cancel, std::chrono::milliseconds bound) {
  std::vector<std::string> texts;
  for (;;) {
    if (cancel.is_cancelled()) return platform::fail(std::string(LITE_INTERJECT_STOPPED_TEXT));
    // Set only when this pass has to wait; left empty, it ends the loop below. The inner block
    // releases the mailbox lock before the wait, otherwise set_packaged could never deliver the
    // reply being waited for.
    std::optional<LiteInterjectNotifier> notifier;
    std::uint64_t ticket = 0;
    platform::runtime::SteadyTime next_due = platform::runtime::SteadyTime::max();
    {
      auto map = VV_TRY(mailboxes_.lock());
      auto it = map->find(job_id);
      if (it != map->end()) {
        // An item handed on here is packaged: its reply, when it comes,
        // finds no waiting item and is dropped rather than sent twice.
        next_due = hand_on_overdue(it->second, bound);
        if (has_unpackaged(it->second)) {
          // Nothing is taken while an earlier reply is still being minted:
          // replies finish in any order, and the loop must read them in
          // the order the user sent them.
          notifier = it->second.notifier;
          // Taken under the mailbox lock, which every wake holds: a reply
          // packaged after this check wakes the wait below.
          ticket = notifier->ticket();
        } else {
          for (std::string& text : take_packaged(it->second)) texts.push_back(std::move(text));
        }
      }
    }
    if (!notifier) return texts;
    // Woken, or the next item fell due: look again (the top of the loop
    // answers a cancel).
    (void)notifier->wait(ticket, cancel, next_due);
  }
}

}  // namespace tavrin_host
