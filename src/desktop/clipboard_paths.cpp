/*
 * Turns a clipboard's uri-list into decoded local paths. The text is cut into lines, each line is
 * checked for scheme and host and then percent-decoded, and entries that fail a step are skipped
 * without affecting the others.
 */
#include "desktop/clipboard_paths.hpp"

#include <algorithm>

#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"

namespace desktop {

namespace {

constexpr std::string_view FILE_SCHEME = "file://";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A broken escape or an encoded NUL makes the whole entry unusable: a
// half-decoded path would name some other file.
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: "%4" at the end is refused, while "%41" gives 4 * 16 +
    // 1 = 65, the letter A.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const char decoded = static_cast<char>(high * 16 + low);
    if (decoded == '\0') return std::nullopt;
    out.push_back(decoded);
    i += 2;
  }
  return out;
}

// Only text is lowered, so prefix must already be lower case.
bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && platform::text::ascii_lower(text.substr(0, prefix.size())) == prefix;
}

std::optional<std::string> local_path_of(std::string_view uri) {
  if (!starts_with_ascii_nocase(uri, FILE_SCHEME)) return std::nullopt;
  std::string_view rest = uri.substr(FILE_SCHEME.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && platform::text::ascii_lower(host) != "localhost") return std::nullopt;
  auto path = percent_decoded(rest.substr(slash));
  if (!path || path->empty() || path->front() != '/') return std::nullopt;
  return path;
}

}  // namespace

std::vector<std::string> file_paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start <= uri_list.size()) {
    std::size_t end = uri_list.find('\n', start);
    if (end == std::string_view::npos) end = uri_list.size();
    const std::string_view line = platform::text::trim(uri_list.substr(start, end - start));
    // Steps past the newline; when the last line has none, start becomes size + 1 and the loop
    // ends.
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    auto path = local_path_of(line);
    // Compared after decoding, so entries for "/a%62" and "/ab" count as the same path.
    if (path && std::find(paths.begin(), paths.end(), *path) == paths.end()) paths.push_back(std::move(*path));
  }
  return paths;
}

// A missing reader and a clipboard without a list give the same empty value, so callers cannot
// tell the two apart.
ClipboardFsPaths read_clipboard_fs_paths(ClipboardReader* reader) {
  if (reader == nullptr) return {};
  const std::optional<std::string> list = reader->uri_list();
  if (!list) return {};
  return ClipboardFsPaths{.paths = file_paths_from_uri_list(*list), .image = std::nullopt};
}

platform::Json to_json(const ClipboardFsPaths& value) {
  platform::Json out = platform::Json::object();
  out["paths"] = value.paths;
  if (value.image) out["image"] = {{"mimeType", value.image->mime_type}, {"dataBase64", value.image->data_base64}};
  return out;
}

}  // namespace desktop
