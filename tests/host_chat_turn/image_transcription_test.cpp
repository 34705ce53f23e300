/*
 * Checks how attached images become text for a model that cannot see them. The table tests cover
 * the pure rules: which overlays count as having vision, which key pays, and how the transcription
 * is merged into the user's text. The integration tests run the whole step against a fake model
 * server, from the choice of key through two models asked in turn to the merged text and the
 * summed usage. An empty outcome means that no transcription was needed, while a failed one still
 * yields text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host_chat_turn/transcription/image_transcription.hpp"
#include "llm/service_endpoints.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "support/fake_model_server.hpp"
#include "support/temp_home.hpp"
#include "support/test_endpoints.hpp"

namespace image_transcription_test {

using namespace std::chrono_literals;
using host_chat_turn::transcription::HostTurnLlmOverlay;
using host_chat_turn::transcription::merge_image_transcription_result;
using host_chat_turn::transcription::model_supports_vision;
using host_chat_turn::transcription::transcription_or_key;
using host_chat_turn::transcription::TranscriptionInput;
using platform::Json;
using support::FakeModelServer;

// The defaults give a paying key, no endpoint and an empty own key, so a case names only what it
// changes.
HostTurnLlmOverlay overlay(std::string provider, std::string model, std::string api_key = "sk-or",
                           std::optional<std::string> endpoint = std::nullopt, std::string byok = "") {
  HostTurnLlmOverlay out;
  out.provider = std::move(provider);
  out.model = std::move(model);
  out.api_key = std::move(api_key);
  out.endpoint = std::move(endpoint);
  out.byok_key = std::move(byok);
  return out;
}

// The image count is part of the text, so this constant fits only merges and turns with exactly
// two images. The space after \x94 matters too: a hex digit placed directly there would be read as
// part of the escape.
const std::string UNAVAILABLE_FOR_2 =
    "[image transcription unavailable \xE2\x80\x94 media could not be transcribed for a non-vision model]\n\n"
    "# Attached Image Transcription Unavailable\n\nstatus: unavailable\nreason: transcription_failed\nimage_count: 2\n"
    "The user attached image(s), but transcription failed. Proceed from the user text and attachment names only.";
// Ends with a blank line, so the trimmed transcription can be appended directly.
const std::string TRANSCRIBED_HEAD =
    "[image transcription \xE2\x80\x94 media was transcribed for a non-vision model]\n\n# Attached Image Transcription\n\n";

// Provider and listed model names match after case folding, but an alias matches only as written:
// "Anthropic/Claude-OPUS-5.5" passes and "Anthropic/claude-opus-5" does not. A key of blanks
// counts as no key. With the local or house endpoint the model name does not matter.
TEST(ImageTranscriptionRules, VisionTable) {
  struct Case {
    const char* name;
    std::optional<HostTurnLlmOverlay> overlay;
    bool vision;
  };
  for (const Case& c : std::vector<Case>{
           {"no overlay", std::nullopt, false},
           {"listed", overlay("openrouter", "anthropic/claude-opus-5.5"), true},
           {"listed, other case", overlay(" OpenRouter ", "Anthropic/Claude-OPUS-5.5"), true},
           {"alias", overlay("openrouter", "anthropic/claude-opus-5"), true},
           {"alias is case-sensitive", overlay("openrouter", "Anthropic/claude-opus-5"), false},
           {"not listed", overlay("openrouter", "text/only-model"), false},
           {"openrouter without key", overlay("openrouter", "anthropic/claude-opus-5.5", "  "), false},
           {"compatible without endpoint or own key", overlay("openai_compatible", "anthropic/claude-opus-5.5"), false},
           {"own key, any provider", overlay("openai_compatible", "x-ai/grok-4.7", "", std::nullopt, "byok"), true},
           {"local endpoint, any model", overlay("openai_compatible", "llama-local", "", "http://127.0.0.1:8080/v1"), true},
           {"house endpoint", overlay("house", "text/only-model", "", "https://h.test/api/house/v1"), true},
       }) {
    EXPECT_EQ(model_supports_vision(c.overlay), c.vision) << c.name;
  }
}

// The own key wins over the api key whatever the provider, and the api key pays only for
// openrouter, in any letter case. Both are trimmed, so " byok " yields "byok". An empty result
// means that nobody pays.
TEST(ImageTranscriptionRules, PayingKeyTable) {
  EXPECT_EQ(transcription_or_key(std::nullopt), "");
  EXPECT_EQ(transcription_or_key(overlay("openai_compatible", "m", "sk-x", std::nullopt, " byok ")), "byok");
  EXPECT_EQ(transcription_or_key(overlay("OPENROUTER", "m", " sk-or ")), "sk-or");
  EXPECT_EQ(transcription_or_key(overlay("openai_compatible", "m", "sk-x")), "");
}

// A blank transcription and a missing one differ: "   " leaves just the trimmed base text, while
// nullopt appends the unavailable note. With a blank base the separating blank line is dropped as
// well, so the merged text starts at the bracketed heading.
TEST(ImageTranscriptionRules, MergeTable) {
  struct Case {
    std::string base;
    std::optional<std::string> transcription;
    std::string merged;
  };
  for (const Case& c : std::vector<Case>{
           {"  fix this  ", std::string(" a red button "), "fix this\n\n" + TRANSCRIBED_HEAD + "a red button"},
           {"   ", std::string("a red button"), TRANSCRIBED_HEAD + "a red button"},
           {" fix this ", std::string("   "), "fix this"},
           {"fix this", std::nullopt, "fix this\n\n" + UNAVAILABLE_FOR_2},
           {"", std::nullopt, UNAVAILABLE_FOR_2},
       }) {
    EXPECT_EQ(merge_image_transcription_result(c.base, c.transcription, 2), c.merged) << c.base;
  }
}

// Each reply reports 120 tokens and a cost of 0.5, so the summed usage shows how many replies were
// counted.
Json completion(const std::string& content) {
  return Json{{"choices", Json::array({Json{{"message", {{"role", "assistant"}, {"content", content}}}}})},
              {"usage", {{"prompt_tokens", 100}, {"completion_tokens", 20}, {"total_tokens", 120}, {"cost", 0.5}}}};
}

// Members are built in the order they are declared and destroyed in reverse, so the temporary home
// is there before the server and outlives it.
class ImageTranscriptionIntegration : public ::testing::Test {
 protected:
  // The starting input needs a transcription and can pay for it: a model without vision, an
  // openrouter key and two images, the number UNAVAILABLE_FOR_2 expects. Tests change only the
  // part they are about, and must do so before calling transcribe().
  void SetUp() override {
    llm::set_endpoints(support::model_server_endpoints(server));
    input.overlay = overlay("openrouter", "text/only-model", "sk-or");
    input.images = {{"data:image/png;base64,AAAA"}, {"https://img.test/b.png"}};
    input.base_text = "why is this broken?";
  }

  std::optional<host_chat_turn::transcription::TranscriptionOutcome> transcribe() {
    return host_chat_turn::transcription::transcribe_images_for_turn(input, turn);
  }

  support::TempHome home{"transcription-test"};
  FakeModelServer server;
  TranscriptionInput input;
  platform::runtime::CancellationToken turn;
};

// Either reason alone is enough to skip the step: a model that sees images, or a turn that has
// none. The overlay is set back to the text model before the images are cleared, so the second
// check rests on the empty list only.
TEST_F(ImageTranscriptionIntegration, VisionModelGetsTheImagesWithoutACall) {
  input.overlay = overlay("openrouter", "google/gemini-3.7-flash");
  EXPECT_FALSE(transcribe());
  input.overlay = overlay("openrouter", "text/only-model");
  input.images.clear();
  EXPECT_FALSE(transcribe());
  EXPECT_TRUE(server.requests().empty());
}

// The answer's outer blanks are trimmed before it is merged, and its usage is passed on with the
// text.
TEST_F(ImageTranscriptionIntegration, FirstModelTranscribes) {
  server.push(FakeModelServer::Reply::whole(200, platform::dump_compact(completion("  Two screenshots of a form.  "))));
  const auto outcome = transcribe();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->text, "why is this broken?\n\n" + TRANSCRIBED_HEAD + "Two screenshots of a form.");
  EXPECT_EQ(outcome->usage.total_tokens, 120u);
  EXPECT_DOUBLE_EQ(outcome->usage.cost, 0.5);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const Json& body = requests[0].body;
  EXPECT_EQ(body["model"], "deepseek/deepseek-v4-flash-vision-exp");
  EXPECT_EQ(body["stream"], false);
  EXPECT_EQ(body["max_tokens"], 1200);
  EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.1);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-or");
  // Searching the dumped messages keeps the test independent of how the text and image parts are
  // nested. Both image forms, the data URL and the https address, must reach the model unchanged.
  const std::string sent = platform::dump_compact(body["messages"]);
  EXPECT_NE(sent.find("Transcribe and describe the attached image(s)"), std::string::npos);
  EXPECT_NE(sent.find("data:image/png;base64,AAAA"), std::string::npos);
  EXPECT_NE(sent.find("https://img.test/b.png"), std::string::npos);
}

// A successful reply with blank content counts as no transcription, so the next model is asked.
TEST_F(ImageTranscriptionIntegration, BlankFirstAnswerAsksTheSecondModelWithTheOwnKey) {
  input.overlay = overlay("openai_compatible", "text/only-model", "sk-compat", std::nullopt, "byok-key");
  server.on(FakeModelServer::model("deepseek/deepseek-v4-flash-vision-exp"),
            FakeModelServer::Reply::whole(200, platform::dump_compact(completion("   "))));
  server.on(FakeModelServer::model("google/gemini-3.8-flash"),
            FakeModelServer::Reply::whole(200, platform::dump_compact(completion("A stack trace."))));
  // The own key pays even though the provider is not OpenRouter.
  const auto outcome = transcribe();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->text, "why is this broken?\n\n" + TRANSCRIBED_HEAD + "A stack trace.");
  // The blank first answer was paid for too, so its usage is added: 120 + 120 = 240.
  EXPECT_EQ(outcome->usage.total_tokens, 240u);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("authorization"), "Bearer byok-key");
}

// Two ways to end without a transcription give the same note, but only the first of them reaches
// the server.
TEST_F(ImageTranscriptionIntegration, BothModelsFailingOrNoKeyGiveTheUnavailableNote) {
  server.on(FakeModelServer::any(), FakeModelServer::Reply::whole(401, R"({"error":{"message":"bad key"}})"));
  auto outcome = transcribe();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->text, "why is this broken?\n\n" + UNAVAILABLE_FOR_2);
  // The 401 from the first model does not end the attempts, so the second one is asked as well.
  EXPECT_EQ(server.requests().size(), 2u);

  // This provider's api key cannot pay and the own key is empty, so transcription_or_key gives "".
  // The request count therefore stays at the 2 left by the first half.
  input.overlay = overlay("openai_compatible", "text/only-model", "sk-compat");
  outcome = transcribe();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->text, "why is this broken?\n\n" + UNAVAILABLE_FOR_2);
  EXPECT_EQ(server.requests().size(), 2u);  // no key pays: no call
}

TEST_F(ImageTranscriptionIntegration, SlowModelIsCutByItsLimitAndTheNextOneAsked) {
  // This reply holds its body back for five seconds, far longer than the limit set below.
  auto slow = FakeModelServer::Reply::chunks({});
  slow.then_delay(5s).then_bytes(platform::dump_compact(completion("too late")));
  server.on(FakeModelServer::model("deepseek/deepseek-v4-flash-vision-exp"), slow);
  server.on(FakeModelServer::model("google/gemini-3.8-flash"),
            FakeModelServer::Reply::whole(200, platform::dump_compact(completion("In time."))));
  // The limit applies to each call, not to the whole step, so the second model still gets its own
  // 300 ms.
  input.call_time_limit = 300ms;
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = transcribe();
  // Three seconds lies between the 300 ms limit and the 5 s delay, so passing proves the slow call
  // was cut and not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->text, "why is this broken?\n\n" + TRANSCRIBED_HEAD + "In time.");
}

// Cancelling before the first call means no request is sent. The outcome still holds a value,
// because nullopt would say that no transcription was needed.
TEST_F(ImageTranscriptionIntegration, StoppedTurnEndsTheAttemptsWithTheUnavailableNote) {
  turn.cancel();
  const auto outcome = transcribe();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->text, "why is this broken?\n\n" + UNAVAILABLE_FOR_2);
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace image_transcription_test
