#pragma once

// Whether a link found on the public web may be opened by the agent browser
// on a research read: only http and https to a host whose every address is a
// public one. A name is resolved first, so a public-looking name that points
// at this machine or the local network is refused like the address itself.
// Loopback, private (10/8, 172.16/12, 192.168/16, fc00::/7), link-local
// (169.254/16, fe80::/10), shared (100.64/10), unspecified, multicast and
// reserved addresses are never read.

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace browser::page_text {

// The reason a link is not read, or nothing when it may be.
std::optional<std::string> refuse_non_public_link(std::string_view url);

// A host of a web address resolved once and found public: the name as the
// address gave it (lower case, an IPv6 literal without brackets) and the one
// address the browser is to reach it at (numeric, IPv6 without brackets).
struct CheckedHost {
  std::string host;
  std::string address;
  bool host_is_literal = false;  // the address gave a number, not a name
};

// The host of an http, https, ws or wss address, resolved: its first
// address when every address it has is public (loopback ones too when
// `loopback_ok`), else the reason it is refused. An IPv4 address is chosen
// before an IPv6 one.
platform::Result<CheckedHost> check_public_host(std::string_view url, bool loopback_ok);

// Tests serve their pages from 127.0.0.1: this lets loopback addresses (and
// only those) through as links, and, inside a tab held to the public web,
// only the origin the tab opened. The program never turns it on.
void allow_loopback_links_for_tests(bool allow);
bool loopback_links_allowed_for_tests();

}  // namespace browser::page_text
