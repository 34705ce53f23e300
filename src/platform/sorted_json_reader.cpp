#include "platform/sorted_json_reader.hpp"

#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/json_record/document.hpp"

namespace platform {

namespace {

// Longer texts go to parse_json: the reader's buffers grow to the largest
// text it has read and keep that size.
constexpr std::size_t FAST_TEXT_LIMIT = 64 * 1024;

bool keys_ascend(const OrderedJson::object_t& members) {
  return std::adjacent_find(members.begin(), members.end(), [](const auto& a, const auto& b) {
           return !(a.first < b.first);
         }) == members.end();
}

// The members by ascending key; of a repeated key the later one stays.
OrderedJson::object_t sorted_members(OrderedJson::object_t object) {
  // The map's own [] takes a key; the list under it is indexed.
  auto& members = static_cast<OrderedJson::object_t::Container&>(object);
  std::vector<std::size_t> order(members.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return members[a].first < members[b].first; });
  OrderedJson::object_t sorted;
  sorted.reserve(members.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i + 1 < order.size() && members[order[i]].first == members[order[i + 1]].first) continue;
    auto& member = members[order[i]];
    sorted.emplace_back(member.first, std::move(member.second));
  }
  return sorted;
}

// The element as ordered JSON, or nothing where parse_json must decide:
// nesting as deep as its limit.
std::optional<OrderedJson> ordered_of(simdjson::dom::element element, int depth) {
  using Type = simdjson::dom::element_type;
  switch (element.type()) {
    case Type::ARRAY: {
      if (depth + 1 >= json_record::RECURSION_LIMIT) return std::nullopt;
      const simdjson::dom::array array = element.get_array().value_unsafe();
      OrderedJson::array_t items;
      items.reserve(array.size());
      for (simdjson::dom::element item : array) {
        auto value = ordered_of(item, depth + 1);
        if (!value) return std::nullopt;
        items.push_back(std::move(*value));
      }
      return OrderedJson(std::move(items));
    }
    case Type::OBJECT: {
      if (depth + 1 >= json_record::RECURSION_LIMIT) return std::nullopt;
      const simdjson::dom::object object = element.get_object().value_unsafe();
      OrderedJson::object_t members;
      members.reserve(object.size());
      for (const simdjson::dom::key_value_pair field : object) {
        auto value = ordered_of(field.value, depth + 1);
        if (!value) return std::nullopt;
        members.emplace_back(std::string(field.key), std::move(*value));
      }
      // Texts written from a sorted object, the usual ones, are in order.
      if (!keys_ascend(members)) members = sorted_members(std::move(members));
      return OrderedJson(std::move(members));
    }
    case Type::STRING:
      return OrderedJson(std::string(element.get_string().value_unsafe()));
    case Type::INT64: {
      // The JSON parser keeps a number without a sign as unsigned.
      const std::int64_t number = element.get_int64().value_unsafe();
      if (number >= 0) return OrderedJson(static_cast<std::uint64_t>(number));
      return OrderedJson(number);
    }
    case Type::UINT64:
      return OrderedJson(element.get_uint64().value_unsafe());
    case Type::DOUBLE:
      return OrderedJson(element.get_double().value_unsafe());
    case Type::BOOL:
      return OrderedJson(element.get_bool().value_unsafe());
    case Type::NULL_VALUE:
      return OrderedJson(nullptr);
  }
  return std::nullopt;
}

}  // namespace

struct SortedJsonReader::State {
  simdjson::dom::parser parser;
  // The text with the zone after it that the parser may read past its end.
  std::vector<char> padded;
};

SortedJsonReader::SortedJsonReader() : state_(std::make_unique<State>()) {}
SortedJsonReader::~SortedJsonReader() = default;
SortedJsonReader::SortedJsonReader(SortedJsonReader&&) noexcept = default;
SortedJsonReader& SortedJsonReader::operator=(SortedJsonReader&&) noexcept = default;

Result<OrderedJson> SortedJsonReader::read(std::string_view text) {
  if (text.size() <= FAST_TEXT_LIMIT) {
    std::vector<char>& padded = state_->padded;
    if (padded.size() < text.size() + simdjson::SIMDJSON_PADDING) {
      padded.resize(text.size() + simdjson::SIMDJSON_PADDING);
    }
    std::memcpy(padded.data(), text.data(), text.size());
    simdjson::dom::element root;
    if (state_->parser.parse(padded.data(), text.size(), /*realloc_if_needed=*/false).get(root) ==
        simdjson::SUCCESS) {
      if (auto value = ordered_of(root, 0)) return std::move(*value);
    }
  }
  auto parsed = parse_json(text);
  if (!parsed) return fail(std::move(parsed.error()));
  return OrderedJson(*parsed);
}

}  // namespace platform
