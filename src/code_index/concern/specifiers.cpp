/*
 * Scans source text for relative imports without parsing the language. relative_import_specifiers
 * runs the quoted-literal scan over the whole text, then a line scan for Rust or Python files, and
 * all of them offer their finds to one Collector. The Collector applies the size limits and drops
 * repeats, so the scanners need not know of each other.
 */
#include "code_index/concern/specifiers.hpp"

#include <algorithm>
#include <unordered_set>

#include "platform/text/text.hpp"

namespace code_index::concern {

namespace {

constexpr std::size_t MAX_SPECIFIER_BYTES = 240;

// `kept` holds the order and `seen` the texts already offered. `seen` takes its own copy, which is
// why the candidate can still be moved into `kept` afterwards.
struct Collector {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  void offer(std::string candidate) {
    if (candidate.size() < 3 || candidate.size() > MAX_SPECIFIER_BYTES) return;
    if (seen.insert(candidate).second) kept.push_back(std::move(candidate));
  }
};

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

void quoted_literals(std::string_view text, Collector& out) {
  // Quotes, "\", "$", "{" and line feeds are ASCII, and no byte of a multi-byte
  // character is ASCII, so a byte scan sees the same literals as a scan over
  // characters.
  std::size_t i = 0;
  while (i < text.size()) {
    const char quote = text[i];
    if (quote != '\'' && quote != '"' && quote != '`') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) break;
    const std::size_t start = i + 1;
    std::size_t j = start;
    bool closed = false;
    // Stands when the text ends inside a literal: nothing is left to scan.
    std::size_t resume = text.size();
    while (j < text.size()) {
      const char c = text[j];
      if (c == '\\') {
        // Skips the escaped byte too, so \" doesn't close the literal. j may pass the end, but
        // then closed stays false and no literal is cut.
        j += 2;
        continue;
      }
      if (c == '\n') {
        // A literal may not span lines, so a stray apostrophe in a comment costs at most the rest
        // of its line.
        resume = j + 1;
        break;
      }
      if (quote == '`' && c == '$' && j + 1 < text.size() && text[j + 1] == '{') {
        // A template with an interpolation is no fixed path and is dropped. Scanning goes on at
        // the "{", so a literal inside the braces is still found.
        resume = j + 1;
        break;
      }
      if (c == quote) {
        closed = true;
        resume = j + 1;
        break;
      }
      ++j;
    }
    if (closed) {
      std::string_view literal = text.substr(start, j - start);
      std::string_view trimmed = platform::text::trim(literal);
      // Only the test uses the trimmed text; the literal is offered with its spaces, and
      // load_import_graph trims it before resolving.
      if (trimmed.size() >= 2 && trimmed.size() <= MAX_SPECIFIER_BYTES &&
          ((starts_with(trimmed, "./") && trimmed.size() > 2) || (starts_with(trimmed, "../") && trimmed.size() > 3))) {
        out.offer(std::string(literal));
      }
    }
    i = resume;
  }
}

template <class F>
void for_each_line(std::string_view text, F&& visit) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    visit(line);
    start = end + 1;
  }
}

// ASCII only, so a Rust raw name such as r#type is refused.
bool is_ident(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// "pub(crate) mod util; // x" gives "./util". An inline "mod tests {" names no other file and
// falls out for want of a closing semicolon.
void rust_mod_line(std::string_view line, Collector& out) {
  using platform::text::trim;
  using platform::text::trim_start;
  line = trim(line);
  // Cut first, or a trailing comment would hide the semicolon tested below.
  if (auto comment = line.find("//"); comment != std::string_view::npos) line = trim(line.substr(0, comment));
  if (line.size() < 4) return;
  if (starts_with(line, "pub ")) {
    line = trim_start(line.substr(4));
    if (starts_with(line, "(")) {
      auto close = line.find(')');
      if (close == std::string_view::npos) return;
      line = trim_start(line.substr(close + 1));
    }
    if (line.size() < 4) return;
  }
  if (!starts_with(line, "mod ")) return;
  line = trim_start(line.substr(4));
  if (line.empty() || line.back() != ';') return;
  while (!line.empty() && line.back() == ';') line.remove_suffix(1);
  line = trim(line);
  if (!is_ident(line)) return;
  out.offer("./" + std::string(line));
}

// "from ..lib.api import x" gives "../lib/api". Absolute imports are passed over, as they don't
// begin with a dot.
void python_from_line(std::string_view line, Collector& out) {
  using platform::text::trim;
  line = trim(line);
  if (auto comment = line.find('#'); comment != std::string_view::npos) line = trim(line.substr(0, comment));
  if (line.size() < 5 || !starts_with(line, "from ")) return;
  line = platform::text::trim_start(line.substr(5));
  if (line.empty() || line.front() != '.') return;
  auto import_at = line.find(" import");
  if (import_at == std::string_view::npos) return;
  std::string_view module = trim(line.substr(0, import_at));
  if (module.empty()) return;
  std::size_t dots = module.find_first_not_of('.');
  // Only dots, as in "from . import x", leaves no module name to offer.
  if (dots == std::string_view::npos) return;
  std::string candidate;
  if (dots == 1) {
    candidate = "./";
  } else {
    // One dot is the file's own folder and each further dot goes one up, so three dots give
    // "../../".
    for (std::size_t n = 1; n < dots; ++n) candidate += "../";
  }
  for (char c : module.substr(dots)) candidate.push_back(c == '.' ? '/' : c);
  out.offer(std::move(candidate));
}

// Only the path is lowered, so the suffix must be given in lower case.
bool key_ends_with(std::string_view path_key, std::string_view suffix) {
  std::string lowered = platform::text::ascii_lower(path_key);
  std::replace(lowered.begin(), lowered.end(), '\\', '/');
  return lowered.size() >= suffix.size() && lowered.compare(lowered.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::vector<std::string> relative_import_specifiers(std::string_view path_key, std::string_view text) {
  Collector out;
  quoted_literals(text, out);
  if (key_ends_with(path_key, ".rs")) for_each_line(text, [&](std::string_view line) { rust_mod_line(line, out); });
  if (key_ends_with(path_key, ".py")) for_each_line(text, [&](std::string_view line) { python_from_line(line, out); });
  // A member of a local is not moved on return by itself; without the move the list would be
  // copied.
  return std::move(out.kept);
}

}  // namespace code_index::concern
