#pragma once

// Model replies with tool markup in every shape the stripper knows (and some
// it must not be fooled by), for the tests that hold the piecewise strip to
// the whole-text strip. Fixed seeds keep every run the same.

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace llm::markup_replies {

inline const std::string BAR = "｜";

inline std::string dsml_open(const std::string& inner, const std::string& bar = BAR) {
  return "<" + bar + "DSML" + bar + inner + ">";
}
inline std::string dsml_close(const std::string& element, const std::string& bar = BAR) {
  return "</" + bar + "DSML" + bar + element + ">";
}
inline std::string dsml_invoke(const std::string& bar = BAR) {
  return dsml_open(R"(invoke name="fs.read")", bar) + "\n  " +
         dsml_open(R"(parameter name="path" string="true")", bar) + "src/a.cpp" +
         dsml_close("parameter", bar) + "\n" + dsml_close("invoke", bar);
}
inline std::string dsml_wrapper(const std::string& wrapper, const std::string& bar = BAR) {
  return dsml_open(wrapper, bar) + "\n" + dsml_invoke(bar) + "\n" + dsml_close(wrapper, bar);
}

// Prose long enough that markup before it is settled, with indentation,
// blank lines, CRLF and tags that are not tool markup.
inline const std::vector<std::string> PROSE = {
    "The build passes now and the parser folds every delta in order.\n",
    "    indented code line with a < b and c > d inside it\n",
    "Windows line\r\n\r\n\r\nends here, then a <b>bold</b> word.\n",
    "\n\n\n\nAfter many blank lines, a café and naïve — text 中文 here.\n",
    "  \t leading blanks and trailing ones   \n",
    "A template std::vector<int> and an arrow -> and x<y>z are ordinary text.\n",
};

inline const std::vector<std::string> FRAGMENTS = {
    // closed blocks
    "<tool_call>x</tool_call>",
    "<TOOL_CALL name=\"a\"><arg_key>k</arg_key><arg_value>v</arg_value></TOOL_CALL>",
    "<tool_call>{\"name\": \"ls\"}\n</tool_call>\n",
    "<arg_key>k</arg_key>",
    "<arg_value>1</arg_value>",
    "<tool_calls>batch</tool_calls>",
    dsml_wrapper("function_calls"),
    dsml_wrapper("tool_calls", "|"),
    dsml_invoke(),
    // nested and overlapping
    "<tool_call><tool_call>a</tool_call></tool_call>",
    "<tool_call>a<arg_key>k</tool_call></arg_key>",
    dsml_open("function_calls") + dsml_open("tool_calls") + dsml_close("function_calls"),
    "<tool_<tool_call>x</tool_call>call>",
    // unclosed and stray
    "<tool_call>",
    "</tool_call>",
    "<arg_value>",
    dsml_open("function_calls"),
    dsml_open(R"(invoke name="x")"),
    dsml_close("invoke"),
    dsml_open(R"(invoke name="a/b")"),
    "<|DSML|",
    "<" + BAR,
    // pieces that only become markup together
    "<", ">", "/", "|", BAR, "dsml", "DSML", " invoke ", "tool_call", "arg_key", "name=",
    std::string(1, '\0'),
    // blanks
    " ", "  ", "\t", "\n", "\r\n", "\n\n\n", "    ",
    // short prose
    "ok ", "a < b ", "x > y ", "<b>", "é", "—",
};

// Prose before and after random fragments; `settle` puts a long prose run
// after the markup so that the piecewise strip has something to settle.
inline std::string random_reply(std::mt19937& rng, bool settle) {
  auto pick = [&rng](const std::vector<std::string>& from) -> const std::string& {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
  };
  std::string reply;
  if (rng() % 2) reply += pick(PROSE);
  const std::size_t rounds = 1 + rng() % 4;
  for (std::size_t r = 0; r < rounds; ++r) {
    const std::size_t pieces = 1 + rng() % 8;
    for (std::size_t i = 0; i < pieces; ++i) reply += pick(FRAGMENTS);
    const std::size_t prose = settle ? 1 + rng() % 3 : rng() % 2;
    for (std::size_t i = 0; i < prose; ++i) reply += pick(PROSE);
  }
  return reply;
}

}  // namespace llm::markup_replies
