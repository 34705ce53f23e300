/*
 * Plays scripted HTTP replies to a client under test. The embedded server hands each request to
 * answer(), which parses the body, takes the first rule that still has uses left and whose matcher
 * accepts, and plays that rule's reply through the ResponseWriter. on() and push() add rules while
 * mutex_ guards the list, so a script can grow while requests come in. The free functions at the
 * end build the JSON events and bodies that such replies carry.
 */
#include "support/fake_model_server.hpp"

#include <utility>

namespace support {

using nlohmann::json;

bool FakeModelServer::Request::streamed() const {
  // Only a JSON boolean counts: "stream": 1 or "stream": "true" compares unequal to true.
  return body.is_object() && body.contains("stream") && body["stream"] == true;
}

bool FakeModelServer::Request::has_tools() const {
  return body.is_object() && body.contains("tools") && body["tools"].is_array() && !body["tools"].empty();
}

std::string FakeModelServer::Request::model() const {
  // A missing or non-string model gives an empty string, so the matcher model("") accepts such
  // requests.
  if (!body.is_object() || !body.contains("model") || !body["model"].is_string()) return {};
  return body["model"].get<std::string>();
}

std::optional<std::string> FakeModelServer::Request::forced_tool() const {
  if (!body.is_object()) return std::nullopt;
  const json::json_pointer pointer("/tool_choice/function/name");
  // The lookup must follow contains(): a const body cannot create the path. A string such as
  // "tool_choice": "auto" has no /function/name below it and gives nullopt.
  if (!body.contains(pointer) || !body[pointer].is_string()) return std::nullopt;
  return body[pointer].get<std::string>();
}

std::optional<std::string> FakeModelServer::Request::header(std::string_view name) const {
  const auto value = raw.headers.find(name);
  if (!value) return std::nullopt;
  return std::string(*value);
}

FakeModelServer::Reply FakeModelServer::Reply::sse(const std::vector<json>& events, bool done) {
  Reply reply;
  reply.headers = {{"Content-Type", "text/event-stream"}};
  for (const json& event : events) reply.then_bytes(sse_data(event));
  // With done false the stream ends without the [DONE] marker. Steps chained onto the result of a
  // done reply come after the marker.
  if (done) reply.then_bytes("data: [DONE]\n\n");
  return reply;
}

FakeModelServer::Reply FakeModelServer::Reply::whole(int status, std::string body, std::string content_type) {
  Reply reply;
  reply.status = status;
  reply.chunked = false;
  reply.headers = {{"Content-Type", std::move(content_type)}};
  reply.then_bytes(std::move(body));
  return reply;
}

FakeModelServer::Reply FakeModelServer::Reply::chunks(std::vector<std::string> pieces, int status) {
  Reply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "text/event-stream"}};
  for (std::string& piece : pieces) reply.then_bytes(std::move(piece));
  return reply;
}

FakeModelServer::Reply FakeModelServer::Reply::no_answer() {
  Reply reply;
  reply.answers = false;
  return reply;
}

FakeModelServer::Reply& FakeModelServer::Reply::then_bytes(std::string bytes) {
  steps.push_back(Step{Step::Kind::Bytes, std::move(bytes), {}});
  return *this;
}

FakeModelServer::Reply& FakeModelServer::Reply::then_delay(std::chrono::milliseconds delay) {
  steps.push_back(Step{Step::Kind::Delay, {}, delay});
  return *this;
}

FakeModelServer::Reply& FakeModelServer::Reply::then_hang() {
  // Hang, Close and Reset end a chunked reply: answer() returns at the first of them, so steps
  // added later are not played.
  steps.push_back(Step{Step::Kind::Hang, {}, {}});
  return *this;
}

FakeModelServer::Reply& FakeModelServer::Reply::then_close() {
  steps.push_back(Step{Step::Kind::Close, {}, {}});
  return *this;
}

FakeModelServer::Reply& FakeModelServer::Reply::then_reset() {
  steps.push_back(Step{Step::Kind::Reset, {}, {}});
  return *this;
}

FakeModelServer::FakeModelServer()
    : server_([this](const RecordedRequest& raw, ResponseWriter& writer) { answer(raw, writer); }) {}

FakeModelServer::~FakeModelServer() = default;

void FakeModelServer::on(Matcher matcher, Reply reply, std::optional<std::size_t> times) {
  std::lock_guard lock(mutex_);
  rules_.push_back(Rule{std::move(matcher), std::move(reply), times});
}

// A one-use rule for any request. After push(a) and push(b) with no other rules, the first request
// gets a, the second b and the third the 500.
void FakeModelServer::push(Reply reply) { on(any(), std::move(reply), 1); }

FakeModelServer::Matcher FakeModelServer::any() {
  return [](const Request&) { return true; };
}

FakeModelServer::Matcher FakeModelServer::streamed_with_tools() {
  return [](const Request& request) { return request.streamed() && request.has_tools(); };
}

FakeModelServer::Matcher FakeModelServer::forced_tool(std::string name) {
  // An empty optional equals no string, so a request that forces no tool is not matched, whatever
  // the name.
  return [name = std::move(name)](const Request& request) { return request.forced_tool() == name; };
}

FakeModelServer::Matcher FakeModelServer::model(std::string id) {
  return [id = std::move(id)](const Request& request) { return request.model() == id; };
}

std::string FakeModelServer::base_url() const { return server_.url(""); }
std::string FakeModelServer::endpoint() const { return base_url() + "/v1"; }
std::string FakeModelServer::house_endpoint() const { return base_url() + "/api/house/v1"; }

std::vector<FakeModelServer::Request> FakeModelServer::requests() const {
  std::vector<Request> out;
  for (RecordedRequest& raw : server_.requests()) {
    // Parsing without exceptions yields a discarded value for bad input. It becomes null here as
    // in answer(), so tests see the same body the matchers saw. The parse has to come before raw
    // is moved away.
    json body = json::parse(raw.body, nullptr, false);
    if (body.is_discarded()) body = nullptr;
    out.push_back(Request{std::move(raw), std::move(body)});
  }
  return out;
}

void FakeModelServer::answer(const RecordedRequest& raw, ResponseWriter& writer) {
  Request request{raw, json::parse(raw.body, nullptr, false)};
  if (request.body.is_discarded()) request.body = nullptr;

  std::optional<Reply> chosen;
  {
    // Choosing a rule and counting down its uses happen under one lock, so two requests at once
    // cannot both take the last use. Matchers run with the lock held and must not call on() or
    // push().
    std::lock_guard lock(mutex_);
    for (Rule& rule : rules_) {
      if (rule.remaining && *rule.remaining == 0) continue;
      if (!rule.matcher(request)) continue;
      if (rule.remaining) --*rule.remaining;
      // The reply is copied so that its delays and hangs play after the lock is released and do
      // not hold up other requests.
      chosen = rule.reply;
      break;
    }
  }
  if (!chosen) {
    writer.respond(500, R"({"error":"fake model server: no scripted reply"})");
    return;
  }

  if (!chosen->answers) {
    writer.hang();
    writer.close();
    return;
  }
  if (!chosen->chunked) {
    std::string body;
    // Steps other than Bytes carry no bytes, so in a whole reply they add nothing and cause no
    // pause or hang.
    for (const Step& step : chosen->steps) body += step.bytes;
    writer.respond(chosen->status, body, chosen->headers);
    return;
  }
  writer.start_chunked(chosen->status, chosen->headers);
  for (const Step& step : chosen->steps) {
    switch (step.kind) {
      case Step::Kind::Bytes: writer.write(step.bytes); break;
      case Step::Kind::Delay: writer.pause(step.delay); break;
      case Step::Kind::Hang: writer.hang(); return;
      case Step::Kind::Close: writer.close(); return;
      case Step::Kind::Reset: writer.reset(); return;
    }
  }
  // Reached only when no Hang, Close or Reset step cut the script short.
  writer.finish();
}

std::string sse_data(const json& event) { return "data: " + event.dump() + "\n\n"; }

json chunk_event(const json& delta, std::optional<std::string> finish_reason, std::string model) {
  json choice = {{"index", 0}, {"delta", delta}};
  // The key is present in each chunk, as null until a reason is given.
  choice["finish_reason"] = finish_reason ? json(*finish_reason) : json(nullptr);
  return json{{"id", "chatcmpl-1"}, {"object", "chat.completion.chunk"}, {"model", std::move(model)},
              {"choices", json::array({choice})}};
}

json content_delta(std::string text) { return json{{"content", std::move(text)}}; }

json tool_call_delta(std::int64_t index, std::optional<std::string> id, std::optional<std::string> name,
                     std::optional<std::string> arguments) {
  json entry = {{"index", index}};
  if (id) entry["id"] = *id;
  // The type goes with the fragment that opens a call. A later fragment with only arguments has
  // just its index and function.arguments, and the client joins it to the call by index.
  if (id || name) entry["type"] = "function";
  json function = json::object();
  if (name) function["name"] = *name;
  if (arguments) function["arguments"] = *arguments;
  entry["function"] = function;
  return json{{"tool_calls", json::array({entry})}};
}

json usage_event(int prompt_tokens, int completion_tokens, double cost) {
  return json{{"choices", json::array()},
              {"usage", {{"prompt_tokens", prompt_tokens},
                         {"completion_tokens", completion_tokens},
                         {"total_tokens", prompt_tokens + completion_tokens},
                         {"cost", cost}}}};
}

FakeModelServer::Reply whole_tool_call_reply(const std::string& name, const nlohmann::json& arguments) {
  // The arguments are dumped to a string because the protocol carries them as JSON text inside
  // JSON. A tool named "plan" gets the call id "call-plan".
  const nlohmann::json call{
      {"id", "call-" + name}, {"type", "function"}, {"function", {{"name", name}, {"arguments", arguments.dump()}}}};
  const nlohmann::json message{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", nlohmann::json::array({call})}};
  const nlohmann::json choice{{"index", 0}, {"finish_reason", "tool_calls"}, {"message", message}};
  return FakeModelServer::Reply::whole(
      200, nlohmann::json{{"id", "cmpl-1"},
                          {"model", "test/model"},
                          {"usage", {{"prompt_tokens", 11}, {"completion_tokens", 5}, {"total_tokens", 16}}},
                          {"choices", nlohmann::json::array({choice})}}
               .dump());
}

}  // namespace support
