#include "llm/secret_redaction.hpp"

#include <algorithm>

#include "platform/text/text.hpp"
#include "llm/provider_errors.hpp"

namespace llm {

namespace {

constexpr std::string_view KEY_HEX_UPPER = "0123456789ABCDEF";
constexpr std::string_view KEY_HEX_LOWER = "0123456789abcdef";

std::string key_json_escaped(std::string_view text, bool escape_slash) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || (escape_slash && c == '/')) {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += KEY_HEX_LOWER[byte >> 4];
      out += KEY_HEX_LOWER[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

bool key_char_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

std::string key_percent_encoded(std::string_view text, std::string_view hex) {
  std::string out;
  for (const char c : text) {
    if (key_char_unreserved(c)) {
      out += c;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += hex[byte >> 4];
    out += hex[byte & 0xF];
  }
  return out;
}

// The forms in which a request's API key may come back in a reply: the key as
// sent (trimmed, as the bearer header carries it), JSON-escaped and
// percent-encoded. Empty for a blank key.
std::vector<std::string> api_key_secret_forms(std::string_view api_key) {
  const std::string_view key = platform::text::trim(api_key);
  if (key.empty()) return {};
  std::vector<std::string> forms{std::string(key),
                                 key_json_escaped(key, false),
                                 key_json_escaped(key, true),
                                 key_percent_encoded(key, KEY_HEX_UPPER),
                                 key_percent_encoded(key, KEY_HEX_LOWER)};
  std::sort(forms.begin(), forms.end());
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  return forms;
}

// `text` with every occurrence of any of `secrets` replaced by the mask, in
// one pass from the left, the longest secret winning where several start at
// one place. Empty secrets are ignored.
std::string redact_secrets(std::string_view text, const std::vector<std::string>& secrets) {
  std::vector<std::string_view> ordered;
  for (const std::string& secret : secrets) {
    if (!secret.empty()) ordered.push_back(secret);
  }
  if (ordered.empty()) return std::string(text);
  std::sort(ordered.begin(), ordered.end(),
            [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::string_view rest = text.substr(at);
    const auto hit = std::find_if(ordered.begin(), ordered.end(),
                                  [rest](std::string_view secret) { return rest.starts_with(secret); });
    if (hit != ordered.end()) {
      out += REDACTED_SECRET;
      at += hit->size();
    } else {
      out += text[at];
      ++at;
    }
  }
  return out;
}

}  // namespace

std::string redact_api_key(std::string text, std::string_view api_key) {
  if (text == STOPPED) return text;
  const std::vector<std::string> forms = api_key_secret_forms(api_key);
  if (forms.empty()) return text;
  return redact_secrets(text, forms);
}

}  // namespace llm
