#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace llm {

// One entry of a delta's "tool_calls" whose members are the plain ones: an
// index, an id, and a function with a name and arguments as text. A member
// that is not text (a null id, say) is absent, as the tree path reads it.
struct PlainToolCallPiece {
  std::optional<std::uint64_t> index;
  std::optional<std::string_view> id;
  std::optional<std::string_view> name;
  std::optional<std::string_view> arguments;
};

// The fields of a plain streamed chunk (model, the first choice's finish
// reason, its delta's text pieces and tool-call pieces), read straight from
// the event's text without building a tree: a provider may send a whole tool
// call, megabytes of arguments, in one event. Views into the reader, valid
// until its next read.
struct PlainStreamEvent {
  std::optional<std::string_view> model;
  // Whether "choices" is a non-empty array; its first entry is then an object.
  bool has_choice = false;
  std::optional<std::string_view> finish_reason;
  bool has_delta = false;
  std::optional<std::string_view> content;
  std::optional<std::string_view> reasoning;
  std::optional<std::string_view> reasoning_content;
  std::vector<PlainToolCallPiece> tool_calls;
};

// Gives the fields of an event only when it is valid JSON that the plain
// fields describe fully: anything else (an error or usage member, reasoning
// details, a tool call with a signature, a name outside its function or
// arguments that are not text, an odd type where a text is read, a key given
// twice, deep nesting, a NUL byte, bytes after the value) gives nothing, and
// the caller reads the event as a tree instead.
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
