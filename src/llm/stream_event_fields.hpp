#pragma once

#include <memory>
#include <optional>
#include <string_view>

namespace llm {

// The fields of a plain streamed chunk (model, the first choice's finish
// reason and its delta's text pieces), read straight from the event's text
// without building a tree. Views into the reader, valid until its next read.
struct PlainStreamEvent {
  std::optional<std::string_view> model;
  // Whether "choices" is a non-empty array; its first entry is then an object.
  bool has_choice = false;
  std::optional<std::string_view> finish_reason;
  bool has_delta = false;
  std::optional<std::string_view> content;
  std::optional<std::string_view> reasoning;
  std::optional<std::string_view> reasoning_content;
};

// Gives the fields of an event only when it is valid JSON that the plain
// fields describe fully: anything else (an error or usage member, tool calls,
// reasoning details, an odd type where a text is read, a key given twice,
// deep nesting, a NUL byte, bytes after the value) gives nothing, and the
// caller reads the event as a tree instead.
class StreamEventReader {
 public:
  StreamEventReader();
  ~StreamEventReader();
  StreamEventReader(StreamEventReader&&) noexcept;
  StreamEventReader& operator=(StreamEventReader&&) noexcept;

  std::optional<PlainStreamEvent> read(std::string_view payload);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace llm
