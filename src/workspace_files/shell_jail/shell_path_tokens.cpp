/*
 * Cuts a command into UTF-8 characters once, then walks them by index with two flags for the quote
 * that is open. Between tokens the loop only toggles the flags or steps over a character; at a
 * slash or a drive form an inner loop collects the token under the quoting in force at its start.
 * That loop stops on a closing quote without consuming it, so the outer loop sees the quote and
 * toggles the flag.
 */
#include "workspace_files/shell_jail/shell_path_tokens.hpp"

#include "platform/text/text.hpp"

namespace workspace_files::shell_jail {
namespace {

// Characters that end an unquoted token besides white space.
constexpr std::string_view UNQUOTED_TERMINATORS = "\"&';<>|";

// The command as characters; an invalid byte run is one character of its own.
std::vector<std::string_view> characters_of(std::string_view text) {
  std::vector<std::string_view> characters;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = platform::text::utf8_step(text, pos).length;
    characters.push_back(text.substr(pos, length));
    pos += length;
  }
  return characters;
}

bool is(std::string_view character, char ascii) { return character.size() == 1 && character[0] == ascii; }

bool is_white_space(std::string_view character) {
  // The validity test comes first, so an invalid byte run never reaches is_blank and counts as an
  // ordinary character.
  return platform::text::is_valid_utf8(character) && platform::text::is_blank(character);
}

bool is_ascii_letter(std::string_view character) {
  if (character.size() != 1) return false;
  const char c = character[0];
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_letter_or_digit(std::string_view character) {
  return is_ascii_letter(character) || (character.size() == 1 && character[0] >= '0' && character[0] <= '9');
}

bool ends_unquoted_token(std::string_view character) {
  if (is_white_space(character)) return true;
  return character.size() == 1 && UNQUOTED_TERMINATORS.find(character[0]) != std::string_view::npos;
}

// In "abC:/x" the "b" before "C" rules the drive form out, and only the later slash starts a
// token, "/x".
bool starts_drive_form(const std::vector<std::string_view>& chars, std::size_t i) {
  if (!is_ascii_letter(chars[i]) || i + 2 >= chars.size()) return false;
  if (!is(chars[i + 1], ':') || !(is(chars[i + 2], '\\') || is(chars[i + 2], '/'))) return false;
  return i == 0 || !is_ascii_letter_or_digit(chars[i - 1]);
}

// "//" shrinks to nothing and is not recorded, while "C:\" is recorded as "C:".
void record(std::vector<std::string>& tokens, std::string token) {
  while (!token.empty() && (token.back() == '/' || token.back() == '\\')) token.pop_back();
  if (!token.empty()) tokens.push_back(std::move(token));
}

}  // namespace

std::vector<std::string> shell_path_tokens(std::string_view command) {
  const std::vector<std::string_view> chars = characters_of(command);
  std::vector<std::string> tokens;
  bool in_single = false;
  bool in_double = false;

  std::size_t i = 0;
  while (i < chars.size()) {
    const std::string_view c = chars[i];
    if (is(c, '\'') && !in_double) {
      in_single = !in_single;
      ++i;
      continue;
    }
    if (is(c, '"') && !in_single) {
      // A double quote after a backslash inside double quotes belongs to the string, so the flag
      // stays as it is.
      if (!(in_double && i > 0 && is(chars[i - 1], '\\'))) in_double = !in_double;
      ++i;
      continue;
    }

    std::string token;
    std::size_t j = i;
    if (is(c, '/')) {
      token = "/";
      j = i + 1;
    } else if (starts_drive_form(chars, i)) {
      token = std::string(chars[i]) + ":" + std::string(chars[i + 2]);
      j = i + 3;
    } else {
      ++i;
      continue;
    }

    while (j < chars.size()) {
      const std::string_view next = chars[j];
      if (in_single) {
        if (is(next, '\'')) break;
      } else if (in_double) {
        if (is(next, '\\') && j + 1 < chars.size() && is(chars[j + 1], '"')) {
          token += '"';
          j += 2;
          continue;
        }
        if (is(next, '"')) break;
      } else {
        if (ends_unquoted_token(next)) break;
        if (is(next, '\\') && j + 1 < chars.size() && is_white_space(chars[j + 1])) {
          token += chars[j + 1];
          j += 2;
          continue;
        }
      }
      token += next;
      ++j;
    }
    record(tokens, std::move(token));
    // Resumes at the character that ended the token; j is already past i, so the loop moves
    // forward.
    i = j;
  }
  return tokens;
}

}  // namespace workspace_files::shell_jail
