#include "llm/tool_markup/markup_cut.hpp"

#include <cstddef>

#include "platform/text/text.hpp"
#include "llm/tool_markup/dsml_markup.hpp"
#include "llm/tool_markup/markup_range.hpp"
#include "llm/tool_markup/xml_markup.hpp"

namespace llm::tool_markup {

namespace {

constexpr std::size_t DSML_WINDOW_CHARS = 48;
constexpr std::size_t LONGEST_XML_PATTERN = 11;  // "</arg_value"

// The DSML start window of the '<' at `lt` lies wholly inside `text`, so
// whatever follows cannot change what it holds.
bool window_fits(std::string_view text, std::size_t lt) {
  std::size_t pos = lt;
  for (std::size_t taken = 0; taken < DSML_WINDOW_CHARS; ++taken) {
    if (pos >= text.size()) return false;
    const auto step = platform::text::utf8_step(text, pos);
    if (step.kind == platform::text::Utf8Step::Kind::incomplete) return false;
    pos += step.length;
  }
  return true;
}

// A tag search from any '<' of `text` ends at a '>' inside it, and the last
// '<' is out of reach of later text.
bool tags_closed_inside(std::string_view text) {
  const std::size_t lt = text.rfind('<');
  if (lt == std::string_view::npos) return true;
  return text.find('>', lt) != std::string_view::npos && window_fits(text, lt);
}

}  // namespace

MarkupCut cut_tool_transport_markup(std::string_view input) {
  MarkupCut cut;
  cut.text = remove_nul_characters(input);
  bool dsml_dangling = false;
  cut.changed = delete_dsml_blocks(cut.text, dsml_dangling);
  cut.sealed = !dsml_dangling && tags_closed_inside(cut.text);
  if (cut_dsml_leftovers(cut.text)) {
    cut.changed = true;
    cut.sealed = false;
  }
  bool xml_dangling = false;
  if (delete_xml_blocks(cut.text, xml_dangling)) cut.changed = true;
  if (xml_dangling) cut.sealed = false;
  if (const auto start = find_xml_tool_transport_start(cut.text)) {
    cut.text.resize(*start);
    cut.changed = true;
    cut.sealed = false;
  }
  // Already implied by the window test above (deleting XML elements leaves
  // at least 37 bytes after any '<'), but it is what keeps later text from
  // completing an XML tag name here, so it is stated where it matters.
  if (const std::size_t lt = cut.text.rfind('<');
      lt != std::string::npos && cut.text.size() - lt < LONGEST_XML_PATTERN) {
    cut.sealed = false;
  }
  return cut;
}

}  // namespace llm::tool_markup
