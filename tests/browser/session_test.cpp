/*
 * Checks the parts of the browser session that can be tested without starting a browser: turning
 * typed text into a URL, deciding which URLs a policy lets through, laying out the live section
 * and the control tree, and counting idle calls. The idle test works on the shared session and the
 * global active port, so it sets both up first and clears them at the end. The other tests feed
 * values in and compare what comes out.
 */
#include <gtest/gtest.h>

#include "browser/launch/launcher.hpp"
#include "browser/session/control_map.hpp"
#include "browser/session/normalize_url.hpp"
#include "browser/session/session.hpp"
#include "support/temp_home.hpp"

namespace {

using platform::Json;

TEST(NormalizeUrl, MakesTypedAddressesOpenable) {
  support::ScopedEnv env;
  env.set("HOME", "/home/u");
  // Text without a known scheme gets http when it names this machine and https otherwise. A path
  // that starts with a slash or with the home sign becomes a file URL, but ~other is not taken for
  // a home folder.
  const std::pair<const char*, const char*> cases[] = {
      {"  https://a.example/x  ", "https://a.example/x"},
      {"http://a", "http://a"},
      {"file:///etc/hosts", "file:///etc/hosts"},
      {"about:blank", "about:blank"},
      {"data:text/html,hi", "data:text/html,hi"},
      {"/srv/page.html", "file:///srv/page.html"},
      {"~", "file:///home/u"},
      {"~/notes.html", "file:///home/u/notes.html"},
      {"localhost:3000/x", "http://localhost:3000/x"},
      {"127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"example.com", "https://example.com"},
      {"HTTP://shout.example", "https://HTTP://shout.example"},
      {"~other/x", "https://~other/x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(browser::normalize_url(in).value_or("<error>"), out) << in;
  EXPECT_EQ(browser::normalize_url(" \t ").error(), "URL is empty.");
}

TEST(NormalizeUrl, LocalFilesOpenOnlyInsideTheChatsFolders) {
  support::TempDir root;
  support::TempDir elsewhere;
  std::filesystem::create_directories(root.path() / "site");
  // A link inside the allowed folder that leads out of it: the path has to be judged by where it
  // ends up, not by how it is spelled.
  std::filesystem::create_symlink(elsewhere.path(), root.path() / "site" / "escape");
  browser::UrlPolicy chat;
  chat.local_roots = {root.path()};
  chat.refused_prefixes = {"vudovoveviz-app://"};
  const std::string inside = (root.path() / "site" / "index.html").string();
  EXPECT_EQ(browser::normalize_url_for(inside, chat).value(), "file://" + inside);
  EXPECT_TRUE(browser::normalize_url_for("https://example.com", chat).has_value());

  browser::UrlPolicy research;
  research.web_only = true;
  // The encoded row decodes to site/../../etc/passwd under the root, so the dots must be decoded
  // before the folder check. A refused prefix matches whatever its letter case.
  const std::pair<const browser::UrlPolicy*, std::string> refused[] = {
      {&chat, (elsewhere.path() / "secret.html").string()},
      {&chat, "file://" + (root.path() / "site" / "escape" / "x.html").string()},
      {&chat, "file://" + root.path().string() + "/site/%2E%2E/%2E%2E/etc/passwd"},
      {&chat, "/etc/passwd"},
      {&chat, "VUDOVOVEVIZ-APP://localhost/index.html"},
      {&research, "file:///etc/passwd"},
      {&research, "data:text/html,hi"},
      {&research, "about:blank"},
  };
  for (const auto& [policy, url] : refused) EXPECT_FALSE(browser::normalize_url_for(url, *policy).has_value()) << url;
  // A policy without local roots opens no local file.
  EXPECT_FALSE(browser::normalize_url_for("~/x.html", browser::UrlPolicy{}).has_value());
}

TEST(LiveSection, ShowsTheStepsThenThePage) {
  const std::string head = "━━━ BROWSER TOOLS: LIVE VIA CDP ━━━";
  const std::string tail = "━━━ END BROWSER TOOLS ━━━";
  EXPECT_EQ(browser::format_browser_live_section({"opened a", "  ", "✓ clicked e3 "}, "\n URL: a\n"),
            head + "\nLast steps:\n✓ opened a\n✓ clicked e3\n\nURL: a\n" + tail);
  EXPECT_EQ(browser::format_browser_live_section({}, "URL: a"), head + "\nURL: a\n" + tail);
}

// Builds an accessibility node in the shape CDP sends. Id 1 is the root and gets no parentId; a
// backend of 0 means the node carries no backendDOMNodeId.
Json ax(const std::string& id, const std::string& role, const std::string& name, std::vector<std::string> kids,
        int backend = 0) {
  Json node = {{"nodeId", id}, {"role", {{"value", role}}}, {"name", {{"value", name}}}, {"childIds", kids}};
  if (id != "1") node["parentId"] = "1";
  if (backend != 0) node["backendDOMNodeId"] = backend;
  return node;
}

TEST(ControlMap, RefsGoOnlyOnActionableControlsInDocumentOrder) {
  Json nodes = Json::array({
      ax("1", "RootWebArea", "Page", {"2", "3", "5", "7"}),
      ax("2", "heading", "Welcome", {}),
      ax("3", "link", "Next page", {"4"}, 30),
      ax("4", "StaticText", "Next page", {}),
      ax("5", "generic", "", {"6"}),
      ax("6", "textbox", "Query", {}, 60),
      ax("7", "StaticText", "Plain words", {}),
  });
  nodes[1]["properties"] = Json::array({{{"name", "level"}, {"value", {{"value", 1}}}}});
  std::map<std::string, browser::ElementRef> refs;
  // The link's text child repeats the link's name and is left out. The nameless generic node gives
  // no line of its own, but the textbox under it is kept.
  EXPECT_EQ(browser::render_ax_tree(nodes, true, refs),
            "- heading \"Welcome\" level=1\n"
            "- link \"Next page\" [e1]\n"
            "- textbox \"Query\" [e2]\n"
            "- text: Plain words\n");
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs["e1"].backend_node_id, 30);
  EXPECT_EQ(refs["e2"].role, "textbox");

  std::map<std::string, browser::ElementRef> none;
  EXPECT_EQ(browser::render_ax_tree(nodes, false, none).find("[e"), std::string::npos);
  EXPECT_TRUE(none.empty());
}

TEST(IdleTab, ASecondIdleCallOrTurnEndAsksForTheTabsRelease) {
  {
    auto session = browser::SESSION().lock();
    browser::surface_mut((*session)->lanes, "chat-a").working_ws = "ws://127.0.0.1:1/devtools/page/A";
  }
  // A non-zero port counts as a running browser; once it is 0 again below, no release is asked
  // for.
  browser::launch::ACTIVE_PORT.store(1);
  EXPECT_FALSE(browser::note_non_browser_tool_for("chat-none"));
  EXPECT_FALSE(browser::note_non_browser_tool_for("chat-a"));
  // The touch resets the count, so the first idle call after it is again answered false and only
  // the second asks for the release.
  browser::note_browser_touch_for("chat-a");
  EXPECT_FALSE(browser::note_non_browser_tool_for("chat-a"));
  EXPECT_TRUE(browser::note_non_browser_tool_for("chat-a"));

  // The tool calls above do not carry over to turn ends. A turn passed with true resets the count,
  // so it takes two more with false before the answer is true.
  EXPECT_FALSE(browser::note_turn_end_for("chat-a", false));
  EXPECT_FALSE(browser::note_turn_end_for("chat-a", true));
  EXPECT_FALSE(browser::note_turn_end_for("chat-a", false));
  EXPECT_TRUE(browser::note_turn_end_for("chat-a", false));
  browser::launch::ACTIVE_PORT.store(0);
  EXPECT_FALSE(browser::note_turn_end_for("chat-a", false));
  auto session = browser::SESSION().lock();
  (*session)->lanes.clear();
}

}  // namespace
