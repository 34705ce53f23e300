/*
 * Translates window layouts to and from their stored names. Writing goes through layout_name;
 * reading starts at ValueReader::read, which picks the text out of either accepted JSON shape and
 * hands it to from_name, where an unknown name becomes an error carrying its position.
 */
#include "chat_lanes/desk/window_layout.hpp"

#include <array>
#include <string>

namespace chat_lanes::desk {

// Any value other than columns yields the classic name, so the result is never empty.
std::string_view layout_name(WindowLayout layout) {
  return layout == WindowLayout::columns ? COLUMNS_TEXT : CLASSIC_TEXT;
}

namespace {

std::optional<WindowLayout> layout_from_name(std::string_view name) {
  if (name == CLASSIC_TEXT) return WindowLayout::classic;
  if (name == COLUMNS_TEXT) return WindowLayout::columns;
  return std::nullopt;
}

}  // namespace

}  // namespace chat_lanes::desk

namespace platform::json_record {

namespace {

Result<chat_lanes::desk::WindowLayout> from_name(std::string_view name, const Node& at,
                                                 const Context& context) {
  if (auto layout = chat_lanes::desk::layout_from_name(name)) return *layout;
  static const std::array<std::string, 2> names{std::string(chat_lanes::desk::CLASSIC_TEXT),
                                                std::string(chat_lanes::desk::COLUMNS_TEXT)};
  return fail(context.at(texts::unknown_variant(name, names), at.end));
}

}  // namespace

Result<chat_lanes::desk::WindowLayout> ValueReader<chat_lanes::desk::WindowLayout>::read(
    const Node& node, const Context& context) {
  if (node.kind == Node::Kind::string) return from_name(node.string, node, context);
  // {"columns": null} is read by its key. {"columns": 1}, or an object with two keys, falls
  // through to the type error.
  if (node.kind == Node::Kind::object && node.members.size() == 1 &&
      node.members.front().value.kind == Node::Kind::null) {
    return from_name(node.members.front().key, node, context);
  }
  return fail(context.invalid_type(node, "enum WindowLayout"));
}

}  // namespace platform::json_record
