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
    std::lock_guard lock(state_->mutex);
    ++state_->notifications;
  }
  state_->cv.notify_all();
}

bool LiteInterjectNotifier::wait(std::uint64_t ticket, const platform::runtime::CancellationToken& cancel) const {
  platform::runtime::detail::CancelWake wake(&cancel, state_->mutex, state_->cv);
  std::unique_lock lock(state_->mutex);
  for (;;) {
    if (state_->notifications > ticket) return true;
    if (wake.cancelled()) return false;
    state_->cv.wait(lock);
  }
}

platform::Result<LiteInterjectNotifier> LiteInterjects::enqueue(const std::string& job_id, std::string item_id) {
  auto map = VV_TRY(mailboxes_.lock());
  LiteInterjectMailbox& box = (*map)[job_id];
  box.items.push_back(LiteInterjectItem{std::move(item_id), std::nullopt});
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

std::vector<std::string> take_packaged(LiteInterjectMailbox& box) {
  std::vector<std::string> texts;
  std::vector<LiteInterjectItem> left;
  for (LiteInterjectItem& item : box.items) {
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
    if (item.id == item_id && !item.packaged_text) {
      item.packaged_text = std::move(text);
      break;
    }
  }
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
  if (it == map->end() || !it->second.cut) return false;
  it->second.cut = false;
  return true;
}

platform::Result<void> LiteInterjects::clear(const std::string& job_id) {
  auto map = VV_TRY(mailboxes_.lock());
  auto it = map->find(job_id);
  if (it == map->end()) return {};
  const LiteInterjectNotifier removed = it->second.notifier;
  map->erase(it);
  removed.notify_all();
  return {};
}

platform::Result<std::vector<std::string>> LiteInterjects::gather(
    const std::string& job_id, const platform::runtime::CancellationToken& cancel) {
  std::vector<std::string> texts;
  for (;;) {
    if (cancel.is_cancelled()) return platform::fail(std::string(LITE_INTERJECT_STOPPED_TEXT));
    std::optional<LiteInterjectNotifier> notifier;
    std::uint64_t ticket = 0;
    {
      auto map = VV_TRY(mailboxes_.lock());
      auto it = map->find(job_id);
      if (it != map->end()) {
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
    if (!notifier->wait(ticket, cancel)) return platform::fail(std::string(LITE_INTERJECT_STOPPED_TEXT));
  }
}

}  // namespace tavrin_host
