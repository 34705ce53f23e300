/*
 * Runs JSON-RPC calls over one transport: a request parks a one-shot sender in a map under its id,
 * sends the message and blocks until an answer, a failure, a close or the caller's own limit ends
 * the wait. Whoever takes the entry out of the map under the mutex is the one who may answer it,
 * so no request is answered twice. That mutex also guards the id counter, the closed flag and the
 * stored initialize result, and it is released before a sender fires or the transport is called.
 * The handshake and the paged tool listing are built from these same requests.
 */
#include "mcp/protocol/client.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace mcp::protocol {

using platform::fail;
using platform::Json;
using platform::Result;
using platform::runtime::CancellationToken;
using platform::runtime::WaitError;

namespace {

// A server that keeps handing out cursors must not keep us paging forever.
constexpr std::size_t MAX_TOOL_PAGES = 1000;
constexpr std::int64_t METHOD_NOT_FOUND = -32601;

// request() hands out integer ids, so an id of another kind matches nothing here: 7 gives 7, while
// "7" and 7.5 give none.
std::optional<std::int64_t> numeric_id(const Json& id) {
  if (id.is_number_integer()) return id.get<std::int64_t>();
  if (id.is_number_unsigned()) {
    const auto value = id.get<std::uint64_t>();
    if (value <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(value);
  }
  return std::nullopt;
}

}  // namespace

// Missing parts do not make it fail: a code that is absent or no number prints as 0, an absent
// message as nothing. Code -32000, message "busy" and data 5 read `Mcp error: -32000: busy(5)`.
std::string rpc_error_text(const Json& error) {
  std::string text = "Mcp error: ";
  const Json* code = platform::find_member(error, "code");
  text += code != nullptr && code->is_number() ? platform::dump_compact(*code) : std::string("0");
  text += ": ";
  auto message = platform::get_string(error, "message");
  text += message.value_or("");
  if (const Json* data = platform::find_member(error, "data"); data != nullptr && !data->is_null()) {
    text += "(" + platform::dump_compact(*data) + ")";
  }
  return text;
}

Client::Client(std::unique_ptr<Transport> transport) : transport_(std::move(transport)) {
  // The sinks capture `this`, so the client must stay at one address for as long as the transport
  // runs. All members are initialised before this body, so messages may arrive as soon as start()
  // has the sinks.
  TransportSinks sinks;
  sinks.on_message = [this](Json message) { on_message(std::move(message)); };
  sinks.on_request_failed = [this](const Json& id, std::string text) { on_request_failed(id, std::move(text)); };
  sinks.on_answer_unread = [this](const Json& id, std::string text) { fail_pending(id, std::move(text)); };
  sinks.on_closed = [this](std::string reason) { on_closed(std::move(reason)); };
  transport_->start(std::move(sinks));
}

// close() waits for the transport's threads, so no sink can run on a client whose members are
// being destroyed.
Client::~Client() { close(); }

Result<Json> Client::request(std::string_view method, Json params, Clock::time_point deadline,
                             const CancellationToken* cancel) {
  auto [sender, receiver] = platform::runtime::make_one_shot<Reply>();
  std::int64_t id = 0;
  {
    // The closed check and the insertion share one lock. A close sets the flag under it before
    // emptying the map, so a request is either refused here or found by that sweep.
    std::lock_guard lock(mutex_);
    if (closed_) return fail(std::string(TRANSPORT_CLOSED_TEXT));
    if (cancel != nullptr && cancel->is_cancelled()) return fail(std::string(REQUEST_CANCELLED_TEXT));
    id = next_id_++;
    // Registered before the send, because the answer can arrive on the transport's thread before
    // send() returns.
    pending_.emplace(id, std::move(sender));
  }
  Json message{{"jsonrpc", "2.0"}, {"id", id}, {"method", std::string(method)}};
  if (!params.is_null()) message["params"] = std::move(params);
  if (auto sent = transport_->send(message); !sent) {
    std::lock_guard lock(mutex_);
    // No answer will come to a message that did not go out; its entry would otherwise stay until
    // the client closes.
    pending_.erase(id);
    return fail("Transport send error: " + sent.error());
  }

  // The deadline covers the send too: set 5 s ahead, with a send that took 2 s, it leaves a wait
  // of 3 s. One already past gives a zero wait, not a negative one.
  auto waited = receiver.wait_for(std::max(deadline - Clock::now(), Clock::duration::zero()), cancel);
  // A wait that ends well only means that a reply came; the reply may itself be an error.
  if (waited) return std::move(*waited);

  // Given up: forget the request, so that a late answer finds nobody, and
  // tell the server, which may stop work. The caller does not wait for that.
  {
    std::lock_guard lock(mutex_);
    pending_.erase(id);
  }
  if (waited.error() == WaitError::Closed) return fail(std::string(TRANSPORT_CLOSED_TEXT));
  const bool timed_out = waited.error() == WaitError::TimedOut;
  // is_closed() takes mutex_ itself, so the block above must have released it: the mutex is not
  // recursive.
  if (!is_closed()) {
    const Json notice{{"jsonrpc", "2.0"},
                      {"method", "notifications/cancelled"},
                      {"params", {{"requestId", id}, {"reason", timed_out ? "timed out" : "cancelled by the client"}}}};
    transport_->abandon(Json(id), notice);
  }
  return fail(std::string(timed_out ? REQUEST_TIMED_OUT_TEXT : REQUEST_CANCELLED_TEXT));
}

// Without an id there is nothing to wait for: success means only that the transport took the
// message.
Result<void> Client::notify(std::string_view method, Json params) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return fail(std::string(TRANSPORT_CLOSED_TEXT));
  }
  Json message{{"jsonrpc", "2.0"}, {"method", std::string(method)}};
  if (!params.is_null()) message["params"] = std::move(params);
  if (auto sent = transport_->send(message); !sent) return fail("Transport send error: " + sent.error());
  return {};
}

Result<void> Client::handshake(StartMode mode, Clock::time_point deadline, const CancellationToken* cancel) {
  Json params{{"protocolVersion", std::string(PREFERRED_PROTOCOL_VERSION)},
              {"capabilities", Json::object()},
              {"clientInfo", {{"name", std::string(CLIENT_NAME)}, {"version", std::string(CLIENT_VERSION)}}}};
  Json result = VV_TRY(request("initialize", std::move(params), deadline, cancel));
  if (!result.is_object()) return fail(std::string(UNEXPECTED_RESPONSE_TEXT));
  const auto version = platform::get_string(result, "protocolVersion");
  // Discovery also accepts an older listed version, such as "2024-11-05", but refuses an answer
  // without one. Legacy lets a missing version pass, and the transport is then told none.
  if (mode == StartMode::Discovery) {
    const bool spoken = version && std::ranges::find(SUPPORTED_PROTOCOL_VERSIONS, std::string_view(*version)) !=
                                       std::end(SUPPORTED_PROTOCOL_VERSIONS);
    if (!spoken) {
      return fail("the server answered with protocol version `" + version.value_or("") +
                  "`, which this client does not speak");
    }
  }
  // Set before the initialized notice goes out, so that notice already travels under the settled
  // version.
  if (version) transport_->set_protocol_version(*version);
  {
    std::lock_guard lock(mutex_);
    initialize_result_ = result;
  }
  VV_TRY(notify("notifications/initialized", Json()));
  return {};
}

// One deadline spans all pages, and a failing page or a malformed tool discards what was gathered:
// callers get the whole list or an error.
Result<std::vector<Json>> Client::list_all_tools(Clock::time_point deadline, const CancellationToken* cancel) {
  std::vector<Json> tools;
  std::optional<std::string> cursor;
  std::set<std::string> seen_cursors;
  for (std::size_t page = 0; page < MAX_TOOL_PAGES; ++page) {
    Json params = Json::object();
    if (cursor) params["cursor"] = *cursor;
    Json result = VV_TRY(request("tools/list", std::move(params), deadline, cancel));
    const Json* list = platform::find_member(result, "tools");
    if (list == nullptr || !list->is_array()) return fail(std::string(UNEXPECTED_RESPONSE_TEXT));
    for (const Json& tool : *list) {
      if (!tool.is_object() || !platform::get_string(tool, "name")) return fail(std::string(UNEXPECTED_RESPONSE_TEXT));
      tools.push_back(tool);
    }
    cursor = platform::get_string(result, "nextCursor");
    if (!cursor || cursor->empty()) return tools;
    // Cursors a, b, a end the listing at the third page instead of circling up to the page limit.
    if (!seen_cursors.insert(*cursor).second) return fail("the server repeated the page cursor `" + *cursor + "`");
  }
  // Reached only when the last permitted page still named a new cursor.
  return fail("the server listed more than " + std::to_string(MAX_TOOL_PAGES) + " pages of tools");
}

Json Client::initialize_result() const {
  std::lock_guard lock(mutex_);
  return initialize_result_;
}

bool Client::declares_tools() const {
  std::lock_guard lock(mutex_);
  const Json* capabilities = platform::find_member(initialize_result_, "capabilities");
  return capabilities != nullptr && platform::find_member(*capabilities, "tools") != nullptr;
}

bool Client::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void Client::close() {
  // Held to the end, so a second caller returns only once the first has finished closing. mutex_
  // cannot do this job: the transport waits for threads that may be in a sink needing it. For the
  // same reason a sink must not call close().
  std::lock_guard close_lock(close_mutex_);
  // closed_ cannot stand in for this flag: on_closed sets that one too, and the transport must
  // still be closed afterwards.
  if (transport_closed_) return;
  transport_closed_ = true;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  transport_->close();
  fail_all_pending(std::string(TRANSPORT_CLOSED_TEXT));
}

void Client::fail_all_pending(const std::string& text) {
  std::map<std::int64_t, platform::runtime::OneShotSender<Reply>> pending;
  {
    std::lock_guard lock(mutex_);
    pending.swap(pending_);
  }
  for (auto& [id, sender] : pending) sender.send(fail(text));
}

void Client::on_message(Json message) {
  if (message.is_array()) {
    for (Json& each : message) on_message(std::move(each));
    return;
  }
  if (!message.is_object()) return;
  const Json* id = platform::find_member(message, "id");
  // Tested before the id is looked up, since a server numbers its requests itself: its request 1
  // must not pass for the answer to our request 1.
  if (platform::find_member(message, "method") != nullptr) {
    if (id != nullptr && !id->is_null()) answer_server_request(message);
    return;  // notifications (progress, logging, list changes) need nothing from us
  }
  if (id == nullptr) return;
  const auto key = numeric_id(*id);
  if (!key) return;
  platform::runtime::OneShotSender<Reply> sender;
  {
    std::lock_guard lock(mutex_);
    auto found = pending_.find(*key);
    if (found == pending_.end()) return;  // late answer to a request given up on
    sender = std::move(found->second);
    // Erased together with the move, so a duplicate answer finds no entry.
    pending_.erase(found);
  }
  // A message carrying both members counts as an error.
  if (const Json* error = platform::find_member(message, "error"); error != nullptr) {
    sender.send(fail(rpc_error_text(*error)));
  } else if (auto result = message.find("result"); result != message.end()) {
    // The message is ours alone: the result moves to the caller uncopied.
    sender.send(std::move(*result));
  } else {
    sender.send(fail(std::string(UNEXPECTED_RESPONSE_TEXT)));
  }
}

// Echoes the server's id as it came, string or number. Nobody here waits for the outcome, so a
// reply that cannot be sent is dropped.
void Client::answer_server_request(const Json& message) {
  const std::string method = platform::get_string(message, "method").value_or("");
  Json reply{{"jsonrpc", "2.0"}, {"id", message["id"]}};
  if (method == "ping") {
    reply["result"] = Json::object();
  } else {
    // We declare no client capabilities (sampling, roots, elicitation).
    reply["error"] = Json{{"code", METHOD_NOT_FOUND}, {"message", "Method not found"}};
  }
  (void)transport_->send(reply);
}

void Client::on_request_failed(const Json& id, std::string text) {
  // The same prefix as in request(), so a failure reads alike whether send() reports it or the
  // exchange fails later.
  fail_pending(id, "Transport send error: " + text);
}

void Client::fail_pending(const Json& id, std::string error) {
  const auto key = numeric_id(id);
  if (!key) return;
  platform::runtime::OneShotSender<Reply> sender;
  {
    std::lock_guard lock(mutex_);
    auto found = pending_.find(*key);
    if (found == pending_.end()) return;
    sender = std::move(found->second);
    pending_.erase(found);
  }
  sender.send(fail(std::move(error)));
}

void Client::on_closed(std::string reason) {
  (void)reason;
  {
    std::lock_guard lock(mutex_);
    // Flag first, sweep second: the other way round, a request could register in between and wait
    // out its whole deadline.
    closed_ = true;
  }
  fail_all_pending(std::string(TRANSPORT_CLOSED_TEXT));
}

}  // namespace mcp::protocol
