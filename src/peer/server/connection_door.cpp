#include "peer/server/connection_door.hpp"

#include <algorithm>

namespace peer::server {

bool ConnectionDoor::admit(const std::shared_ptr<SocketConnection>& connection) {
  std::shared_ptr<SocketConnection> moved_out;
  {
    std::lock_guard lock(mutex_);
    // Connections whose place was taken still run until their read wakes,
    // which is at once; as many again as the rooms hold is a generous bound.
    if (tasks_ >= 2 * limits_.waiting + limits_.served) return false;
    if (limits_.waiting == 0) return false;
    if (waiting_.size() >= limits_.waiting) {
      // The oldest that has sent nothing at all: one that has is being
      // read, and is likely the token holder's.
      auto victim = std::find_if(waiting_.begin(), waiting_.end(), [](const Waiting& entry) {
        auto live = entry.connection.lock();
        return !live || (!live->heard_from() && !live->has_unread_bytes());
      });
      if (victim == waiting_.end()) victim = waiting_.begin();
      moved_out = victim->connection.lock();
      waiting_.erase(victim);
    }
    waiting_.push_back({connection.get(), connection});
    ++tasks_;
  }
  if (moved_out) moved_out->make_room();
  return true;
}

bool ConnectionDoor::drop_waiting(const SocketConnection* connection) {
  auto found = std::find_if(waiting_.begin(), waiting_.end(),
                            [connection](const Waiting& entry) { return entry.id == connection; });
  if (found == waiting_.end()) return false;
  waiting_.erase(found);
  return true;
}

bool ConnectionDoor::head_came(const SocketConnection* connection) {
  std::lock_guard lock(mutex_);
  return drop_waiting(connection);
}

bool ConnectionDoor::serve(const SocketConnection* connection) {
  std::lock_guard lock(mutex_);
  if (served_.size() >= limits_.served) return false;
  served_.push_back(connection);
  return true;
}

void ConnectionDoor::leave(const SocketConnection* connection) {
  std::lock_guard lock(mutex_);
  (void)drop_waiting(connection);
  std::erase(served_, connection);
  if (tasks_ > 0) --tasks_;
}

std::size_t ConnectionDoor::tasks() {
  std::lock_guard lock(mutex_);
  return tasks_;
}

}  // namespace peer::server
