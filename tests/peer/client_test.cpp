// The command-line client: its grammar, the session file as it reads it,
// how it waits for (and wakes) the desktop, and what it prints and exits
// with for each reply, against a stand-in desktop on 127.0.0.1.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "peer/cli/client.hpp"
#include "peer/cli/handback.hpp"
#include "peer/cli/live_session.hpp"
#include "peer/server/session_file.hpp"
#include "platform/fs/fs.hpp"
#include "support/loopback_http_server.hpp"
#include "support/parsed_json.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using peer::cli::ClientEnvironment;
using peer::cli::Invocation;
using platform::Json;
using support::parsed_json;

// Rows fill these fields by position, so a new field belongs at the end with a default, or the
// existing rows shift. A row with an error text or "help" is checked for that alone; the remaining
// fields count only when `error` is empty.
struct GrammarCase {
  std::vector<std::string> args;
  std::string error;  // "" for a parsed call, "help" for the usage
  std::string prompt = "";
  std::string folder = "/home/u/p";
  bool handle = false;
  // The expected limit in milliseconds, while the command line takes seconds: "0.25" becomes 250
  // and "90" becomes 90'000. Empty means the call named no `--timeout`.
  std::optional<long long> limit_ms = std::nullopt;
};

TEST(PeerClientGrammar, ArgumentsReadAsTheVerbsAndOptionsSay) {
  // The rows pin how the rules interact. An unknown option beats an earlier `-h`. Once a prompt
  // word was read, an unknown dash word is prompt text ("fix the -x flag"), yet `-f` and
  // `--timeout` still work there. `--` turns what follows into prompt text. A repeated option
  // takes its last value, and a relative folder is joined to the working directory, so "sub" gives
  // /home/u/p/sub. A timeout must be a plain positive decimal: "1e3", "inf", "0" and "-5" are
  // refused.
  const std::vector<GrammarCase> cases = {
      {{"oneshot", "fix", "it"}, "", "fix it"},
      {{"oneshot", "--help"}, "help"},
      {{"oneshot", "-h", "-x", "fix"}, "Unknown option: -x"},
      {{"oneshot", "-f"}, "`--folder` requires a path."},
      {{"oneshot", "-f", "-x", "fix"}, "`--folder` requires a path."},
      {{"oneshot", "--folder", "", "fix"}, "`--folder` requires a path."},
      {{"oneshot", "fix", "the", "-x", "flag"}, "", "fix the -x flag"},
      {{"oneshot", "--", "-x", "fix"}, "", "-x fix"},
      {{"oneshot", "   ", " "}, "A prompt is required."},
      {{"oneshot"}, "A prompt is required."},
      {{"oneshot", "-f", "sub", "fix", "it"}, "", "fix it", "/home/u/p/sub"},
      {{"oneshot", "-f", "/a", "--folder", "/b", "go"}, "", "go", "/b"},
      {{"handleit", "go"}, "", "go", "/home/u/p", true},
      {{"tavrin", "go", "-f", "/x"}, "", "go", "/x", true},
      {{"handle", "--timeout", "90", "go"}, "", "go", "/home/u/p", true, 90'000},
      {{"handle", "go", "--timeout", "0.25"}, "", "go", "/home/u/p", true, 250},
      {{"oneshot", "--timeout", "2", "--timeout", "1.5", "go"}, "", "go", "/home/u/p", false, 1'500},
      {{"handle", "--timeout"}, "`--timeout` requires a number of seconds."},
      {{"handle", "--timeout", "go"}, "`--timeout` requires a number of seconds."},
      {{"handle", "--timeout", "0", "go"}, "`--timeout` requires a number of seconds."},
      {{"handle", "--timeout", "-5", "go"}, "`--timeout` requires a number of seconds."},
      {{"handle", "--timeout", "1e3", "go"}, "`--timeout` requires a number of seconds."},
      {{"handle", "--timeout", "inf", "go"}, "`--timeout` requires a number of seconds."},
      {{"handle", "--timeout", "", "go"}, "`--timeout` requires a number of seconds."},
  };
  for (const GrammarCase& c : cases) {
    // The trace shows the word after the verb, or the verb itself when it stands alone, as in
    // {"oneshot"}, where args[1] would be out of range.
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : c.args[0]);
    auto parsed = peer::cli::parse_invocation(c.args, "/home/u/p");
    if (c.error == "help") {
      ASSERT_TRUE(parsed);
      EXPECT_TRUE(std::holds_alternative<peer::cli::HelpRequested>(*parsed));
    } else if (!c.error.empty()) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), c.error);
    } else {
      // A fatal check, because the next line dereferences the result; on failure the test ends
      // here and the error text is printed.
      ASSERT_TRUE(parsed) << parsed.error();
      const auto& call = std::get<Invocation>(*parsed);
      EXPECT_EQ(call.prompt, c.prompt);
      EXPECT_EQ(call.folder, fs::path(c.folder));
      EXPECT_EQ(call.handle_mode, c.handle);
      // Turning the optional duration into an optional count compares presence and value at once:
      // a missing limit equals only nullopt, never 0.
      EXPECT_EQ(call.limit.transform([](auto limit) { return static_cast<long long>(limit.count()); }), c.limit_ms);
    }
  }
  // These argument lists are not client calls, and the verb is case-sensitive ("Oneshot" is none).
  // run_client answers nullopt, which a caller can tell from any exit code, and must print
  // nothing.
  for (const std::vector<std::string>& desktop :
       std::vector<std::vector<std::string>>{{}, {"--help"}, {"Oneshot", "x"}, {"--automation"}}) {
    std::ostringstream out, err;
    EXPECT_EQ(peer::cli::run_client(desktop, {.out = &out, .err = &err}), std::nullopt);
    // Joining both streams into one string checks with a single comparison that each stayed empty.
    EXPECT_EQ(out.str() + err.str(), "");
  }
}

TEST(PeerClientGrammar, ABadLinePrintsTheErrorAndTheUsage) {
  std::ostringstream out, err;
  EXPECT_EQ(peer::cli::run_client({"oneshot", "-x"}, {.out = &out, .err = &err}), 1);
  // The three escaped bytes are the UTF-8 form of the cross mark. A hex escape runs on over every
  // hex digit that follows, so the space after \x96 is also what ends it. The error goes to `err`,
  // while the usage goes to `out`.
  EXPECT_EQ(err.str(), "\n  \xe2\x9c\x96 Unknown option: -x\n\n");
  EXPECT_EQ(out.str(), peer::cli::usage_text());
  EXPECT_TRUE(out.str().starts_with("\nUsage:\n  vudovoveviz oneshot <prompt>"));
}

TEST(PeerClientSession, TheSessionFileIsReadLeniently) {
  support::TempHome home("peer-client");
  // read_peer_session takes no path, so the test has to write exactly where the client looks below
  // the temporary home. That is why `home` is set up before anything is read.
  const fs::path file = home.root() / "config" / "VudovoVeviz" / "peer-session.json";
  struct Case {
    std::string text;
    std::optional<std::string> base_url;
  };
  const std::vector<Case> cases = {
      {R"({"baseUrl":" http://127.0.0.1:17835 ","port":17835,"token":" t "})", "http://127.0.0.1:17835"},
      {R"({"port":17840,"token":"t"})", "http://127.0.0.1:17840"},
      {R"({"base_url":"http://127.0.0.1:9","token":"t"})", "http://127.0.0.1:9"},
      {R"({"port":18000,"token":"t"})", std::nullopt},
      {R"({"port":"17840","token":"t"})", std::nullopt},
      {R"({"baseUrl":"http://127.0.0.1:17835","token":""})", std::nullopt},
      {R"({"baseUrl":"http://127.0.0.1:17835","token":5})", std::nullopt},
      {"not json", std::nullopt},
  };
  fs::create_directories(file.parent_path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(platform::fs::write_file_atomic(file, c.text));
    auto session = peer::cli::read_peer_session();
    // Fatal on purpose: once both sides agree on presence, the dereference of `c.base_url` below
    // is valid whenever `session` holds a value.
    ASSERT_EQ(session.has_value(), c.base_url.has_value());
    if (session) EXPECT_EQ(session->base_url, *c.base_url);
    if (session) EXPECT_EQ(session->token, "t");
  }
  fs::remove(file);
  EXPECT_FALSE(peer::cli::read_peer_session());
}

struct PrintCase {
  std::string reply;
  std::string out;
  std::string err;
  int code;
};

TEST(PeerClientPrinting, EachReplyPrintsAndExitsAsItShould) {
  // The exit code and the printed text follow separate rules. An error makes the code 1 even when
  // it is only blanks and nothing is printed for it. Answer text goes to `out` trimmed, and beside
  // it the error "boom" is not shown. A cancelled turn without an error exits 0 but still says
  // "cancelled" on `err`, even after a partial answer. A failed turn with neither text nor error
  // prints its status.
  const std::vector<PrintCase> cases = {
      {R"({"status":"turn_complete","assistantText":" Done. ","error":null})", "Done.\n", "", 0},
      {R"({"status":"failed","assistantText":"Half done","error":"boom"})", "Half done\n", "", 1},
      {R"({"status":"cancelled","assistantText":"","error":null})", "", "\n  cancelled\n\n", 0},
      {R"({"status":"cancelled","assistantText":"","error":"Stopped by you."})", "",
       "\n  \xe2\x9c\x96 Stopped by you.\n\n", 1},
      {R"({"status":"cancelled","assistant_text":"Partial"})", "Partial\n", "\n  cancelled\n\n", 0},
      {R"({"status":"failed"})", "", "\n  failed\n\n", 1},
      {R"({"status":"turn_complete","assistantText":"x","error":"  "})", "x\n", "", 1},
  };
  for (const PrintCase& c : cases) {
    SCOPED_TRACE(c.reply);
    std::ostringstream out, err;
    EXPECT_EQ(peer::cli::print_oneshot_result(parsed_json(c.reply), out, err), c.code);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
  }
}

// The session file as a desktop in this process writes it: the stand-in
// desktops below serve from this process, so they are its writer.
void publish_session(const std::string& base_url) {
  const auto port = peer::cli::loopback_port_of(base_url);
  // In a void helper a fatal check leaves only the helper: the calling test is marked as failed
  // but goes on running.
  ASSERT_TRUE(port) << base_url;
  // The file names this process as its writer. The client compares that with who really holds the
  // port, so this helper works only for servers that listen in this process.
  const auto written = peer::server::write_peer_session_file(*port, "tok", base_url);
  ASSERT_TRUE(written) << written.error();
}

// A stand-in desktop: answers readiness as told and one route with a reply.
struct FakeDesktop {
  // The server answers while the test thread is blocked in run_client, so the switches it reads
  // are atomic. `reply` is a plain string and may be changed only between calls, when no request
  // is being answered.
  std::atomic<bool> provider{true};
  std::atomic<int> status{200};
  std::string reply = R"({"ok":true,"status":"turn_complete","assistantText":"All good.","error":null})";
  // Declared last so that the fields its handler reads are built before the server starts and
  // destroyed after it stops. The handler holds `this`, so the object has to stay where it was
  // built.
  support::LoopbackHttpServer server{[this](const support::RecordedRequest& request, support::ResponseWriter& w) {
    if (request.target == "/v1/ready") {
      w.respond(200, provider ? R"({"ok":true,"peerReady":true,"providerReady":true})"
                              : R"({"ok":true,"peerReady":true,"providerReady":false})");
    } else {
      w.respond(status, reply);
    }
  }};

  // Kept apart from construction so that a test can have a desktop that listens but that no
  // session file announces yet.
  void publish() { publish_session(server.url("")); }
};

// The environment keeps pointers to both streams, so they must outlive it. The waits are cut to
// test size, and starting a desktop fails unless a test replaces `launch_gui`.
ClientEnvironment quick(std::ostream& out, std::ostream& err) {
  ClientEnvironment env;
  env.timings.poll = std::chrono::milliseconds(10);
  env.timings.wake = std::chrono::milliseconds(2000);
  env.timings.provider_grace = std::chrono::milliseconds(200);
  env.timings.probe = std::chrono::milliseconds(1000);
  env.out = &out;
  env.err = &err;
  env.launch_gui = [] { return platform::Result<void>(platform::fail("no desktop in this test")); };
  return env;
}

TEST(PeerClientIntegration, AOneshotPostsTheFolderAndPromptAndPrintsTheAnswer) {
  support::TempHome home("peer-client");
  FakeDesktop desktop;
  desktop.publish();
  std::ostringstream out, err;
  EXPECT_EQ(peer::cli::run_client({"oneshot", "-f", "/srv/my proj", "fix", "it"}, quick(out, err)), 0);
  EXPECT_EQ(out.str(), "\n  VudovoVeviz oneshot  my proj\n  /srv/my proj\n\nAll good.\n");
  EXPECT_EQ(err.str(), "");
  const auto requests = desktop.server.requests();
  // Exactly one readiness probe and one post; being fatal, the check also guards the indexing
  // below.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v1/ready");
  EXPECT_EQ(requests[1].target, "/v1/oneshot");
  // A missing header becomes an empty string, so it fails the comparison instead of being read as
  // a value.
  EXPECT_EQ(std::string(requests[1].headers.find("Authorization").value_or("")), "Bearer tok");
  EXPECT_EQ(parsed_json(requests[1].body), (Json{{"folder", "/srv/my proj"}, {"prompt", "fix it"}}));
}

TEST(PeerClientIntegration, RefusalsAndHandleRepliesPrintAsTheySay) {
  support::TempHome home("peer-client");
  FakeDesktop desktop;
  desktop.publish();
  desktop.provider = false;  // the grace runs out, then the post goes anyway
  desktop.status = 400;
  desktop.reply = R"({"ok":false,"error":"No runnable LLM provider on this Virelo. Connect OpenRouter or an OpenAI-compatible endpoint."})";
  {
    std::ostringstream out, err;
    EXPECT_EQ(peer::cli::run_client({"oneshot", "-f", "/p", "go"}, quick(out, err)), 1);
    EXPECT_EQ(err.str(),
              "\n  \xe2\x9c\x96 No runnable LLM provider on this Virelo. Connect OpenRouter or an "
              "OpenAI-compatible endpoint.\n\n");
  }
  // A body that is not JSON gets its own message whatever the status. Below, valid JSON without an
  // `error` falls back to the status line, "503 Service Unavailable".
  desktop.status = 503;
  desktop.reply = "<html>";
  {
    std::ostringstream out, err;
    EXPECT_EQ(peer::cli::run_client({"oneshot", "-f", "/p", "go"}, quick(out, err)), 1);
    EXPECT_EQ(err.str(), "\n  \xe2\x9c\x96 VudovoVeviz returned a non-JSON body.\n\n");
  }
  desktop.reply = "{}";
  {
    std::ostringstream out, err;
    EXPECT_EQ(peer::cli::run_client({"oneshot", "-f", "/p", "go"}, quick(out, err)), 1);
    EXPECT_EQ(err.str(), "\n  \xe2\x9c\x96 VudovoVeviz returned 503 Service Unavailable.\n\n");
  }
  desktop.status = 200;
  // Unlike the reply of FollowingDesktop below, this one carries no jobId and no receiptPath. The
  // output then ends with the hint to come back, the handle post stays the last request, and the
  // call exits 0. The spaces around the thread id are trimmed before printing.
  desktop.reply = R"({"ok":true,"command":"handle","threadId":" thread-1 ","status":"running"})";
  {
    std::ostringstream out, err;
    EXPECT_EQ(peer::cli::run_client({"handle", "-f", "/p", "go"}, quick(out, err)), 0);
    EXPECT_EQ(out.str(),
              "\n  VudovoVeviz handle  p\n  /p\n\n  \xe2\x9c\x94 Tavrin Lite is on it.\n  Folder  /p\n"
              "  Chat    thread-1\n\n  Come back in VudovoVeviz when you want the result.\n\n");
    EXPECT_EQ(desktop.server.requests().back().target, "/v1/handle");
  }
}

TEST(PeerClientIntegration, ASleepingDesktopIsLaunchedOnceAndAwaited) {
  support::TempHome home("peer-client");
  // It listens from here on but is not published, so for the client there is no desktop until the
  // session file appears.
  FakeDesktop desktop;
  std::ostringstream out, err;
  ClientEnvironment env = quick(out, err);
  std::atomic<int> launches{0};
  std::thread late;
  env.launch_gui = [&]() -> platform::Result<void> {
    ++launches;
    // The desktop comes up a while after it was started.
    late = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      desktop.publish();
    });
    return {};
  };
  EXPECT_EQ(peer::cli::run_client({"oneshot", "-f", "/p", "go"}, env), 0) << err.str();
  // The thread uses `desktop` by reference, so it has to finish before the test goes on to remove
  // the file it writes.
  late.join();
  EXPECT_EQ(launches, 1);
  // "All good." and its newline are 10 characters; only the tail is compared, since the header
  // with the folder comes first.
  EXPECT_EQ(out.str().substr(out.str().size() - 10), "All good.\n");

  // Nobody ever answers: one launch, then the not-ready message.
  fs::remove(home.root() / "config" / "VudovoVeviz" / "peer-session.json");
  std::ostringstream out2, err2;
  ClientEnvironment never = quick(out2, err2);
  never.timings.wake = std::chrono::milliseconds(200);
  launches = 0;
  never.launch_gui = [&]() -> platform::Result<void> {
    ++launches;
    return {};
  };
  EXPECT_EQ(peer::cli::run_client({"oneshot", "-f", "/p", "go"}, never), 1);
  EXPECT_EQ(launches, 1);
  EXPECT_EQ(err2.str(), "\n  \xe2\x9c\x96 " + peer::cli::not_ready_text() + "\n\n");
}

std::string printed_error(std::string_view message) { return "\n  \xe2\x9c\x96 " + std::string(message) + "\n\n"; }

// A process of this program that runs but holds no socket of the tests':
// it is forked before any listener exists and waits for its pipe to close.
class WaitingChild {
 public:
  WaitingChild() {
    // Close-on-exec does not act on fork, so a child still inherits every descriptor open at that
    // moment. This is why the order in which children and listeners are created matters.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    pid_ = ::fork();
    // The child closes its own copy of the write end, since its read would otherwise never see the
    // end of the pipe. It leaves through _exit, so neither the exit handlers nor the buffered test
    // output of the parent run a second time in it.
    if (pid_ == 0) {
      ::close(fds[1]);
      char byte;
      (void)!::read(fds[0], &byte, 1);
      ::_exit(0);
    }
    ::close(fds[0]);
    release_ = fds[1];
  }
  ~WaitingChild() { end(); }
  pid_t pid() const { return pid_; }
  // May be called twice, by a test and again by the destructor; `release_` at -1 marks it as done.
  // Closing the pipe ends the child's read, and waitpid then collects the process, so on return it
  // is really gone and not a zombie that still holds its pid.
  void end() {
    if (release_ < 0) return;
    ::close(release_);
    release_ = -1;
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

// A file left by a desktop that was killed, with another program on its
// port by now: that program must hear nothing, not even the token, and the
// client starts a desktop as if there were no file.
TEST(PeerClientIntegration, AStaleSessionFileSendsNothingToWhoeverHoldsItsPort) {
  WaitingChild idle;
  WaitingChild dead;
  // Both identities are taken while the children live, because the one of `dead` can no longer be
  // looked up once it has ended.
  const auto idle_identity = peer::server::identity_of_process(idle.pid());
  const auto dead_identity = peer::server::identity_of_process(dead.pid());
  ASSERT_TRUE(idle_identity && dead_identity);
  // `dead` was forked second and so holds a copy of the write end of `idle`'s pipe. It must end
  // first: while it lives, closing that pipe here would not wake `idle`, and waitpid would block.
  dead.end();
  const auto self = peer::server::own_process_identity();
  ASSERT_TRUE(self) << self.error();
  struct Case {
    std::string name;
    std::optional<peer::server::ProcessIdentity> writer;
    bool live;
  };
  // Each stale row breaks one condition and leaves the others whole. For example, start_time + 1
  // keeps the pid and the executable. The idle child was forked without an exec, so it runs this
  // very program, and only the port it does not hold tells it from the real writer.
  const std::vector<Case> cases = {
      {"the desktop that listens", *self, true},
      {"a file that names no writer", std::nullopt, false},
      {"a writer that has died", *dead_identity, false},
      {"a pid that started later than the writer",
       peer::server::ProcessIdentity{self->pid, self->start_time + 1, self->executable}, false},
      {"a pid that runs another program", peer::server::ProcessIdentity{self->pid, self->start_time, "/usr/bin/python3"},
       false},
      {"a live writer that does not hold the port", *idle_identity, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home and a new listener for each row, so the request counts start at zero and no file
    // carries over.
    support::TempHome home("peer-client");
    FakeDesktop listener;
    const std::string url = listener.server.url("");
    const fs::path file = home.root() / "config" / "VudovoVeviz" / "peer-session.json";
    fs::create_directories(file.parent_path());
    const std::uint16_t port = *peer::cli::loopback_port_of(url);
    const std::string text =
        c.writer ? peer::server::peer_session_text(port, "tok", url, *c.writer)
                 : platform::dump_compact(Json{{"baseUrl", url}, {"port", port}, {"token", "tok"}});
    ASSERT_TRUE(platform::fs::write_file_atomic(file, text, {.mode_0600 = true}));
    std::ostringstream out, err;
    ClientEnvironment env = quick(out, err);
    // The launch below reports success but starts nothing, so each stale row waits out the whole
    // wake time; 300 ms keeps that short.
    env.timings.wake = std::chrono::milliseconds(300);
    int launches = 0;
    env.launch_gui = [&]() -> platform::Result<void> {
      ++launches;
      return {};
    };
    // nullopt becomes -1, which matches neither expected exit code.
    const int code = peer::cli::run_client({"oneshot", "-f", "/p", "the secret prompt"}, env).value_or(-1);
    if (c.live) {
      EXPECT_EQ(code, 0) << err.str();
      EXPECT_EQ(launches, 0);
      EXPECT_EQ(listener.server.requests().size(), 2u);
    } else {
      EXPECT_EQ(code, 1);
      EXPECT_EQ(launches, 1) << "a stale file starts a desktop as a missing one does";
      EXPECT_EQ(listener.server.requests().size(), 0u) << "the holder of a stale port heard from the client";
      EXPECT_EQ(err.str(), printed_error(peer::cli::not_ready_text()));
    }
  }
}

// A desktop whose event stream tells of one takeover once its handle was
// answered: the frames given, then the stream ends (or, with `keep_open`,
// stays silent until the client leaves). With `answers_after_handle` false
// it stops answering its readiness probe once the takeover has started.
struct FollowingDesktop {
  std::vector<Json> frames;
  bool keep_open = false;
  bool answers_after_handle = true;
  // Set once the handle was answered. It holds back the frames of the event stream and separates
  // the later probes, which are counted, from those made before the post.
  std::atomic<bool> handled{false};
  std::atomic<int> probes_after_handle{0};
  support::LoopbackHttpServer server{[this](const support::RecordedRequest& request, support::ResponseWriter& w) {
    if (request.target == "/v1/ready") {
      if (handled) ++probes_after_handle;
      // Here a desktop that no longer answers is one that replies 503; the connection itself still
      // works.
      if (handled && !answers_after_handle) return w.respond(503, "{}");
      w.respond(200, R"({"ok":true,"peerReady":true,"providerReady":true})");
    } else if (request.target == "/v1/events") {
      w.start_chunked(200, {{"Content-Type", "text/event-stream"}});
      // A greeting sent before any takeover exists. It belongs to no job, and the client must read
      // past it.
      w.write("data: " + Json{{"baseUrl", "x"}, {"type", "peer_ready"}}.dump() + "\n\n");
      while (!handled) w.pause(std::chrono::milliseconds(5));
      for (const Json& frame : frames) w.write("data: " + frame.dump() + "\n\n");
      if (keep_open) w.hang();
      w.finish();
    } else {
      w.respond(200, R"({"ok":true,"command":"handle","jobId":"job-1","threadId":"t-1","status":"running",)"
                     R"("receiptPath":"_TavrinHandback/x.md"})");
      // Set only after the reply was sent, so that no frame of job-1 goes out before the client
      // could be told that id.
      handled = true;
    }
  }};
};

// The fixed numbers come back in the expected text: rounds 2, and 15 tokens at 0.002 shown as "15
// ($0.0020)". Without a blocker the field is JSON null, and no Blocker line is printed.
Json lite_event(std::string job, std::string status, std::string summary, Json blocker = nullptr) {
  return Json{{"type", "tavrin_lite"},     {"jobId", job},   {"status", status},  {"summary", summary},
              {"blocker", blocker},        {"rounds", 2},    {"threadId", "t-1"},
              {"usage", {{"totalTokens", 15}, {"cost", 0.002}, {"wakeCount", 3}}}};
}

TEST(PeerClientIntegration, HandleFollowsTheStreamAndPrintsTheHandback) {
  struct Case {
    std::string name;
    std::vector<Json> frames;
    std::string tail;
    std::string err;
    int code;
  };
  const std::string started =
      "\n  VudovoVeviz handle  p\n  /p\n\n  \xe2\x9c\x94 Tavrin Lite is on it.\n  Folder  /p\n  Chat    t-1\n\n"
      "  Waiting for the handback. Ctrl-C leaves Tavrin Lite running in VudovoVeviz.\n\n";
  // Frames of another job are ignored, and "resumed" does not end the follow. A blocked handback
  // still exits 0, a failed one exits 1, and a pause has its own code. The relative receipt path
  // is joined to the folder and reported as not written, since no such file is created here. An
  // empty frame list makes the stream end without a result, which is a different message from the
  // desktop saying that it closes.
  const std::vector<Case> cases = {
      {"blocked after a resume",
       {lite_event("job-other", "done", "not ours"), lite_event("job-1", "resumed", ""),
        lite_event("job-1", "blocked", "Needs a key.", "No API key for the map.")},
       "  \xe2\x9c\x94 Handed back: blocked\n  Needs a key.\n  Blocker  No API key for the map.\n  Rounds   2\n"
       "  Tokens   15 ($0.0020)\n  Receipt  not written (/p/_TavrinHandback/x.md)\n\n",
       "", 0},
      // A pause waits for a person in the app; the terminal is told how to
      // resume it instead of waiting with it. The stream stays open after
      // the pause, as the desktop's does.
      {"paused",
       {lite_event("job-other", "paused", "Paused by you."),
        lite_event("job-1", "paused", "Paused. Model provider error. boom", nullptr),
        lite_event("job-1", "failed", "never read")},
       "  \xe2\x80\x96 Paused. Model provider error. boom\n"
       "  Tavrin Lite waits for you. To resume it, press Resume on the takeover of chat t-1 in VudovoVeviz.\n\n",
       "", peer::cli::PAUSED_EXIT_CODE},
      {"failed",
       {lite_event("job-1", "failed", "Tavrin Lite returned an empty next message.")},
       "  \xe2\x9c\x96 Tavrin Lite ended: failed\n  Tavrin Lite returned an empty next message.\n  Rounds   2\n"
       "  Tokens   15 ($0.0020)\n  Receipt  not written (/p/_TavrinHandback/x.md)\n\n",
       "", 1},
      {"the stream ends first", {}, "", "\n  \xe2\x9c\x96 " + std::string(peer::cli::STREAM_LOST_TEXT) + "\n\n", 1},
      {"the desktop quits",
       {Json{{"reason", std::string(peer::DESKTOP_CLOSED_TEXT)}, {"type", std::string(peer::DESKTOP_CLOSED_TYPE)}}},
       "",
       "\n  \xe2\x9c\x96 " + std::string(peer::cli::DESKTOP_CLOSED_BEFORE_HANDBACK_TEXT) + "\n\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempHome home("peer-client");
    FollowingDesktop desktop;
    desktop.frames = c.frames;
    // Only the pause keeps its stream open, so the call can return only because the client stops
    // at the pause itself, before the "failed" frame behind it.
    desktop.keep_open = c.name == "paused";
    publish_session(desktop.server.url(""));
    std::ostringstream out, err;
    EXPECT_EQ(peer::cli::run_client({"handle", "-f", "/p", "go"}, quick(out, err)), c.code);
    EXPECT_EQ(out.str(), started + c.tail);
    EXPECT_EQ(err.str(), c.err);
  }
}


// A takeover that goes on and on behind a stream that stays open: the
// user's limit ends the follow, and so does a desktop that stops answering.
TEST(PeerClientIntegration, AFollowThatHearsNoEndStopsAtTheLimitOrWhenTheDesktopGoesQuiet) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool answers;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"the limit", {"handle", "--timeout", "0.5", "-f", "/p", "go"}, true,
       printed_error("Stopped waiting after 0.5 s (--timeout). Tavrin Lite goes on in VudovoVeviz.")},
      {"a desktop gone quiet", {"handle", "-f", "/p", "go"}, false, printed_error(peer::cli::STREAM_LOST_TEXT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempHome home("peer-client");
    FollowingDesktop desktop;
    // "running" is no end state, and the open stream never finishes, so nothing on the stream can
    // end this follow.
    desktop.frames = {lite_event("job-1", "running", "")};
    desktop.keep_open = true;
    desktop.answers_after_handle = c.answers;
    publish_session(desktop.server.url(""));
    std::ostringstream out, err;
    ClientEnvironment env = quick(out, err);
    // After 50 ms without a frame the client probes the desktop, which leaves room for several
    // probes within the 0.5 s limit.
    env.timings.stream_silence = std::chrono::milliseconds(50);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(peer::cli::run_client(c.args, env), 1);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(err.str(), c.err);
    EXPECT_TRUE(out.str().ends_with("Ctrl-C leaves Tavrin Lite running in VudovoVeviz.\n\n")) << out.str();
    if (c.answers) {
      // The lower bound sits 50 ms under the limit of 500 ms, and the upper bound of 10 s only
      // tells a hang from a slow machine.
      EXPECT_GE(took, std::chrono::milliseconds(450));
      EXPECT_GE(desktop.probes_after_handle, 2) << "a silent stream's desktop is asked whether it answers";
    } else {
      // An exact count: the client gives up at this number of unanswered probes, neither earlier
      // nor later.
      EXPECT_EQ(desktop.probes_after_handle, peer::cli::UNANSWERED_PROBES_BEFORE_LOST);
    }
  }
}

// The limit covers the whole call, the wait for the desktop included.
TEST(PeerClientIntegration, TheLimitAlsoEndsTheWaitForADesktopThatNeverAnswers) {
  support::TempHome home("peer-client");
  std::ostringstream out, err;
  ClientEnvironment env = quick(out, err);
  // The wake time is set far above the limit, so a return within 10 s can only come from the 0.3 s
  // limit.
  env.timings.wake = std::chrono::seconds(60);
  env.launch_gui = [] { return platform::Result<void>(); };
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(peer::cli::run_client({"oneshot", "--timeout", "0.3", "-f", "/p", "go"}, env), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // No takeover was started, so the message lacks the sentence that Tavrin Lite goes on, which the
  // same limit adds during a follow.
  EXPECT_EQ(err.str(), printed_error("Stopped waiting after 0.3 s (--timeout)."));
}

}  // namespace
