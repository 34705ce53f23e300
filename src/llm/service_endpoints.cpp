/*
 * Keeps one process-wide set of service addresses and derives request URLs from it. The set comes
 * from set_endpoints or, failing that, from the environment at the first read, and stays until
 * set_endpoints replaces it. Readers receive a copy made under a mutex. The scene and maker
 * functions also check the base and return nothing when it is not acceptable.
 */
#include "llm/service_endpoints.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include "llm/endpoint_routing.hpp"
#include "platform/text/text.hpp"

namespace llm {

namespace {

// Removes the whole run of trailing slashes, so appending a path that starts with "/" leaves a
// single slash at the join.
std::string without_trailing_slashes(std::string_view text) {
  text = platform::text::trim(text);
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

// An unset or blank variable leaves the production value in place, so a base cannot be emptied
// this way.
void override_from(const char* variable, std::string& value) {
  const char* raw = std::getenv(variable);
  if (raw == nullptr || platform::text::is_blank(raw)) return;
  value = std::string(platform::text::trim(raw));
}

// A function-local static is built on first use, and thread-safely, so callers do not depend on
// the order in which source files initialise their globals.
std::mutex& slot_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Atomic because maker_origin reads the flag without holding the slot mutex.
std::atomic<bool>& loopback_http_allowed() {
  static std::atomic<bool> allowed{false};
  return allowed;
}

// "scheme://authority" of an acceptable maker base, lowercased; none for any
// other form (a path, a query, user info or no host).
std::optional<std::string> maker_origin(std::string_view base) {
  const std::string trimmed = without_trailing_slashes(base);
  const std::string lowered = platform::text::ascii_lower(trimmed);
  std::string_view rest;
  bool https = false;
  if (lowered.starts_with("https://")) {
    https = true;
    rest = std::string_view(lowered).substr(8);
  } else if (lowered.starts_with("http://")) {
    rest = std::string_view(lowered).substr(7);
  } else {
    return std::nullopt;
  }
  // What follows the scheme may be just a host and port. Trailing slashes are already gone, so a
  // slash found here means a real path, and "@" would mean user info placed before the host.
  if (rest.empty() || rest.find_first_of("/?#@\\ ") != std::string_view::npos) return std::nullopt;
  // Requiring the colon or an exact match refuses a longer host name that merely begins with the
  // same digits.
  if (!https && !(loopback_http_allowed().load() && (rest.starts_with("127.0.0.1:") || rest == "127.0.0.1"))) {
    return std::nullopt;
  }
  return lowered;
}

// The reference is unguarded, so callers hold slot_mutex for as long as they use it.
std::optional<Endpoints>& slot() {
  static std::optional<Endpoints> value;
  return value;
}

Endpoints production_endpoints() {
  // The values are positional and must follow the field order of Endpoints; as they are all
  // strings, a swapped pair would still compile.
  return Endpoints{std::string(OPENROUTER_BASE), std::string(HOUSE_BASE), std::string(SITE_ADDRESS),
                   std::string(SCENE_BASE), std::string(SEARCH_PAGE_BASE), std::string(BROKER_URL),
                   std::string(ANALYSIS_BASE), std::string(MAKER_WEB_BASE)};
}

}  // namespace

Endpoints endpoints_from_environment() {
  Endpoints out = production_endpoints();
  override_from(OPENROUTER_BASE_VARIABLE, out.openrouter_base);
  override_from(HOUSE_BASE_VARIABLE, out.house_base);
  override_from(SITE_ADDRESS_VARIABLE, out.site_address);
  override_from(SCENE_BASE_VARIABLE, out.scene_base);
  override_from(SEARCH_PAGE_BASE_VARIABLE, out.search_page_base);
  override_from(BROKER_URL_VARIABLE, out.broker_url);
  override_from(ANALYSIS_BASE_VARIABLE, out.analysis_base);
  override_from(MAKER_WEB_BASE_VARIABLE, out.maker_web_base);
  return out;
}

Endpoints current_endpoints() {
  std::lock_guard lock(slot_mutex());
  // The environment is read under the lock, so two first callers cannot both fill the slot. If
  // set_endpoints ran earlier, the variables are not consulted.
  if (!slot()) slot() = endpoints_from_environment();
  return *slot();
}

void set_endpoints(Endpoints endpoints) {
  std::lock_guard lock(slot_mutex());
  slot() = std::move(endpoints);
}

std::string openrouter_chat_completions_url() {
  return without_trailing_slashes(current_endpoints().openrouter_base) +
         std::string(OPENROUTER_CHAT_COMPLETIONS_PATH);
}

std::string openrouter_models_url() {
  return without_trailing_slashes(current_endpoints().openrouter_base) + std::string(OPENROUTER_MODELS_PATH);
}

std::optional<std::string> scene_service_url() {
  const std::string base = without_trailing_slashes(current_endpoints().scene_base);
  const std::string lowered = platform::text::ascii_lower(base);
  const bool production = lowered == platform::text::ascii_lower(SCENE_BASE);
  // The scheme is required as well, so a loopback host written without one is refused. Lowercasing
  // serves the comparisons; the returned URL keeps the spelling of the base.
  const bool on_this_machine = (lowered.starts_with("http://") || lowered.starts_with("https://")) &&
                               is_loopback_endpoint(std::string_view(base));
  if (!production && !on_this_machine) return std::nullopt;
  return base + std::string(SCENE_SERVICE_PATH);
}

std::optional<std::string> maker_service_url(std::string_view base, std::string_view path) {
  // Here maker_origin serves as a yes-or-no check; the URL is built from the base as written, and
  // `path` is appended unchanged, so it brings its own leading slash.
  if (!maker_origin(base)) return std::nullopt;
  return without_trailing_slashes(base) + std::string(path);
}

bool is_under_maker_base(std::string_view url, std::string_view base) {
  const auto origin = maker_origin(base);
  if (!origin) return false;
  const std::string lowered = platform::text::ascii_lower(platform::text::trim(url));
  // The slash must come right after the origin: for host a.b, a URL on a.bc fails, and so does the
  // bare origin without a path. The size test keeps that index in range.
  return lowered.size() > origin->size() && lowered.starts_with(*origin) && lowered[origin->size()] == '/';
}

// The switch also affects is_under_maker_base, since both maker functions go through maker_origin.
void allow_loopback_http_for_tests(bool allowed) { loopback_http_allowed().store(allowed); }

}  // namespace llm
