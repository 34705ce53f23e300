#pragma once

#include <string>
#include <string_view>

namespace llm::tool_markup {

// A piece of speech with its tool markup removed but the splice holes not
// yet tidied.
//
// Two facts let a growing reply be stripped a piece at a time:
// - The tidy can wait until the end: strip_tool_transport_speech(t) is
//   close_splice_holes(cut.text) when cut.changed, and t without NULs when
//   not, because the tidy only touches runs of blanks and line feeds, which
//   no markup search looks at.
// - When a piece is `sealed`, text appended after it strips on its own: the
//   stripped whole is this piece's cut followed by the later text's cut.
//   Sealed means every search that met an opening tag also found its end
//   inside the piece, no markup was cut short, every '<' left has a '>'
//   after it, and the last '<' left sits far enough from the end that
//   neither the 48-character DSML window nor an XML tag name can reach past
//   it.
struct MarkupCut {
  std::string text;
  bool changed = false;
  bool sealed = false;
};

MarkupCut cut_tool_transport_markup(std::string_view text);

}  // namespace llm::tool_markup
