/*
 * Removes tool-call markup whose tags carry "dsml" from a reply and keeps the speech around it.
 * Stripping goes from certain to doubtful: complete blocks are erased first, then the text is cut
 * where markup still seems to start, then at an unfinished tag at the end. Tag searches run on a
 * lower-cased copy and apply its offsets to the original, so both must have the same length. The
 * start test squeezes blanks out of a short window instead, and so reports only the position of
 * the '<' itself.
 */
#include "llm/tool_markup/dsml_markup.hpp"

#include <array>

#include "platform/text/text.hpp"
#include "llm/tool_markup/splice_holes.hpp"

namespace llm::tool_markup {

namespace {

// Must equal DSML_WINDOW_CHARS in markup_cut.cpp, whose sealing test assumes this reach.
constexpr std::size_t START_WINDOW_CHARS = 48;
constexpr std::string_view FULLWIDTH_VERTICAL_LINE = "\xEF\xBD\x9C";  // U+FF5C
constexpr std::array<std::string_view, 4> DSML_ELEMENTS = {"tool_calls", "function_calls", "invoke",
                                                           "parameter"};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool is_ascii_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Lower-cased text with every White_Space character dropped, taking at most
// `max_chars` characters of `text` (all when max_chars is 0). Run for every
// '<' of a reply, so ASCII, nearly all of it, is handled without a step
// through the decoder or a string per character.
std::string squeeze_lower(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t pos = 0;
  std::size_t taken = 0;
  while (pos < text.size() && (max_chars == 0 || taken < max_chars)) {
    const char c = text[pos];
    if (static_cast<unsigned char>(c) < 0x80) {
      if (!is_ascii_blank(c)) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      ++pos;
    } else {
      const auto step = platform::text::utf8_step(text, pos);
      const std::string_view piece = text.substr(pos, step.length);
      if (!platform::text::is_blank(piece)) out += piece;
      pos += step.length;
    }
    // Dropped blanks count too: with max_chars 4, "< DSML" gives "<ds".
    ++taken;
  }
  return out;
}

std::optional<MarkupRange> find_dsml_tag_lowered(std::string_view text, std::string_view lowered,
                                                 std::string_view element, bool closing,
                                                 std::size_t from) {
  std::size_t pos = from;
  while (pos < lowered.size()) {
    const std::size_t lt = lowered.find('<', pos);
    if (lt == std::string_view::npos) return std::nullopt;
    const std::size_t gt = lowered.find('>', lt);
    // With no '>' after this '<', there is none after a later one either.
    if (gt == std::string_view::npos) return std::nullopt;
    const std::string_view tag = lowered.substr(lt, gt - lt + 1);
    const bool matches = contains(tag, "dsml") && contains(tag, element) &&
                         contains(tag, "/") == closing;
    if (matches) {
      if (!closing && element == "invoke" && !contains(text.substr(lt, gt - lt + 1), "name=")) {
        // Skips the whole tag, since a later '<' before the same '>' would see only part of this
        // text and lack "name=" too.
        pos = gt + 1;
        continue;
      }
      return MarkupRange{lt, gt + 1};
    }
    pos = lt + 1;
  }
  return std::nullopt;
}

// Deletes the first complete block of `element` (opening tag through the
// next closing tag); false when there is none. An opening tag without a
// closing one after it sets `dangling`: text still to come could close it.
bool delete_first_block(std::string& text, std::string_view element, bool& dangling) {
  // Lowered afresh on each call, because the previous erase shifted the offsets.
  const std::string lowered = platform::text::ascii_lower(text);
  const auto open = find_dsml_tag_lowered(text, lowered, element, false, 0);
  if (!open) return false;
  // Starting after the opening tag ignores a stray closing tag that stands before it.
  const auto close = find_dsml_tag_lowered(text, lowered, element, true, open->end);
  if (!close) {
    dangling = true;
    return false;
  }
  text.erase(open->start, close->end - open->start);
  return true;
}

// Tells a tag being written from a plain less-than sign: "< |" squeezes to "<|" and counts, while
// "< b" does not.
bool is_partial_tag_tail(std::string_view tail) {
  const std::string squeezed = squeeze_lower(tail, 0);
  return squeezed.starts_with("<|") ||
         squeezed.starts_with(std::string("<") + std::string(FULLWIDTH_VERTICAL_LINE)) ||
         contains(squeezed, "dsml");
}

}  // namespace

std::optional<MarkupRange> find_dsml_tag(std::string_view text, std::string_view element,
                                         bool closing, std::size_t from) {
  const std::string lowered = platform::text::ascii_lower(text);
  const std::string element_lowered = platform::text::ascii_lower(element);
  return find_dsml_tag_lowered(text, lowered, element_lowered, closing, from);
}

std::optional<std::size_t> find_dsml_start(std::string_view text) {
  for (std::size_t lt = text.find('<'); lt != std::string_view::npos; lt = text.find('<', lt + 1)) {
    const std::string window = squeeze_lower(text.substr(lt), START_WINDOW_CHARS);
    // No '>' is required, so an unfinished tag counts once "dsml" and an element name are both in
    // the window.
    if (!contains(window, "dsml")) continue;
    for (std::string_view element : DSML_ELEMENTS) {
      if (contains(window, element)) return lt;
    }
  }
  return std::nullopt;
}

bool delete_dsml_blocks(std::string& text, bool& dangling) {
  bool changed = false;
  for (;;) {
    // Wrappers go first and take their inner invokes along, which leaves only bare invokes for the
    // loop below. `dangling` is only ever raised here, so the caller must start it at false.
    if (delete_first_block(text, "tool_calls", dangling) ||
        delete_first_block(text, "function_calls", dangling)) {
      changed = true;
      continue;
    }
    break;
  }
  while (delete_first_block(text, "invoke", dangling)) changed = true;
  return changed;
}

bool cut_dsml_leftovers(std::string& text) {
  bool changed = false;
  if (const auto start = find_dsml_start(text)) {
    text.resize(*start);
    changed = true;
  }
  // Only the last '<' can be unfinished. In "Hi <|" it sits at 3, so "Hi " remains.
  if (const std::size_t lt = text.rfind('<');
      lt != std::string::npos && text.find('>', lt) == std::string::npos &&
      is_partial_tag_tail(std::string_view(text).substr(lt))) {
    text.resize(lt);
    changed = true;
  }
  return changed;
}

std::string strip_dsml_tool_grammar(std::string_view input) {
  // NULs go first, since one inside a tag name would hide it from the searches.
  std::string text = remove_nul_characters(input);
  if (text.empty()) return text;
  // Not used afterwards: this text is final, so an unclosed block is left to the cut below.
  bool dangling = false;
  bool changed = delete_dsml_blocks(text, dangling);
  if (cut_dsml_leftovers(text)) changed = true;
  return changed ? close_splice_holes(text) : text;
}

}  // namespace llm::tool_markup
