/*
 * Turns the model's scene plan into a whiteboard through one POST to the scene service.
 * execute_whiteboard checks key, plan and address in that order before any network use, then reads
 * the reply and pushes one result: the scene script, a fixed advice text when the drawing was
 * refused, or an error. The normalised plan runs through all of it: it is sent, summarised in the
 * courier and, unless the service returns its own, put in the observation.
 */
#include "house_tools/user/whiteboard_run.hpp"

#include <array>
#include <utility>

#include "house_tools/dispatch/couriers.hpp"
#include "llm/provider_errors.hpp"
#include "llm/service_endpoints.hpp"
#include "platform/http/http.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/trim.hpp"

namespace house_tools::user {

using dispatch::ExpandedToolCall;
using dispatch::HouseExecuteOut;
using platform::Json;
using platform::text::trim;

namespace {

constexpr std::string_view OBSERVATION_KIND = "user.explain_with_whiteboard";
constexpr std::string_view DRAWN_SUMMARY = "Whiteboard explanation generated and sent to the side panel.";
constexpr std::string_view NOT_DRAWN_SUMMARY = "Whiteboard scene generation did not produce a drawable scene.";
constexpr std::size_t SUMMARY_SCENE_CHARS = 160;
constexpr std::array<std::string_view, 4> CAPTION_PLACEMENTS = {"left", "below", "above", "right"};

std::string scene_prefix(std::size_t position) {
  return "user.explain_with_whiteboard scene " + std::to_string(position);
}

// A whole number from 1 to 8; a number written with a fraction or an
// exponent is not one.
std::optional<std::int64_t> scene_order(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  // Read as unsigned first, so a value above the signed range is refused for its size and cannot
  // wrap into another number.
  if (value.is_number_unsigned()) {
    const auto order = value.get<std::uint64_t>();
    if (order < 1 || order > WHITEBOARD_MAX_SCENES) return std::nullopt;
    return static_cast<std::int64_t>(order);
  }
  const auto order = value.get<std::int64_t>();
  if (order < 1 || order > static_cast<std::int64_t>(WHITEBOARD_MAX_SCENES)) return std::nullopt;
  return order;
}

// None means missing or not a string, an empty string means blank, and the two need separate
// tests. "scene" must be an object, which the callers check first.
std::optional<std::string> trimmed_text(const Json& scene, std::string_view key) {
  auto it = scene.find(key);
  if (it == scene.end() || !it->is_string()) return std::nullopt;
  return std::string(trim(it->get_ref<const std::string&>()));
}

std::string summary_text(std::string_view scene) {
  // The ellipsis counts towards the limit: 160 characters stay whole, 161 become 159 plus the
  // ellipsis.
  if (platform::text::count_chars(scene) <= SUMMARY_SCENE_CHARS) return std::string(scene);
  return std::string(platform::text::take_chars(scene, SUMMARY_SCENE_CHARS - 1)) + "…";
}

Json scene_summaries(const Json& scenes) {
  Json summaries = Json::array();
  if (!scenes.is_array()) return summaries;
  std::size_t position = 0;
  for (const Json& entry : scenes) {
    // Raised before the skips, so a scene keeps its place in the list: when the first entry is
    // unusable, a second one without a valid order still gets 2.
    ++position;
    if (!entry.is_object()) continue;
    const auto text = trimmed_text(entry, "scene");
    if (!text || text->empty()) continue;
    const auto order = entry.contains("order") ? scene_order(entry["order"]) : std::nullopt;
    summaries.push_back(
        Json{{"order", order.value_or(static_cast<std::int64_t>(position))}, {"scene", summary_text(*text)}});
  }
  return summaries;
}

std::string status_display(int status) {
  return std::to_string(status) + " " + std::string(llm::http_reason_phrase(static_cast<std::uint16_t>(status)));
}

// The service is sent the key; should its error text carry it back, the key
// goes no further than this call.
std::string without_key(std::string text, std::string_view key) {
  // An empty key would be found at every position, and the loop would never end.
  if (key.empty()) return text;
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
    text.replace(at, key.size(), "[redacted]");
    // 10 is the length of "[redacted]"; stepping past it keeps the inserted text out of the
    // search. With key "abc", the text "bad abc!" matches at 4, becomes "bad [redacted]!" and the
    // search goes on at 14.
    at += 10;
  }
  return text;
}

struct Exchange {
  int status = 0;
  std::string body;
  // True only when the body arrived to its end within the size cap; execute_whiteboard parses no
  // other body.
  bool body_whole = false;
};

// Fails only when no response head arrived; a body cut short afterwards is
// an unreadable reply, not a failed request.
platform::Result<Exchange> post_plan(const std::string& url, const Json& body) {
  platform::http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = platform::dump_compact(body);
  request.total_timeout = std::chrono::duration_cast<platform::http::Millis>(WHITEBOARD_TOTAL_TIMEOUT);
  Exchange exchange;
  bool head_seen = false;
  bool too_large = false;
  auto outcome = platform::http::send_streaming(
      request,
      [&](int status, const platform::http::Headers&) {
        // Tells a request that got no answer from one that broke off later, whose status is still
        // worth reporting.
        head_seen = true;
        exchange.status = status;
        return true;
      },
      [&](std::string_view chunk) {
        // Checked before appending, so the body held never passes the cap; returning false stops
        // the transfer.
        if (exchange.body.size() + chunk.size() > WHITEBOARD_MAX_REPLY_BYTES) {
          too_large = true;
          return false;
        }
        exchange.body.append(chunk);
        return true;
      });
  if (!outcome && !head_seen) return platform::fail(outcome.error().message);
  // An error after the head, a stop and an oversized body all end as a body that is not whole,
  // with the status kept.
  exchange.body_whole = outcome.has_value() && !outcome->stopped && !too_large;
  return exchange;
}

// Callers pass an empty title and no scenes until the plan has been accepted, so the courier shows
// nothing of a refused plan.
void fail_with(HouseExecuteOut& out, const ExpandedToolCall& call, std::string_view title, const Json& scenes,
               std::int64_t count, const std::string& error) {
  dispatch::push_error(out, call, whiteboard_courier(call, title, scenes, count, "", error), error);
}

}  // namespace

const platform::json_record::RecordReader<DrawScenesReply>& DrawScenesReply::json_reader() {
  // Built once, on first use. The two spellings of a field get members of their own, so
  // execute_whiteboard can decide which one wins.
  static const auto reader = platform::json_record::RecordReader<DrawScenesReply>("DrawScenesReply")
                                 .optional("ok", &DrawScenesReply::ok)
                                 .optional("error", &DrawScenesReply::error)
                                 .optional("scene_script", &DrawScenesReply::scene_script)
                                 .optional("sceneScript", &DrawScenesReply::scene_script_camel)
                                 .optional("scene", &DrawScenesReply::scene)
                                 .optional("scene_count", &DrawScenesReply::scene_count)
                                 .optional("sceneCount", &DrawScenesReply::scene_count_camel)
                                 .optional("assets", &DrawScenesReply::assets)
                                 .optional("drawPlan", &DrawScenesReply::draw_plan);
  return reader;
}

DrawScenesReply parse_draw_scenes_reply(std::string_view body) {
  // The record reader would also read an array by position; the service
  // answers with an object or not at all.
  if (!trim(body).starts_with('{')) return {};
  auto reply = DrawScenesReply::json_reader().read_text(body);
  // A sceneCount that is null voids the whole reply, while one that is merely absent does not.
  if (!reply || reply->scene_count_camel.is_null()) return {};
  return std::move(*reply);
}

// Rebuilds each scene from known fields, so other keys from the model do not reach the service. A
// missing or blank scene text fails the whole plan, while a bad optional field is dropped and the
// scene kept: an order of 9 or a placement of "Left" simply vanishes.
platform::Result<Json> normalize_draw_plan(const Json& arguments) {
  const Json* given = arguments.is_object() && arguments.contains("scenes") ? &arguments["scenes"] : nullptr;
  // Scenes that are missing or not a list count as none and get the same error as an empty list.
  const Json scenes = given != nullptr && given->is_array() ? *given : Json::array();
  if (scenes.empty() || scenes.size() > WHITEBOARD_MAX_SCENES) {
    return platform::fail(std::string(WHITEBOARD_SCENES_COUNT_TEXT));
  }
  Json kept = Json::array();
  std::size_t position = 0;
  for (const Json& entry : scenes) {
    ++position;
    if (!entry.is_object()) return platform::fail(scene_prefix(position) + " must be an object.");
    const auto scene = trimmed_text(entry, "scene");
    if (!scene || scene->empty()) return platform::fail(scene_prefix(position) + " requires scene.");
    Json out{{"scene", *scene}};
    if (entry.contains("order")) {
      if (auto order = scene_order(entry["order"])) out["order"] = *order;
    }
    if (auto caption = trimmed_text(entry, "heroCaption"); caption && !caption->empty()) {
      out["heroCaption"] = *caption;
    }
    if (auto placement = trimmed_text(entry, "heroCaptionPlacement")) {
      for (std::string_view allowed : CAPTION_PLACEMENTS) {
        if (*placement == allowed) out["heroCaptionPlacement"] = *placement;
      }
    }
    if (auto mode = trimmed_text(entry, "mode"); mode && (*mode == "diagram" || *mode == "object")) {
      out["mode"] = *mode;
    }
    kept.push_back(std::move(out));
  }
  return Json{{"scenes", std::move(kept)}};
}

namespace {

// "IMAGE_SAFETY", or "gemini blocked the request" in any letter case.
bool is_drawable_unavailable(std::string_view text) {
  if (text.find("IMAGE_SAFETY") != std::string_view::npos) return true;
  return platform::text::ascii_lower(text).find("gemini blocked the request") != std::string::npos;
}

}  // namespace

// title, sceneCount and scenes are the keys that the whiteboard tip and confirmation read. The
// count comes from the caller and not from "scenes", as the service may report another number than
// the plan holds.
Json whiteboard_courier(const ExpandedToolCall& call, std::string_view title, const Json& scenes,
                        std::int64_t scene_count, std::string_view content, const std::optional<std::string>& error) {
  Json courier = dispatch::courier_identity(call);
  courier["wireKind"] = "whiteboard";
  if (const std::string_view trimmed = trim(title); !trimmed.empty()) courier["title"] = std::string(trimmed);
  if (scene_count > 0) courier["sceneCount"] = scene_count;
  if (Json summaries = scene_summaries(scenes); !summaries.empty()) courier["scenes"] = std::move(summaries);
  if (!content.empty()) courier["content"] = std::string(content);
  if (error) courier["error"] = *error;
  return courier;
}

// A byok_key that is not blank wins. Otherwise api_key is used only when the provider is
// openrouter, compared trimmed and in lower case, and no endpoint is set, so that a key meant for
// another provider or endpoint is not sent to the scene service. An empty result means there is no
// usable key.
std::string whiteboard_openrouter_key(const turn_bus::provider_seat::BackendModelConfig& model) {
  if (const std::string_view byok = trim(model.byok_key); !byok.empty()) return std::string(byok);
  const bool openrouter = platform::text::ascii_lower(trim(model.provider)) == "openrouter";
  const bool own_endpoint = model.endpoint && !platform::text::is_blank(*model.endpoint);
  if (!openrouter || own_endpoint) return "";
  return std::string(trim(model.api_key));
}

// Tests the key and address conditions that execute_whiteboard also checks itself, so a call made
// although this said no still ends in a clear error.
bool whiteboard_can_run(const turn_bus::provider_seat::BackendModelConfig& model) {
  return !whiteboard_openrouter_key(model).empty() && llm::scene_service_url().has_value();
}

void execute_whiteboard(const turn_bus::provider_seat::BackendModelConfig& model, const ExpandedToolCall& call,
                        HouseExecuteOut& out) {
  const std::string key = whiteboard_openrouter_key(model);
  if (key.empty()) return fail_with(out, call, "", Json::array(), 0, std::string(WHITEBOARD_KEY_REQUIRED_TEXT));
  auto plan = normalize_draw_plan(call.arguments);
  if (!plan) return fail_with(out, call, "", Json::array(), 0, plan.error());

  const Json& scenes = (*plan)["scenes"];
  const std::string title = dispatch::arg_string(call.arguments, "title");
  const auto plan_count = static_cast<std::int64_t>(scenes.size());

  const auto url = llm::scene_service_url();
  if (!url) {
    return fail_with(out, call, title, scenes, plan_count,
                     "Whiteboard HTTP client failed: the scene service address is not the maker's https address");
  }
  // A copy, because the plan itself is put into the observation later and must not carry the key.
  Json body = *plan;
  body["openRouterKey"] = key;
  auto exchange = post_plan(*url, body);
  if (!exchange) {
    return fail_with(out, call, title, scenes, plan_count,
                     without_key("Whiteboard scene generation failed: " + exchange.error(), key));
  }

  const DrawScenesReply reply = exchange->body_whole ? parse_draw_scenes_reply(exchange->body) : DrawScenesReply{};
  const bool success_status = exchange->status >= 200 && exchange->status <= 299;
  // Both are needed: an answer with status 200 can still report a failure in ok.
  if (success_status && reply.ok) {
    const Json* script = nullptr;
    // The first field present wins, even if it is not an object: a string in sceneScript beside an
    // object in scene ends in the no-script error.
    if (reply.scene_script) {
      script = &*reply.scene_script;
    } else if (!reply.scene_script_camel.is_absent()) {
      script = &reply.scene_script_camel.value;
    } else if (!reply.scene.is_absent()) {
      script = &reply.scene.value;
    }
    if (script == nullptr || !script->is_object()) {
      return fail_with(out, call, title, scenes, plan_count, std::string(WHITEBOARD_NO_SCRIPT_TEXT));
    }
    std::int64_t count = plan_count;
    // scene_count settles it when present: with 3 planned scenes, scene_count 0 and sceneCount 5,
    // the count stays 3, as sceneCount is read only when scene_count is missing.
    if (reply.scene_count) {
      if (*reply.scene_count > 0) count = *reply.scene_count;
    } else if (reply.scene_count_camel.has_value() && reply.scene_count_camel.value > 0) {
      count = reply.scene_count_camel.value;
    }
    const std::string outcome =
        "Whiteboard explanation generated and mounted in the side panel. Scene count: " + std::to_string(count) + ".";
    Json observation{
        {"kind", OBSERVATION_KIND},
        {"summary", DRAWN_SUMMARY},
        {"title", title},
        {"whiteboard", {{"sceneCount", count}, {"panelState", "scene_ready"}, {"sceneScriptReady", true}}},
        {"panel", {{"target", "side_panel"}, {"state", "scene_ready"}, {"player", "whiteboard"}}},
        {"sceneCount", count},
        {"sceneScript", *script},
        {"drawPlan", reply.draw_plan.is_absent() ? *plan : reply.draw_plan.value},
        {"assets", reply.assets.is_absent() ? Json::array() : reply.assets.value},
    };
    dispatch::push_ok_with_label(out, call, whiteboard_courier(call, title, scenes, count, outcome, std::nullopt),
                                 outcome, std::move(observation), std::nullopt);
    return;
  }

  // The service's own words come first; without them, status 502 gives "Whiteboard scene
  // generation failed (502 Bad Gateway)." The key is removed before the text is tested or passed
  // on.
  const std::string_view reported = trim(reply.error);
  const std::string error = without_key(
      reported.empty() ? "Whiteboard scene generation failed (" + status_display(exchange->status) + ")."
                       : std::string(reported),
      key);
  // A refused drawing is pushed as ok with retryable set, so the model can change its scenes and
  // call again; the courier still carries the advice as its error.
  if (is_drawable_unavailable(error)) {
    const std::string advice(WHITEBOARD_NOT_DRAWABLE_TEXT);
    Json observation{
        {"kind", OBSERVATION_KIND}, {"whiteboardRenderUnavailable", true}, {"retryable", true},
        {"summary", NOT_DRAWN_SUMMARY}, {"drawPlan", *plan},          {"sceneCount", plan_count},
        {"title", title},
    };
    dispatch::push_ok_with_label(out, call, whiteboard_courier(call, title, scenes, plan_count, advice, advice),
                                 advice, std::move(observation), std::nullopt);
    return;
  }
  fail_with(out, call, title, scenes, plan_count, error);
}

}  // namespace house_tools::user
