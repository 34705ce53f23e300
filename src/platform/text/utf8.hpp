#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text {

// U+FFFD as UTF-8: what every invalid byte run decodes to.
inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// One step of a left-to-right UTF-8 scan. Invalid input is split into
// "maximal subparts": the longest prefix of a well-formed sequence that the
// input starts with, or a single byte when no such prefix exists. Each
// subpart counts as one character that decodes to U+FFFD.
struct Utf8Step {
  enum class Kind {
    valid,       // a whole well-formed character of `length` bytes
    invalid,     // an ill-formed subpart of `length` bytes
    incomplete,  // a well-formed prefix cut off by the end of the input
  };
  Kind kind;
  std::size_t length;  // at least 1 for a non-empty input
  char32_t code_point;  // meaningful for `valid` only
};

// Decodes the step starting at `bytes[pos]`; `pos` must be below the size.
Utf8Step utf8_step(std::string_view bytes, std::size_t pos);

bool is_valid_utf8(std::string_view bytes);

// Valid UTF-8 out; each maximal invalid subpart becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Appends the UTF-8 bytes of one code point (at most U+10FFFF; callers
// replace surrogates first when they matter).
void append_utf8(std::string& out, char32_t code_point);

// Decodes a byte stream that arrives in arbitrary pieces (pipe reads, HTTP
// chunks). A character split across two reads is held back until it is
// complete, so the text is the same as decoding the whole stream at once.
// Only a well-formed prefix is held: a byte that can begin no character (a
// lone 0x80–0x9F among them) is U+FFFD at once.
class Utf8StreamDecoder {
 public:
  // The decoded text of everything complete so far; an unfinished trailing
  // sequence (at most 3 bytes) waits for the next call.
  std::string feed(std::string_view bytes);
  // Ends the stream: a dangling unfinished sequence becomes one U+FFFD.
  std::string finish();

 private:
  std::string tail_;
};

}  // namespace platform::text
