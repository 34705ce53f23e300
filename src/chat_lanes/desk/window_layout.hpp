#pragma once

#include <optional>
#include <string_view>

#include "platform/json_record/json_record.hpp"

namespace chat_lanes::desk {

// Classic: the desk chat with side chats beside it. Columns: split view of up
// to three chats side by side.
enum class WindowLayout { classic, columns };

inline constexpr std::string_view CLASSIC_TEXT = "classic";
inline constexpr std::string_view COLUMNS_TEXT = "columns";

std::string_view layout_name(WindowLayout layout);

}  // namespace chat_lanes::desk

namespace platform::json_record {

// "classic" or "columns"; also the one-key object {"columns": null}.
template <>
struct ValueReader<chat_lanes::desk::WindowLayout> {
  static Result<chat_lanes::desk::WindowLayout> read(const Node& node, const Context& context);
};

}  // namespace platform::json_record
