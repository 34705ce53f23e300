#include "app_shell/reply_handle.hpp"

#include <cstdio>
#include <exception>
#include <utility>

namespace app_shell {

std::string page_reply_text(const CommandReply& reply) {
  // Written by hand around the answer's own text, so that a record with a
  // declared key order reaches the page in that order.
  if (!reply) return "{\"error\":" + platform::dump_compact(platform::Json(reply.error())) + ",\"ok\":false}";
  return reply->text_between("{\"ok\":true,\"value\":", "}");
}

ReplyHandle& ReplyHandle::operator=(ReplyHandle&& other) noexcept {
  if (this != &other) {
    if (sink_) send(platform::fail(std::string(REPLY_DROPPED_TEXT)));
    sink_ = std::move(other.sink_);
  }
  return *this;
}

ReplyHandle::~ReplyHandle() {
  if (sink_) send(platform::fail(std::string(REPLY_DROPPED_TEXT)));
}

bool ReplyHandle::send(CommandReply reply) {
  if (!sink_) return false;
  auto sink = std::move(sink_);
  try {
    (*sink)(std::move(reply));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "[desktop] command reply failed: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "[desktop] command reply failed\n");
  }
  return true;
}

}  // namespace app_shell
