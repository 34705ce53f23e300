#pragma once

// A loopback server that answers every request with a body far larger than
// any client should read: its pieces in turn until `total` bytes went out or
// the client left. Nothing is built ahead, so the server holds its pieces
// only, and `sent()` tells how far the client let it get.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "support/loopback_http_server.hpp"

namespace support {

class FloodServer {
 public:
  enum class Framing { Chunked, Sized };

  FloodServer(std::vector<std::string> pieces, std::size_t total, Framing framing = Framing::Chunked,
              std::string content_type = "text/event-stream", std::string last = {})
      : pieces_(std::move(pieces)),
        last_(std::move(last)),
        server_([this, total, framing, content_type](const RecordedRequest&, ResponseWriter& writer) {
          if (framing == Framing::Chunked) {
            writer.start_chunked(200, {{"Content-Type", content_type}});
          } else {
            writer.start_sized(200, total + last_.size(), {{"Content-Type", content_type}});
          }
          std::size_t sent = 0;
          for (std::size_t turn = 0; writer.ok() && sent < total; ++turn) {
            const std::string& piece = pieces_[turn % pieces_.size()];
            const std::size_t take = std::min(piece.size(), total - sent);
            writer.write(std::string_view(piece).substr(0, take));
            sent += take;
            sent_.store(sent);
          }
          if (writer.ok() && !last_.empty()) writer.write(last_);
          if (framing == Framing::Chunked) writer.finish();
        }) {}

  std::string base_url() const { return server_.url(""); }
  std::size_t sent() const { return sent_.load(); }

 private:
  std::vector<std::string> pieces_;
  std::string last_;
  std::atomic<std::size_t> sent_{0};
  LoopbackHttpServer server_;
};

}  // namespace support
