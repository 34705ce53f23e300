// The host's own time per workspace research call: research_codebase against
// an instantly answering scripted model on 127.0.0.1 (hunt: 3 queries and 4
// paths; brief: a short answer with evidence rows), so everything but the
// model is measured: both side calls' request and reply handling, the query
// and read runs on the blocking pool, the brief's rendering, the courier and
// the card. The baseline is what the agent would run itself for the same
// evidence: one workspace_query and one workspace_read_files through
// run_tool. Report the ratio of the two (research / baseline).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "code_index/tools/run_tool.hpp"
#include "house_tools/dispatch/workspace_tool_runner.hpp"
#include "house_tools/research/route.hpp"
#include "llm/service_endpoints.hpp"
#include "support/fake_model_server.hpp"

namespace {

namespace stdfs = std::filesystem;
using platform::Json;
using support::FakeModelServer;

// The `% 16` in source_text matches the sixteen entries here. Both must change together, because a
// larger modulus would read past the end of the array.
constexpr const char* WORDS[] = {"render", "widget", "parse", "token", "socket", "buffer", "layout", "cache",
                                 "query",  "index",  "merge", "patch", "stream", "format", "scope",  "frame"};

std::string source_text(std::size_t n) {
  std::string text;
  for (std::size_t line = 0; line < 24; ++line) {
    text += "export function " + std::string(WORDS[(n + line) % 16]) + "_" + WORDS[(n * 7 + line * 3) % 16] +
            std::to_string(n % 997) + "(value) { return value + " + std::to_string(line) + "; }\n";
  }
  return text;
}

// Owns one temporary tree: the workspace in "ws", with the cache and data folders beside it. Each
// benchmark constructs it before any tool call, so the XDG variables already name this tree when
// the index is built. It must outlive every use of its binding, since the destructor deletes the
// files.
struct BenchFolder {
  stdfs::path path;
  BenchFolder() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
    // string.
    std::string pattern = (stdfs::temp_directory_path() / "vv-research-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
    ::setenv("XDG_CACHE_HOME", (path / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (path / "data").c_str(), 1);
    // Spreads 2000 files over mod0 to mod19, a hundred in each: file 303 goes to mod3, because 303
    // / 100 is 3.
    for (std::size_t i = 0; i < 2000; ++i) {
      const stdfs::path folder = path / "ws" / ("mod" + std::to_string(i / 100));
      // An ofstream does not create missing folders, so the first file of each hundred makes its
      // own; the call for file 0 creates "ws" as well.
      if (i % 100 == 0) stdfs::create_directories(folder);
      // The temporary stream closes at the end of the statement, so each file is flushed before
      // anything indexes it.
      std::ofstream(folder / ("file" + std::to_string(i) + ".ts")) << source_text(i);
    }
  }
  ~BenchFolder() {
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    stdfs::remove_all(path, ignored);
  }
  workspace_files::paths::ChatBinding binding() const {
    workspace_files::paths::ChatBinding out;
    out.chat_id = "bench";
    // Binds "ws" rather than the root, which keeps the cache and data folders out of the
    // workspace.
    out.main.folder = (path / "ws").string();
    return out;
  }
};

const Json QUERIES = Json::array({"render widget", "parse token", "socket buffer"});
// Each path must follow the constructor's numbering, file i in folder i / 100, or the reads would
// name files that do not exist.
const Json PATHS = Json::array({"mod0/file1.ts", "mod1/file101.ts", "mod2/file202.ts", "mod3/file303.ts"});

// Builds a chat completion whose only choice is one call of the given tool. The arguments are
// dumped to text because that protocol carries them as a JSON string, not as a nested object.
FakeModelServer::Reply forced(std::string_view tool, const Json& arguments) {
  const Json call{{"id", "s1"},
                  {"type", "function"},
                  {"function", {{"name", std::string(tool)}, {"arguments", arguments.dump()}}}};
  return FakeModelServer::Reply::whole(
      200, Json{{"model", "bench/model"},
                {"choices", Json::array({{{"message", {{"role", "assistant"}, {"tool_calls", Json::array({call})}}},
                                          {"finish_reason", "tool_calls"}}})},
                {"usage", {{"prompt_tokens", 900}, {"completion_tokens", 120}, {"total_tokens", 1020}}}}
               .dump());
}

void BM_ResearchCodebaseCall(benchmark::State& state) {
  BenchFolder folder;
  FakeModelServer server;
  llm::set_endpoints(llm::Endpoints{server.base_url(), server.house_endpoint(), "https://site.test"});
  namespace research = house_tools::research;
  // Each scripted reply is keyed by the tool its request forces, so the hunt and the brief get
  // their own answers.
  server.on(FakeModelServer::forced_tool(std::string(research::HUNT_SCHEMA_NAME)),
            forced(research::HUNT_SCHEMA_NAME, {{"queries", QUERIES}, {"paths", PATHS}}));
  server.on(FakeModelServer::forced_tool(std::string(research::BRIEF_SCHEMA_NAME)),
            forced(research::BRIEF_SCHEMA_NAME,
                   {{"query_response", "Rendering lives in mod0."},
                    {"evidence", Json::array({{{"path", "mod0/file1.ts"}, {"summary", "render_widget"}}})},
                    {"confidence", "high"}}));
  const research::ResearchTools tools{std::make_shared<house_tools::dispatch::CodeIndexWorkspaceTools>(), {}};
  research::ResearchLlm settings;
  settings.model = "bench/model";
  settings.endpoint = server.endpoint();
  const auto binding = folder.binding();
  const house_tools::wire::ExpandedToolCall call{
      .id = "c1", .name = "research_codebase", .transport_tool_call_id = "t1", .arguments = {{"question", "Where is rendering?"}}};
  // The first run builds the index; it is not measured.
  if (!code_index::tools::run_tool("workspace_query", {{"query", "render"}}, {}, binding)) {
    // SkipWithError only records the failure and does not leave the function, hence the return.
    state.SkipWithError("index build failed");
    return;
  }
  for (auto _ : state) {
    // A fresh result per iteration means the check below cannot pass on an earlier call's content.
    house_tools::dispatch::HouseExecuteOut out;
    research::execute_research_codebase(tools, settings, "ws/", {}, {}, binding, call, out);
    if (out.results.empty() || !out.results[0].contains("content")) state.SkipWithError("no research content");
    benchmark::DoNotOptimize(out);
  }
}
// Wall time is used because work done on other threads would not appear in this thread's CPU time.
BENCHMARK(BM_ResearchCodebaseCall)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two tools run one after the other, so the reported time is their sum. This folder is new, so
// its index is also built before the loop, outside the measurement.
void BM_OneQueryAndOneRead(benchmark::State& state) {
  BenchFolder folder;
  const auto binding = folder.binding();
  const Json query_args{{"query", QUERIES[0]}, {"queries", QUERIES}};
  const Json read_args{{"paths", PATHS}};
  if (!code_index::tools::run_tool("workspace_query", {{"query", "render"}}, {}, binding)) {
    state.SkipWithError("index build failed");
    return;
  }
  for (auto _ : state) {
    auto query = code_index::tools::run_tool("workspace_query", query_args, {}, binding);
    auto read = code_index::tools::run_tool("workspace_read_files", read_args, {}, binding);
    if (!query || !read) state.SkipWithError("tool failed");
    benchmark::DoNotOptimize(query);
    benchmark::DoNotOptimize(read);
  }
}
// Uses the same unit and clock as the research benchmark, so the two times can be divided
// directly.
BENCHMARK(BM_OneQueryAndOneRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
