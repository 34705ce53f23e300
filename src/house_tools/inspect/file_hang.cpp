/*
 * Reads and edits the FILE sections that tool messages and the current-versions seat carry. Files
 * are recognised in two ways: by the message's seated fingerprints, an object keyed by path, or by
 * the sourceFile lines in its text. Where the object exists it decides, so code that changes a
 * message's sections has to bring its fingerprints along. Paths are compared as normalised keys,
 * and lists supplied by callers go through path_keys_of, which adds the escaped spelling.
 */
#include "house_tools/inspect/file_hang.hpp"

#include <algorithm>

#include "platform/text/chars.hpp"
#include "platform/text/name_escape.hpp"
#include "platform/text/trim.hpp"
#include "workspace_files/paths/normalizers.hpp"

namespace house_tools::inspect {

namespace {

using platform::Json;
using workspace_files::paths::tip_path_key;

constexpr std::string_view SOURCE_FILE = "sourceFile:";

// The first sourceFile line settles the path, even if its key is empty; a span without such a line
// gives an empty path.
std::string section_path(std::string_view span) {
  for (std::string_view line : hang_lines(span)) {
    const std::string_view trimmed = platform::text::trim(line);
    if (trimmed.starts_with(SOURCE_FILE)) return tip_path_key(trimmed.substr(SOURCE_FILE.size()));
  }
  return {};
}

bool is_hang_bearing(const llm::ChatMessage& message) {
  return message.role == "tool" || message.seat == llm::WorldSeat::CurrentVersions;
}

// Null covers both absent fingerprints and a value that is not an object. An empty object is still
// returned, and that difference matters to file_hang_paths_in_messages.
const Json* fingerprint_object(const llm::ChatMessage& message) {
  return message.seated_fingerprints && message.seated_fingerprints->is_object() ? &*message.seated_fingerprints
                                                                                 : nullptr;
}

}  // namespace

// The lines are views into the given text, which must outlive them. Both kinds of break are
// stripped and a final break adds no empty line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> hang_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t newline = text.find('\n', start);
    if (newline == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = newline > start && text[newline - 1] == '\r' ? newline - 1 : newline;
    lines.push_back(text.substr(start, end - start));
    start = newline + 1;
  }
  return lines;
}

PathKeySet path_keys_of(const std::vector<std::string>& paths) {
  PathKeySet keys;
  for (const auto& path : paths) {
    std::string key = tip_path_key(path);
    if (!key.empty()) keys.insert(std::move(key));
    // Seated files print their names escaped, so that form is a key too.
    std::string printed = tip_path_key(platform::text::escape_name(path));
    if (!printed.empty()) keys.insert(std::move(printed));
  }
  return keys;
}

// Spans come in text order, do not overlap, and end right after the closing tag without its line
// break. The stubbing relies on that order.
std::vector<FileSectionSpan> file_section_spans(std::string_view text) {
  std::vector<FileSectionSpan> spans;
  std::size_t from = 0;
  while (true) {
    const std::size_t open = text.find(FILE_OPEN, from);
    if (open == std::string_view::npos) break;
    // An opening tag in the middle of a line is ordinary text, so the search resumes one byte
    // further on.
    if (open != 0 && text[open - 1] != '\n') {
      from = open + 1;
      continue;
    }
    const std::size_t close = text.find(FILE_CLOSE, open + FILE_OPEN.size());
    // A section without a closing tag ends the scan, and nothing is reported for it.
    if (close == std::string_view::npos) break;
    const std::size_t end = close + FILE_CLOSE.size();
    spans.push_back({section_path(text.substr(open, end - open)), open, end});
    from = end;
  }
  return spans;
}

PathKeySet file_hang_paths_in_messages(const Messages& messages) {
  PathKeySet paths;
  for (const auto& message : messages) {
    if (!is_hang_bearing(message)) continue;
    if (const Json* fingerprints = fingerprint_object(message)) {
      for (const auto& [key, value] : fingerprints->items()) {
        std::string path = tip_path_key(key);
        if (!path.empty()) paths.insert(std::move(path));
      }
      // The text is not read once a fingerprint object exists, even an empty one. A stub still has
      // its sourceFile line, so this is what keeps a superseded file from counting as hanging
      // after its fingerprint was dropped.
      continue;
    }
    bool inside = false;
    for (std::string_view line : hang_lines(message.content)) {
      const std::string_view trimmed = platform::text::trim(line);
      if (trimmed == FILE_OPEN) {
        inside = true;
      } else if (inside && trimmed == FILE_CLOSE) {
        inside = false;
      } else if (inside && trimmed.size() >= SOURCE_FILE.size() && trimmed.starts_with(SOURCE_FILE)) {
        std::string path = tip_path_key(trimmed.substr(SOURCE_FILE.size()));
        if (!path.empty()) paths.insert(std::move(path));
      }
    }
  }
  return paths;
}

PathKeySet paths_already_hanging(const Messages& first, const Messages& second) {
  PathKeySet all = file_hang_paths_in_messages(first);
  all.merge(file_hang_paths_in_messages(second));
  return all;
}

// Returns normalised keys rather than the paths as given, in first-seen order and without repeats.
std::vector<std::string> paths_needing_context_append(const PathKeySet& hanging,
                                                      const std::vector<std::string>& paths) {
  std::vector<std::string> needed;
  for (const auto& path : paths) {
    std::string key = tip_path_key(path);
    if (key.empty() || hanging.contains(key) || std::find(needed.begin(), needed.end(), key) != needed.end()) continue;
    needed.push_back(std::move(key));
  }
  return needed;
}

std::map<std::string, std::string> seated_fingerprints_in_messages(const Messages& messages) {
  std::map<std::string, std::string> seated;
  for (const auto& message : messages) {
    const Json* fingerprints = fingerprint_object(message);
    if (fingerprints == nullptr) continue;
    for (const auto& [key, value] : fingerprints->items()) {
      std::string path = tip_path_key(key);
      if (path.empty() || !value.is_string()) continue;
      const std::string_view print = platform::text::trim(value.get_ref<const std::string&>());
      // Messages are read in order, so for a path seated twice the later fingerprint replaces the
      // earlier one.
      if (!print.empty()) seated[path] = std::string(print);
    }
  }
  return seated;
}

std::string stub_file_hang_superseded_paths(std::string_view text, const std::vector<std::string>& superseded) {
  const PathKeySet keys = path_keys_of(superseded);
  std::string out(text);
  if (keys.empty()) return out;
  const auto spans = file_section_spans(text);
  // Replace from the last span to the first: a stub differs in length from the section it
  // replaces, and working forwards would shift the offsets of the spans still to come.
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
    if (it->path.empty() || !keys.contains(it->path)) continue;
    const std::string stub = std::string(FILE_OPEN) + "\nsourceFile: " + it->path + "\n" +
                             std::string(SUPERSEDED_BODY) + "\n" + std::string(FILE_CLOSE);
    out.replace(it->start, it->end - it->start, stub);
  }
  return out;
}

// Rebuilds the text from the kept sections alone, so whatever stood between sections is lost and
// "\r\n" becomes "\n". None means that no section was kept or that the keep list gave no key.
std::optional<std::string> filter_file_hang_keep_paths(std::string_view text, const std::vector<std::string>& keep) {
  const PathKeySet keys = path_keys_of(keep);
  if (keys.empty()) return std::nullopt;
  std::vector<std::string> kept;
  std::optional<std::vector<std::string_view>> buffer;
  std::string path;
  for (std::string_view line : hang_lines(text)) {
    const std::string_view trimmed = platform::text::trim(line);
    if (trimmed == FILE_OPEN) {
      // A new opening tag starts the buffer afresh, so an unclosed section before it is dropped.
      buffer = std::vector<std::string_view>{line};
      path.clear();
      continue;
    }
    if (!buffer) continue;
    buffer->push_back(line);
    if (trimmed.size() >= SOURCE_FILE.size() && trimmed.starts_with(SOURCE_FILE)) {
      path = tip_path_key(trimmed.substr(SOURCE_FILE.size()));
    } else if (trimmed == FILE_CLOSE) {
      if (keys.contains(path)) {
        std::string section;
        for (std::size_t i = 0; i < buffer->size(); ++i) {
          if (i > 0) section += '\n';
          section += (*buffer)[i];
        }
        kept.push_back(std::move(section));
      }
      buffer.reset();
      path.clear();
    }
  }
  if (kept.empty()) return std::nullopt;
  std::string joined;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) joined += "\n\n";
    // Sections are parted by one blank line, which leaves each opening tag at the start of a line,
    // as file_section_spans requires.
    joined += kept[i];
  }
  return joined;
}

void drop_seated_fingerprints_for_paths(llm::ChatMessage& message, const std::vector<std::string>& paths) {
  if (fingerprint_object(message) == nullptr) return;
  const PathKeySet keys = path_keys_of(paths);
  Json kept = Json::object();
  for (const auto& [key, value] : message.seated_fingerprints->items()) {
    if (!keys.contains(tip_path_key(key))) kept[key] = value;
  }
  // When all entries go, an empty object stays behind on purpose of the rule above: it tells
  // file_hang_paths_in_messages that nothing is seated, whatever the text says.
  message.seated_fingerprints = std::move(kept);
}

void retain_seated_fingerprints_for_paths(llm::ChatMessage& message, const std::vector<std::string>& paths) {
  if (fingerprint_object(message) == nullptr) return;
  const PathKeySet keys = path_keys_of(paths);
  Json kept = Json::object();
  for (const auto& [key, value] : message.seated_fingerprints->items()) {
    if (keys.contains(tip_path_key(key))) kept[key] = value;
  }
  // Unlike the drop above, an empty outcome removes the object, so the message is judged by its
  // text again.
  if (kept.empty()) {
    message.seated_fingerprints.reset();
  } else {
    message.seated_fingerprints = std::move(kept);
  }
}

std::vector<std::pair<std::string, std::size_t>> ordered_file_hang_sections(std::string_view text) {
  std::vector<std::pair<std::string, std::size_t>> sections;
  for (const auto& span : file_section_spans(text)) {
    if (span.path.empty()) continue;
    // The count is in characters, not bytes, and takes in the tags and the sourceFile line. A path
    // with two sections appears twice.
    sections.emplace_back(span.path, platform::text::count_chars(text.substr(span.start, span.end - span.start)));
  }
  return sections;
}

}  // namespace house_tools::inspect
