#pragma once

// Declares a command together with its JSON arguments, so that the arguments
// are read, in their declared order, before the body runs:
//
//   table.add(make_command("virelo_read_file", CommandMode::TaskPool,
//       [](const CommandContext& ctx, std::string path,
//          std::optional<std::string> thread_id) -> platform::Result<Json> { ... },
//       required<std::string>("path"), optional<std::string>("threadId")));
//
// The first argument that is missing or malformed ends the call with
// "invalid args `key` for command `name`: <detail>" and the body never runs.
// A body returns platform::Result<T>: a T becomes the JSON reply, void
// replies null, a platform::OrderedJson keeps its key order on the wire, and
// a JsonText goes to the page as written.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app_shell/command_table.hpp"
#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"
#include "platform/result.hpp"

namespace app_shell {

template <class T>
struct Required {
  std::string_view key;
};

// Absent and null both read as std::nullopt.
template <class T>
struct Optional {
  std::string_view key;
};

template <class T>
Required<T> required(std::string_view key) {
  return {key};
}

template <class T>
Optional<T> optional(std::string_view key) {
  return {key};
}

inline std::string invalid_args_text(std::string_view key, std::string_view command,
                                     std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(detail);
}

inline std::string missing_key_detail(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

namespace detail {

template <class T>
platform::Result<T> read_value(const platform::Json& value) {
  if constexpr (std::is_same_v<T, platform::Json>) {
    return value;
  } else {
    return platform::json_record::read_as<T>(value);
  }
}

template <class T>
platform::Result<T> read_param(const Required<T>& param, const platform::Json& args,
                               std::string_view command) {
  const platform::Json* member = platform::find_member(args, param.key);
  if (member == nullptr) {
    return platform::fail(
        invalid_args_text(param.key, command, missing_key_detail(command, param.key)));
  }
  auto value = read_value<T>(*member);
  if (!value) return platform::fail(invalid_args_text(param.key, command, value.error()));
  return value;
}

template <class T>
platform::Result<std::optional<T>> read_param(const Optional<T>& param, const platform::Json& args,
                                              std::string_view command) {
  const platform::Json* member = platform::find_member(args, param.key);
  if (member == nullptr || member->is_null()) return std::optional<T>{};
  auto value = read_value<T>(*member);
  if (!value) return platform::fail(invalid_args_text(param.key, command, value.error()));
  return std::optional<T>(std::move(*value));
}

template <class P>
inline constexpr bool is_optional_param = false;
template <class T>
inline constexpr bool is_optional_param<Optional<T>> = true;

template <class T>
CommandReply to_reply(platform::Result<T> result) {
  if (!result) return platform::fail(std::move(result.error()));
  if constexpr (std::is_void_v<T>) {
    return platform::Json(nullptr);
  } else if constexpr (std::is_same_v<T, platform::OrderedJson>) {
    return ReplyValue(*result);
  } else if constexpr (std::is_same_v<T, JsonText>) {
    return ReplyValue(std::move(*result));
  } else {
    return platform::Json(std::move(*result));
  }
}

template <class F, class... Done>
CommandReply read_then_run(std::string_view, const platform::Json&, const CommandContext& context,
                           const F& body, std::tuple<Done...>&& done) {
  return std::apply([&](Done&... values) { return to_reply(body(context, std::move(values)...)); },
                    done);
}

template <class F, class... Done, class P, class... Rest>
CommandReply read_then_run(std::string_view command, const platform::Json& args,
                           const CommandContext& context, const F& body, std::tuple<Done...>&& done,
                           const P& param, const Rest&... rest) {
  auto value = read_param(param, args, command);
  if (!value) return platform::fail(std::move(value.error()));
  return read_then_run(command, args, context, body,
                       std::tuple_cat(std::move(done), std::make_tuple(std::move(*value))),
                       rest...);
}

}  // namespace detail

template <class F, class... Params>
CommandEntry make_command(std::string name, CommandMode mode, F body, Params... params) {
  CommandEntry entry;
  entry.name = name;
  entry.mode = mode;
  entry.arguments = {ArgumentKey{std::string(params.key), detail::is_optional_param<Params>}...};
  entry.body = [name = std::move(name), body = std::move(body), params...](
                   const platform::Json& args, const CommandContext& context) -> CommandReply {
    return detail::read_then_run(name, args, context, body, std::tuple<>{}, params...);
  };
  return entry;
}

}  // namespace app_shell
