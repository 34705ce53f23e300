#include "house_tools/dispatch/repeated_request.hpp"

#include "house_tools/dispatch/couriers.hpp"
#include "platform/text/trim.hpp"

namespace house_tools::dispatch {

std::string repeated_request_text(const wire::SameRequestStreak& streak) {
  const std::string count = std::to_string(streak.count);
  const std::string_view command =
      streak.last_command ? platform::text::trim(*streak.last_command) : std::string_view();
  if (!command.empty()) {
    return "you called this " + count + "x already with the same request: `" + std::string(command) +
           "`. Nothing will change. Find another path.";
  }
  return "you called this " + count + "x already with the same request. Nothing will change. Find another path.";
}

void emit_repeated_request(const ExpandedToolCall& call, const wire::SameRequestStreak& streak,
                           HouseExecuteOut& out) {
  const std::string text = repeated_request_text(streak);
  const std::string code(DUPLICATE_CALL_CODE);

  Json courier = courier_identity(call);
  courier["wireKind"] = std::string(REPEATED_REQUEST_WIRE_KIND);
  courier["code"] = code;
  courier["executedCount"] = streak.count;
  courier["lastCommand"] = streak.last_command ? Json(*streak.last_command) : Json(nullptr);
  courier["content"] = text;
  courier["error"] = text;
  out.results.push_back(std::move(courier));

  Json event = Json::object();
  event["id"] = call.id;
  event["name"] = call.name;
  event["args"] = call.arguments;
  event["status"] = "error";
  event["code"] = code;
  event["label"] = text;
  event["result"] = text;
  event["error"] = text;
  event["observation"] =
      Json{{"kind", code}, {"code", code}, {"summary", text}, {"executedCount", streak.count}};
  event["metadata"] = Json{{"workspaceRuntime", true}};
  out.tool_events.push_back(stamp_wire_kind(std::move(event), REPEATED_REQUEST_WIRE_KIND));
}

}  // namespace house_tools::dispatch
