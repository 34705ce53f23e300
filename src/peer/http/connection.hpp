#pragma once

// One accepted connection as the request reader, the reply writer and the
// event stream use it.

#include <chrono>
#include <cstddef>
#include <string_view>

#include "peer/http/reply.hpp"
#include "peer/http/request.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"

namespace peer::http {

class Connection {
 public:
  virtual ~Connection() = default;
  // 0: the client closed its side.
  virtual platform::Result<std::size_t> read_some(char* buffer, std::size_t capacity) = 0;
  virtual platform::Result<void> write_all(std::string_view bytes) = 0;
  // As write_all, but a `stop` that fires while the client has no room for
  // the bytes ends the wait at once (an error): a client that stopped
  // reading cannot hold its task past the program's quit.
  virtual platform::Result<void> write_all_unless(std::string_view bytes,
                                                  const platform::runtime::CancellationToken& stop) = 0;
  // A short message the socket takes at once or not at all, for a client
  // that may not read.
  virtual void send_without_waiting(std::string_view bytes) = 0;
  // Whether the client has hung up, asked without reading anything.
  virtual bool client_gone() = 0;
  // After a refusal was written in place of reading the whole request.
  virtual void finish_refusal() {}

  ReadSome reader() {
    return [this](char* buffer, std::size_t capacity) { return read_some(buffer, capacity); };
  }
  WriteAll writer() {
    return [this](std::string_view bytes) { return write_all(bytes); };
  }
};

}  // namespace peer::http
