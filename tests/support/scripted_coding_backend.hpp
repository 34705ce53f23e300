/*
 * Stands in for the coding backend in memory, so a test can decide what an operation answers and
 * read afterwards what was asked of it. Typically an operation records its call, takes the next
 * queued answer or a built-in default, and returns a future that is ready at once. A send made
 * during a hold is the exception: its task waits for a release or a cancelled token. Queues,
 * records and the hold flag sit in one state behind one mutex, which the held tasks share. Answers
 * must be queued before the call that is to use them, since they are taken when the call is made.
 */
#pragma once

// A coding backend in memory for the orchestrator's tests: each operation
// answers from a script (queued answers per operation, then a default), and
// every call is recorded. It keeps the promises of the real one: cancelled
// work tokens give "cancelled" before anything else where the contract says
// so, unknown workspace tools and a dispatch join without model settings
// fail with the desktop's texts, object feed items gain "jobId" and
// "threadId", and it is safe to call from several threads at once. Held
// sends (hold_sends) stay pending on their own task until released or until
// their work token is cancelled, so a test can keep two turns in flight.
// Header only: only the tavrin tests need the tavrin library.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/text/trim.hpp"
#include "tavrin/backend/coding_backend.hpp"

namespace support {

// One recorded call, with the ids as the caller gave them. attach and finish_job leave thread_id
// empty. Feed pushes are not recorded here but in a list of their own.
struct BackendCall {
  std::string operation;
  std::string job_id;
  std::string thread_id;
  // The operation's other inputs that tests look at (message, slot, tool
  // name and arguments, salience query, ...).
  platform::Json detail = platform::Json::object();
};

// A feed push as it was stored. The ids are kept beside the item as well, so an item that is not
// an object, and so cannot carry them itself, can still be matched to its job and thread.
struct PushedFeedItem {
  std::string job_id;
  std::string thread_id;
  platform::Json item;
};

// The operations are const and still record calls and use up answers: constness stops at the
// state_ pointer and does not reach the state behind it.
class ScriptedCodingBackend : public tavrin::backend::CodingBackend {
 public:
  using AttachInfo = tavrin::backend::AttachInfo;
  using TurnResult = tavrin::backend::TurnResult;
  using InstallResult = tavrin::backend::InstallResult;
  using PrepResearchResult = tavrin::backend::PrepResearchResult;
  using ToolResult = tavrin::backend::TavrinWorkspaceToolResult;
  using DispatchJoinReceipt = tavrin::backend::DispatchJoinReceipt;
  using BackendModelConfig = tavrin::backend::BackendModelConfig;
  using BackendJobCompletion = tavrin::backend::BackendJobCompletion;
  using CancellationToken = tavrin::backend::CancellationToken;
  template <class T>
  using Future = tavrin::backend::BackendFuture<T>;
  template <class T>
  using Result = platform::Result<T>;

  // Answers queued per operation, taken first in, first out; when a queue is
  // empty the operation gives its default answer.
  void script_attach(Result<AttachInfo> answer) { push(state_->attach, std::move(answer)); }
  void script_begin_prep(Result<std::string> answer) { push(state_->begin_prep, std::move(answer)); }
  void script_install(Result<InstallResult> answer) { push(state_->install, std::move(answer)); }
  void script_research(Result<PrepResearchResult> answer) { push(state_->research, std::move(answer)); }
  void script_tool(Result<ToolResult> answer) { push(state_->tool, std::move(answer)); }
  // Answers the workspace tools that no scripted answer is left for.
  using ToolAnswerer = std::function<Result<ToolResult>(const std::string& name, const platform::Json& arguments)>;
  // A later call replaces the answerer. An empty function removes it, and tools without a scripted
  // answer then give the default result again.
  void answer_tools(ToolAnswerer answerer) {
    std::lock_guard lock(state_->mutex);
    state_->tool_answerer = std::move(answerer);
  }
  // This queue also supplies the first turn of an attach that carries an initial message, so a
  // test that attaches that way must queue that turn's answer ahead of those for its later sends.
  void script_send(Result<TurnResult> answer) { push(state_->send, std::move(answer)); }
  void script_dispatch_join(Result<DispatchJoinReceipt> answer) { push(state_->join, std::move(answer)); }

  // While held, sends stay pending until release_sends() or their work token.
  void hold_sends() {
    std::lock_guard lock(state_->mutex);
    state_->held = true;
  }
  // Lets the held sends finish with the answers they took when they were made. Each send lowers
  // the count in its own task as it wakes, so sends_waiting() may still include it just after this
  // returns.
  void release_sends() {
    {
      std::lock_guard lock(state_->mutex);
      state_->held = false;
    }
    // Notified once the mutex is free, so that a woken send does not run straight into a lock
    // still held here.
    state_->cv.notify_all();
  }
  // Sends pending right now (held and not yet released or cancelled).
  std::size_t sends_waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->sends_waiting;
  }

  // Returns a copy made under the lock, so a test can walk it while other threads go on recording.
  // Calls stand in the order in which they were recorded.
  std::vector<BackendCall> calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
  }
  std::vector<PushedFeedItem> feed() const {
    std::lock_guard lock(state_->mutex);
    return state_->feed;
  }
  std::vector<std::pair<std::string, BackendJobCompletion>> finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->finished;
  }

  // With an initial message, the first turn is answered within the attach: it takes one answer
  // from the send queue and leaves no send_as_user_on_slot record. A failed attach answer takes
  // nothing from that queue.
  Future<AttachInfo> attach(std::string project_folder, std::string outcome_intent,
                            std::optional<BackendModelConfig>, std::string job_id,
                            std::optional<std::string> initial_message, CancellationToken work) const override {
    // Checked before the record and the queue, so a cancelled attach leaves no trace and its
    // scripted answer stays for the next one.
    if (work.is_cancelled()) return cancelled<AttachInfo>();
    record("attach", job_id, "", {{"projectFolder", project_folder}, {"outcomeIntent", outcome_intent}});
    AttachInfo fallback{std::nullopt, "thread-a", project_folder, "/\n  src/\n    main.ts\n", std::nullopt, true};
    Result<AttachInfo> answer = take(state_->attach, std::move(fallback));
    if (answer && initial_message) {
      // The turn is made for the thread the answer names, so by default for "thread-a". A scripted
      // failure does not fail the attach; it becomes an empty TurnResult.
      answer->initial_turn = take(state_->send, default_turn(answer->slot_a_thread_id)).value_or(TurnResult{});
    }
    return Future<AttachInfo>::ready(std::move(answer));
  }

  Future<std::string> begin_prep(std::string job_id, std::string coding_thread_id,
                                 std::optional<std::string> salience_query, CancellationToken work) const override {
    if (work.is_cancelled()) return cancelled<std::string>();
    record("begin_prep", job_id, coding_thread_id,
           {{"salienceQuery", salience_query ? platform::Json(*salience_query) : platform::Json()}});
    // A blank id, such as two spaces, trims to nothing and fails here. By then the call is
    // recorded, but a queued begin_prep answer is not used up.
    if (platform::text::trim(coding_thread_id).empty()) {
      return Future<std::string>::ready(
          platform::fail(std::string(tavrin::backend::BEGIN_PREP_NEEDS_THREAD_TEXT)));
    }
    return Future<std::string>::ready(take(state_->begin_prep, std::string("/\n  src/\n    main.ts\n")));
  }

  Future<InstallResult> install_framework(std::string job_id, std::string coding_thread_id, std::string kind,
                                          std::string root_path, std::string label,
                                          std::optional<BackendModelConfig>, CancellationToken work) const override {
    if (work.is_cancelled()) return cancelled<InstallResult>();
    record("install_framework", job_id, coding_thread_id,
           {{"kind", kind}, {"rootPath", root_path}, {"label", label}});
    // The default text names the kind: for "react" it is "installed react".
    return Future<InstallResult>::ready(
        take(state_->install, InstallResult{"installed " + kind, "/\n  src/\n    App.tsx\n", true}));
  }

  Future<PrepResearchResult> run_prep_research(std::string job_id, std::string coding_thread_id,
                                               std::vector<std::string> paths, std::vector<std::string> searches,
                                               std::vector<std::string> web_queries,
                                               std::vector<std::string> questions,
                                               std::optional<BackendModelConfig>,
                                               CancellationToken work) const override {
    if (work.is_cancelled()) return cancelled<PrepResearchResult>();
    record("run_prep_research", job_id, coding_thread_id,
           {{"paths", paths}, {"searches", searches}, {"webQueries", web_queries}, {"questions", questions}});
    return Future<PrepResearchResult>::ready(take(state_->research, PrepResearchResult{"research done", {}}));
  }

  void tavrin_feed_push(std::string job_id, std::string thread_id, platform::Json item) const override {
    // Only an object can take the two keys, which replace values already there under the same
    // names. Another kind of item is stored as it came.
    if (item.is_object()) {
      // The ids are copied into the item here because they are moved into the feed entry further
      // down.
      item["jobId"] = job_id;
      item["threadId"] = thread_id;
    }
    std::lock_guard lock(state_->mutex);
    state_->feed.push_back({std::move(job_id), std::move(thread_id), std::move(item)});
  }

  // Picks the result in a fixed order: a queued answer first, then the answerer, then the default
  // text made from the tool's name. With one answer queued and an answerer set, the first call
  // gets the queued one and the second reaches the answerer.
  Future<ToolResult> tavrin_workspace_tool(std::string job_id, std::string thread_id, std::string name,
                                           platform::Json arguments, std::string tool_call_id,
                                           BackendModelConfig, CancellationToken) const override {
    // Comes before the record, so an unknown tool does not show up in calls() and uses up no
    // answer.
    if (!is_backend_workspace_tool(name)) {
      return Future<ToolResult>::ready(
          platform::fail(std::string(tavrin::backend::UNKNOWN_WORKSPACE_TOOL_PREFIX) + name));
    }
    record("tavrin_workspace_tool", job_id, thread_id,
           {{"name", name}, {"arguments", arguments}, {"toolCallId", tool_call_id}});
    ToolAnswerer answerer;
    {
      // The answerer is copied under the lock but called after it is released. It may therefore
      // use this backend itself, which would deadlock on the non-recursive mutex otherwise.
      std::lock_guard lock(state_->mutex);
      if (state_->tool.empty()) answerer = state_->tool_answerer;
    }
    if (answerer) return Future<ToolResult>::ready(answerer(name, arguments));
    return Future<ToolResult>::ready(take(state_->tool, ToolResult{name + " result", {}, std::nullopt, false}));
  }

  // Records the call and takes its answer before it looks at the hold, so the order of the calls,
  // not of their release, decides who gets what. With answers A and B queued and two sends held,
  // the first owns A even if the second finishes earlier. The token is looked at only while a send
  // is held.
  Future<TurnResult> send_as_user_on_slot(std::string job_id, std::string chat_thread_id, std::string message,
                                          std::string slot, std::optional<BackendModelConfig>,
                                          CancellationToken work, std::optional<platform::Json> deposit,
                                          std::string polish_directives) const override {
    record("send_as_user_on_slot", job_id, chat_thread_id,
           {{"message", message},
            {"slot", slot},
            {"deposit", deposit ? *deposit : platform::Json()},
            {"polishDirectives", polish_directives}});
    Result<TurnResult> answer = take(state_->send, default_turn(chat_thread_id));
    bool held = false;
    {
      std::lock_guard lock(state_->mutex);
      held = state_->held;
      // Counted under the same lock that read the flag and before the task starts, so a test that
      // sees two sends waiting knows that both were caught by the hold.
      if (held) ++state_->sends_waiting;
    }
    if (!held) return Future<TurnResult>::ready(std::move(answer));
    // The task captures the shared state and not this object, so the mutex and condition variable
    // it waits on stay alive for as long as it runs.
    return tavrin::backend::run_backend_operation<TurnResult>(
        "scripted-send", [state = state_, work = std::move(work), answer = std::move(answer)]() mutable {
          // Woken by a release or by the work token, whichever comes first.
          auto wake = work.on_cancel([state] {
            { std::lock_guard lock(state->mutex); }
            // Taking and dropping the mutex just before this closes a gap: a cancel that falls
            // between the waiter's check and its sleep would otherwise notify nobody, and the send
            // would sleep on.
            state->cv.notify_all();
          });
          // Taken after the callback is registered, because the callback locks the same mutex.
          // Being declared later, the lock is also released before the registration goes away.
          std::unique_lock lock(state->mutex);
          state->cv.wait(lock, [&] { return !state->held || work.is_cancelled(); });
          --state->sends_waiting;
          // A cancel wins over a release when both have happened by the time the task wakes. The
          // answer this send took is then dropped, not put back in the queue.
          if (work.is_cancelled()) return Result<TurnResult>(platform::fail("cancelled"));
          return std::move(answer);
        });
  }

  // Recorded before the model check, so a join without model settings is still visible in calls(),
  // though it leaves the queue of join answers alone. The three unnamed strings are not recorded.
  Future<DispatchJoinReceipt> run_dispatch_join(std::string job_id, std::string slot_a_thread_id,
                                                std::string outcome_intent, std::string,
                                                std::string, std::string, std::string in_flight_round,
                                                std::string in_flight_lookahead,
                                                std::optional<BackendModelConfig> model,
                                                CancellationToken) const override {
    record("run_dispatch_join", job_id, slot_a_thread_id,
           {{"outcome", outcome_intent}, {"round", in_flight_round}, {"lookahead", in_flight_lookahead}});
    if (!model) {
      return Future<DispatchJoinReceipt>::ready(
          platform::fail(std::string(tavrin::backend::DISPATCH_JOIN_NEEDS_MODEL_TEXT)));
    }
    return Future<DispatchJoinReceipt>::ready(take(state_->join, DispatchJoinReceipt{{}, true}));
  }

  // Has no script and reports success each time. The call is recorded first and the completion
  // stored under a second lock, so another thread may briefly see the call without its completion.
  Future<void> finish_job(std::string job_id, BackendJobCompletion completion) const override {
    record("finish_job", job_id, "", {});
    std::lock_guard lock(state_->mutex);
    state_->finished.emplace_back(std::move(job_id), std::move(completion));
    return Future<void>::ready({});
  }

  // The turn a send gives when nothing is queued. It is public and static, so a test can build the
  // same value to compare with or to change before scripting it.
  static TurnResult default_turn(const std::string& thread_id) {
    TurnResult turn;
    turn.reply = "Done.";
    turn.thread_id = thread_id;
    return turn;
  }

 private:
  // Everything that changes during a test. The one mutex guards all the other fields, and cv is
  // signalled for held sends only.
  struct State {
    mutable std::mutex mutex;
    std::condition_variable cv;
    std::deque<Result<AttachInfo>> attach;
    std::deque<Result<std::string>> begin_prep;
    std::deque<Result<InstallResult>> install;
    std::deque<Result<PrepResearchResult>> research;
    std::deque<Result<ToolResult>> tool;
    ToolAnswerer tool_answerer;
    std::deque<Result<TurnResult>> send;
    std::deque<Result<DispatchJoinReceipt>> join;
    bool held = false;
    std::size_t sends_waiting = 0;
    std::vector<BackendCall> calls;
    std::vector<PushedFeedItem> feed;
    std::vector<std::pair<std::string, BackendJobCompletion>> finished;
  };

  // The house tools a wake may run through the backend ("research_codebase" is
  // taken as another spelling of "research.codebase").
  static bool is_backend_workspace_tool(std::string_view name) {
    // The match is exact, including case; another name fails the tool call before it is recorded.
    return name == "files_to_pass_coding_agent_this_turn" || name == "inspect_file" || name == "search_repo" ||
           name == "research.codebase" || name == "research_codebase";
  }

  template <class T>
  static Future<T> cancelled() {
    return Future<T>::ready(platform::fail(std::string(tavrin::backend::CANCELLED_TEXT)));
  }

  // The queue passed in must belong to state_, since the lock taken here is that state's mutex.
  // The same holds for take().
  template <class T>
  void push(std::deque<Result<T>>& queue, Result<T> answer) {
    std::lock_guard lock(state_->mutex);
    queue.push_back(std::move(answer));
  }

  // Looking at the front and removing it happen under one lock, so two threads asking at once
  // cannot get the same answer. The fallback is built by the caller whether it is needed or not.
  template <class T>
  Result<T> take(std::deque<Result<T>>& queue, T fallback) const {
    std::lock_guard lock(state_->mutex);
    if (queue.empty()) return fallback;
    Result<T> answer = std::move(queue.front());
    queue.pop_front();
    return answer;
  }

  // Takes the mutex itself, so no caller may hold it when recording.
  void record(std::string operation, const std::string& job_id, const std::string& thread_id,
              platform::Json detail) const {
    std::lock_guard lock(state_->mutex);
    state_->calls.push_back({std::move(operation), job_id, thread_id, std::move(detail)});
  }

  // Shared with the tasks of held sends, which may outlive a call.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace support
