#pragma once

// File bodies that hang in the conversation as FILE sections ("###### FILE",
// "sourceFile: {path}", the body, "###### END FILE") on tool results and on
// the CURRENT VERSIONS seat, with the content fingerprints seated beside
// them: finding the sections, listing the paths that hang, stubbing
// superseded sections and narrowing a text to the sections of kept paths.
// Every path is compared by its path key; empty keys never match.

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "llm/chat_wire.hpp"

namespace house_tools::inspect {

using Messages = std::vector<llm::ChatMessage>;
using PathKeySet = std::set<std::string>;

inline constexpr std::string_view FILE_OPEN = "###### FILE";
inline constexpr std::string_view FILE_CLOSE = "###### END FILE";
inline constexpr std::string_view SUPERSEDED_BODY = "[Superseded by newer version below]";

struct FileSectionSpan {
  std::string path;  // the section's path key, possibly empty
  std::size_t start = 0;
  std::size_t end = 0;  // just past the closing marker
  bool operator==(const FileSectionSpan&) const = default;
};

std::vector<FileSectionSpan> file_section_spans(std::string_view text);
PathKeySet file_hang_paths_in_messages(const Messages& messages);
PathKeySet paths_already_hanging(const Messages& first, const Messages& second);
std::vector<std::string> paths_needing_context_append(const PathKeySet& hanging, const std::vector<std::string>& paths);
std::map<std::string, std::string> seated_fingerprints_in_messages(const Messages& messages);
std::string stub_file_hang_superseded_paths(std::string_view text, const std::vector<std::string>& superseded);
std::optional<std::string> filter_file_hang_keep_paths(std::string_view text, const std::vector<std::string>& keep);
void drop_seated_fingerprints_for_paths(llm::ChatMessage& message, const std::vector<std::string>& paths);
void retain_seated_fingerprints_for_paths(llm::ChatMessage& message, const std::vector<std::string>& paths);
// (path key, characters of the section) of each section with a path.
std::vector<std::pair<std::string, std::size_t>> ordered_file_hang_sections(std::string_view text);

PathKeySet path_keys_of(const std::vector<std::string>& paths);

// Lines without their breaks; a "\r" before "\n" belongs to the break and a
// final "\n" starts no further line.
std::vector<std::string_view> hang_lines(std::string_view text);

}  // namespace house_tools::inspect
