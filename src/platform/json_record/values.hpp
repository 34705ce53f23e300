#pragma once

// How one value of a C++ type is read from the record reader's tree, and
// how a refusal of it is worded:
//
//   C++ type                      accepts                     expected text
//   std::string                   a string                    "a string"
//   bool                          true or false               "a boolean"
//   int8_t ... int64_t            a whole number in range     "i8" "i16" "i32" "i64"
//   uint8_t ... uint64_t          a whole number in range     "u8" "u16" "u32" "u64"
//   float, double                 any number                  "f32" "f64"
//   Json                          any value, null included    (never refused)
//   std::optional<T>              null -> nullopt, else as T  T's
//   Nullable<T>                   null -> Presence::null      T's
//   std::vector<T>                an array of T               "a sequence"
//   std::map<std::string, T>      an object of T              "a map"
//   a record R                    an object or an array       "struct Name"
//
// A number of the wrong kind is a type error ("invalid type: floating point
// `1.5`, expected u64"); a whole number out of range is a value error
// ("invalid value: integer `-1`, expected u64"). An absent key never reaches
// these readers: the record decides what absence means.
//
// A record type R takes part by exposing its reader:
//   static const platform::json_record::RecordReader<R>& json_reader();
// Any other type can take part by specialising ValueReader<T> with
//   static Result<T> read(const Node& node, const Context& context);
// wording its refusals through `context` and json_record_texts.hpp.

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/json.hpp"
#include "platform/json_record/context.hpp"
#include "platform/json_record/document.hpp"
#include "platform/json_record/texts.hpp"
#include "platform/result.hpp"

namespace platform::json_record {

// Whether a key of a record was left out, given as null, or given a value,
// for the few records where null and absent mean different things.
enum class Presence { absent, null, value };

template <class T>
struct Nullable {
  Presence presence = Presence::absent;
  T value{};  // meaningful when presence == Presence::value

  bool is_absent() const { return presence == Presence::absent; }
  bool is_null() const { return presence == Presence::null; }
  bool has_value() const { return presence == Presence::value; }
  bool operator==(const Nullable&) const = default;
};

template <class R>
class RecordReader;

template <class T>
concept HasRecordReader = requires {
  { T::json_reader() } -> std::same_as<const RecordReader<T>&>;
};

template <class T>
struct ValueReader;

template <>
struct ValueReader<std::string> {
  static Result<std::string> read(const Node& node, const Context& context) {
    if (node.kind != Node::Kind::string) return fail(context.invalid_type(node, texts::EXPECTED_STRING));
    return node.string;
  }
};

template <>
struct ValueReader<bool> {
  static Result<bool> read(const Node& node, const Context& context) {
    if (node.kind != Node::Kind::boolean) return fail(context.invalid_type(node, texts::EXPECTED_BOOLEAN));
    return node.boolean;
  }
};

template <class T>
  requires(std::integral<T> && !std::same_as<T, bool>)
struct ValueReader<T> {
  static std::string expected() {
    return (std::is_signed_v<T> ? "i" : "u") + std::to_string(sizeof(T) * 8);
  }

  static Result<T> read(const Node& node, const Context& context) {
    using Limits = std::numeric_limits<T>;
    if (node.kind == Node::Kind::unsigned_integer) {
      if (node.unsigned_integer > static_cast<std::uint64_t>(Limits::max())) {
        return fail(context.invalid_value(node, texts::unexpected_unsigned(node.unsigned_integer), expected()));
      }
      return static_cast<T>(node.unsigned_integer);
    }
    if (node.kind == Node::Kind::signed_integer) {
      std::int64_t value = node.signed_integer;
      bool fits = std::is_signed_v<T>
                      ? value >= static_cast<std::int64_t>(Limits::min()) &&
                            value <= static_cast<std::int64_t>(Limits::max())
                      : value >= 0 && static_cast<std::uint64_t>(value) <= static_cast<std::uint64_t>(Limits::max());
      if (!fits) return fail(context.invalid_value(node, texts::unexpected_signed(value), expected()));
      return static_cast<T>(value);
    }
    return fail(context.invalid_type(node, expected()));
  }
};

template <std::floating_point T>
struct ValueReader<T> {
  static Result<T> read(const Node& node, const Context& context) {
    switch (node.kind) {
      case Node::Kind::unsigned_integer: return static_cast<T>(node.unsigned_integer);
      case Node::Kind::signed_integer: return static_cast<T>(node.signed_integer);
      case Node::Kind::floating: return static_cast<T>(node.floating);
      default: return fail(context.invalid_type(node, sizeof(T) == 4 ? "f32" : "f64"));
    }
  }
};

template <>
struct ValueReader<Json> {
  static Result<Json> read(const Node& node, const Context&) { return node_to_json(node); }
};

template <class T>
struct ValueReader<std::optional<T>> {
  static Result<std::optional<T>> read(const Node& node, const Context& context) {
    if (node.kind == Node::Kind::null) return std::optional<T>();
    auto value = ValueReader<T>::read(node, context);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<T>(std::move(*value));
  }
};

template <class T>
struct ValueReader<Nullable<T>> {
  static Result<Nullable<T>> read(const Node& node, const Context& context) {
    if (node.kind == Node::Kind::null) return Nullable<T>{Presence::null, T{}};
    auto value = ValueReader<T>::read(node, context);
    if (!value) return std::unexpected(std::move(value.error()));
    return Nullable<T>{Presence::value, std::move(*value)};
  }
};

template <class T>
struct ValueReader<std::vector<T>> {
  static Result<std::vector<T>> read(const Node& node, const Context& context) {
    if (node.kind != Node::Kind::array) return fail(context.invalid_type(node, texts::EXPECTED_SEQUENCE));
    std::vector<T> out;
    out.reserve(node.items.size());
    for (const Node& item : node.items) {
      auto value = ValueReader<T>::read(item, context);
      if (!value) return std::unexpected(std::move(value.error()));
      out.push_back(std::move(*value));
    }
    return out;
  }
};

// A key given twice keeps its later value, as a parsed object would.
template <class T>
struct ValueReader<std::map<std::string, T>> {
  static Result<std::map<std::string, T>> read(const Node& node, const Context& context) {
    if (node.kind != Node::Kind::object) return fail(context.invalid_type(node, texts::EXPECTED_MAP));
    std::map<std::string, T> out;
    for (const Member& member : node.members) {
      auto value = ValueReader<T>::read(member.value, context);
      if (!value) return std::unexpected(std::move(value.error()));
      out.insert_or_assign(member.key, std::move(*value));
    }
    return out;
  }
};

template <HasRecordReader T>
struct ValueReader<T> {
  static Result<T> read(const Node& node, const Context& context) {
    return T::json_reader().read_node(node, context);
  }
};

}  // namespace platform::json_record
