/*
 * Chooses and assembles the text that replaces one call's result. mint_result_receipt tests for a
 * repeated request first, then works out whether the call failed, then lets full-file mode claim
 * the kinds it treats differently; whatever it does not claim falls through to the failure texts
 * and then to the success confirmations. Mutations in full-file mode go through helpers that put a
 * heading or failure text before the file and the notes after it. Wording for the separate tool
 * families comes from the ReceiptFamilies argument, and blank success confirmations are reduced to
 * an empty string.
 */
#include "house_tools/receipts/result_receipt.hpp"

#include "house_tools/receipts/collapse_mint.hpp"
#include "house_tools/receipts/confirmations.hpp"
#include "house_tools/receipts/readers.hpp"
#include "house_tools/wire/same_request_streak.hpp"
#include "platform/text/text.hpp"

namespace house_tools::receipts {
namespace {

using platform::Json;

// Text carried by the result wins, content before error. The sentence is built when both are
// blank; with a count of 3 it starts "you called this 3x already" and quotes the last command if
// one is known.
std::string repeated_request_text(const Json& result) {
  std::string text = str_field(result, "content");
  if (text.empty()) text = str_field(result, "error");
  if (!text.empty()) return text;
  const std::string count = std::to_string(wire::executed_count_from_courier(result));
  const std::string command = str_field(result, "lastCommand");
  if (!command.empty()) {
    return "you called this " + count + "x already with the same request: `" + command +
           "`. Nothing will change. Find another path.";
  }
  return "you called this " + count + "x already with the same request. Nothing will change. Find another path.";
}

// The notes, less the apply failures when the failure text already says them.
std::string notes_beyond(std::string_view said, const Json& result, const ReceiptFamilies& families) {
  std::string notes(platform::text::trim(families.mutation_role_tool_notes(result)));
  const std::string applied(platform::text::trim(mutation_apply_failure_notes(result)));
  // The cut is made when the failure notes are already in `said` and also open the notes, because
  // it removes a prefix by length. With "A" already said, "A B" leaves "B"; "B A" is returned
  // whole.
  if (applied.empty() || said.find(applied) == std::string_view::npos || !notes.starts_with(applied)) return notes;
  return std::string(platform::text::trim(std::string_view(notes).substr(applied.size())));
}

// A mutation that changed nothing opens with why: the model acts on the
// first lines it reads, and a success heading over the file would have it
// carry on as if the edit had landed. The file still follows, as it stands
// on disk, for the next attempt to match against.
std::string failed_mutation_receipt(const Json& result, const ReceiptFamilies& families) {
  std::string text = mint_failure_confirmation(result, families);
  const std::string file_text = mint_file_on_result(result, families).value_or("");
  // Taken before the file is appended, so the comparison is with the failure text alone; a file
  // that happens to contain the same words cannot cause a note to be dropped.
  const std::string notes = notes_beyond(text, result, families);
  if (!platform::text::is_blank(file_text)) {
    text += "\n\n";
    text += platform::text::trim(file_text);
  }
  if (!notes.empty()) text += "\n\n" + notes;
  return text;
}

// Declared ahead because full_file_mutation_receipt uses it before its definition below.
std::string human_mutation_kind(const Json& result);

// Falls back in steps on success: the file under its heading with the notes, then the notes alone,
// then the plain mutation confirmation, made with an empty set of owned paths.
std::string full_file_mutation_receipt(const Json& result, bool failed, const ReceiptFamilies& families) {
  if (failed) return failed_mutation_receipt(result, families);
  const std::string file_text = mint_file_on_result(result, families).value_or("");
  const std::string notes = families.mutation_role_tool_notes(result);
  if (!platform::text::is_blank(file_text)) {
    return mint_human_mutation_role_tool(file_text, human_mutation_kind(result), notes);
  }
  if (!notes.empty()) return notes;
  return mint_mutation_confirmation(result, {}, families).value_or("");
}

// Folds "no text" and "whitespace only" into the empty string that means no receipt; other text
// passes through untrimmed.
std::string unless_blank(std::optional<std::string> text) {
  if (!text || platform::text::is_blank(*text)) return {};
  return std::move(*text);
}

// "create" when every completed change is a create, else "edit".
std::string human_mutation_kind(const Json& result) {
  const std::vector<Json> changes = array_field(result, "completedChanges");
  // Without this check an empty list would skip the loop and be reported as a create.
  if (changes.empty()) return "edit";
  for (const Json& change : changes) {
    // A change with no kind compares unequal and makes the whole result an edit, as does one edit
    // among several creates.
    if (platform::get_string(change, "kind") != "create") return "edit";
  }
  return "create";
}

}  // namespace

std::string mint_human_mutation_role_tool(std::string_view file_text, std::string_view kind, std::string_view notes) {
  const std::string_view body = platform::text::trim(file_text);
  const std::string_view trimmed_notes = platform::text::trim(notes);
  // With no file body the heading is left out too, since it promises a full file below it.
  if (body.empty()) return std::string(trimmed_notes);
  std::string text = kind == "create" ? "Created Successfully. Full file represented below."
                                      : "Edited Successfully. Full file represented below.";
  text += "\n\n";
  text += body;
  if (!trimmed_notes.empty()) {
    text += "\n\n";
    text += trimmed_notes;
  }
  return text;
}

std::string mint_result_receipt(const Json& result, const OwnedPaths& owned, bool full_file_receipts,
                                const ReceiptFamilies& families) {
  const std::string kind = str_field(result, "wireKind");
  // Comes before the failure and kind checks, so a redirected duplicate gets the repeat notice
  // whatever its wireKind or outcome.
  if (str_field(result, "code") == DUPLICATE_REDIRECT_CODE || kind == "repeated_request") {
    return repeated_request_text(result);
  }
  const bool failed = result_is_confirmation_only_failure(result, families);
  // An inspect returns here whether or not it failed, and a mutation takes its failure along as a
  // flag. A terminal call that succeeded, and the kinds not named here, continue below as in the
  // other mode.
  if (full_file_receipts) {
    if (kind == "mutation") return full_file_mutation_receipt(result, failed, families);
    if (kind == "terminal" && failed) return families.mint_terminal_failure_confirmation(result);
    if (kind == "inspect") return families.mint_inspect_receipt(result);
  }
  if (failed) {
    if (kind == "inspect") {
      auto text = families.mint_inspect_confirmation(result, owned);
      // A failed inspect prefers its own confirmation, which may say more than the general failure
      // text; that text is used when the confirmation is missing or blank.
      if (text && !platform::text::is_blank(*text)) return std::move(*text);
      return mint_failure_confirmation(result, families);
    }
    if (kind == "terminal") return families.mint_terminal_failure_confirmation(result);
    return mint_failure_confirmation(result, families);
  }
  if (kind == "ask") return unless_blank(families.mint_ask_result(result));
  if (kind == "inspect") return unless_blank(families.mint_inspect_confirmation(result, owned));
  if (kind == "mutation") return unless_blank(mint_mutation_confirmation(result, owned, families));
  if (kind == "terminal") return unless_blank(families.mint_terminal_confirmation(result, owned));
  if (kind == "terminal_control") return unless_blank(families.mint_terminal_control_confirmation(result));
  // These kinds have no minting step: their own content is the receipt, with displayResult
  // standing in when content is blank.
  if (kind == "mcp" || kind == "query" || kind == "snippet" || kind == "browser" || kind == "research" ||
      is_quorvex_wire_kind(kind) || kind == "whiteboard" || kind == "workspace_research") {
    std::string text = str_field(result, "content");
    if (text.empty()) text = str_field(result, "displayResult");
    return text;
  }
  // An unknown or missing wireKind on a call that did not fail ends here, with no receipt.
  return {};
}

}  // namespace house_tools::receipts
