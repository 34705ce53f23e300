/*
 * Turns two embedded JSON documents into lookup tables and answers two questions about paths from
 * them: whether a segment is a universally ignored name, and whether a dot segment hides the path.
 * The tables are built on first use, shared from then on and not changed again. A document that
 * cannot be read ends the process at that first use. The ignore check passes each segment through
 * a cheap filter of lengths and first bytes before it asks the set.
 */
#include "workspace_files/ignore/defaults.hpp"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "platform/json.hpp"

namespace workspace_files::ignore {

// build_names merges every array whose key does not begin with "_", so a new group needs no code
// change. Grouping does not limit a name: "out" is ignored in any project, not just Android ones.
const std::string_view IGNORE_DEFAULTS_JSON = R"json({
  "_comment": "Single source of the universally ignored folder names shared by the tree walk, the watcher, the code index and the workspace map. Names are grouped by language or tool only to document where each comes from; consumers flatten all groups into one set. These are build outputs, dependency trees and caches that must never be walked, indexed or shown to the agent.",
  "universal": [".git", ".cache", ".virelo", ".WorkspaceBrain", "build", "coverage", "dist", "node_modules", "vendor", "venv"],
  "javascript": [".next", ".nuxt", ".parcel-cache", ".svelte-kit", ".turbo", ".angular"],
  "python": [".eggs", ".hypothesis", ".mypy_cache", ".pytest_cache", ".ruff_cache", ".tox", ".venv", "__pycache__"],
  "rust": ["target"],
  "swift": ["DerivedData"],
  "android": [".gradle", "out"],
  "flutter": ["ephemeral", ".plugin_symlinks", ".dart_tool", ".symlinks", "Pods"],
  "docs": [".docusaurus"],
  "browser": ["chrome-profile", "chromium-profile", "chrome-data", "chromium-data", "browser-profile", "puppeteer-profile", "playwright-profile", "firefox-profile", "selenium-profile", "user-data-dir", "CacheData", "Code Cache", "GPUCache", "Service Worker", "blob_storage"]
}
)json";

// build_allowlist looks these keys up by name and reads a missing one as an empty list, so a key
// renamed only here would quietly hide the files it admitted.
const std::string_view VISIBLE_DOT_DEFAULTS_JSON = R"json({
  "_comment": "Hidden-dot rule: a workspace path with any segment that begins with a dot is hidden from the agent unless the path lies under one of visibleDotPathPrefixes, or its last segment is one of visibleDotFileNames or begins with one of visibleDotFileNamePrefixes. This keeps tool folders and trash folders out of the agent's folder tree without a list of names per tool.",
  "visibleDotFileNames": [".babelrc", ".dockerignore", ".editorconfig", ".env.example", ".env.sample", ".env.template", ".eslintignore", ".eslintrc", ".firebaserc", ".gitignore", ".npmrc", ".node-version", ".nvmrc", ".prettierignore", ".prettierrc", ".python-version", ".ruby-version", ".stylelintrc", ".tool-versions", ".watchmanconfig"],
  "visibleDotFileNamePrefixes": [".eslintrc.", ".prettierrc.", ".stylelintrc.", ".env.example", ".env.sample", ".env.template"],
  "visibleDotPathPrefixes": ["/.WorkspaceBrain/skills", "/.WorkspaceBrain/memories"]
}
)json";

namespace {

// The documents are part of the program: failing to read one is a build
// mistake, and carrying on without the rules would walk dependency trees.
[[noreturn]] void stop(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::abort();
}

// nlohmann keeps the later of two equal keys; the allowlist document must
// not have any, so count them on the raw events.
bool has_duplicate_top_level_key(std::string_view text) {
  std::set<std::string> seen;
  bool duplicate = false;
  platform::Json::parser_callback_t callback = [&](int depth, platform::Json::parse_event_t event,
                                                   platform::Json& parsed) {
    // Keys of the outermost object arrive at depth 1; repeats inside nested objects are not
    // counted.
    if (event == platform::Json::parse_event_t::key && depth == 1) {
      if (!seen.insert(parsed.get<std::string>()).second) duplicate = true;
    }
    return true;
  };
  try {
    // With exceptions turned off, a syntax error gives a discarded value instead of a throw. The
    // caller has already parsed the same text, so only the key events matter here.
    [[maybe_unused]] const auto document = platform::Json::parse(text, callback, false);
  } catch (...) {
    // Anything thrown on the way counts as a duplicate, which makes the caller stop rather than go
    // on with an unchecked document.
    return true;
  }
  return duplicate;
}

NameSet build_names() {
  auto parsed = platform::parse_json(IGNORE_DEFAULTS_JSON);
  if (!parsed || !parsed->is_object()) stop("workspaceIgnoreDefaults.json must be valid JSON");
  NameSet names;
  for (const auto& [key, value] : parsed->items()) {
    // Groups that are not arrays, and members that are not strings, are passed over here, while
    // build_allowlist stops on them.
    if (key.starts_with('_') || !value.is_array()) continue;
    for (const auto& member : value) {
      if (member.is_string()) names.insert(member.get<std::string>());
    }
  }
  return names;
}

VisibleDotAllowlist build_allowlist() {
  constexpr const char* BAD = "workspaceVisibleDotDefaults.json must be valid JSON";
  auto parsed = platform::parse_json(VISIBLE_DOT_DEFAULTS_JSON);
  if (!parsed || !parsed->is_object() || has_duplicate_top_level_key(VISIBLE_DOT_DEFAULTS_JSON)) stop(BAD);
  auto strings = [&](const char* key) {
    std::vector<std::string> out;
    const platform::Json* member = platform::find_member(*parsed, key);
    // A missing list is allowed and means that nothing is admitted by that rule; a list of the
    // wrong type is not.
    if (member == nullptr) return out;
    if (!member->is_array()) stop(BAD);
    for (const auto& item : *member) {
      if (!item.is_string()) stop(BAD);
      out.push_back(item.get<std::string>());
    }
    return out;
  };
  VisibleDotAllowlist allow;
  // Whole names go into a set for direct lookup; the prefixes stay in vectors because each must be
  // compared in turn.
  for (auto& name : strings("visibleDotFileNames")) allow.file_names.insert(std::move(name));
  allow.file_name_prefixes = strings("visibleDotFileNamePrefixes");
  allow.path_prefixes = strings("visibleDotPathPrefixes");
  return allow;
}

// Backslashes as "/", leading "/" dropped.
std::string normalized(std::string_view path) {
  // For example, "\src\a" becomes "src/a", and a path of slashes alone becomes empty.
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  std::size_t start = out.find_first_not_of('/');
  return start == std::string::npos ? std::string() : out.substr(start);
}

}  // namespace

// Never destroyed: terminal watchers on detached threads filter their output
// through these tables and may still run while the process exits.
const NameSet& universal_ignored_dir_names() {
  static const NameSet* const NAMES = new NameSet(build_names());
  return *NAMES;
}

namespace {

const VisibleDotAllowlist& visible_dot_allowlist() {
  static const VisibleDotAllowlist* const ALLOW = new VisibleDotAllowlist(build_allowlist());
  return *ALLOW;
}

}  // namespace

namespace {

// The universal names' lengths and first bytes: asked for every entry of
// every listing, most names are told apart from all of them without a hash.
struct NameSigns {
  static constexpr std::size_t LENGTHS_TOLD = 64;  // the last stands for every longer one
  std::bitset<LENGTHS_TOLD> lengths;
  std::bitset<256> firsts;

  // Lengths of 63 and more share bit 63, so a name of 70 bytes is tested there and not past the
  // end of the bitset.
  static std::size_t length_sign(std::size_t length) { return std::min(length, LENGTHS_TOLD - 1); }
  // False is certain, true is only a maybe. "main.cpp" fails because no name begins with "m";
  // "src" passes, its length shared with "out" and its first letter with "selenium-profile", and
  // the set then turns it down.
  bool may_hold(std::string_view name) const {
    return lengths.test(length_sign(name.size())) &&
           (name.empty() || firsts.test(static_cast<unsigned char>(name.front())));
  }
};

const NameSigns& universal_name_signs() {
  static const NameSigns* const SIGNS = [] {
    auto* signs = new NameSigns();
    for (const std::string& name : universal_ignored_dir_names()) {
      signs->lengths.set(NameSigns::length_sign(name.size()));
      // The cast matters for bytes above 127: a signed char would turn negative and become an
      // index far outside the 256 bits.
      if (!name.empty()) signs->firsts.set(static_cast<unsigned char>(name.front()));
    }
    return signs;
  }();
  return *SIGNS;
}

}  // namespace

bool is_universally_ignored_segment(std::string_view path) {
  const NameSet& names = universal_ignored_dir_names();
  const NameSigns& signs = universal_name_signs();
  // Only a "\\" needs a rewritten copy; leading "/" are skipped in place.
  std::string text;
  std::string_view rest = path;
  if (rest.find('\\') != std::string_view::npos) {
    // The copy lives in the outer variable because the view taken from it is read until the
    // function returns.
    text = normalized(path);
    rest = text;
  } else {
    const std::size_t start = rest.find_first_not_of('/');
    rest = start == std::string_view::npos ? std::string_view() : rest.substr(start);
  }
  for (;;) {
    std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    // The set's transparent hash takes the view as it is, so no string is built per segment. Only
    // whole segments count: "src/build/x.o" matches on "build", "rebuild/x.o" does not.
    if (signs.may_hold(segment) && names.contains(segment)) return true;
    if (slash == std::string_view::npos) return false;
    rest.remove_prefix(slash + 1);
  }
}

bool is_hidden_dot_path(std::string_view path) {
  std::string raw = normalized(path);
  std::vector<std::string_view> segments;
  std::string_view rest = raw;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    // Empty segments are dropped, so in ".git/" the last segment is still ".git".
    if (!segment.empty()) segments.push_back(segment);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  bool has_dot = false;
  for (auto segment : segments) has_dot = has_dot || segment.starts_with('.');
  // An empty path also leaves here, so the call to back() below has at least one segment to read.
  if (!has_dot) return false;

  const VisibleDotAllowlist& allow = visible_dot_allowlist();
  std::string workspace_form = "/" + raw;
  for (const auto& prefix : allow.path_prefixes) {
    // The prefix must end at a segment border: "/.WorkspaceBrain/skills/a.md" is visible, while
    // "/.WorkspaceBrain/skills2" and "/.WorkspaceBrain" itself stay hidden. After starts_with, a
    // path unequal to the prefix is longer, so the index is in range.
    if (workspace_form == prefix ||
        (workspace_form.starts_with(prefix) && workspace_form[prefix.size()] == '/')) {
      return false;
    }
  }
  std::string_view leaf = segments.back();
  // An admitted last segment makes the path visible even below a dot folder. A plain leaf gets no
  // such pass, so ".git/config" stays hidden.
  if (leaf.starts_with('.')) {
    if (allow.file_names.contains(leaf)) return false;
    for (const auto& prefix : allow.file_name_prefixes) {
      // This admits ".eslintrc.json" through ".eslintrc.", while ".env" and ".env.local" match no
      // entry and stay hidden.
      if (leaf.starts_with(prefix)) return false;
    }
  }
  return true;
}

}  // namespace workspace_files::ignore
