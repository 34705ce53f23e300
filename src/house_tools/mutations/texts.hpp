/*
 * Holds the tool names, the sentences and the short codes that the mutation tools answer with, as
 * compile-time constants. Sentences with "{}" are templates: apply_span passes them to
 * fill_placeholders with its values in the order of the slots, then stores the outcome beside a
 * code in a failure record. Changing the number or order of slots therefore means changing the
 * callers as well.
 */
#pragma once

// The file mutation tools' own sentences, returned to the model unchanged.

#include <string_view>

namespace house_tools::mutations {

// The names are written with underscores here, while the sentences below write them with a dot
// after "files".
inline constexpr std::string_view CREATE_NEW = "files_create_new";
inline constexpr std::string_view MAKE_EDITS = "files_make_edits";
inline constexpr std::string_view INSERT_AT_ANCHOR = "files_prepend_or_append_to_exact_match_text";

inline constexpr std::string_view CREATE_NEEDS_PATH_TEXT = "files.create_new requires a non-empty path.";
inline constexpr std::string_view CREATE_NO_RECEIPT_TEXT =
    "files.create_new returned no bytesWritten receipt after write.";
inline constexpr std::string_view INSERT_BAD_MODE_TEXT =
    "files.prepend_or_append_to_exact_match_text requires prepend_or_append: "
    "prepend | append.";
inline constexpr std::string_view INSERT_NEEDS_PATH_TEXT =
    "files.prepend_or_append_to_exact_match_text needs a path when more than "
    "one seated file could take this "
    "insert.";
inline constexpr std::string_view WRITE_NO_RECEIPT_TEXT = "Write returned no bytesWritten receipt.";
inline constexpr std::string_view EDITS_NONE_TEXT =
    "files.make_edits requires edits[] of {path, exact_text_to_replace, "
    "replacement_text} triples.";
inline constexpr std::string_view EDIT_NEEDS_PATH_TEXT =
    "files.make_edits needs a path when more than one seated file could take "
    "this edit.";
inline constexpr std::string_view EMPTY_EXACT_TEXT =
    "files.make_edits on {} requires a non-empty exact_text_to_replace.";
// The first slot takes the path, the second the error text of the elision mapping.
inline constexpr std::string_view MARKER_ERROR_TEXT = "files.make_edits on {}: {}";
// apply_span also uses this when a mapped span does not fit the text.
inline constexpr std::string_view NOT_FOUND_TEXT = "exact_text_to_replace was not found in {}.";
// The count comes first, then the path.
inline constexpr std::string_view AMBIGUOUS_TEXT =
    "exact_text_to_replace matched {} times in {}. Pass occurrence (1-based or "
    "all).";
// Slots are the match count, the path and the requested occurrence, as in "matched 2 times in
// a.txt. occurrence 3 is out of range."
inline constexpr std::string_view OUT_OF_RANGE_TEXT =
    "exact_text_to_replace matched {} times in {}. occurrence {} is out of "
    "range.";
inline constexpr std::string_view NO_COMPLETED_CHANGES_TEXT = "Mutation returned no write-proven completedChanges.";
inline constexpr std::string_view DECLINED_TEXT = "User declined this file edit.";

// Files the tools will not rewrite: a lossy round trip would change bytes
// the model never saw.
inline constexpr std::string_view BINARY_FILE_TEXT = "{} is a binary file; the edit tools leave it untouched.";
inline constexpr std::string_view NOT_UTF8_FILE_TEXT = "{} is not valid UTF-8 text; the edit tools leave it untouched.";

inline constexpr std::string_view CODE_NO_MATCH = "no_match";
// Covers two cases that the message tells apart: several matches where one was wanted, and an
// occurrence number above the match count.
inline constexpr std::string_view CODE_AMBIGUOUS = "ambiguous_match";
inline constexpr std::string_view CODE_WRITE_FAILED = "write_failed";

inline constexpr std::string_view APPROVAL_ACTION = "host_turn_file_edit_approval";

}  // namespace house_tools::mutations
