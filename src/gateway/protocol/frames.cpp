#include "gateway/protocol/frames.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/json_record/json_record.hpp"

namespace gateway::protocol {

using platform::Json;

DispatchResult ok(std::string type, std::string text) { return {std::move(type), std::move(text), Json()}; }
DispatchResult error(std::string text) { return ok("error", std::move(text)); }
DispatchResult done(std::string text) { return ok("done", std::move(text)); }
DispatchResult done(std::string text, Json extra) { return {"done", std::move(text), std::move(extra)}; }

namespace {

// A JSON string as the program's compact dump writes it (its escapes, and
// its replacement of bytes that are not UTF-8). Ids and result types are
// plain ASCII, which the dump leaves as it is: those are copied straight,
// without the dump's set-up.
void append_quoted(std::string& out, std::string_view text) {
  const bool verbatim = std::all_of(text.begin(), text.end(), [](char c) {
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
  });
  if (!verbatim) {
    out += platform::dump_compact(Json(std::string(text)));
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

}  // namespace

std::string payload_text(const DispatchResult& result) {
  std::string out = "{\"extra\":";
  out += platform::dump_compact(result.extra);
  out += ",\"text\":";
  append_quoted(out, result.text);
  out += ",\"type\":";
  append_quoted(out, result.type);
  out += '}';
  return out;
}

Json strip_undefined(const Json& value) {
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, member] : value.items()) {
      if (!member.is_null()) out[key] = strip_undefined(member);
    }
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& element : value) out.push_back(strip_undefined(element));
    return out;
  }
  return value;
}

namespace {

bool names_a_credential(std::string_view key) {
  std::string folded;
  for (char c : key) {
    if (c == '_' || c == '-') continue;
    folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return folded.find("apikey") != std::string::npos || folded == "byokkey" || folded.find("secret") != std::string::npos ||
         folded.find("password") != std::string::npos || folded.find("authorization") != std::string::npos ||
         folded == "token" || folded == "accesstoken" || folded == "idtoken" || folded == "bearertoken" ||
         folded == "refreshtoken";
}

}  // namespace

Json strip_secret_members(const Json& value) {
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, member] : value.items()) {
      if (!names_a_credential(key)) out[key] = strip_secret_members(member);
    }
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& element : value) out.push_back(strip_secret_members(element));
    return out;
  }
  return value;
}

Json build_hello(const HelloFields& config, std::uint32_t pid) {
  Json hello{{"type", "hello"},
             {"role", "cli"},
             {"tunnelId", config.tunnel_id},
             {"protocolVersion", PROTOCOL_VERSION},
             {"deviceName", config.device_name},
             {"platform", config.platform},
             {"pid", pid},
             {"deviceSecret", config.device_secret},
             {"brokerSecret", config.broker_secret ? Json(*config.broker_secret) : Json()},
             {"capabilities",
              {{"files", true}, {"terminal", true}, {"workspaceBrain", true}, {"index", true}, {"env", false}}}};
  return strip_undefined(hello);
}

std::int64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

std::string wrap_envelope(Json value, std::int64_t created_at) {
  Json frame = value.is_object() ? std::move(value) : Json::object();
  if (!frame.contains("v")) frame["v"] = PROTOCOL_VERSION;
  if (!frame.contains("createdAt")) frame["createdAt"] = created_at;
  try {
    return platform::dump_compact(frame);
  } catch (...) {
    return "{}";
  }
}

std::string response_text(std::string_view tunnel_id, const std::optional<std::string>& client_id,
                          std::string_view message_id, std::string_view payload, std::int64_t created_at) {
  // The keys in ascending order, as the tree's dump gives them.
  std::string out;
  out.reserve(payload.size() + tunnel_id.size() + message_id.size() + 128);
  out += "{\"clientId\":";
  if (client_id) {
    append_quoted(out, *client_id);
  } else {
    out += "null";
  }
  out += ",\"createdAt\":";
  out += std::to_string(created_at);
  out += ",\"messageId\":";
  append_quoted(out, message_id);
  out += ",\"payload\":";
  out += payload;
  out += ",\"tunnelId\":";
  append_quoted(out, tunnel_id);
  out += ",\"type\":\"response\",\"v\":";
  out += std::to_string(PROTOCOL_VERSION);
  out += '}';
  return out;
}

namespace {

const platform::json_record::RecordReader<BrokerEnvelope>& envelope_reader() {
  static const auto reader = platform::json_record::RecordReader<BrokerEnvelope>(std::string(BROKER_ENVELOPE_NAME))
                                 .required("type", &BrokerEnvelope::type)
                                 .optional("code", &BrokerEnvelope::code)
                                 .optional("message", &BrokerEnvelope::message)
                                 .optional("client_id", &BrokerEnvelope::client_id)
                                 .optional("message_id", &BrokerEnvelope::message_id)
                                 .optional("payload", &BrokerEnvelope::payload);
  return reader;
}

}  // namespace

platform::Result<BrokerEnvelope> read_envelope(std::string_view text) {
  auto envelope = VV_TRY(envelope_reader().read_text(text));
  if (envelope.payload && envelope.payload->is_null()) envelope.payload.reset();
  return envelope;
}

std::optional<BrokerCommand> into_command(BrokerEnvelope envelope) {
  if (envelope.type != "command") return std::nullopt;
  BrokerCommand command;
  command.payload = envelope.payload ? std::move(*envelope.payload) : Json();
  if (const Json* type = platform::find_member(command.payload, "type"); type != nullptr && type->is_string()) {
    command.command_type = type->get<std::string>();
  }
  if (envelope.message_id) command.message_id = std::move(*envelope.message_id);
  command.client_id = std::move(envelope.client_id);
  return command;
}

std::optional<std::int64_t> ack_heartbeat_ms(const BrokerEnvelope& envelope, std::int64_t floor_ms) {
  if (!envelope.payload) return std::nullopt;
  const Json* interval = platform::find_member(*envelope.payload, "heartbeatIntervalMs");
  if (interval == nullptr) return std::nullopt;
  std::int64_t value = 0;
  if (interval->is_number_unsigned()) {
    const auto raw = interval->get<std::uint64_t>();
    value = raw > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(raw);
  } else if (interval->is_number_integer()) {
    value = interval->get<std::int64_t>();
    if (value < 0) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return value < floor_ms ? floor_ms : value;
}

std::string error_envelope_text(const BrokerEnvelope& envelope) {
  if (envelope.message) return *envelope.message;
  if (envelope.code) return *envelope.code;
  return "Broker rejected connection";
}

}  // namespace gateway::protocol
