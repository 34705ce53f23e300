#pragma once

// The strict reader of typed input records: IPC argument records, side-call
// answers, peer and gateway frames. Each record is declared once as a table
// of fields:
//
//   struct Req {
//     std::string thread_id;
//     std::optional<std::string> text;
//     std::int64_t n = 0;
//     static const platform::json_record::RecordReader<Req>& json_reader();
//   };
//   const platform::json_record::RecordReader<Req>& Req::json_reader() {
//     static const auto reader = platform::json_record::RecordReader<Req>("Req")
//         .required("threadId", &Req::thread_id)
//         .alias("chatId")                    // another key for the field above
//         .optional("text", &Req::text)
//         .optional("n", &Req::n);
//     return reader;
//   }
//   platform::Result<Req> r = Req::json_reader().read_value(json);
//
// A record is read from
// - an object: keys matched exactly to the fields' keys; other keys are
//   skipped unless deny_unknown_fields() was asked for. A field reached
//   twice (a key repeated in a text, or two of its keys) is refused with
//   "duplicate field `first key`". A required field left out gives
//   "missing field `first key`", the first in declaration order; an
//   optional one keeps the value the default-constructed record holds.
// - an array: the fields by position in declaration order. Optional fields
//   may be left off at the end; an array that stops before a required field
//   gives "invalid length I, expected struct Req with N elements" (I being
//   that field's index). More items than fields gives "invalid length L,
//   expected fewer elements in array" from a parsed value, and "trailing
//   characters" at the first surplus item from a text.
// - anything else: "invalid type: string \"x\", expected struct Req".
// A string value is quoted in errors by its first few characters only, and
// not at all inside a field marked secret():
//   .required("apiKey", &Req::api_key).secret()
// turns "invalid type: integer `1234`, ..." into
// "invalid type: integer (value hidden), ...".
// Field values are read as json_record_values.hpp lays out; a refusal deep
// inside a nested record is reported as that inner refusal, without a path.
//
// read_text() parses the text itself, so it sees repeated keys and ends each
// message with " at line L column C"; read_value() reads an already parsed
// Json, whose objects can hold a key only once, and adds no position.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.hpp"
#include "platform/json_record/context.hpp"
#include "platform/json_record/document.hpp"
#include "platform/json_record/texts.hpp"
#include "platform/json_record/values.hpp"
#include "platform/result.hpp"

namespace platform::json_record {

namespace detail {

template <class Read>
auto read_value_with(const Json& value, Read&& read) -> decltype(read(std::declval<const Node&>(), Context())) {
  auto node = node_from_json(value);
  if (!node) return std::unexpected(std::move(node.error()));
  return read(*node, Context());
}

template <class Read>
auto read_text_with(std::string_view text, Read&& read)
    -> decltype(read(std::declval<const Node&>(), Context())) {
  auto node = parse_first_node(text);
  if (!node) return std::unexpected(std::move(node.error()));
  auto value = read(*node, Context(text));
  if (!value) return value;
  if (auto rest = expect_only_white_space_after(text, node->end); !rest) {
    return std::unexpected(std::move(rest.error()));
  }
  return value;
}

}  // namespace detail

// Reads one value of type T from a parsed Json, worded as inside a record:
// read_as<std::string>(Json(5)) fails with
// "invalid type: integer `5`, expected a string".
template <class T>
Result<T> read_as(const Json& value) {
  return detail::read_value_with(value, &ValueReader<T>::read);
}

// Reads one JSON document holding a T from a text: white space may surround
// the value, anything else after it is refused as trailing characters.
template <class T>
Result<T> read_text_as(std::string_view text) {
  return detail::read_text_with(text, &ValueReader<T>::read);
}

template <class R>
class RecordReader {
 public:
  explicit RecordReader(std::string name) : name_(std::move(name)) {}

  // A field that must be given. Its first key is the one errors name.
  template <class T>
  RecordReader& required(std::string key, T R::*member) & {
    add_field(std::move(key), member, true);
    return *this;
  }
  template <class T>
  RecordReader required(std::string key, T R::*member) && {
    return std::move(required(std::move(key), member));
  }

  // A field that may be left out; it then keeps the value that a
  // default-constructed R holds (nullopt for std::optional, Presence::absent
  // for Nullable, the member's initialiser otherwise).
  template <class T>
  RecordReader& optional(std::string key, T R::*member) & {
    add_field(std::move(key), member, false);
    return *this;
  }
  template <class T>
  RecordReader optional(std::string key, T R::*member) && {
    return std::move(optional(std::move(key), member));
  }

  // Another key accepted for the field declared just before.
  RecordReader& alias(std::string key) & {
    if (!fields_.empty()) fields_.back().keys.push_back(std::move(key));
    return *this;
  }
  RecordReader alias(std::string key) && { return std::move(alias(std::move(key))); }

  // The field declared just before holds a secret (an API key, a token): a
  // refusal of its value names the kind that arrived but quotes none of it,
  // however deep inside the field the refusal is found.
  RecordReader& secret() & {
    if (!fields_.empty()) fields_.back().secret = true;
    return *this;
  }
  RecordReader secret() && { return std::move(secret()); }

  // Refuse keys that name no field: "unknown field `x`, expected one of ...".
  RecordReader& deny_unknown_fields() & {
    deny_unknown_fields_ = true;
    return *this;
  }
  RecordReader deny_unknown_fields() && { return std::move(deny_unknown_fields()); }

  const std::string& name() const { return name_; }

  Result<R> read_text(std::string_view text) const {
    return detail::read_text_with(text, [this](const Node& node, const Context& context) {
      return read_node(node, context);
    });
  }
  Result<R> read_value(const Json& value) const {
    return detail::read_value_with(value, [this](const Node& node, const Context& context) {
      return read_node(node, context);
    });
  }

  Result<R> read_node(const Node& node, const Context& context) const {
    if (node.kind == Node::Kind::object) return read_object(node, context);
    if (node.kind == Node::Kind::array) return read_array(node, context);
    return fail(context.invalid_type(node, texts::expected_struct(name_)));
  }

 private:
  struct Field {
    std::vector<std::string> keys;  // the first is the field's name in errors
    bool required = false;
    bool secret = false;
    std::function<Result<void>(R&, const Node&, const Context&)> read;
  };

  template <class T>
  void add_field(std::string key, T R::*member, bool required) {
    Field field;
    field.keys.push_back(std::move(key));
    field.required = required;
    field.read = [member](R& record, const Node& node, const Context& context) -> Result<void> {
      auto value = ValueReader<T>::read(node, context);
      if (!value) return std::unexpected(std::move(value.error()));
      record.*member = std::move(*value);
      return {};
    };
    fields_.push_back(std::move(field));
  }

  static Result<void> read_field(const Field& field, R& record, const Node& node, const Context& context) {
    if (field.secret) return field.read(record, node, context.hiding_values());
    return field.read(record, node, context);
  }

  const Field* find_field(std::string_view key, std::size_t& index) const {
    for (index = 0; index < fields_.size(); ++index) {
      for (const auto& candidate : fields_[index].keys) {
        if (candidate == key) return &fields_[index];
      }
    }
    return nullptr;
  }

  std::vector<std::string> all_keys() const {
    std::vector<std::string> keys;
    for (const auto& field : fields_) keys.insert(keys.end(), field.keys.begin(), field.keys.end());
    return keys;
  }

  Result<R> read_object(const Node& node, const Context& context) const {
    R record{};
    std::vector<bool> seen(fields_.size(), false);
    for (const Member& member : node.members) {
      std::size_t index = 0;
      const Field* field = find_field(member.key, index);
      if (field == nullptr) {
        if (deny_unknown_fields_) {
          return fail(context.at(texts::unknown_field(member.key, all_keys()), member.key_end));
        }
        continue;
      }
      if (seen[index]) return fail(context.at(texts::duplicate_field(field->keys.front()), member.key_end));
      seen[index] = true;
      if (auto read = read_field(*field, record, member.value, context); !read) {
        return std::unexpected(std::move(read.error()));
      }
    }
    for (std::size_t index = 0; index < fields_.size(); ++index) {
      if (!seen[index] && fields_[index].required) {
        return fail(context.at(texts::missing_field(fields_[index].keys.front()), node.end));
      }
    }
    return record;
  }

  Result<R> read_array(const Node& node, const Context& context) const {
    R record{};
    for (std::size_t index = 0; index < fields_.size(); ++index) {
      if (index >= node.items.size()) {
        if (!fields_[index].required) continue;
        return fail(context.at(texts::invalid_length(index, texts::expected_struct_elements(name_, fields_.size())),
                               node.end));
      }
      if (auto read = read_field(fields_[index], record, node.items[index], context); !read) {
        return std::unexpected(std::move(read.error()));
      }
    }
    if (node.items.size() > fields_.size()) {
      if (context.reads_text()) {
        return fail(context.at(texts::TRAILING_CHARACTERS, node.items[fields_.size()].start + 1));
      }
      return fail(texts::invalid_length(node.items.size(), texts::EXPECTED_FEWER_ELEMENTS));
    }
    return record;
  }

  std::string name_;
  std::vector<Field> fields_;
  bool deny_unknown_fields_ = false;
};

}  // namespace platform::json_record
