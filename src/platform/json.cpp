#include "platform/json.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "platform/json_record/document.hpp"
#include "platform/json_record/texts.hpp"

namespace platform {

namespace {

constexpr int COMPACT = -1;
constexpr int PRETTY_INDENT = 2;

template <class BasicJson>
std::string dump_with_policy(const BasicJson& value, int indent) {
  return value.dump(indent, ' ', /*ensure_ascii=*/false, nlohmann::detail::error_handler_t::replace);
}

// nlohmann prefixes its messages with "[json.exception.parse_error.101] ";
// the sentence after it is what a caller wants to show.
std::string without_exception_tag(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    auto close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

}  // namespace

std::string dump_compact(const Json& value) { return dump_with_policy(value, COMPACT); }
std::string dump_compact(const OrderedJson& value) { return dump_with_policy(value, COMPACT); }
std::string dump_pretty(const Json& value) { return dump_with_policy(value, PRETTY_INDENT); }
std::string dump_pretty(const OrderedJson& value) { return dump_with_policy(value, PRETTY_INDENT); }

namespace {

// nlohmann's own tree builder with a depth count in front. Its parser does
// not recurse, but copying, dumping, comparing and reading the tree as a
// record all do, once per level: a hostile stream line nested 100,000 deep
// would end the process there. The limit is the record reader's, so a text
// one of them takes the other takes too.
class DepthLimitedBuilder {
 public:
  explicit DepthLimitedBuilder(Json& root) : root_(root), builder_(root, /*allow_exceptions_=*/true) {}

  bool null() { return builder_.null(); }
  bool boolean(bool value) { return builder_.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return builder_.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return builder_.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& literal) {
    return builder_.number_float(value, literal);
  }
  // The lexer's buffer is moved into the tree, not copied: a screenshot's
  // base64 is tens of MB, and the lexer starts a new buffer for the next
  // string anyway.
  bool string(Json::string_t& value) {
    Json::string_t none;
    if (!builder_.string(none)) return false;
    placed().get_ref<Json::string_t&>() = std::move(value);
    return true;
  }
  bool binary(Json::binary_t& value) { return builder_.binary(value); }
  bool key(Json::string_t& value) {
    key_ = value;
    return builder_.key(value);
  }

  bool start_object(std::size_t size) {
    if (!enter() || !builder_.start_object(size)) return false;
    open_.push_back(&placed());
    return true;
  }
  bool end_object() {
    --depth_;
    open_.pop_back();
    return builder_.end_object();
  }
  bool start_array(std::size_t size) {
    if (!enter() || !builder_.start_array(size)) return false;
    open_.push_back(&placed());
    return true;
  }
  bool end_array() {
    --depth_;
    open_.pop_back();
    return builder_.end_array();
  }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string& last_token, const Exception& error) {
    return builder_.parse_error(position, last_token, error);
  }

  bool too_deep() const { return too_deep_; }

 private:
  bool enter() {
    if (++depth_ >= json_record::RECURSION_LIMIT) {
      too_deep_ = true;
      return false;
    }
    return true;
  }

  // The value the builder has just put in place: the root, the last element
  // of the open array, or the open object's member under the last key.
  Json& placed() {
    if (open_.empty()) return root_;
    Json& container = *open_.back();
    if (container.is_array()) return container.back();
    return container[key_];
  }

  Json& root_;
  nlohmann::detail::json_sax_dom_parser<Json> builder_;
  std::vector<Json*> open_;  // the objects and arrays being filled, outermost first
  Json::string_t key_;
  int depth_ = 0;
  bool too_deep_ = false;
};

// The offset of the bracket that opens level RECURSION_LIMIT. Only called once
// the parser stopped there, so the text up to that bracket is valid JSON and
// quotes alone tell strings apart.
std::size_t offset_of_too_deep_bracket(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth == json_record::RECURSION_LIMIT) return i;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return text.size();
}

// Worded and placed as nlohmann places its own errors: 1-based line and
// column of the offending byte.
std::string nul_byte_error(std::string_view text, std::size_t offset) {
  std::string_view before = text.substr(0, offset);
  const auto last_line_feed = before.rfind('\n');
  const std::size_t line_start = last_line_feed == std::string_view::npos ? 0 : last_line_feed + 1;
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  return "parse error at line " + std::to_string(line) + ", column " + std::to_string(offset - line_start + 1) +
         ": syntax error while parsing value - unexpected NUL byte; expected end of input";
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
  Json root;
  try {
    DepthLimitedBuilder builder(root);
    const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                                        /*strict=*/true);
    if (builder.too_deep()) {
      return fail(json_record::texts::at_position(json_record::texts::RECURSION_LIMIT_EXCEEDED, text,
                                                  offset_of_too_deep_bracket(text) + 1));
    }
    if (!parsed) return fail(std::string("parse error"));
  } catch (const std::exception& error) {
    return fail(without_exception_tag(error.what()));
  }
  // nlohmann reads a NUL byte as the end of its input and stops there. Inside
  // or before a value that is already an error, so a NUL that survives the
  // parse has unread text behind it.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) return fail(nul_byte_error(text, nul));
  return root;
}

Result<std::pair<Json, std::size_t>> parse_first_value(std::string_view text) {
  auto node = json_record::parse_first_node(text);
  if (!node) return fail(std::move(node.error()));
  return std::pair<Json, std::size_t>(json_record::node_to_json(*node), node->end);
}

}  // namespace platform
