/*
 * Builds the refusal sentences of the record reader from a node and what was expected in its
 * place. The type and value messages pick an offset from the node and pass through at(), which
 * adds the position only when there is a text to point into.
 */
#include "platform/json_record/context.hpp"

#include "platform/json_record/texts.hpp"

namespace platform::json_record {

std::string describe(const Node& node) {
  switch (node.kind) {
    case Node::Kind::null: return std::string(texts::UNEXPECTED_NULL);
    case Node::Kind::boolean: return texts::unexpected_bool(node.boolean);
    case Node::Kind::signed_integer: return texts::unexpected_signed(node.signed_integer);
    case Node::Kind::unsigned_integer: return texts::unexpected_unsigned(node.unsigned_integer);
    case Node::Kind::floating: return texts::unexpected_float(node.floating);
    case Node::Kind::string: return texts::unexpected_string(node.string);
    case Node::Kind::array: return std::string(texts::UNEXPECTED_SEQUENCE);
    case Node::Kind::object: return std::string(texts::UNEXPECTED_MAP);
  }
  // Reached only when kind holds none of the enumerators; the switch has no default, so compilers
  // can warn about an unhandled kind.
  return std::string(texts::UNEXPECTED_NULL);
}

std::string Context::describe_for_error(const Node& node) const {
  if (hide_values_) {
    switch (node.kind) {
      case Node::Kind::string: return texts::unexpected_hidden(texts::KIND_STRING);
      case Node::Kind::signed_integer:
      case Node::Kind::unsigned_integer: return texts::unexpected_hidden(texts::KIND_INTEGER);
      case Node::Kind::floating: return texts::unexpected_hidden(texts::KIND_FLOATING_POINT);
      // Null, booleans, arrays and objects keep their usual description, so a boolean still shows
      // its value.
      default: break;
    }
  }
  return describe(node);
}

std::string Context::invalid_type(const Node& node, std::string_view expected) const {
  // A scalar has been read whole when its type is judged; an array or object
  // is judged on its opening bracket alone.
  return at(texts::invalid_type(describe_for_error(node), expected), node.is_container() ? node.start : node.end);
}

std::string Context::invalid_value(const Node& node, std::string_view unexpected,
                                   std::string_view expected) const {
  // The caller's wording is dropped here because it may quote the value.
  if (hide_values_) return at(texts::invalid_value(describe_for_error(node), expected), node.end);
  return at(texts::invalid_value(unexpected, expected), node.end);
}

std::string Context::at(std::string_view message, std::size_t index) const {
  // A separate flag, because an empty text still has positions to report.
  if (!has_text_) return std::string(message);
  return texts::at_position(message, text_, index);
}

}  // namespace platform::json_record
