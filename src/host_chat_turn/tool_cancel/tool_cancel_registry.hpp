#pragma once

// The running tool calls a user may cancel one by one, keyed by chat and
// call id. The tool's runner registers its token for as long as the call
// runs; the cancel-tool command only cancels and removes entries.

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/runtime/cancellation_token.hpp"

namespace host_chat_turn::tool_cancel {

class ToolCancelRegistry {
 public:
  // Removes its entry when destroyed (unless a cancel took it already).
  class Registration {
   public:
    Registration() = default;
    Registration(ToolCancelRegistry* registry, std::pair<std::string, std::string> key, std::uint64_t serial)
        : registry_(registry), key_(std::move(key)), serial_(serial) {}
    Registration(Registration&& other) noexcept { *this = std::move(other); }
    Registration& operator=(Registration&& other) noexcept;
    ~Registration();

   private:
    ToolCancelRegistry* registry_ = nullptr;
    std::pair<std::string, std::string> key_;
    std::uint64_t serial_ = 0;
  };

  // Ids are trimmed; a later call under the same ids takes the place of the
  // earlier one. A blank id registers nothing.
  Registration add(std::string_view thread_id, std::string_view call_id, platform::runtime::CancellationToken token);
  // Cancels the call and forgets it; false when none runs under those ids.
  bool cancel(std::string_view thread_id, std::string_view call_id);

 private:
  struct Entry {
    platform::runtime::CancellationToken token;
    std::uint64_t serial = 0;
  };
  void remove(const std::pair<std::string, std::string>& key, std::uint64_t serial);

  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Entry> entries_;
  std::uint64_t next_serial_ = 1;
};

// The process-wide registry.
ToolCancelRegistry& live_tool_cancels();

}  // namespace host_chat_turn::tool_cancel
