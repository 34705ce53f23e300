/*
 * Drives execute_inspect and execute_query_batch with fake runners in place of real workspace
 * tools, and compares the JSON they append to a HouseExecuteOut. Each call yields two records that
 * the tests check separately: an entry in results, which carries the wire form and any error, and
 * an entry in tool_events, which carries status, label and observation. The helpers that choose
 * paths and merge queries are also tested directly, since their output decides what the runner is
 * asked and what the records list. Expected JSON is mostly compared as dumped text, so an added,
 * missing or renamed key fails a test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "house_tools/dispatch/inspect.hpp"
#include "house_tools/dispatch/query_batch.hpp"
#include "house_tools/dispatch/dispatch_fixture.hpp"

namespace house_tools::dispatch {
namespace {

using fixture::call;
using fixture::dump;
using fixture::parse;

// Answers every run with one scripted outcome and remembers what it was asked.
class ScriptedRunner : public WorkspaceToolRunner {
 public:
  // Holds copies, so a recorded run can still be inspected after the arguments passed to run_tool
  // are gone.
  struct Run {
    std::string tool;
    Json arguments;
    RunContext context;
  };
  // Unless a test replaces it, a run succeeds with an empty result.
  platform::Result<ToolResult> answer = ToolResult{};
  bool throws = false;

  platform::Result<ToolResult> run_tool(std::string_view tool, const Json& arguments, const RunContext& context,
                                        const workspace_files::paths::ChatBinding&) const override {
    {
      // The run is recorded before the throw below, so a run that throws still counts. The inner
      // scope releases the lock before the outcome is produced.
      std::lock_guard lock(mutex_);
      runs_.push_back({std::string(tool), arguments, context});
    }
    if (throws) throw std::runtime_error("disk on fire");
    return answer;
  }
  // Returns a copy taken under the lock, so callers never hold a reference into a list that
  // another run may still grow.
  std::vector<Run> runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  // Mutable because run_tool is const in the interface, yet this fake has to record from inside
  // it.
  mutable std::mutex mutex_;
  mutable std::vector<Run> runs_;
};

// Both fakes ignore the binding, so its folders do not affect any outcome here.
const workspace_files::paths::ChatBinding BINDING{.chat_id = "thread-a", .main = {"/w", true}, .attached = {}};
const RunContext CONTEXT{.run_id = "thread-a:turn-1", .thread_id = "thread-a", .turn_id = "turn-1"};

// Paths named in the arguments win outright; the observation is read only when the arguments yield
// none. From either source, paths are trimmed, blanks and repeats are dropped, and order of first
// appearance is kept.
TEST(DispatchInspect, PathsComeFromArgumentsBeforeTheObservation) {
  struct Case {
    const char* arguments;
    const char* observation;
    std::vector<std::string> want;
  };
  // Used as a fallback this gives a.ts from "paths", then b.ts trimmed from the first block. The
  // second a.ts is a repeat and the numeric path is skipped, so the result is a.ts, b.ts.
  const char* observation = R"({"paths":["a.ts"],"blocks":[{"path":" b.ts "},{"path":"a.ts"},{"path":3}]})";
  // The third case has both argument keys present but empty in effect, which must count as no
  // paths and fall through to the observation. In the last, "blocks" is a string rather than an
  // array and must be ignored without an error.
  const std::vector<Case> cases = {
      {R"({"paths":["a.ts"," ","a.ts"]})", observation, {"a.ts"}},
      {R"({"path":" src/x.rs "})", observation, {"src/x.rs"}},
      {R"({"paths":[],"path":"  "})", observation, {"a.ts", "b.ts"}},
      {R"({})", R"({"blocks":"x"})", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(inspect_paths_from_args_or_observation(parse(c.arguments), parse(c.observation)), c.want)
        << c.arguments;
  }
}

TEST(DispatchInspect, ReadRunsTheHouseToolAndReportsWhatItTouched) {
  ScriptedRunner runner;
  runner.answer = ToolResult{.text = "body", .observation = parse(R"({"paths":["a.ts"]})")};
  HouseExecuteOut out;
  // The call uses the dotted name. The runner must be asked for the underscore name, while both
  // output records keep the name the call came with.
  execute_inspect(call("workspace.read_files", R"({"paths":["a.ts"]})", "r1"), &runner, CONTEXT, BINDING, out);
  ASSERT_EQ(runner.runs().size(), 1u);
  EXPECT_EQ(runner.runs()[0].tool, "workspace_read_files");
  EXPECT_EQ(runner.runs()[0].context, CONTEXT);
  // The text "body" is absent here: for a read, the result entry carries only the paths, and the
  // text goes to the event below.
  EXPECT_EQ(dump(out.results.at(0)),
            R"({"emittedArguments":{"paths":["a.ts"]},"id":"r1","inspectPaths":["a.ts"],)"
            R"("name":"workspace.read_files","transportToolCallId":"t-r1","wireKind":"inspect"})");
  EXPECT_EQ(dump(out.tool_events.at(0)),
            R"({"args":{"paths":["a.ts"]},"id":"r1","label":"Inspected","metadata":{"wireKind":"inspect",)"
            R"("workspaceRuntime":true},"name":"workspace.read_files","observation":{"paths":["a.ts"]},)"
            R"("result":"body","status":"done","wireKind":"inspect"})");
}

TEST(DispatchInspect, FailedReads) {
  struct Case {
    const char* what;
    platform::Result<ToolResult> answer;
    bool throws;
    bool runner;
    std::string courier_error;  // "-" for no "error" key
    std::string status;
    std::string label;
  };
  // Status and label are decided separately. A rejected result with an empty error text gets
  // status "error" but keeps the label "Inspected" and adds no "error" key, while the cases with a
  // message get "Inspect failed". An exception must not escape execute_inspect; its text comes
  // back behind a "blocking task failed: " prefix.
  const std::vector<Case> cases = {
      {"tool refuses with a text", ToolResult{.text = "t", .error = "no such file"}, false, true, "no such file",
       "error", "Inspect failed"},
      {"rejected without a text", ToolResult{.text = "t", .rejected = true, .error = ""}, false, true, "-", "error",
       "Inspected"},
      {"error result", platform::fail("outside the bound folders"), false, true, "outside the bound folders",
       "error", "Inspect failed"},
      {"job throws", ToolResult{}, true, true, "blocking task failed: disk on fire", "error", "Inspect failed"},
      {"no workspace tool", ToolResult{}, false, false,
       "Tool `workspace_read_files` is not available in this desktop build.", "error", "Inspect failed"},
  };
  for (const Case& c : cases) {
    ScriptedRunner runner;
    runner.answer = c.answer;
    runner.throws = c.throws;
    HouseExecuteOut out;
    execute_inspect(call("workspace_read_files", R"({"path":"a.ts"})", "r1"), c.runner ? &runner : nullptr,
                    CONTEXT, BINDING, out);
    // ASSERT stops the test here, before the lines below index into a list that might be empty.
    ASSERT_EQ(out.results.size(), 1u) << c.what;
    ASSERT_EQ(out.tool_events.size(), 1u) << c.what;
    // The failed answers hold no paths, so these can only come from the call's own arguments.
    EXPECT_EQ(out.results[0]["inspectPaths"], parse(R"(["a.ts"])")) << c.what;
    if (c.courier_error == "-") {
      EXPECT_FALSE(out.results[0].contains("error")) << c.what;
    } else {
      EXPECT_EQ(out.results[0]["error"], c.courier_error) << c.what;
    }
    EXPECT_EQ(out.tool_events[0]["status"], c.status) << c.what;
    EXPECT_EQ(out.tool_events[0]["label"], c.label) << c.what;
    EXPECT_EQ(out.tool_events[0]["wireKind"], "inspect") << c.what;
  }
  // With neither arguments nor an observation to name a path, the key is still present and holds
  // an empty array.
  HouseExecuteOut out;
  ScriptedRunner runner;
  runner.answer = platform::fail("x");
  execute_inspect(call("workspace_read_files", "{}", "r1"), &runner, CONTEXT, BINDING, out);
  EXPECT_EQ(dump(out.results[0]["inspectPaths"]), "[]");
}

// Reads as the code index's read does: a call fails as a whole when one of
// its paths fails, with that path's text; each path alone gives its own.
class PerPathRunner : public WorkspaceToolRunner {
 public:
  std::map<std::string, std::string> failures;  // path -> its error
  platform::Result<ToolResult> run_tool(std::string_view, const Json& arguments, const RunContext&,
                                        const workspace_files::paths::ChatBinding&) const override {
    // Counted before any failure is returned, so the tests see attempts, not successes.
    runs_.fetch_add(1);
    Json inspections = Json::array();
    // Only "paths" is read, so a retry of a single file must also arrive as an array under that
    // key.
    for (const Json& path : arguments["paths"]) {
      if (auto failed = failures.find(path.get<std::string>()); failed != failures.end()) {
        return platform::fail(failed->second);
      }
      inspections.push_back(Json{{"path", path},
                                 {"status", "file"},
                                 {"text", "FILE INSPECTED: " + path.get<std::string>()},
                                 {"blocks", Json::array({Json{{"path", path}}})}});
    }
    // "whole" is a marker. The partial read tested below shows the text inside each inspection
    // instead, so this word must not turn up there.
    return ToolResult{.text = "whole", .observation = Json{{"inspections", inspections}}};
  }
  int runs() const { return runs_.load(); }

 private:
  mutable std::atomic<int> runs_{0};
};

// When a read of several paths fails, each path is read again alone, so the run count is one plus
// the number of paths: three paths give 4 runs, two give 3. A single path is not retried, since
// its error is already known, and stays at 1.
TEST(DispatchInspect, AReadThatFailsForSomeFilesShowsTheOthersAndNamesEachFailure) {
  struct Case {
    const char* what;
    const char* paths;
    std::map<std::string, std::string> failures;
    int runs;
    std::string status;
    std::string label;
    const char* unread;
  };
  // The reason follows from the error text: "Permission denied" gives denied, "File not found."
  // gives not_found, and the other text used here falls to failed. One readable file is enough for
  // status "done"; the call is an error only when no file could be read.
  const std::vector<Case> cases = {
      {"a denied and a hidden file beside a readable one", R"(["a.ts","b.sql","c.env"])",
       {{"b.sql", "Permission denied"}, {"c.env", "File not found."}}, 4, "done", "Inspected",
       R"([{"error":"Permission denied","path":"b.sql","reason":"denied"},)"
       R"({"error":"File not found.","path":"c.env","reason":"not_found"}])"},
      {"every file fails", R"(["b.sql","d.bin"])", {{"b.sql", "Permission denied"}, {"d.bin", "Too many open files"}},
       3, "error", "Inspect failed",
       R"([{"error":"Permission denied","path":"b.sql","reason":"denied"},)"
       R"({"error":"Too many open files","path":"d.bin","reason":"failed"}])"},
      {"one path is not read twice", R"(["b.sql"])", {{"b.sql", "Permission denied"}}, 1, "error", "Inspect failed",
       R"([{"error":"Permission denied","path":"b.sql","reason":"denied"}])"},
  };
  for (const Case& c : cases) {
    PerPathRunner runner;
    runner.failures = c.failures;
    HouseExecuteOut out;
    execute_inspect(call("workspace_read_files", std::string(R"({"paths":)") + c.paths + "}", "r1"), &runner,
                    CONTEXT, BINDING, out);
    ASSERT_EQ(out.tool_events.size(), 1u) << c.what;
    const Json& event = out.tool_events[0];
    EXPECT_EQ(runner.runs(), c.runs) << c.what;
    EXPECT_EQ(event["status"], c.status) << c.what;
    EXPECT_EQ(event["label"], c.label) << c.what;
    EXPECT_EQ(event["observation"]["unreadPaths"], parse(c.unread)) << c.what;
    // Unread files stay in inspectPaths, which lists what was asked for; unreadPaths tells which
    // of them failed.
    EXPECT_EQ(out.results.at(0)["inspectPaths"], parse(c.paths)) << c.what;
    // The model is told of a call that read something as of a read, not a failure.
    EXPECT_EQ(out.results[0].contains("error"), c.status == "error") << c.what;
  }
  PerPathRunner runner;
  runner.failures = {{"b.sql", "Permission denied"}};
  HouseExecuteOut out;
  execute_inspect(call("workspace_read_files", R"({"paths":["a.ts","b.sql"]})", "r1"), &runner, CONTEXT, BINDING, out);
  const Json& event = out.tool_events.at(0);
  // Readable files and failures share one text, divided by a rule. Blocks and the match count
  // below cover only a.ts, the file that was read.
  EXPECT_EQ(event["result"], "FILE INSPECTED: a.ts\n\n---\n\nFILE NOT READ: b.sql\n\nPermission denied");
  EXPECT_EQ(event["observation"]["blocks"], parse(R"([{"path":"a.ts"}])"));
  EXPECT_EQ(event["observation"]["matchCount"], 1);
}

TEST(DispatchQueryBatch, CollectsAndMergesQueries) {
  // "query" comes first, then the entries of "queries". Here " a " trims to a, 3 is not a string,
  // the second a and b are repeats and the empty string is dropped, leaving a, b.
  EXPECT_EQ(collect_queries(parse(R"({"query":" a ","queries":["b",3," a ","", "b"]})")),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(collect_queries(parse(R"({"queries":"a"})")).empty());

  struct Case {
    std::vector<const char*> arguments;
    const char* merged;
  };
  // A lone call passes through untouched, even with two distinct queries. Several calls are
  // rewritten only when they hold more than one distinct query between them: in the second case a
  // and b are gathered into "queries". In the third there is only a, so the first call's arguments
  // stand, blank entry included. First arguments that are not an object also stand as they are.
  const std::vector<Case> cases = {
      {{R"({"query":"a","queries":["x"],"limit":3})"}, R"({"limit":3,"queries":["x"],"query":"a"})"},
      {{R"({"query":"a"})", R"({"query":"a","queries":["b"]})", R"({})"}, R"({"queries":["a","b"],"query":"a"})"},
      {{R"({"query":"a","queries":["a"," "]})", R"({"query":"a"})"}, R"({"queries":["a"," "],"query":"a"})"},
      {{R"("a")", R"({"query":"b"})"}, R"("a")"},
      {{R"({"limit":1})", R"({})"}, R"({"limit":1})"},
  };
  for (const Case& c : cases) {
    std::vector<ExpandedToolCall> calls;
    for (const char* arguments : c.arguments) calls.push_back(call("workspace_query", arguments, "q"));
    EXPECT_EQ(dump(merged_query_arguments(calls)), c.merged) << c.merged;
  }
}

// The calls are answered by a single search over the merged queries, but each keeps its own id,
// name and emitted arguments in the output.
TEST(DispatchQueryBatch, ThreeQueriesMakeOneSearchAndThreeResults) {
  ScriptedRunner runner;
  runner.answer = ToolResult{.text = "ranked", .observation = parse(R"({"paths":["/src/a.ts"," ",""]})")};
  const std::vector<ExpandedToolCall> calls = {call("workspace_query", R"({"query":"a"})", "q1"),
                                               call("workspace.query", R"({"query":"a","queries":["b"]})", "q2"),
                                               call("workspace_query", R"({})", "q3")};
  HouseExecuteOut out;
  execute_query_batch(calls, &runner, CONTEXT, BINDING, out);

  ASSERT_EQ(runner.runs().size(), 1u);
  EXPECT_EQ(runner.runs()[0].tool, "workspace_query");
  EXPECT_EQ(dump(runner.runs()[0].arguments), R"({"queries":["a","b"],"query":"a"})");
  ASSERT_EQ(out.results.size(), 3u);
  ASSERT_EQ(out.tool_events.size(), 3u);
  // The blank paths are filtered out here, while the event's observation further down keeps them
  // as the tool returned them.
  EXPECT_EQ(dump(out.results[1]),
            R"({"content":"ranked","emittedArguments":{"queries":["b"],"query":"a"},"id":"q2",)"
            R"("name":"workspace.query","paths":["/src/a.ts"],"queries":["a","b"],"transportToolCallId":"t-q2",)"
            R"("wireKind":"query"})");
  // q3 brought no query of its own, so it reports "a" rather than the whole merged list.
  EXPECT_EQ(out.results[2]["queries"], parse(R"(["a"])"));
  EXPECT_EQ(dump(out.tool_events[0]),
            R"({"args":{"query":"a"},"id":"q1","label":"Searched","metadata":{"wireKind":"query",)"
            R"("workspaceRuntime":true},"name":"workspace_query","observation":{"paths":["/src/a.ts"," ",""]},)"
            R"("result":"ranked","status":"done","wireKind":"query"})");
  // Events after the first point back to the call that stands for the search, and are marked
  // internal.
  EXPECT_EQ(out.tool_events[2]["observation"]["batchedInto"], "q1");
  EXPECT_EQ(out.tool_events[2]["observation"]["internalOnly"], true);
}

// When the search reports that it also inspected its single match, the result takes the inspect
// form: it gains inspectPaths and queryFold and has no "content". An error text does not prevent
// the fold, and the label still speaks of a search.
TEST(DispatchQueryBatch, SingleMatchFoldsIntoAnInspect) {
  ScriptedRunner runner;
  runner.answer = ToolResult{.text = "one file",
                             .observation = parse(R"({"singleMatchInspected":true,"paths":["/a.ts"]})"),
                             .error = "partial"};
  HouseExecuteOut out;
  execute_query_batch({call("workspace_query", R"({"query":"a"})", "q1")}, &runner, CONTEXT, BINDING, out);
  EXPECT_EQ(dump(out.results.at(0)),
            R"({"emittedArguments":{"query":"a"},"error":"partial","id":"q1","inspectPaths":["/a.ts"],)"
            R"("name":"workspace_query","paths":["/a.ts"],"queries":["a"],"queryFold":true,)"
            R"("transportToolCallId":"t-q1","wireKind":"inspect"})");
  EXPECT_EQ(out.tool_events[0]["status"], "error");
  EXPECT_EQ(out.tool_events[0]["label"], "Search failed");
  EXPECT_EQ(out.tool_events[0]["wireKind"], "inspect");
  // The first call's event represents the search, so it lacks the internal mark.
  EXPECT_FALSE(out.tool_events[0]["observation"].contains("internalOnly"));

  // The flag alone, without an inspected path, keeps the query form; so does
  // an observation that is not an object, which is copied as it is.
  for (const char* observation : {R"({"singleMatchInspected":true})", "null"}) {
    runner.answer = ToolResult{.text = "t", .observation = parse(observation)};
    HouseExecuteOut two;
    execute_query_batch({call("workspace_query", R"({"query":"a"})", "q1"), call("workspace_query", "{}", "q2")},
                        &runner, CONTEXT, BINDING, two);
    EXPECT_EQ(two.results[1]["wireKind"], "query") << observation;
    EXPECT_EQ(two.results[1]["content"], "t") << observation;
    EXPECT_EQ(two.tool_events[1]["status"], "done") << observation;
    // A null observation has no place for the batchedInto and internalOnly keys that a second
    // call's event otherwise gets, so it must stay null.
    if (std::string_view(observation) == "null") EXPECT_TRUE(two.tool_events[1]["observation"].is_null());
  }
}

// One failed search gives the same message to each call in the batch, so none is left without an
// answer. All of them keep the query form.
TEST(DispatchQueryBatch, AFailedSearchFailsEveryCall) {
  struct Case {
    const char* what;
    platform::Result<ToolResult> answer;
    bool throws;
    bool runner;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"error result", platform::fail("index locked"), false, true, "index locked"},
      {"job throws", ToolResult{}, true, true, "blocking task failed: disk on fire"},
      {"no workspace tool", ToolResult{}, false, false,
       "Tool `workspace_query` is not available in this desktop build."},
  };
  for (const Case& c : cases) {
    ScriptedRunner runner;
    runner.answer = c.answer;
    runner.throws = c.throws;
    HouseExecuteOut out;
    execute_query_batch({call("workspace_query", R"({"query":"a"})", "q1"), call("workspace_query", "{}", "q2")},
                        c.runner ? &runner : nullptr, CONTEXT, BINDING, out);
    ASSERT_EQ(out.results.size(), 2u) << c.what;
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(out.results[i]["wireKind"], "query") << c.what;
      EXPECT_EQ(out.results[i]["error"], c.message) << c.what;
      EXPECT_EQ(out.tool_events[i]["label"], "Search failed") << c.what;
      EXPECT_EQ(out.tool_events[i]["wireKind"], "query") << c.what;
    }
    EXPECT_EQ(out.results[0]["queries"], parse(R"(["a"])")) << c.what;
    // Unlike q3 in the successful batch, a call without queries gets an empty list here, not the
    // first query.
    EXPECT_EQ(out.results[1]["queries"], parse("[]")) << c.what;
  }
}

}  // namespace
}  // namespace house_tools::dispatch
