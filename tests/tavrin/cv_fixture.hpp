/*
 * Parses JSON literals for the tests; bad text records a failure but does not stop the test.
 */
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "platform/json.hpp"

namespace tavrin_test {

inline platform::Json parse(std::string_view text) {
  auto value = platform::parse_json(text);
  if (!value) ADD_FAILURE() << value.error() << " in " << text;
  return value.value_or(platform::Json());
}

}  // namespace tavrin_test
