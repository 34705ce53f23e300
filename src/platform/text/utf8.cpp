#include "platform/text/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace platform::text {

namespace {

struct LeadInfo {
  std::size_t length;     // 0 when the byte can never start a character
  unsigned char low;      // allowed range of the second byte; it differs
  unsigned char high;     // per lead to exclude overlongs and surrogates
  char32_t initial_bits;
};

LeadInfo lead_info(unsigned char b) {
  if (b < 0x80) return {1, 0, 0, b};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF, char32_t(b & 0x1F)};
  if (b == 0xE0) return {3, 0xA0, 0xBF, char32_t(b & 0x0F)};
  if (b == 0xED) return {3, 0x80, 0x9F, char32_t(b & 0x0F)};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF, char32_t(b & 0x0F)};
  if (b == 0xF0) return {4, 0x90, 0xBF, char32_t(b & 0x07)};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF, char32_t(b & 0x07)};
  if (b == 0xF4) return {4, 0x80, 0x8F, char32_t(b & 0x07)};
  return {0, 0, 0, 0};
}

// Longest run starting at `pos` that is plain ASCII; lets the decoder copy
// ordinary text in one append. Source files are nearly all ASCII and a whole
// file is checked on every read, so eight bytes are looked at a time: a
// word is ASCII when no byte has its high bit set.
std::size_t ascii_run(std::string_view bytes, std::size_t pos) {
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
  const char* const data = bytes.data();
  std::size_t end = pos;
  while (end + sizeof(std::uint64_t) <= bytes.size()) {
    std::uint64_t word;
    std::memcpy(&word, data + end, sizeof word);
    if ((word & HIGH_BITS) != 0) break;
    end += sizeof word;
  }
  while (end < bytes.size() && static_cast<unsigned char>(data[end]) < 0x80) {
    ++end;
  }
  return end - pos;
}

// Decodes `bytes` into `out`. With `hold_tail`, an unfinished sequence at
// the very end is not decoded; its start offset is returned so the caller
// can keep it. Otherwise it becomes U+FFFD and the size is returned.
std::size_t decode_into(std::string_view bytes, std::string& out,
                        bool hold_tail) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t run = ascii_run(bytes, pos);
    if (run > 0) {
      out.append(bytes.substr(pos, run));
      pos += run;
      continue;
    }
    Utf8Step step = utf8_step(bytes, pos);
    switch (step.kind) {
      case Utf8Step::Kind::valid:
        out.append(bytes.substr(pos, step.length));
        break;
      case Utf8Step::Kind::incomplete:
        if (hold_tail) return pos;
        out.append(REPLACEMENT_CHARACTER);
        break;
      case Utf8Step::Kind::invalid:
        out.append(REPLACEMENT_CHARACTER);
        break;
    }
    pos += step.length;
  }
  return pos;
}

}  // namespace

Utf8Step utf8_step(std::string_view bytes, std::size_t pos) {
  auto b0 = static_cast<unsigned char>(bytes[pos]);
  LeadInfo lead = lead_info(b0);
  if (lead.length == 0) return {Utf8Step::Kind::invalid, 1, 0};
  char32_t cp = lead.initial_bits;
  for (std::size_t k = 1; k < lead.length; ++k) {
    if (pos + k >= bytes.size()) return {Utf8Step::Kind::incomplete, k, 0};
    auto b = static_cast<unsigned char>(bytes[pos + k]);
    unsigned char low = k == 1 ? lead.low : 0x80;
    unsigned char high = k == 1 ? lead.high : 0xBF;
    if (b < low || b > high) return {Utf8Step::Kind::invalid, k, 0};
    cp = (cp << 6) | char32_t(b & 0x3F);
  }
  return {Utf8Step::Kind::valid, lead.length, cp};
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    pos += ascii_run(bytes, pos);
    if (pos == bytes.size()) break;
    Utf8Step step = utf8_step(bytes, pos);
    if (step.kind != Utf8Step::Kind::valid) return false;
    pos += step.length;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  decode_into(bytes, out, false);
  return out;
}

std::string Utf8StreamDecoder::feed(std::string_view bytes) {
  std::string out;
  out.reserve(tail_.size() + bytes.size());
  if (!tail_.empty()) {
    // The held tail is a well-formed prefix, so the step that starts at it
    // spans the whole tail; at most 3 more bytes settle it either way.
    std::size_t borrowed = std::min<std::size_t>(bytes.size(), 3);
    std::string joined = tail_ + std::string(bytes.substr(0, borrowed));
    Utf8Step step = utf8_step(joined, 0);
    if (step.kind == Utf8Step::Kind::incomplete) {
      tail_ = std::move(joined);
      return out;
    }
    if (step.kind == Utf8Step::Kind::valid) {
      out.append(std::string_view(joined).substr(0, step.length));
    } else {
      out.append(REPLACEMENT_CHARACTER);
    }
    bytes.remove_prefix(step.length - tail_.size());
    tail_.clear();
  }
  std::size_t held = decode_into(bytes, out, true);
  tail_.assign(bytes.substr(held));
  return out;
}

std::string Utf8StreamDecoder::finish() {
  std::string out;
  decode_into(tail_, out, false);
  tail_.clear();
  return out;
}

void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace platform::text
