/*
 * Turns loose JSON receipts of automatic checks into prompt text. Both public routes begin with
 * the same filter, which reduces a receipt to two facts, build or render and failed or passed, or
 * rejects it. One route writes a text block for each accepted receipt, passed ones included. The
 * other keeps the failures alone, folds them into distinct labels and words the closing challenge
 * from those. No state is kept between calls, so the output depends only on the receipts given and
 * their order.
 */
#include "tavrin/wake_texts/verification.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "platform/text/join.hpp"
#include "platform/text/trim.hpp"

namespace tavrin::wake_texts {

namespace {

using platform::Json;

constexpr std::string_view BUILD_KIND = "automatic_build_check";
constexpr std::string_view RENDER_KIND = "automatic_render_check";
// Only the first few uncaught exceptions are listed: a page that throws in a
// loop would otherwise bury the rest of the prompt.
constexpr std::size_t MAX_UNCAUGHT_EXCEPTIONS = 8;

// A trimmed string member; absent (or not a string) gives the empty text.
std::string receipt_text(const Json& receipt, std::string_view key) {
  // A string of nothing but whitespace comes out empty too, so callers need one test for absent,
  // mistyped and blank.
  const auto value = platform::get_string(receipt, key);
  return value ? std::string(platform::text::trim(*value)) : std::string();
}

struct CheckFacts {
  bool is_build = false;
  bool failed = false;
};

// Both texts are trimmed but compared with case: " failed " qualifies, "Failed" does not. Because
// other values are turned away first, a false `is_build` surely means a render check and a false
// `failed` surely means a pass.
std::optional<CheckFacts> qualifying_check(const Json& receipt) {
  const std::string kind = receipt_text(receipt, "kind");
  const std::string status = receipt_text(receipt, "status");
  if (kind != BUILD_KIND && kind != RENDER_KIND) return std::nullopt;
  if (status != "passed" && status != "failed") return std::nullopt;
  return CheckFacts{kind == BUILD_KIND, status == "failed"};
}

// An empty value drops the whole line, so the prompt never shows a prefix with nothing after it.
void append_fact(std::string& out, std::string_view prefix, const std::string& value) {
  if (value.empty()) return;
  out += prefix;
  out += value;
  out += '\n';
}

// `label` wins whenever the key exists, even when it holds no usable text.
std::string build_command(const Json& receipt) {
  // For example, a label of 7 beside the command "make" gives the empty text, and the caller then
  // leaves the Command line out.
  if (platform::find_member(receipt, "label") != nullptr) return receipt_text(receipt, "label");
  return receipt_text(receipt, "command");
}

// The two purpose fields fall through differently. A blank settlement passes the search on, while
// an answer that is a string ends it even when blank: settlement "", answer " " and detail "x"
// give the empty text, not "x".
std::string build_detail(const Json& receipt) {
  const std::string settlement = receipt_text(receipt, "purposeSettlement");
  if (!settlement.empty()) return settlement;
  if (platform::get_string(receipt, "purposeAnswer")) return receipt_text(receipt, "purposeAnswer");
  return receipt_text(receipt, "detail");
}

void append_uncaught_exceptions(std::string& out, const Json& receipt) {
  const Json* list = platform::find_member(receipt, "uncaughtExceptions");
  if (list == nullptr || !list->is_array() || list->empty()) return;
  out += "Uncaught exceptions:\n";
  // The cap counts entries looked at, not lines written. With ten entries, two blank ones among
  // the first eight, six lines appear and the last two entries are not read.
  const std::size_t shown = std::min(list->size(), MAX_UNCAUGHT_EXCEPTIONS);
  for (std::size_t i = 0; i < shown; ++i) {
    const Json& entry = (*list)[i];
    const std::string text = receipt_text(entry, "text");
    if (text.empty()) continue;
    const std::string source = receipt_text(entry, "source");
    out += source.empty() ? "- " + text + "\n" : "- [" + source + "] " + text + "\n";
  }
}

std::string receipt_block(const Json& receipt, const CheckFacts& check) {
  std::string out = "ARCHITECTURE AUTOMATIC ";
  out += check.is_build ? "BUILD" : "RENDER";
  out += " \u2014 just ran and marked: ";
  out += check.failed ? "Failure" : "Success";
  out += "\nCurrent architecture receipt. Not agent prose.\n";
  std::string detail;
  if (check.is_build) {
    append_fact(out, "Command: ", build_command(receipt));
    append_fact(out, "Ecosystem: ", receipt_text(receipt, "ecosystem"));
    if (check.failed) {
      const std::string classification = receipt_text(receipt, "resultClassification");
      // This one value is treated like an empty one and gets no line.
      if (classification != "unclassified_failure") append_fact(out, "Classification: ", classification);
      detail = build_detail(receipt);
    }
  } else {
    append_fact(out, "URL: ", receipt_text(receipt, "url"));
    append_fact(out, "Ecosystem: ", receipt_text(receipt, "ecosystem"));
    append_fact(out, "Load phase: ", receipt_text(receipt, "loadPhase"));
    // Listed for a passed render as well; only the detail below depends on failure.
    append_uncaught_exceptions(out, receipt);
    if (check.failed) detail = receipt_text(receipt, "detail");
  }
  if (check.failed) {
    // The text so far ends in a newline, so the leading one here makes a blank line before the
    // detail.
    if (!detail.empty()) out += "\n" + detail + "\n";
    out += "\nMAKE SURE YOU ADDRESS THIS FAILURE IN THIS TURN. DO NOT ALLOW CRUFT TO COMPOUND.\n";
  }
  return out;
}

}  // namespace

// A failed render, a failed build and another failed render give RENDER, BUILD. A later pass of
// the same kind does not remove a label. At most two labels can exist, so a linear search is
// enough.
std::vector<std::string> failed_verification_labels(const std::vector<Json>& receipts) {
  std::vector<std::string> labels;
  for (const Json& receipt : receipts) {
    const auto check = qualifying_check(receipt);
    if (!check || !check->failed) continue;
    std::string label = check->is_build ? "BUILD" : "RENDER";
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(std::move(label));
  }
  return labels;
}

bool has_failed_verification(const std::vector<Json>& receipts) {
  return !failed_verification_labels(receipts).empty();
}

std::optional<std::string> verification_system_message(const std::vector<Json>& receipts) {
  std::vector<std::string> blocks;
  for (const Json& receipt : receipts) {
    if (const auto check = qualifying_check(receipt)) blocks.push_back(receipt_block(receipt, *check));
  }
  if (blocks.empty()) return std::nullopt;
  // Each block already ends in a newline, so this separator leaves one blank line between blocks.
  return platform::text::join(blocks, "\n");
}

std::optional<std::string> verification_done_challenge_message(const std::vector<Json>& receipts) {
  const auto labels = failed_verification_labels(receipts);
  if (labels.empty()) return std::nullopt;
  return "You marked the Outcome Intent as fully delivered (mark_outcome_as_fully_delivered). Architecture still "
         "reports the following failed automatic check(s): " +
         platform::text::join(labels, " / ") +
         ".\n\nIf this failed state is unexpected, provide a message to the coding agent to resolve it in this turn. "
         "Do not allow cruft to compound.\nIf this failed state is expected, you may call "
         "mark_outcome_as_fully_delivered again to close.";
}

}  // namespace tavrin::wake_texts
