#pragma once

// Who gets a connection task of the peer server. Any local process can
// connect, so the places are split: connections still waiting for their head
// share one room, requests that carry the token another. A full waiting room
// takes a new connection all the same and closes, in its place, the one that
// has waited longest with nothing sent (an idle client would otherwise hold
// its place until its head deadline, and a crowd of them renewed as they
// close would keep the token holder out for good); a full room for the token
// is answered "busy". The number of tasks alive at once stays bounded.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "peer/server/socket_connection.hpp"

namespace peer::server {

struct DoorLimits {
  // Connections that have not sent a whole head yet.
  std::size_t waiting = 0;
  // Requests that carried the token and are being served (event streams too).
  std::size_t served = 0;
};

class ConnectionDoor {
 public:
  explicit ConnectionDoor(DoorLimits limits) : limits_(limits) {}

  // A new connection joins the waiting room, taking the place of the one
  // that waited longest when the room is full. False when even that leaves
  // too many tasks alive: the caller turns it away.
  bool admit(const std::shared_ptr<SocketConnection>& connection);
  // Its head has come: it leaves the waiting room. False when its place was
  // already given to a newer connection.
  bool head_came(const SocketConnection* connection);
  // A request with the token takes a place among those served; false when
  // none is free.
  bool serve(const SocketConnection* connection);
  // The connection's task ends: whatever place it held is free.
  void leave(const SocketConnection* connection);

  std::size_t tasks();

 private:
  struct Waiting {
    const SocketConnection* id;
    std::weak_ptr<SocketConnection> connection;
  };
  bool drop_waiting(const SocketConnection* connection);

  DoorLimits limits_;
  std::mutex mutex_;
  std::deque<Waiting> waiting_;
  std::vector<const SocketConnection*> served_;
  std::size_t tasks_ = 0;
};

}  // namespace peer::server
