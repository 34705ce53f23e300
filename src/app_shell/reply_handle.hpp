#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace app_shell {

// An answer its command wrote as compact JSON text itself, a large one
// written straight from the rows it is read from.
struct JsonText {
  std::string text;
};

// A command's JSON answer. A plain value goes out with its object keys in byte
// order; a record built with a declared key order keeps the text it was
// written as, and that text is what the page receives. Read as JSON, both
// are the same value, so callers and tests compare them as plain JSON.
//
// An answer its command wrote as text (JsonText) goes to the page as written
// and is not read here at all: the page reads it, and reading a large answer
// back on its way (a page of a wide folder, a chat's feed) cost more than
// writing it. Its value stays discarded until read_back() reads it.
class ReplyValue : public platform::Json {
 public:
  ReplyValue() = default;
  ReplyValue(platform::Json value) : platform::Json(std::move(value)) {}
  ReplyValue(const platform::OrderedJson& value)
      : platform::Json(value), ordered_text_(platform::dump_compact(value)) {}
  ReplyValue(JsonText value)
      : platform::Json(platform::Json::value_t::discarded), ordered_text_(std::move(value.text)) {}

  // The compact text of the answer, in its declared key order when it has one.
  std::string text() const {
    return ordered_text_ ? *ordered_text_ : platform::dump_compact(static_cast<const platform::Json&>(*this));
  }

  // text() between `before` and `after`, a text already written copied once.
  std::string text_between(std::string_view before, std::string_view after) const {
    if (!ordered_text_) return std::string(before) + text() + std::string(after);
    std::string out;
    out.reserve(before.size() + ordered_text_->size() + after.size());
    out += before;
    out += *ordered_text_;
    out += after;
    return out;
  }

  // The same answer with its value read from its text, as the page reads it,
  // for a caller that looks inside an answer written as text. Text that is
  // not JSON reads as null.
  ReplyValue read_back() const {
    if (!ordered_text_ || !is_discarded()) return *this;
    ReplyValue read(platform::parse_json(*ordered_text_).value_or(platform::Json()));
    read.ordered_text_ = ordered_text_;
    return read;
  }

 private:
  std::optional<std::string> ordered_text_;
};

// What a command answers: its JSON value, or the error text the front end shows.
using CommandReply = platform::Result<ReplyValue>;

// What the page receives for one call: {"ok":true,"value":<the answer's text>}
// or {"error":"<text>","ok":false}, the two forms the page's bridge reads.
std::string page_reply_text(const CommandReply& reply);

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
  bool resolve(ReplyValue value) { return send(std::move(value)); }
  bool reject(std::string error) { return send(platform::fail(std::move(error))); }

  bool is_answered() const { return sink_ == nullptr; }

 private:
  std::unique_ptr<Sink> sink_;
};

}  // namespace app_shell
