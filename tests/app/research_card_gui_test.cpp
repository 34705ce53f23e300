// Workspace research as a person sees it in the real window, driven by
// WebKitWebDriver under Xvfb with the fake model server as the endpoint: the
// model asks research_codebase, the research side calls ask the same model,
// and the chat shows the research card with the question, the file read and
// the brief rendered as Markdown. Screenshots go to
// test-artefacts/research-card/ in the build tree.
#include <gtest/gtest.h>

#include <string>

#include "support/fake_model_server.hpp"
#include "webdriver_client.hpp"
#include "window_test_kit.hpp"

// Named, not anonymous: the test files of this folder build as one unit.
namespace research_gui {

using app_tests::WebDriverSession;
using platform::Json;
using support::FakeModelServer;

constexpr const char* ENTER = "\xEE\x80\x87";  // U+E007, the Enter key

FakeModelServer::Reply forced(const std::string& tool, const Json& arguments) {
  const Json call{{"id", "s1"}, {"type", "function"}, {"function", {{"name", tool}, {"arguments", arguments.dump()}}}};
  return FakeModelServer::Reply::whole(
      200, Json{{"choices", Json::array({{{"message", {{"role", "assistant"}, {"tool_calls", Json::array({call})}}},
                                          {"finish_reason", "tool_calls"}}})}}
               .dump());
}

class ResearchCardGui : public app_tests::GreetingWindowTest {
 protected:
  ResearchCardGui() : GreetingWindowTest("vv-research-card", "research-card") {}
  void SetUp() override {
    // Before the fixture's own rules, which answer every other side call
    // with the chat's title.
    model_.on(FakeModelServer::forced_tool("workspace_research_hunt"),
              forced("workspace_research_hunt", {{"queries", {"greeting"}}, {"paths", {"src/greeting.txt"}}}));
    model_.on(FakeModelServer::forced_tool("workspace_research_understanding"),
              forced("workspace_research_understanding",
                     {{"query_response", "The greeting is in `src/greeting.txt`."},
                      {"evidence", Json::array({{{"path", "src/greeting.txt"}, {"summary", "says hello"}}})},
                      {"confidence", "high"}}));
    GreetingWindowTest::SetUp();
  }
};

TEST_F(ResearchCardGui, TheCardShowsQuestionFilesAndBrief) {
  auto opened = open_window();
  ASSERT_TRUE(opened);
  WebDriverSession& window = *opened;
  describe(window);
  STEP(app_tests::choose_test_model(window, model_.endpoint(), "sk-research"));
  STEP(window.type("#folder-path", workspace_.string()));
  STEP(window.click("#open-path"));
  STEP(window.wait_for("the desk chat", "return document.querySelectorAll('#threads [data-thread-id]').length > 0;"));

  model_.push(app_tests::tool_call("call_r", "research_codebase", Json{{"question", "Where is the greeting?"}}));
  model_.push(app_tests::speech("Found it."));
  STEP(window.type("#composer", std::string("Research the greeting") + ENTER));
  auto ended = window.wait_for("the turn", app_tests::last_turn_ended());
  ASSERT_TRUE(ended) << ended.error() << describe_page();
  EXPECT_EQ(*ended, "complete");
  auto card = window.wait_for(
      "the research card",
      "const card = document.querySelector('.tool-card[data-tool-name=\"research_codebase\"]');"
      "if (!card || card.dataset.status !== 'done') return null;"
      "return {title: card.querySelector('.tool-title').textContent,"
      " open: card.open,"
      " detail: card.querySelector('.tool-detail')?.textContent ?? '',"
      " questions: [...card.querySelectorAll('.research-questions li')].map(e => e.textContent),"
      " files: [...card.querySelectorAll('.tool-files li')].map(e => e.textContent),"
      " code: card.querySelector('.research-brief p code')?.textContent ?? '',"
      " evidence: card.querySelector('.research-brief h2')?.textContent ?? '',"
      " rows: [...card.querySelectorAll('.research-brief li')].map(e => e.textContent)};");
  ASSERT_TRUE(card) << card.error() << describe_page();
  shot(window, "01-research-card");
  EXPECT_EQ((*card)["title"], "Workspace research: greeting") << card->dump();
  EXPECT_EQ((*card)["open"], true) << card->dump();
  EXPECT_EQ((*card)["questions"], Json::array({"Where is the greeting?"})) << card->dump();
  EXPECT_EQ((*card)["detail"], "") << "the question is shown once";
  EXPECT_EQ((*card)["files"], Json::array({"src/greeting.txt"})) << card->dump();
  EXPECT_EQ((*card)["code"], "src/greeting.txt") << card->dump();
  EXPECT_EQ((*card)["evidence"], "Evidence") << card->dump();
  EXPECT_EQ((*card)["rows"], Json::array({"src/greeting.txt \u2014 says hello"})) << card->dump();
}

}  // namespace research_gui
