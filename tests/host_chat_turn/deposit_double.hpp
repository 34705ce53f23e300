/*
 * Keeps a deposit as a plain JSON object and implements the operations on it without any state of
 * its own. Narrowing and merging collect the entries they want and rebuild the object, mostly
 * through deposit_of, so "paths" again mirrors "entries" and other top-level keys, such as
 * renderedContent, drop out.
 */
#pragma once

// A plain CURRENT VERSIONS deposit for tests: entries {"path", "text",
// "retainWakes", "contentFingerprint", "blocks"} rendered as "### path"
// sections. It stands in for the orchestrator's deposit code, which owns the
// real form; the tests here only need its operations to be consistent.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "host_chat_turn/current_versions/deposit_ops.hpp"
#include "host_chat_turn/resync/cv_resync.hpp"

namespace deposit_double {

using platform::Json;

// An optional value that is not given leaves its key out instead of storing null, so contains()
// tells whether it was set. Text and blocks are present from the start, which lets a merge append
// to them directly.
inline Json entry(const std::string& path, const std::string& text, std::optional<int> retain = std::nullopt,
                  std::optional<std::string> fingerprint = std::nullopt) {
  Json out = {{"path", path}, {"text", text}, {"blocks", Json::array()}};
  if (retain) out["retainWakes"] = *retain;
  if (fingerprint) out["contentFingerprint"] = *fingerprint;
  return out;
}

// The paths are collected before the entries are moved from. They are copied as spelled,
// duplicates included.
inline Json deposit_of(std::vector<Json> entries) {
  Json paths = Json::array();
  for (const Json& e : entries) paths.push_back(e["path"]);
  return Json{{"entries", Json(std::move(entries))}, {"paths", paths}, {"blocks", Json::array()}};
}

class PlainDeposits final : public host_chat_turn::current_versions::CurrentVersionsDeposits {
 public:
  // The first list that yields a usable path wins, so "entries" counts only if "paths" is missing,
  // empty or without usable text. Items may be strings or objects; paths ["/a.ts", "b.ts"] give
  // /a.ts and /b.ts.
  std::vector<std::string> deposit_paths(const Json& deposit) const override {
    std::vector<std::string> out;
    for (const char* key : {"paths", "entries"}) {
      const Json* list = platform::find_member(deposit, key);
      if (list == nullptr || !list->is_array()) continue;
      for (const Json& item : *list) {
        const Json path = item.is_object() ? item.value("path", Json()) : item;
        if (!path.is_string()) continue;
        std::string clean = host_chat_turn::resync::clean_line(path.get<std::string>());
        if (!clean.empty()) out.push_back(clean);
      }
      if (!out.empty()) return out;
    }
    return out;
  }
  std::vector<host_chat_turn::current_versions::DepositPathSize> deposit_path_char_sizes(
      const Json& deposit) const override {
    std::vector<host_chat_turn::current_versions::DepositPathSize> out;
    for (const Json& e : deposit.value("entries", Json::array())) {
      host_chat_turn::current_versions::DepositPathSize size;
      size.path = e.value("path", "");
      size.chars = e.value("text", "").size();
      if (e.contains("retainWakes") && e["retainWakes"].is_number_integer()) size.retain_wakes = e["retainWakes"];
      out.push_back(size);
    }
    return out;
  }
  // Reads only the entry's own fingerprint, not those in its blocks. A later entry with the same
  // path overwrites the earlier one.
  Json deposit_path_fingerprints(const Json& deposit) const override {
    Json out = Json::object();
    for (const Json& e : deposit.value("entries", Json::array())) {
      if (e.contains("contentFingerprint")) out[e.value("path", "")] = e["contentFingerprint"];
    }
    return out;
  }
  // The given paths must already be in clean_line form, because only the entry's side is cleaned
  // here. An empty list empties the deposit.
  void narrow_deposit_to_paths(Json& deposit, const std::vector<std::string>& paths) const override {
    if (paths.empty() || !deposit.contains("entries")) {
      deposit = Json{{"entries", Json::array()}, {"blocks", Json::array()}, {"paths", Json::array()}};
      return;
    }
    Json kept = Json::array();
    for (const Json& e : deposit["entries"]) {
      const std::string clean = host_chat_turn::resync::clean_line(e.value("path", ""));
      if (std::find(paths.begin(), paths.end(), clean) != paths.end()) kept.push_back(e);
    }
    // Replaced last, since the loop above still reads the old entries.
    deposit = deposit_of(std::vector<Json>(kept.begin(), kept.end()));
  }
  // A block joins the entry with its path, or starts a new one, and its content is added to the
  // entry's text. Contents Bnew1 and Bnew2 for a new /b.ts give the text "Bnew1Bnew2".
  void merge_blocks_into_deposit(Json& deposit, const std::vector<Json>& blocks) const override {
    std::vector<Json> entries(deposit["entries"].begin(), deposit["entries"].end());
    for (const Json& block : blocks) {
      std::string raw;
      for (const char* key : {"path", "sourceFile", "sourceFilePath"}) {
        // The first key present decides, even if its text is blank.
        if (block.contains(key)) {
          raw = block.value(key, "");
          break;
        }
      }
      const std::string path = host_chat_turn::resync::clean_line(raw);
      auto found = std::find_if(entries.begin(), entries.end(), [&](const Json& e) { return e["path"] == path; });
      if (found == entries.end()) {
        entries.push_back(entry(path, ""));
        // push_back may move the entries in memory, so the old iterator cannot be used.
        found = entries.end() - 1;
      }
      (*found)["blocks"].push_back(block);
      (*found)["text"] = (*found)["text"].get<std::string>() + block.value("content", "");
    }
    deposit = deposit_of(std::move(entries));
  }
  // An entry /a.ts with text A gives three lines: the title, "### /a.ts" and "A". Without entries
  // there is no text at all, not even the title.
  std::optional<std::string> mint_current_versions_from_deposit(const Json& deposit) const override {
    const Json entries = deposit.value("entries", Json::array());
    if (entries.empty()) return std::nullopt;
    std::string out = "CURRENT VERSIONS";
    for (const Json& e : entries) out += "\n### " + e.value("path", "") + "\n" + e.value("text", "");
    return out;
  }
};

}  // namespace deposit_double
