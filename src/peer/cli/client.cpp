/*
 * Carries one command-line call from its arguments to an exit code. run_client parses and hands an
 * invocation to run_door, which obtains a session from ensure_peer_session, posts the prompt with
 * that session's token and prints the reply; a handle call may then stay to follow the takeover
 * until its handback. One CallLimit, made in run_door, cuts the waits along this path. Failures
 * travel up as platform::fail results and are printed in one place, run_client, with exit code 1.
 */
#include "peer/cli/client.hpp"

#include <cstdlib>
#include <iostream>
#include <thread>

#include "peer/cli/desktop_launch.hpp"
#include "peer/cli/handback.hpp"
#include "peer/cli/live_session.hpp"
#include "peer/server/peer_server.hpp"
#include "peer/server/session_file.hpp"
#include "platform/fs/fs.hpp"
#include "platform/http/http.hpp"
#include "platform/text/trim.hpp"

namespace peer::cli {

namespace {

using platform::Json;
using Clock = std::chrono::steady_clock;

// A null pointer, a value that is not a string and a blank string all read as empty, so callers
// need only one test.
std::string trimmed_string(const Json* value) {
  if (value == nullptr || !value->is_string()) return {};
  return std::string(platform::text::trim(value->get_ref<const std::string&>()));
}

// Falls back to `b` only when `a` is not found; an `a` that trimmed_string later reads as empty
// does not bring `b` in.
const Json* first_present(const Json& object, std::string_view a, std::string_view b) {
  if (const Json* found = platform::find_member(object, a)) return found;
  return platform::find_member(object, b);
}

std::string error_line(std::string_view message) { return "\n  \xe2\x9c\x96 " + std::string(message) + "\n\n"; }

// 404 reads "404 Not Found"; a status outside the table, such as 418, gives the bare number.
std::string status_text(int status) {
  static constexpr std::pair<int, std::string_view> REASONS[] = {
      {200, "OK"},           {201, "Created"},           {202, "Accepted"},
      {204, "No Content"},   {301, "Moved Permanently"}, {302, "Found"},
      {400, "Bad Request"},  {401, "Unauthorized"},      {403, "Forbidden"},
      {404, "Not Found"},    {405, "Method Not Allowed"}, {408, "Request Timeout"},
      {409, "Conflict"},     {413, "Payload Too Large"}, {429, "Too Many Requests"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"},   {504, "Gateway Timeout"}};
  for (const auto& [code, reason] : REASONS) {
    if (code == status) return std::to_string(status) + " " + std::string(reason);
  }
  return std::to_string(status);
}

// The error_code overload does not throw, so a working directory that has been deleted yields "."
// instead of ending the client.
std::filesystem::path current_dir() {
  std::error_code error;
  auto cwd = std::filesystem::current_path(error);
  return error ? std::filesystem::path(".") : cwd;
}

}  // namespace

std::string not_ready_text() {
  return "VudovoVeviz desktop did not become ready. Open the app once, then retry. " + std::string(DOWNLOAD_PAGE);
}

std::optional<PeerSession> read_peer_session() {
  auto folder = server::support_dir();
  if (!folder) return std::nullopt;
  auto text = platform::fs::read_file(*folder / server::SESSION_FILE_NAME);
  if (!text) return std::nullopt;
  auto parsed = platform::parse_json(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  PeerSession session;
  session.token = trimmed_string(platform::find_member(*parsed, "token"));
  std::uint64_t port = 0;
  if (const Json* value = platform::find_member(*parsed, "port"); value && value->is_number_unsigned()) {
    port = value->get<std::uint64_t>();
  }
  session.base_url = trimmed_string(first_present(*parsed, "baseUrl", "base_url"));
  // A written base URL wins and the port is then not checked. Without one, the port must lie in
  // the server's range; a port that is missing, negative or not a number stays 0 and faces the
  // same check.
  if (session.base_url.empty()) {
    if (port < server::FIRST_PORT || port > server::LAST_PORT) return std::nullopt;
    session.base_url = "http://127.0.0.1:" + std::to_string(port);
  }
  if (session.token.empty()) return std::nullopt;
  const Json* pid = platform::find_member(*parsed, "pid");
  const Json* start = platform::find_member(*parsed, "startTime");
  const Json* executable = platform::find_member(*parsed, "executable");
  // All three members or none: a partial identity leaves `writer` empty, and the session is still
  // returned.
  if (pid && pid->is_number_integer() && start && start->is_number_unsigned() && executable &&
      executable->is_string()) {
    session.writer = server::ProcessIdentity{pid->get<std::int64_t>(), start->get<std::uint64_t>(),
                                             executable->get<std::string>()};
  }
  return session;
}

namespace {

// Unreachable means more than no connection: a status outside 2xx, a body that is not a JSON
// object, or one where neither "ok" nor "peerReady" is true counts the same.
Readiness ping_ready(const PeerSession& session, std::chrono::milliseconds timeout) {
  platform::http::Request request;
  request.url = session.base_url + "/v1/ready";
  request.headers.push_back({"Authorization", "Bearer " + session.token});
  request.total_timeout = timeout;
  auto response = platform::http::send(request);
  if (!response || response->status < 200 || response->status > 299) return Readiness::unreachable;
  auto body = platform::parse_json(response->body);
  if (!body || !body->is_object()) return Readiness::unreachable;
  // Only a JSON boolean counts; 1 or "true" reads as false.
  auto is_true = [&](std::string_view key) {
    const Json* value = platform::find_member(*body, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
  };
  if (!is_true("ok") && !is_true("peerReady")) return Readiness::unreachable;
  return is_true("providerReady") ? Readiness::ready_with_provider : Readiness::ready_without_provider;
}

// Waits for the desktop, starting it once when nothing answers. A desktop
// it started that ends, or does not become ready in time, fails the wait
// with the end of the desktop's log.
platform::Result<PeerSession> ensure_peer_session(const ClientEnvironment& env, const CallLimit& limit = CallLimit()) {
  // Two waits in turn: up to `wake` for a desktop that answers at all, then up to `provider_grace`
  // for its provider. Running out of the second is no failure by itself.
  const ClientTimings& t = env.timings;
  std::optional<PeerSession> kept;
  bool launched = false;
  std::optional<WokenDesktop> woken;
  // A desktop this wait started and that has ended will never answer.
  const auto check_woken = [&]() -> platform::Result<void> {
    if (woken && woken->has_exited()) return platform::fail(std::string(DESKTOP_EXITED_TEXT) + woken->log_report());
    return {};
  };
  // The earlier of the two ends holds: with a 45 s wake and a limit that has 10 s left, the loop
  // stops after 10 s.
  const auto wake_deadline = limit.cap(Clock::now() + t.wake);
  while (Clock::now() < wake_deadline) {
    if (auto session = read_live_peer_session()) {
      const Readiness ready = ping_ready(*session, limit.cap(t.probe));
      if (ready == Readiness::ready_with_provider) return *session;
      // The desktop is up, so the rest of the waiting belongs to the shorter provider grace below.
      if (ready == Readiness::ready_without_provider) {
        kept = session;
        break;
      }
    }
    // Reached when there is no live session and also when one does not answer. The flag keeps
    // later rounds from starting a second desktop; a failed start leaves the function at once.
    if (!launched) {
      launched = true;
      // On this branch `woken` stays empty, so check_woken always passes and failures carry no log
      // report.
      if (env.launch_gui) {
        VV_TRY(env.launch_gui());
      } else {
        woken = VV_TRY(launch_gui(env.desktop_program));
      }
    }
    // Checked every round, so a desktop that dies at startup is reported after about one poll and
    // not at the end of the wake.
    VV_TRY(check_woken());
    std::this_thread::sleep_for(limit.cap(t.poll));
  }
  const auto not_ready = [&] {
    return platform::fail((limit.passed() ? limit.text() : not_ready_text()) +
                          (woken ? woken->log_report() : std::string()));
  };
  // One last look after the deadline, as the session file may have appeared during the final
  // sleep. A passed limit skips the ping.
  std::optional<PeerSession> session = kept ? kept : read_live_peer_session();
  if (!session || limit.passed() || ping_ready(*session, limit.cap(t.probe)) == Readiness::unreachable) {
    // An ended desktop is the more exact reason, so it is reported ahead of the general not-ready
    // text.
    VV_TRY(check_woken());
    return not_ready();
  }
  const auto grace_deadline = limit.cap(Clock::now() + t.provider_grace);
  while (Clock::now() < grace_deadline) {
    if (ping_ready(*session, limit.cap(t.probe)) == Readiness::ready_with_provider) return *session;
    VV_TRY(check_woken());
    // Read again each round, so a session file rewritten with another port or token is picked up;
    // when none is live, the last known session stays in use.
    if (auto again = read_live_peer_session()) session = again;
    std::this_thread::sleep_for(limit.cap(t.poll));
  }
  // The user's limit ending the grace is a failure, whereas the grace merely running out returns
  // the session with no provider ready.
  if (limit.passed()) return platform::fail(limit.text());
  return *session;
}

platform::Result<Json> peer_post(const PeerSession& session, std::string_view path, const Json& body,
                                 std::chrono::milliseconds timeout) {
  platform::http::Request request;
  request.method = "POST";
  request.url = session.base_url + std::string(path);
  request.headers.push_back({"Authorization", "Bearer " + session.token});
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = platform::dump_compact(body);
  request.total_timeout = timeout;
  auto response = platform::http::send(request);
  if (!response) {
    // The path picks the wording, since both kinds of call come through here; other transport
    // errors keep their own message.
    if (response.error().kind == platform::http::ErrorKind::Timeout) {
      return platform::fail(std::string(request.url.ends_with("/handle") ? TIMED_OUT_HANDLE_TEXT
                                                                         : TIMED_OUT_ONESHOT_TEXT));
    }
    return platform::fail(response.error().message);
  }
  auto parsed = platform::parse_json(response->body);
  // An unreadable body is replaced by a refusal of our own, so even a 200 with an HTML page fails
  // below with NON_JSON_TEXT.
  Json reply = parsed ? *parsed : Json{{"ok", false}, {"error", std::string(NON_JSON_TEXT)}};
  const Json* ok = platform::find_member(reply, "ok");
  // Only an explicit false refuses; a 2xx reply without "ok" is accepted.
  const bool refused = ok != nullptr && ok->is_boolean() && !ok->get<bool>();
  if (response->status < 200 || response->status > 299 || refused) {
    std::string message = trimmed_string(platform::find_member(reply, "error"));
    // A 502 without an error text reads "VudovoVeviz returned 502 Bad Gateway."
    if (message.empty()) message = "VudovoVeviz returned " + status_text(response->status) + ".";
    return platform::fail(message);
  }
  return reply;
}

}  // namespace

int print_oneshot_result(const Json& reply, std::ostream& out, std::ostream& err) {
  const std::string text = trimmed_string(first_present(reply, "assistantText", "assistant_text"));
  const std::string error = trimmed_string(platform::find_member(reply, "error"));
  const std::string status = trimmed_string(platform::find_member(reply, "status"));
  // Goes to `err`, so that piped standard output holds the answer alone.
  auto note = [&] {
    if (!status.empty() && status != "turn_complete") err << "\n  " << status << "\n\n";
  };
  if (!text.empty()) {
    out << text << '\n';
    if (error.empty()) note();
  } else if (!error.empty()) {
    err << error_line(error);
  } else {
    note();
  }
  // The exit code is judged apart from what was printed: a reply with text and status "failed"
  // prints its text and still gives 1.
  const Json* raw_status = platform::find_member(reply, "status");
  const Json* raw_error = platform::find_member(reply, "error");
  const bool failed = raw_status != nullptr && raw_status->is_string() && raw_status->get<std::string>() == "failed";
  const bool errored = raw_error != nullptr && raw_error->is_string() && !raw_error->get<std::string>().empty();
  return failed || errored ? 1 : 0;
}

namespace {

// `following`: the handback will be printed when the takeover ends.
void print_handle_result(const Json& reply, const std::string& folder, std::ostream& out, bool following = false) {
  const std::string thread = trimmed_string(first_present(reply, "threadId", "thread_id"));
  out << "  \xe2\x9c\x94 Tavrin Lite is on it.\n";
  out << "  Folder  " << folder << '\n';
  if (!thread.empty()) out << "  Chat    " << thread << '\n';
  if (following) {
    out << "\n  Waiting for the handback. Ctrl-C leaves Tavrin Lite running in VudovoVeviz.\n\n";
  } else {
    out << "\n  Come back in VudovoVeviz when you want the result.\n\n";
  }
}

// The whole call after parsing: header, wait, request, printing.
platform::Result<int> run_door(const Invocation& invocation, const ClientEnvironment& env) {
  std::ostream& out = env.out ? *env.out : std::cout;
  std::ostream& err = env.err ? *env.err : std::cerr;
  const std::string folder = platform::fs::path_to_text_lossy(invocation.folder);
  std::string name = platform::fs::path_to_text_lossy(invocation.folder.filename());
  // A path that ends in a separator, such as "/", has an empty filename; the whole folder is shown
  // instead.
  if (name.empty()) name = folder;
  out << "\n  VudovoVeviz " << (invocation.handle_mode ? "handle" : "oneshot") << "  " << name << "\n";
  out << "  " << folder << "\n\n";
  // Flushed so that the header is visible while the desktop is still being woken, which can take
  // many seconds.
  out.flush();
  // The limit starts to run here, so waking the desktop uses up part of it.
  const CallLimit limit(invocation.limit);
  const PeerSession session = VV_TRY(ensure_peer_session(env, limit));
  const Json body{{"folder", folder}, {"prompt", invocation.prompt}};
  // The limit cut the request short: the limit is what the user hears of.
  const auto post = [&](std::string_view path, std::chrono::milliseconds timeout) -> platform::Result<Json> {
    auto reply = peer_post(session, path, body, limit.cap(timeout));
    if (!reply && limit.passed()) return platform::fail(limit.text());
    return reply;
  };
  if (!invocation.handle_mode) {
    const Json reply = VV_TRY(post("/v1/oneshot", env.timings.oneshot));
    return print_oneshot_result(reply, out, err);
  }
  // Listening before the takeover is asked for: its end cannot come first.
  PeerEventFollower events(session);
  // A stream that is not ready in time does not fail the call; the takeover is still requested,
  // only without following it.
  const bool following = events.wait_ready(limit.cap(env.timings.probe));
  const Json reply = VV_TRY(post("/v1/handle", env.timings.handle));
  const std::string job_id = trimmed_string(platform::find_member(reply, "jobId"));
  // Following needs both the open stream and a job id to follow; lacking either, the call ends
  // with 0 once the takeover is accepted.
  const bool follow = following && !job_id.empty();
  print_handle_result(reply, folder, out, follow);
  out.flush();
  if (!follow) return 0;
  const auto desktop_answers = [&] {
    // A desktop whose provider is not ready still counts as answering.
    return ping_ready(session, limit.cap(env.timings.probe)) != Readiness::unreachable;
  };
  const FollowBounds bounds{.limit = limit, .silence = env.timings.stream_silence, .desktop_answers = desktop_answers};
  return follow_handback(events, job_id, folder, trimmed_string(platform::find_member(reply, "receiptPath")), out,
                         bounds);
}

}  // namespace

std::optional<int> run_client(const std::vector<std::string>& args, const ClientEnvironment& env) {
  // No client verb means this is an ordinary desktop start, and nothing has been printed yet.
  if (!verb_of(args)) return std::nullopt;
  std::ostream& out = env.out ? *env.out : std::cout;
  std::ostream& err = env.err ? *env.err : std::cerr;
  auto parsed = parse_invocation(args, current_dir());
  if (!parsed) {
    // The reason goes to `err` and the usage to `out`; a help request below prints the same usage
    // but exits with 0.
    err << error_line(parsed.error());
    out << usage_text();
    return 1;
  }
  if (std::holds_alternative<HelpRequested>(*parsed)) {
    out << usage_text();
    return 0;
  }
  auto code = run_door(std::get<Invocation>(*parsed), env);
  if (!code) {
    err << error_line(code.error());
    return 1;
  }
  return *code;
}

void run_if_requested(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // Returning lets the process entry carry on to the desktop; past this line the function does not
  // return.
  if (!verb_of(args)) return;
  auto code = run_client(args, ClientEnvironment{});
  std::cout.flush();
  std::cerr.flush();
  std::exit(code.value_or(1));
}

}  // namespace peer::cli
