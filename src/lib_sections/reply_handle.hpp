#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace lib_sections {

// What a command answers: its JSON value, or the error text the front end shows.
using CommandReply = platform::Result<platform::Json>;

// Said when a call is dropped unanswered, so the page's promise never hangs.
inline constexpr std::string_view REPLY_DROPPED_TEXT = "The command ended without a reply.";

// The one-shot answer of one front-end call. It may travel to any thread; the
// shell behind `sink` brings the answer back to the page. Only the first
// answer counts, and a handle destroyed unanswered rejects the call with
// REPLY_DROPPED_TEXT.
class ReplyHandle {
 public:
  using Sink = std::move_only_function<void(CommandReply)>;

  ReplyHandle() = default;
  explicit ReplyHandle(Sink sink) : sink_(std::make_unique<Sink>(std::move(sink))) {}
  ReplyHandle(ReplyHandle&&) noexcept = default;
  ReplyHandle& operator=(ReplyHandle&& other) noexcept;
  ReplyHandle(const ReplyHandle&) = delete;
  ReplyHandle& operator=(const ReplyHandle&) = delete;
  ~ReplyHandle();

  // false when the call was already answered (the answer is dropped then).
  bool send(CommandReply reply);
  bool resolve(platform::Json value) { return send(std::move(value)); }
  bool reject(std::string error) { return send(platform::fail(std::move(error))); }

  bool is_answered() const { return sink_ == nullptr; }

 private:
  std::unique_ptr<Sink> sink_;
};

}  // namespace lib_sections
