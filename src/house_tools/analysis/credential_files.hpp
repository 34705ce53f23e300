#pragma once

// Which workspace files hold credentials and so never leave the machine in
// the analysis upload: the files that common tools write their keys and
// tokens to (".env", ".npmrc", ".docker/config.json", ".kube/config",
// Terraform state, everything under ".ssh", private keys and key stores),
// a repository's ".git/config" at any depth (its remote URLs can carry
// tokens), and any data file whose name says key, token, secret or
// credential. Two kinds are told by what they hold, since their names are
// common: a Docker client config ("config.json" with logins under "auths")
// and a cloud service account's key ("type": "service_account" with its
// "private_key").

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace house_tools::analysis {

// `relative`: a workspace-relative file path with "/" separators.
bool is_credential_path(std::string_view relative);

// A file larger than this is not read as one of the credentials told by
// their content: a service account's key is about 2 KiB, a Docker config
// with a login for every registry a few.
inline constexpr std::size_t CREDENTIAL_CONTENT_MAX_BYTES = 256 * 1024;

// Whether the file at `relative` holding `bytes` is one of the credentials
// told by their content.
bool is_credential_content(std::string_view relative, std::string_view bytes);

// What the upload left out as credentials: the first few paths, to show
// the person, and how many there were in all.
struct LeftOutFiles {
  static constexpr std::size_t MAX_SHOWN = 10;
  std::vector<std::string> shown;
  std::size_t total = 0;

  void add(std::string relative);
};

// "Left out of the upload as credentials: a, b and 3 more." or "" when
// nothing was left out.
std::string left_out_note(const LeftOutFiles& left_out);

// "Left out of the upload as hard links to a file outside the workspace or
// one it keeps back: a." or "".
std::string hard_links_note(const LeftOutFiles& hard_links);

// "Left out of the upload as unreadable: pgdata/ (Permission denied)." or "".
std::string unreadable_note(const LeftOutFiles& unreadable);

// "Left out of the upload as names that are not UTF-8: bad\xff.c." or "".
std::string unnamed_note(const LeftOutFiles& unnamed);

}  // namespace house_tools::analysis
