#pragma once

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/loopback_http_server.hpp"

namespace support {

// A scripted OpenAI-compatible chat-completions server on 127.0.0.1. Each
// request is matched against the rules in the order they were added; the
// first live rule answers it. A request no rule takes gets a 500 whose body
// says so, which makes a missing script obvious in a failing test.
class FakeModelServer {
 public:
  // What a script sees of a request.
  struct Request {
    RecordedRequest raw;
    nlohmann::json body;  // null when the body is not JSON

    bool streamed() const;
    bool has_tools() const;
    std::string model() const;
    // The function named by an object "tool_choice", if any.
    std::optional<std::string> forced_tool() const;
    std::optional<std::string> header(std::string_view name) const;
  };

  // One step of a scripted answer.
  struct Step {
    enum class Kind { Bytes, Delay, Hang, Close, Reset };
    Kind kind = Kind::Bytes;
    std::string bytes;
    std::chrono::milliseconds delay{0};
  };

  struct Reply {
    int status = 200;
    std::vector<Step> steps;
    ResponseWriter::Fields headers;
    // false: one whole response with a Content-Length (the steps' bytes
    // joined); true: chunked, each Bytes step one chunk written at once.
    bool chunked = true;
    // false: the request is read and nothing is ever sent back, not even a
    // head, until the client gives up.
    bool answers = true;

    // An SSE reply: the events, each written as one "data: ...\n\n" chunk.
    static Reply sse(const std::vector<nlohmann::json>& events, bool done = true);
    // Any status with any body, sent whole.
    static Reply whole(int status, std::string body, std::string content_type = "application/json");
    // A chunked reply of raw byte pieces, exactly as given.
    static Reply chunks(std::vector<std::string> pieces, int status = 200);
    // A server that takes the request and never answers it.
    static Reply no_answer();

    Reply& then_bytes(std::string bytes);
    Reply& then_delay(std::chrono::milliseconds delay);
    Reply& then_hang();
    Reply& then_close();
    Reply& then_reset();
  };

  using Matcher = std::function<bool(const Request&)>;

  FakeModelServer();
  ~FakeModelServer();
  FakeModelServer(const FakeModelServer&) = delete;
  FakeModelServer& operator=(const FakeModelServer&) = delete;

  // `times` empty: the rule answers every request it matches.
  void on(Matcher matcher, Reply reply, std::optional<std::size_t> times = std::nullopt);
  // Answers the next request that no earlier rule takes, once.
  void push(Reply reply);

  static Matcher any();
  static Matcher streamed_with_tools();
  static Matcher forced_tool(std::string name);
  static Matcher model(std::string id);

  // "http://127.0.0.1:<port>": stands in for the OpenRouter base, the house
  // base and the site address.
  std::string base_url() const;
  // base_url() + "/v1", a generic OpenAI-compatible endpoint.
  std::string endpoint() const;
  // base_url() + "/api/house/v1", recognised as the house endpoint.
  std::string house_endpoint() const;

  std::vector<Request> requests() const;

 private:
  struct Rule {
    Matcher matcher;
    Reply reply;
    std::optional<std::size_t> remaining;
  };

  void answer(const RecordedRequest& raw, ResponseWriter& writer);

  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  LoopbackHttpServer server_;
};

// "data: <compact json>\n\n".
std::string sse_data(const nlohmann::json& event);
// A chat.completion.chunk event with one choice delta.
nlohmann::json chunk_event(const nlohmann::json& delta, std::optional<std::string> finish_reason = std::nullopt,
                           std::string model = "test/model");
nlohmann::json content_delta(std::string text);
nlohmann::json tool_call_delta(std::int64_t index, std::optional<std::string> id, std::optional<std::string> name,
                               std::optional<std::string> arguments);
// {"choices":[],"usage":{...}} as OpenAI sends it last.
nlohmann::json usage_event(int prompt_tokens, int completion_tokens, double cost = 0.0);
// A whole (non-streamed) chat completion that calls one tool, as a forced
// structured call receives it.
FakeModelServer::Reply whole_tool_call_reply(const std::string& name, const nlohmann::json& arguments);

}  // namespace support
