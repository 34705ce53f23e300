// Which links a research read may open: http and https to hosts whose
// addresses are all public; names are resolved before they are judged.

#include <gtest/gtest.h>

#include "browser/page_text/public_address.hpp"

namespace {

using browser::page_text::allow_loopback_links_for_tests;
using browser::page_text::refuse_non_public_link;

TEST(PublicLinks, OnlyPublicWebAddressesAreRead) {
  // The loopback allowance is process-wide, so it is switched off explicitly instead of relying on
  // what ran earlier.
  allow_loopback_links_for_tests(false);
  const std::vector<std::string> refused = {
      "file:///etc/passwd",
      "javascript:alert(1)",
      "ftp://8.8.8.8/",
      "data:text/html,hi",
      "http://127.0.0.1:8080/",
      "http://127.9.9.9/",
      "http://localhost/",
      "http://[::1]/",
      "http://10.0.0.1/",
      "http://172.16.5.4/",
      "http://172.31.255.255/",
      "http://192.168.1.1/",
      "http://169.254.169.254/latest/meta-data/",
      "http://100.64.0.1/",
      "http://0.0.0.0/",
      "http://224.0.0.1/",
      "http://[fe80::1]/",
      "http://[fd00::1]/",
      "http://[::ffff:127.0.0.1]/",
      "http://[::ffff:10.0.0.1]/",
      "http://user:pw@127.0.0.1/",
      "http://2130706433/",
      "http://0x7f.1/",
      "http:///nohost",
      "http://no-such-host.invalid/",
  };
  for (const std::string& url : refused) EXPECT_TRUE(refuse_non_public_link(url).has_value()) << url;
  for (const std::string url : {"https://8.8.8.8/", "HTTP://1.1.1.1:8443/a?b#c", "http://[2001:4860:4860::8888]/",
                                "http://172.32.0.1/", "http://11.0.0.1@8.8.4.4/"}) {
    // An empty optional means the link is accepted; otherwise it holds a refusal.
    EXPECT_EQ(refuse_non_public_link(url), std::nullopt) << url;
  }
}

TEST(PublicLinks, TheTestHookLetsOnlyLoopbackThrough) {
  allow_loopback_links_for_tests(true);
  EXPECT_EQ(refuse_non_public_link("http://127.0.0.1:9/"), std::nullopt);
  EXPECT_TRUE(refuse_non_public_link("http://10.0.0.1/").has_value());
  EXPECT_TRUE(refuse_non_public_link("file:///etc/passwd").has_value());
  // Switched back off so later tests get the strict rule, then the same link is refused again.
  allow_loopback_links_for_tests(false);
  EXPECT_TRUE(refuse_non_public_link("http://127.0.0.1:9/").has_value());
}

}  // namespace
