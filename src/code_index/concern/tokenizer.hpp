#pragma once

// Word tokens of code and questions, and the small path helpers every ranking
// shares. An identifier is a run of ASCII letters, digits and "_"; lowercased
// with a "_" put at each camelCase change, it is a token (its compound), and
// when it has such a change its pieces, cut at "_" and at the changes, are
// tokens too. A token is at least 2 bytes and neither a stopword nor an
// extension word. The same token rules serve indexing and querying, so the
// workspace tools use this module too.

#include <string>
#include <string_view>
#include <vector>

namespace code_index::concern {

bool is_stopword(std::string_view lowered);
bool is_extension_word(std::string_view lowered);

// In text order, repeats kept; an identifier's compound follows its pieces.
std::vector<std::string> tokenize(std::string_view text);

// A token with a "_" in it, as an identifier's compound has: a longer
// compound may begin with it and a "_".
bool is_compound_token(std::string_view token);

// "\" read as "/", cut at "/", empty pieces dropped, ASCII-lowercased.
std::vector<std::string> path_parts(std::string_view path);

// The name cut before its last "." unless that "." is its first character.
std::string_view name_stem(std::string_view name);

// name_stem of the last path part (lowercased); empty when there is none.
std::string basename_stem(std::string_view path);

// The text after the whole path's last "." is css, scss, sass or less.
bool is_style_path(std::string_view path);

// The weighted token list of a file: the file stem's tokens three times, each
// path part's stem's tokens twice, then the text's tokens once. The prompt
// path names the parts unless it is blank, then the path key does.
// In this header for its test of the weights; the build uses the sink form.
std::vector<std::string> document_tokens(std::string_view path_key, std::string_view prompt_path,
                                         std::string_view text);

// Takes tokens one at a time as they are cut; a view lasts only for its call.
class TokenSink {
 public:
  virtual void take(std::string_view token) = 0;

 protected:
  ~TokenSink() = default;
};

// The tokens of document_tokens, in the same order, handed to `sink` without
// a list made: an index build counts them as they come.
void document_tokens_into(std::string_view path_key, std::string_view prompt_path, std::string_view text,
                          TokenSink& sink);

}  // namespace code_index::concern
