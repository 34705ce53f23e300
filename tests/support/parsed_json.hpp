#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "platform/json.hpp"

namespace support {

// JSON text written into a test; a typo in it fails the test instead of
// passing a null on.
inline platform::Json parsed_json(std::string_view text) {
  auto value = platform::parse_json(text);
  EXPECT_TRUE(value) << value.error();
  return value ? *value : platform::Json();
}

}  // namespace support
