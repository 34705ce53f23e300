#include "platform/text/case.hpp"

#include <algorithm>
#include <locale>

#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"

namespace platform::text {

namespace {

const std::locale& utf8_locale() {
  // Without C.UTF-8 (a stripped system) only ASCII folds; sorting still works,
  // just with fewer letters folded.
  // Never destroyed: detached threads may still fold text while the process
  // exits.
  static const std::locale* const LOCALE = [] {
    try {
      return new std::locale("C.UTF-8");
    } catch (...) {
      return new std::locale(std::locale::classic());
    }
  }();
  return *LOCALE;
}


}  // namespace

std::string unicode_lower(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return ascii_lower(text);
  }
  const auto& ctype = std::use_facet<std::ctype<wchar_t>>(utf8_locale());
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    auto step = utf8_step(text, pos);
    if (step.kind != Utf8Step::Kind::valid) {
      out.append(text.substr(pos, step.length));
    } else if (step.code_point < 0x80) {
      char c = text[pos];
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    } else {
      auto lower = static_cast<char32_t>(ctype.tolower(static_cast<wchar_t>(step.code_point)));
      // A table that maps into the surrogates or beyond Unicode would make
      // invalid UTF-8; keep the character then.
      if (lower > 0x10FFFF || (lower >= 0xD800 && lower <= 0xDFFF)) lower = step.code_point;
      append_utf8(out, lower);
    }
    pos += step.length;
  }
  return out;
}

}  // namespace platform::text
