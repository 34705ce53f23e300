#pragma once

// What the last-wake hangs need of the inspect seats: the FILE sections of a
// tool result's text and the fingerprints seated with them. The inspect
// seats' own code installs an implementation in the application's state;
// without one no wake is captured, so no turn continues an old wire.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "llm/chat_wire.hpp"

namespace host_chat_turn::wake_hangs {

struct FileSectionSpan {
  std::string path;
  std::size_t begin = 0;
  std::size_t end = 0;
};

class InspectSeats {
 public:
  virtual ~InspectSeats() = default;
  // The "###### FILE" ... "###### END FILE" blocks of a text, in text order.
  virtual std::vector<FileSectionSpan> file_section_spans(std::string_view text) const = 0;
  // (path, offset) of each section, in text order.
  virtual std::vector<std::pair<std::string, std::size_t>> ordered_file_hang_sections(
      const std::vector<FileSectionSpan>& spans) const = 0;
  // Path to the content fingerprint of the file bodies seated in the messages.
  virtual std::map<std::string, std::string> seated_fingerprints_in_messages(
      const std::vector<llm::ChatMessage>& messages) const = 0;
  // The text with superseded sections of those paths stubbed, the newest of
  // each kept; unchanged when nothing was replaced.
  virtual std::string stub_file_hang_superseded_paths(std::string_view text,
                                                      const std::vector<std::string>& paths) const = 0;
  virtual void drop_seated_fingerprints_for_paths(llm::ChatMessage& message,
                                                  const std::vector<std::string>& paths) const = 0;
};

}  // namespace host_chat_turn::wake_hangs
