#include "house_tools/analysis/credential_files.hpp"

#include <algorithm>
#include <initializer_list>

#include "platform/json.hpp"
#include "platform/text/ascii.hpp"

namespace house_tools::analysis {

namespace {

bool one_of(std::string_view value, std::initializer_list<std::string_view> options) {
  return std::find(options.begin(), options.end(), value) != options.end();
}

bool ends_with_one_of(std::string_view value, std::initializer_list<std::string_view> suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view s) { return value.ends_with(s); });
}

// Folders whose every file is a key, a token or the config that points at
// them.
bool is_credential_folder(std::string_view folder) {
  return one_of(folder, {".ssh", ".gnupg", ".aws", "legacy_credentials"});
}

// Templates that tools ship beside a credential file to show its keys with
// placeholder values (".env.example"): meant to be shared.
bool is_credential_template(std::string_view name) {
  for (std::string_view marker : {"example", "sample", "template", "dist"}) {
    const std::string dotted = "." + std::string(marker);
    if (name.ends_with(dotted) || name.starts_with(std::string(marker) + ".")) return true;
  }
  return false;
}

// Names whose only purpose is to hold a credential, wherever they are.
bool is_credential_name(std::string_view name) {
  if ((name.starts_with(".env") || name.ends_with(".env")) && !is_credential_template(name)) return true;
  if (one_of(name, {".netrc", "_netrc", ".npmrc", ".yarnrc", ".yarnrc.yml", ".pypirc", ".pgpass", ".git-credentials",
                    ".dockercfg", ".htpasswd", "htpasswd", ".terraformrc", "terraform.rc", ".s3cfg", ".boto",
                    ".passwd-s3fs", ".my.cnf", ".mylogin.cnf", "service-account.json", "service_account.json",
                    "auth.json", "access_tokens.db", "accesstokens.json", "wallet.dat", "gradle.properties",
                    "k3s.yaml", ".history", ".histfile", ".zhistory"})) {
    return true;
  }
  // Shell and tool histories keep every password typed on a command line.
  if (name.starts_with('.') && name.ends_with("_history")) return true;
  // Public keys are meant to be handed out.
  if (name.starts_with("id_rsa") || name.starts_with("id_dsa") || name.starts_with("id_ecdsa") ||
      name.starts_with("id_ed25519")) {
    return !name.ends_with(".pub");
  }
  if (name == "kubeconfig" || name.starts_with("kubeconfig.") || name.ends_with(".kubeconfig")) return true;
  // A Firebase service account's key file as the console names it.
  if (name.find("-firebase-adminsdk-") != std::string_view::npos && name.ends_with(".json")) return true;
  // Terraform state holds every secret the plan touched, in clear, and its
  // variable files the values fed in; VPN profiles carry their keys inline.
  return ends_with_one_of(name, {".pem", ".key", ".p12", ".pfx", ".jks", ".keystore", ".gpg", ".asc", ".ppk", ".kdbx",
                                 ".tfstate", ".tfstate.backup", ".tfvars", ".ovpn"});
}

// A tool's config file that is only a credential in its tool's folder:
// "config.json" is harmless in general, not under ".docker".
bool is_credential_in_folder(std::string_view folder, std::string_view name) {
  return (folder == ".docker" && name == "config.json") || (folder == ".kube" && name == "config") ||
         (folder == "gh" && name == "hosts.yml") || (folder == ".config" && name == "hub") ||
         (folder == ".m2" && (name == "settings.xml" || name == "settings-security.xml")) ||
         (folder == ".git" && name == "config");
}

// Source and documents are named after what they handle ("token.go",
// "SecretStore.ts", "api-keys.md") and hold no credential, so the word rule
// leaves them alone; a credential sits in data: no extension, ".json",
// ".txt", ".yaml" and the rest.
bool is_source_or_document(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  return one_of(ext, {"c",       "cc",   "cpp", "cxx",   "h",      "hh",   "hpp", "hxx",  "m",    "mm",     "cs",
                      "java",    "kt",   "kts", "scala", "groovy", "go",   "rs",  "py",   "pyi",  "rb",     "php",
                      "js",      "jsx",  "mjs", "cjs",   "ts",     "tsx",  "mts", "cts",  "vue",  "svelte", "swift",
                      "dart",    "lua",  "pl",  "pm",    "r",      "jl",   "ex",  "exs",  "erl",  "hs",     "ml",
                      "fs",      "clj",  "zig", "nim",   "sh",     "bash", "zsh", "fish", "ps1",  "sql",    "proto",
                      "graphql", "html", "css", "scss",  "less",   "md",   "mdx", "rst",  "adoc", "tex"});
}

// The words of a name: runs of letters, split again where camel case starts
// a new word ("apiKey", "APIKey"). "keyboard", "monkey" and "tokenizer" stay
// whole words and so are not taken for "key" or "token".
std::vector<std::string> name_words(std::string_view name) {
  std::vector<std::string> words;
  std::string word;
  const auto is_upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  const auto is_lower = [](char c) { return c >= 'a' && c <= 'z'; };
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!is_upper(c) && !is_lower(c)) {
      if (!word.empty()) words.push_back(platform::text::ascii_lower(word));
      word.clear();
      continue;
    }
    const bool starts_word =
        !word.empty() && is_upper(c) && (is_lower(word.back()) || (i + 1 < name.size() && is_lower(name[i + 1])));
    if (starts_word) {
      words.push_back(platform::text::ascii_lower(word));
      word.clear();
    }
    word.push_back(c);
  }
  if (!word.empty()) words.push_back(platform::text::ascii_lower(word));
  return words;
}

// "tokens" is left out on purpose: "tokens.json" and "special_tokens_map.json"
// are design and tokenizer data far more often than credentials.
bool is_credential_word(std::string_view word) {
  return one_of(word, {"key", "keys", "apikey", "token", "secret", "secrets", "credential", "credentials", "password",
                       "passwords", "passwd"});
}

// Words beside "key" that make it a name for something other than a secret:
// a keyboard's keys, a table's keys, a translation's keys.
bool qualifies_key_as_data(std::string_view before, std::string_view after) {
  return one_of(before, {"primary", "foreign", "sort", "partition", "composite", "unique", "index", "cache", "lookup",
                         "translation", "translations", "i18n", "locale", "hot", "shortcut", "public", "pub"}) ||
         one_of(after, {"binding", "bindings", "map", "maps", "mapping", "mappings", "index", "indexes", "indices",
                        "board", "frame", "frames", "stroke", "strokes", "code", "codes", "event", "events",
                        "schema"});
}

// Words beside "password" that make it a name for the form or rules around
// one rather than one.
bool qualifies_password_as_data(std::string_view before, std::string_view after) {
  return one_of(before, {"forgot", "reset", "change"}) ||
         one_of(after, {"policy", "policies", "reset", "strength", "rule", "rules", "requirements", "validation",
                        "validator", "meter", "field", "fields", "form"});
}

bool says_credential(std::string_view name) {
  const std::vector<std::string> words = name_words(name);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!is_credential_word(word)) continue;
    const std::string_view before = i > 0 ? std::string_view(words[i - 1]) : std::string_view();
    const std::string_view after = i + 1 < words.size() ? std::string_view(words[i + 1]) : std::string_view();
    if ((word == "key" || word == "keys") && qualifies_key_as_data(before, after)) continue;
    if ((word == "password" || word == "passwords") && qualifies_password_as_data(before, after)) continue;
    return true;
  }
  return false;
}

}  // namespace

bool is_credential_path(std::string_view relative) {
  while (relative.starts_with('/')) relative.remove_prefix(1);
  const std::string path = platform::text::ascii_lower(relative);
  std::vector<std::string_view> segments;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) segments.emplace_back(path.data() + start, end - start);
    start = end + 1;
  }
  if (segments.empty()) return false;
  const std::string_view name = segments.back();
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    if (is_credential_folder(segments[i])) return true;
  }
  if (segments.size() >= 2 && is_credential_in_folder(segments[segments.size() - 2], name)) return true;
  if (is_credential_name(name)) return true;
  // Camel case is read from the name as written.
  const std::size_t slash = relative.rfind('/');
  const std::string_view original_name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  return !is_source_or_document(name) && says_credential(original_name);
}

bool is_credential_content(std::string_view relative, std::string_view bytes) {
  if (bytes.size() > CREDENTIAL_CONTENT_MAX_BYTES) return false;
  const std::size_t slash = relative.rfind('/');
  const std::string name = platform::text::ascii_lower(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  if (!name.ends_with(".json")) return false;
  // Most JSON files are neither: only one that holds the telling words is
  // parsed.
  const bool docker_logins = name == "config.json" && bytes.find("\"auths\"") != std::string_view::npos;
  const bool account_key = bytes.find("\"service_account\"") != std::string_view::npos &&
                           bytes.find("\"private_key\"") != std::string_view::npos;
  if (!docker_logins && !account_key) return false;
  auto parsed = platform::parse_json(bytes);
  if (!parsed || !parsed->is_object()) return false;
  if (docker_logins) {
    const auto auths = parsed->find("auths");
    if (auths != parsed->end() && auths->is_object() && !auths->empty()) return true;
  }
  if (account_key) {
    const auto type = parsed->find("type");
    const auto key = parsed->find("private_key");
    return type != parsed->end() && *type == "service_account" && key != parsed->end() && key->is_string();
  }
  return false;
}

void LeftOutFiles::add(std::string relative) {
  ++total;
  if (shown.size() < MAX_SHOWN) shown.push_back(std::move(relative));
}

namespace {

std::string listed_note(std::string_view lead, const LeftOutFiles& left_out) {
  if (left_out.total == 0) return "";
  std::string note(lead);
  for (std::size_t i = 0; i < left_out.shown.size(); ++i) {
    if (i > 0) note += i + 1 == left_out.shown.size() && left_out.total == left_out.shown.size() ? " and " : ", ";
    note += left_out.shown[i];
  }
  if (left_out.total > left_out.shown.size()) {
    note += " and " + std::to_string(left_out.total - left_out.shown.size()) + " more";
  }
  return note + ".";
}

}  // namespace

std::string left_out_note(const LeftOutFiles& left_out) {
  return listed_note("Left out of the upload as credentials: ", left_out);
}

std::string hard_links_note(const LeftOutFiles& hard_links) {
  return listed_note("Left out of the upload as hard links to a file outside the workspace or one it keeps back: ", hard_links);
}

std::string unreadable_note(const LeftOutFiles& unreadable) {
  return listed_note("Left out of the upload as unreadable: ", unreadable);
}

std::string unnamed_note(const LeftOutFiles& unnamed) {
  return listed_note("Left out of the upload as names that are not UTF-8: ", unnamed);
}

}  // namespace house_tools::analysis
