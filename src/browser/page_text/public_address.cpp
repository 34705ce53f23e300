/*
 * Judges whether a web address leads to a public host, and picks the one numeric address to reach
 * it at. refuse_non_public_link first limits the scheme, then hands the trimmed address to
 * check_public_host, which cuts out the host, resolves it and classes the addresses it gets; a
 * single refused address refuses the whole host. The atomic test switch is the state shared
 * between calls: the link check passes it on as `loopback_ok`, while direct callers of
 * check_public_host choose that value themselves.
 */
#include "browser/page_text/public_address.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"

namespace browser::page_text {

namespace {

std::atomic<bool> LOOPBACK_ALLOWED_FOR_TESTS{false};

// Loopback is kept apart from Other because `loopback_ok` can let it through; Other is refused
// whatever the caller asks.
enum class AddressClass { Public, Loopback, Other };

AddressClass classify_v4(std::uint32_t a) {
  const auto in = [a](std::uint32_t net, int bits) {
    // Shifting a 32-bit value by 32 is undefined, so a width of 0 gets its mask without a shift. A
    // width of 10 gives 0xFFC00000.
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    // `net` must have its host bits at zero, or no address could ever match it.
    return (a & mask) == net;
  };
  if (in(0x7F000000, 8)) return AddressClass::Loopback;
  if (in(0x00000000, 8) || in(0x0A000000, 8) || in(0x64400000, 10) || in(0xA9FE0000, 16) || in(0xAC100000, 12) ||
      in(0xC0000000, 24) || in(0xC0A80000, 16) || in(0xC6120000, 15) || in(0xE0000000, 4) || in(0xF0000000, 4)) {
    return AddressClass::Other;
  }
  return AddressClass::Public;
}

// The order matters: ::1 and :: also begin with twelve zero bytes, so the loopback test has to
// come before the IPv4-compatible one at the end, which would class ::1 as Other.
AddressClass classify_v6(const std::array<std::uint8_t, 16>& b) {
  static constexpr std::array<std::uint8_t, 16> LOOPBACK = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static constexpr std::array<std::uint8_t, 16> ANY = {};
  if (b == LOOPBACK) return AddressClass::Loopback;
  if (b == ANY) return AddressClass::Other;
  // An IPv4 address written as IPv6 (mapped ::ffff:a.b.c.d or NAT64
  // 64:ff9b::a.b.c.d) is judged as the IPv4 address it carries.
  const bool mapped = std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; }) &&
                      b[10] == 0xFF && b[11] == 0xFF;
  const bool nat64 = b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B &&
                     std::all_of(b.begin() + 4, b.begin() + 12, [](std::uint8_t x) { return x == 0; });
  if (mapped || nat64) {
    return classify_v4((std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) | (std::uint32_t{b[14]} << 8) |
                       b[15]);
  }
  if ((b[0] & 0xFE) == 0xFC) return AddressClass::Other;                  // unique local fc00::/7
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return AddressClass::Other;  // link-local fe80::/10
  if (b[0] == 0xFF) return AddressClass::Other;                           // multicast
  if (std::all_of(b.begin(), b.begin() + 12, [](std::uint8_t x) { return x == 0; })) {
    return AddressClass::Other;  // the old IPv4-compatible form
  }
  return AddressClass::Public;
}

// The host of an http(s) address: after the scheme, before the path, port
// and user part; an IPv6 literal without its brackets.
std::optional<std::string> host_of(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view authority = url.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  // The last '@' counts, so "a@b@host" gives "host".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // Brackets are handled before the port is cut off, since an IPv6 literal is itself full of
  // colons.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(authority.substr(1, close - 1));
  }
  authority = authority.substr(0, authority.find(':'));
  if (authority.empty()) return std::nullopt;
  return platform::text::ascii_lower(authority);
}

}  // namespace

void allow_loopback_links_for_tests(bool allow) { LOOPBACK_ALLOWED_FOR_TESTS = allow; }
bool loopback_links_allowed_for_tests() { return LOOPBACK_ALLOWED_FOR_TESTS.load(); }

platform::Result<CheckedHost> check_public_host(std::string_view url, bool loopback_ok) {
  const std::string_view trimmed = platform::text::trim(url);
  const std::optional<std::string> host = host_of(trimmed);
  if (!host) return platform::fail("Not read: the address has no host: " + std::string(trimmed));

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps the resolver from listing the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host->c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return platform::fail("Not read: the host " + *host + " could not be resolved.");
  }
  std::optional<std::string> refused;
  // The choice so far, copied as text so that it outlives the resolver's list. A colon in it tells
  // that it is an IPv6 address, which the first IPv4 address then replaces; later IPv4 ones leave
  // it alone.
  std::string first;
  for (const addrinfo* entry = found; entry != nullptr && !refused; entry = entry->ai_next) {
    // Starting from Other means an entry of any further family is refused.
    AddressClass kind = AddressClass::Other;
    char text[INET6_ADDRSTRLEN] = {};
    if (entry->ai_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      kind = classify_v4(ntohl(v4->sin_addr.s_addr));
      inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    } else if (entry->ai_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
      std::array<std::uint8_t, 16> bytes{};
      std::memcpy(bytes.data(), v6->sin6_addr.s6_addr, 16);
      kind = classify_v6(bytes);
      inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    }
    const bool allowed = kind == AddressClass::Public || (kind == AddressClass::Loopback && loopback_ok);
    if (!allowed) refused = "Not read: " + *host + " is not a public address.";
    // An IPv4 address is taken before an IPv6 one: a name with both is more
    // often reachable over the first.
    if (first.empty() || (entry->ai_family == AF_INET && first.find(':') != std::string::npos)) first = text;
  }
  // The list is freed here, ahead of the returns below; the loop leaves through `refused` instead
  // of returning, so this line is reached on every path.
  freeaddrinfo(found);
  if (refused) return platform::fail(std::move(*refused));
  if (first.empty()) return platform::fail("Not read: the host " + *host + " could not be resolved.");
  // An in6_addr has room for either family's result; only whether the parse succeeds is used.
  in6_addr scratch{};
  const bool literal = inet_pton(AF_INET, host->c_str(), &scratch) == 1 || inet_pton(AF_INET6, host->c_str(), &scratch) == 1;
  return CheckedHost{*host, std::move(first), literal};
}

std::optional<std::string> refuse_non_public_link(std::string_view url) {
  const std::string_view trimmed = platform::text::trim(url);
  const std::string lower = platform::text::ascii_lower(trimmed);
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) {
    return "Not read: only http and https pages are opened: " + std::string(trimmed);
  }
  auto checked = check_public_host(trimmed, LOOPBACK_ALLOWED_FOR_TESTS.load());
  if (!checked) return checked.error();
  return std::nullopt;
}

}  // namespace browser::page_text
