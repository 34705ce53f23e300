#pragma once

// Text helpers for UTF-8 held in std::string: trimming, lossy decoding
// (whole and streamed), counting and cutting by code point, ASCII and Unicode lower-casing.
#include "platform/text_ascii.hpp"
#include "platform/text_case.hpp"
#include "platform/text_chars.hpp"
#include "platform/text_trim.hpp"
#include "platform/text_utf8.hpp"
