/*
 * Folds collapsed receipts into a list, joining those that speak of the same thing, and renders
 * such a list as text. merge_one holds the joining rule of each receipt type, and
 * merge_collapsed_receipts applies it in arrival order. render_tips_for_call_ids ties both halves
 * together: it merges the stored lists of several calls and renders the outcome. A joined receipt
 * keeps the position of the entry it joins, which decides the order of the rendered lines.
 * Rendering reads the display countdowns but does not change them.
 */
#include "house_tools/receipts/merge_render.hpp"

#include <algorithm>
#include <type_traits>

#include "house_tools/receipts/readers.hpp"
#include "platform/text/text.hpp"
#include "workspace_files/paths/normalizers.hpp"

namespace house_tools::receipts {
namespace {

using namespace receipt;

// Applied to each query separately, so a line with several queries can be far longer.
constexpr std::size_t QUERY_CUT = 90;
constexpr std::string_view IN_CURRENT_VERSIONS = " (In CURRENT VERSIONS above)";

// The pointer refers to an element inside the list; use it before the list grows or loses entries.
// Null when no entry has this type.
template <class T>
T* first_of(ReceiptList& target) {
  for (auto& entry : target) {
    if (auto* typed = std::get_if<T>(&entry)) return typed;
  }
  return nullptr;
}

template <class T, class Pred>
T* first_of(ReceiptList& target, Pred pred) {
  for (auto& entry : target) {
    if (auto* typed = std::get_if<T>(&entry); typed && pred(*typed)) return typed;
  }
  return nullptr;
}

// Compares the exact text, so "a.txt" and "./a.txt" are two paths here, although path_in_owned_set
// compares by normalized key. Held a, b with incoming b, c, c gives a, b, c.
void add_missing(std::vector<std::string>& held, const std::vector<std::string>& incoming) {
  for (const auto& path : incoming) {
    if (std::ranges::find(held, path) == held.end()) held.push_back(path);
  }
}

bool is_blank(std::string_view text) { return platform::text::is_blank(text); }

// The incoming receipt takes over a display when it has more renderings left,
// or brings a display where there was none.
template <class T>
bool incoming_wins(const T& entry, const T& incoming) {
  if (incoming.display_countdown > entry.display_countdown) return true;
  // At an equal or lower countdown the incoming receipt still wins if it alone has a display, and
  // callers then take its countdown as well. With displays on both sides and equal countdowns, the
  // held one stays.
  return is_blank(entry.display) && !is_blank(incoming.display);
}

// Needs an rvalue: an lvalue would deduce T as a reference type, and the lookup by T would not
// compile. A receipt without paths adds no entry.
template <class T>
void merge_paths(ReceiptList& target, T&& incoming) {
  if (incoming.paths.empty()) return;
  if (T* entry = first_of<T>(target)) {
    add_missing(entry->paths, incoming.paths);
  } else {
    target.emplace_back(std::move(incoming));
  }
}

// The branch is picked at compile time from the receipt's type. Some types keep one entry per list
// and gather into it; others keep one entry per key, such as a command or a text.
void merge_one(ReceiptList& target, ToolCollapsedReceipt&& incoming) {
  std::visit(
      [&](auto&& in) {
        using T = std::decay_t<decltype(in)>;
        // Entries are matched by type alone, so a path that was created and then edited appears
        // under both.
        if constexpr (std::is_same_v<T, Created> || std::is_same_v<T, Edited> ||
                      std::is_same_v<T, ReadIntoCurrentVersions> || std::is_same_v<T, FileDump>) {
          merge_paths(target, std::move(in));
        } else if constexpr (std::is_same_v<T, QueryPaths>) {
          // Unlike merge_paths, this stores a first receipt even without paths. It renders as
          // nothing, yet it makes the list non-empty, which keeps a later Silent out.
          QueryPaths* entry = first_of<QueryPaths>(target);
          if (entry == nullptr) {
            target.emplace_back(std::move(in));
          } else {
            add_missing(entry->paths, in.paths);
          }
        } else if constexpr (std::is_same_v<T, FileChecks>) {
          if (in.checks.empty()) return;
          FileChecks* entry = first_of<FileChecks>(target);
          // The trailing void() turns the expression into void. Without it this return would yield
          // a reference while the others yield nothing, and the lambda's return type could not be
          // deduced.
          if (entry == nullptr) return target.emplace_back(std::move(in)), void();
          for (auto& check : in.checks) {
            // A check is identified by path and kind together. A later check of the same pair
            // replaces the older one in place, while a different kind for the same path is added
            // beside it.
            auto same = std::ranges::find_if(entry->checks, [&](const ArchitectureFileCheck& held) {
              return held.path == check.path && held.kind == check.kind;
            });
            if (same != entry->checks.end()) {
              *same = std::move(check);
            } else {
              entry->checks.push_back(std::move(check));
            }
          }
        } else if constexpr (std::is_same_v<T, Toolchains>) {
          if (in.toolchains.empty()) return;
          Toolchains* entry = first_of<Toolchains>(target);
          if (entry == nullptr) return target.emplace_back(std::move(in)), void();
          for (auto& toolchain : in.toolchains) {
            // One toolchain per language, with the latest report replacing the earlier one in
            // place.
            auto same = std::ranges::find_if(entry->toolchains, [&](const ArchitectureToolchain& held) {
              return held.language == toolchain.language;
            });
            if (same != entry->toolchains.end()) {
              *same = std::move(toolchain);
            } else {
              entry->toolchains.push_back(std::move(toolchain));
            }
          }
        } else if constexpr (std::is_same_v<T, Researched>) {
          if (in.queries.empty()) return;
          // The whole list in its order is the key: queries a, b and queries b, a stay two
          // entries.
          Researched* entry = first_of<Researched>(target, [&](const Researched& r) { return r.queries == in.queries; });
          if (entry == nullptr) return target.emplace_back(std::move(in)), void();
          if (incoming_wins(*entry, in)) {
            entry->queries = std::move(in.queries);
            entry->display = std::move(in.display);
            entry->display_countdown = in.display_countdown;
          }
        } else if constexpr (std::is_same_v<T, QuorvexTip>) {
          QuorvexTip* entry = first_of<QuorvexTip>(target, [&](const QuorvexTip& q) { return q.path == in.path; });
          if (entry == nullptr) return target.emplace_back(std::move(in)), void();
          // Updated whether or not the display changes hands; an incoming receipt without a count
          // leaves the held one.
          if (in.file_count) entry->file_count = in.file_count;
          if (incoming_wins(*entry, in)) {
            entry->display = std::move(in.display);
            entry->display_countdown = in.display_countdown;
          }
        } else if constexpr (std::is_same_v<T, McpCall>) {
          McpCall* entry = first_of<McpCall>(target, [&](const McpCall& m) { return m.text == in.text; });
          if (entry == nullptr) return target.emplace_back(std::move(in)), void();
          // The receipt is replaced whole, so its failed flag changes together with its display.
          if (incoming_wins(*entry, in)) *entry = std::move(in);
        } else if constexpr (std::is_same_v<T, TerminalRan>) {
          // A command that ran clears earlier terminal failures, even when the same command is
          // already listed. This must come before the lookup, because erasing moves entries and
          // would leave the pointer stale.
          std::erase_if(target, [](const ToolCollapsedReceipt& r) { return std::holds_alternative<TerminalFailed>(r); });
          TerminalRan* entry =
              first_of<TerminalRan>(target, [&](const TerminalRan& t) { return t.command == in.command; });
          if (entry == nullptr) return target.emplace_back(std::move(in)), void();
          if (incoming_wins(*entry, in)) *entry = std::move(in);
        } else if constexpr (std::is_same_v<T, BrowserTip>) {
          BrowserTip* entry = first_of<BrowserTip>(target, [&](const BrowserTip& b) { return b.text == in.text; });
          if (entry == nullptr) return target.emplace_back(std::move(in)), void();
          // The text is the key and already equal, so the longer countdown is the one thing to
          // carry over.
          entry->display_countdown = std::max(entry->display_countdown, in.display_countdown);
        } else if constexpr (std::is_same_v<T, Tip>) {
          if (first_of<Tip>(target, [&](const Tip& t) { return t.text == in.text; }) == nullptr) {
            target.emplace_back(std::move(in));
          }
        } else if constexpr (std::is_same_v<T, RepeatedRequest>) {
          RepeatedRequest* entry = first_of<RepeatedRequest>(target);
          if (entry == nullptr) return target.emplace_back(std::move(in)), void();
          // Takes the larger count, not the sum: 2 and 3 give 3.
          entry->executed_count = std::max(entry->executed_count, in.executed_count);
        } else {
          // A receipt type added to the variant without a branch of its own stops compilation here
          // instead of being treated as a placeholder.
          static_assert(std::is_same_v<T, Silent> || std::is_same_v<T, TerminalFailed>);
          // These two enter an empty list and nothing else, so they do not follow a receipt that
          // has something to show.
          if (target.empty()) target.emplace_back(std::move(in));
        }
      },
      std::move(incoming));
}

std::string with_paths(std::string_view prefix, const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  return std::string(prefix) + platform::text::join(paths, ", ");
}

template <class T>
std::string with_display(std::string line, const T& receipt) {
  // A countdown of 1 still shows the display and 0 leaves the bare line. A blank display adds no
  // trailing gap.
  if (receipt.display_countdown > 0 && !is_blank(receipt.display)) {
    line += "\n\n";
    line += platform::text::trim(receipt.display);
  }
  return line;
}

std::string quote_one(std::string_view query) { return "\"" + truncate_tip(query, QUERY_CUT) + "\""; }

}  // namespace

// Pass two different lists, since merge_one can add to or erase from target during the loop. The
// receipts are moved out, and the clear leaves incoming empty rather than full of moved-from
// entries.
void merge_collapsed_receipts(ReceiptList& target, ReceiptList&& incoming) {
  for (auto& receipt : incoming) merge_one(target, std::move(receipt));
  incoming.clear();
}

// Both sides are reduced to a tip_path_key before comparing. A path whose key is empty counts as
// not owned.
bool path_in_owned_set(std::string_view path, const OwnedPaths& owned) {
  const std::string key = workspace_files::paths::tip_path_key(path);
  if (key.empty()) return false;
  return std::ranges::any_of(owned, [&](const std::string& p) { return workspace_files::paths::tip_path_key(p) == key; });
}

std::string quote_queries(const std::vector<std::string>& queries) {
  std::vector<std::string> parts;
  for (const auto& query : queries) parts.push_back(quote_one(query));
  return platform::text::join(parts, ", ");
}

// An empty string means there is nothing to show. File checks, toolchains, query paths, Silent and
// TerminalFailed end in the last branch and give that. The owned paths matter to FileDump alone.
std::string render_collapsed_receipt(const ToolCollapsedReceipt& receipt, const OwnedPaths& owned) {
  return std::visit(
      [&](const auto& r) -> std::string {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, Created>) {
          return with_paths("✓ Created: ", r.paths);
        } else if constexpr (std::is_same_v<T, Edited>) {
          return with_paths("✓ Edited: ", r.paths);
        } else if constexpr (std::is_same_v<T, ReadIntoCurrentVersions>) {
          return with_paths("✓ Read into CURRENT VERSIONS: ", r.paths);
        } else if constexpr (std::is_same_v<T, FileDump>) {
          std::vector<std::string> marked;
          for (const auto& path : r.paths) {
            // With a.txt owned and b.txt not, the line reads "a.txt (In CURRENT VERSIONS above),
            // b.txt".
            marked.push_back(path_in_owned_set(path, owned) ? path + std::string(IN_CURRENT_VERSIONS) : path);
          }
          return platform::text::join(marked, ", ");
        } else if constexpr (std::is_same_v<T, Researched>) {
          if (r.queries.empty()) return {};
          const std::string line =
              "✓ Researched: " + (r.queries.size() == 1 ? quote_one(r.queries.front()) : quote_queries(r.queries));
          return with_display(line, r);
        } else if constexpr (std::is_same_v<T, QuorvexTip>) {
          std::string line = "✓ Quorvex: " + r.path;
          if (r.file_count) line += " · " + std::to_string(*r.file_count) + " files";
          return with_display(line, r);
        } else if constexpr (std::is_same_v<T, McpCall>) {
          const std::string text(platform::text::trim(r.text));
          // A failed call shows its text without the check mark, so it does not read as a success.
          return with_display(r.failed ? text : "✓ " + text, r);
        } else if constexpr (std::is_same_v<T, TerminalRan>) {
          const std::string command(platform::text::trim(r.command));
          // A background command returns here, so neither its url nor its display is rendered.
          if (r.background) return command.empty() ? "background" : "background: `" + command + "`";
          std::string line = "✓ Ran: `" + command + "`";
          const std::string_view url = platform::text::trim(r.url);
          if (!url.empty()) line += " | " + std::string(url);
          return with_display(line, r);
        } else if constexpr (std::is_same_v<T, BrowserTip> || std::is_same_v<T, Tip>) {
          return std::string(platform::text::trim(r.text));
        } else if constexpr (std::is_same_v<T, RepeatedRequest>) {
          return "you called this " + std::to_string(r.executed_count) +
                 "x already with the same request. Nothing will change. Find another path.";
        } else {
          return {};
        }
      },
      receipt);
}

std::string render_collapsed_receipts(const ReceiptList& receipts, const OwnedPaths& owned) {
  std::vector<std::string> texts;
  for (const auto& receipt : receipts) {
    std::string text = render_collapsed_receipt(receipt, owned);
    // Dropping empty texts before the join keeps silent receipts from leaving blank lines.
    if (!text.empty()) texts.push_back(std::move(text));
  }
  return platform::text::join(texts, "\n");
}

// Merging before rendering lets calls share a line: one call that edited a.txt and another that
// edited b.txt give a single "Edited: a.txt, b.txt". Ids without receipts are skipped.
std::string render_tips_for_call_ids(const std::vector<std::string>& call_ids, const ReceiptsByCall& receipts_by_call,
                                     const OwnedPaths& owned) {
  ReceiptList merged;
  for (const auto& id : call_ids) {
    auto found = receipts_by_call.find(id);
    if (found == receipts_by_call.end()) continue;
    // Merging consumes its source, so a copy is handed over and the stored receipts stay intact
    // for the next rendering.
    ReceiptList copy = found->second;
    merge_collapsed_receipts(merged, std::move(copy));
  }
  return render_collapsed_receipts(merged, owned);
}

}  // namespace house_tools::receipts
