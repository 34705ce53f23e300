#pragma once

// Text helpers for UTF-8 held in std::string: trimming, lossy decoding
// (whole and streamed), counting and cutting by code point, ASCII and Unicode lower-casing,
// joining, file names escaped into one printable line.
#include "platform/text/ascii.hpp"
#include "platform/text/case.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/join.hpp"
#include "platform/text/line_breaks.hpp"
#include "platform/text/name_escape.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
