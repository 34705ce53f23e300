/*
 * URL tables check which addresses count as the application's own origin, how a path is turned
 * into a URL under it, and whether a navigation is allowed, handed to the browser or refused. The
 * functions take plain strings, so no window is started and the tests share no state.
 */
#include "app_shell/assets/app_origin.hpp"

#include <gtest/gtest.h>

namespace {

using app_shell::assets::NavigationVerdict;

TEST(AppOrigin, OnlyOurSchemeAndHostCount) {
  struct Case {
    const char* uri;
    bool ours;
  };
  const Case cases[] = {
      {"vudovoveviz-app://localhost/index.html", true},
      {"vudovoveviz-app://localhost", true},
      {"vudovoveviz-app://localhost?x=1", true},
      {"VUDOVOVEVIZ-APP://LOCALHOST/index.html", true},
      {"vudovoveviz-app://localhost.evil.com/index.html", false},
      {"vudovoveviz-app://localhost@evil.com/", false},
      {"vudovoveviz-app://localhost:8080/", false},
      {"vudovoveviz-app://other/index.html", false},
      {"http://localhost/index.html", false},
      {"file:///index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(app_shell::assets::is_app_origin(c.uri), c.ours) << c.uri;
}

TEST(AppOrigin, RelativeContentLivesUnderTheOrigin) {
  EXPECT_EQ(app_shell::assets::app_url("index.html"), "vudovoveviz-app://localhost/index.html");
  EXPECT_EQ(app_shell::assets::app_url("/index.html"), "vudovoveviz-app://localhost/index.html");
  EXPECT_EQ(app_shell::assets::app_url("file:///tmp/page.html"), "file:///tmp/page.html");
}

TEST(AppOrigin, NavigationStaysInsideOrGoesToTheBrowser) {
  const char* start = "vudovoveviz-app://localhost/index.html";
  struct Case {
    const char* uri;
    const char* start_url;
    NavigationVerdict verdict;
  };
  const Case cases[] = {
      {"vudovoveviz-app://localhost/index.html#chat", start, NavigationVerdict::Allow},
      {"about:blank", start, NavigationVerdict::Allow},
      {"https://example.com/docs", start, NavigationVerdict::OpenExternally},
      {"HTTP://example.com/", start, NavigationVerdict::OpenExternally},
      {"file:///etc/passwd", start, NavigationVerdict::Refuse},
      {"data:text/html,<script>1</script>", start, NavigationVerdict::Refuse},
      {"javascript:alert(1)", start, NavigationVerdict::Refuse},
      {"vudovoveviz://open?x", start, NavigationVerdict::Refuse},
      {"file:///tmp/trace.html", "file:///tmp/trace.html", NavigationVerdict::Allow},
      {"file:///tmp/other.html", "file:///tmp/trace.html", NavigationVerdict::Refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app_shell::assets::judge_navigation(c.uri, c.start_url), c.verdict) << c.uri;
  }
}

}  // namespace
