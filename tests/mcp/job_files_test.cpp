// The builder's job files: finding its final state in free output, cutting
// error texts, the initial state, tool counts, the blueprint and the repair
// of a job its builder left unfinished.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <set>

#include "mcp/setup/job_files.hpp"
#include "platform/fs/fs.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using platform::Json;
using namespace mcp::setup;

std::string read(const fs::path& path) { return *platform::fs::read_file(path); }

// ASSERT_TRUE needs a function returning void and leaves only this helper: a failed write marks
// the test as failed, but the calling test runs on.
void write(const fs::path& path, std::string_view text) { ASSERT_TRUE(platform::fs::write_file_atomic(path, text)); }

TEST(JobFiles, FindsTheFirstJobObjectInFreeOutput) {
  // Each brace is a possible start of an object, so a search that scans afresh from every one
  // needs quadratic time here. The five-second limit below catches that.
  const std::string mega_open(1024 * 1024, '{');
  const std::string job = R"({"phase":"ready","jobId":"j1"})";
  struct Case {
    const char* what;
    std::string out;
    std::string err;
    std::optional<std::string> job_id;  // of the object found; none: nothing found
  };
  // Two cases pin the search window to the last 1,048,576 bytes. With the open braces and then the
  // 30-byte job, only the first 30 braces fall outside and the job is found; with the job before a
  // megabyte of spaces, the job itself falls outside. Standard error counts only when standard
  // output yields nothing.
  const Case cases[] = {
      {"a brace in a string does not close, a non-JSON pair is skipped",
       R"(log {not json} then {"phase":"ready","jobId":"a","note":"x } y"} tail)", "", "a"},
      {"escaped quotes stay inside the string", R"({"phase":"ready","jobId":"b\"}{","x":1})", "", "b\"}{"},
      {"an object without phase yields nothing", R"({"jobId":"c"})", "", std::nullopt},
      {"a job object nested in an unclosed one", R"({"outer": {"phase":"failed","jobId":"d"} and no end)", "", "d"},
      {"nested in a closed object without phase", R"({"wrap":{"phase":"x","jobId":"e"}})", "", "e"},
      {"standard error when standard output has none", "nothing here", R"({"phase":"failed","jobId":"f"})", "f"},
      {"standard output wins", R"({"phase":"ready","jobId":"g"})", R"({"phase":"failed","jobId":"h"})", "g"},
      {"phase of any type counts", R"({"phase":null,"jobId":"i"})", "", "i"},
      {"a megabyte of open braces", mega_open, "", std::nullopt},
      {"a megabyte of open braces then a job", mega_open + job, "", "j1"},
      {"quotes opened by a stray brace do not hide a later job", "{\"" + std::string(1000, '{') + job, "", "j1"},
      {"only the last megabyte is searched", job + std::string(1024 * 1024, ' '), "", std::nullopt},
      {"empty texts", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const auto found = parse_job_json(c.out, c.err);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.what;
    // Has to stop the test on a mismatch, because the comparison below dereferences the expected
    // id whenever something was found.
    ASSERT_EQ(found.has_value(), c.job_id.has_value()) << c.what;
    if (found) {
      EXPECT_EQ(found->value("jobId", ""), *c.job_id) << c.what;
    }
  }
}

// The search as the slow, obvious reading of it: from every "{", scan to its
// matching brace following strings and escapes from there, and try to parse.
std::optional<Json> reference_scan(std::string_view text) {
  for (std::size_t start = 0; start < text.size(); ++start) {
    if (text[start] != '{') continue;
    // The state starts afresh at each brace, so a quote standing before it cannot make the scan
    // believe it is inside a string.
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = start; i < text.size(); ++i) {
      const char c = text[i];
      if (in_string) {
        if (escaped) {
          escaped = false;
        } else if (c == '"') {
          in_string = false;
        } else if (c == '\\') {
          escaped = true;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}' && --depth == 0) {
        // A pair that does not parse or has no phase ends only this start, and the next brace may
        // lie inside it. In {"wrap":{"phase":"x"}} the scan from index 0 finds an object without
        // phase, then the scan from index 8 finds the inner one.
        auto parsed = platform::parse_json(text.substr(start, i - start + 1));
        if (parsed && parsed->is_object() && parsed->contains("phase")) return *parsed;
        break;
      }
    }
  }
  // Also reached when no start finds its closing brace, as with text made of open braces alone.
  return std::nullopt;
}

TEST(JobFiles, TheSearchAgreesWithTheObviousScanOnRandomOutput) {
  // Fragments rather than whole objects, so that braces, quotes and backslashes meet in broken
  // orders. The fourth piece is a member whose string value holds braces and an escaped quote.
  const char* pieces[] = {"{", "}", "\"phase\":1", "\"p\":\"}\\\"{\"", ",", "\"", "\\", " ", ":", "\"phase\""};
  // A fixed seed makes a failure repeatable. It must not be zero: the shifts and xors below would
  // then yield zero for ever.
  std::uint64_t seed = 0x9E3779B97F4A7C15ULL;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  int found = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Gives 0 to 23 pieces, so the empty text is among the inputs.
    const std::size_t count = next() % 24;
    for (std::size_t i = 0; i < count; ++i) text += pieces[next() % std::size(pieces)];
    const auto expected = reference_scan(text);
    const auto got = parse_job_json(text, "");
    // Compares the whole objects, or that both found nothing, so picking a different object with
    // the same phase is also noticed.
    ASSERT_EQ(got, expected) << text;
    found += expected.has_value();
  }
  // Without this the test could pass by comparing empty results alone.
  EXPECT_GT(found, 100) << "the random outputs hold job objects often enough to compare";
}

TEST(JobFiles, TruncateTrimsAndCutsOnACharacterBoundary) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  const std::string e_acute = "\xC3\xA9";
  // The limit counts bytes of the trimmed text, and the ellipsis comes on top of it. In the
  // accented text é takes bytes 2 and 3: a limit of 3 would keep half of it, so the cut moves back
  // to 2, while a limit of 4 ends just behind it. A text of exactly 1200 bytes stays whole.
  const Case cases[] = {
      {std::string(1300, 'a'), 1200, std::string(1200, 'a') + "\u2026"},
      {std::string(1200, 'a'), 1200, std::string(1200, 'a')},
      {"  \n spaced \t", 1200, "spaced"},
      {"ab" + e_acute + "cd", 3, "ab\u2026"},  // the cut would split é
      {"ab" + e_acute + "cd", 4, "ab" + e_acute + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(mcp::setup::truncate(c.text, c.max), c.expected) << c.text.substr(0, 20);
}

TEST(JobFiles, JobFoldersAreOwnerOnlyNewAndWrittenQueued) {
  support::TempHome home;
  // Asked for only after the temporary home is in place, so that the jobs do not land in the real
  // one.
  const fs::path root = *jobs_out_root();
  std::set<std::string> ids;
  // Many folders are made in quick succession, which would expose ids built from a coarse clock
  // alone. insert reports false in second for an id already in the set.
  for (int i = 0; i < 200; ++i) {
    auto created = create_job_folder(root);
    ASSERT_TRUE(created) << created.error();
    EXPECT_TRUE(created->first.starts_with("job-"));
    EXPECT_TRUE(ids.insert(created->first).second) << "id reused: " << created->first;
  }
  const auto [id, dir] = *create_job_folder(root);
  struct stat info {};
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also holds and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(root.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  ASSERT_TRUE(write_initial_job_state(dir, id, "Weather"));
  // Pins the file byte for byte: members in alphabetical order, two spaces of indent and a final
  // newline.
  EXPECT_EQ(read(dir / "job.json"), "{\n  \"artifacts\": {},\n  \"jobDir\": \"" + dir.string() + "\",\n  \"jobId\": \"" +
                                        id + "\",\n  \"meta\": {\n    \"name\": \"Weather\"\n  },\n  \"phase\": \"queued\"\n}\n");
  // Writing again replaces the state. A job without a name keeps the name member with a null value
  // instead of losing it.
  ASSERT_TRUE(write_initial_job_state(dir, id, std::nullopt));
  EXPECT_EQ((*read_job_json_file(dir))["meta"], Json({{"name", nullptr}}));
}

TEST(JobFiles, ToolCountTakesOnlyWholeNonNegativeNumbers) {
  struct Case {
    const char* meta;
    std::optional<std::uint32_t> expected;
  };
  // 7.0 counts as whole, and the outer count wins over the 4 under smoke. 4294967297 is 2^32 + 1,
  // so its low 32 bits leave 1. Text is not converted, and a meta that is no object yields
  // nothing.
  const Case cases[] = {
      {R"({"toolCount":7})", 7},
      {R"({"toolCount":7.0,"smoke":{"toolCount":4}})", 4},
      {R"({"toolCount":-1})", std::nullopt},
      {R"({"toolCount":"7"})", std::nullopt},
      {R"({"toolCount":4294967297})", 1},  // low 32 bits
      {R"("not an object")", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tool_count(Json{{"meta", Json::parse(c.meta)}}), c.expected) << c.meta;
  }
}

TEST(JobFiles, BlueprintFieldsAreReadWhereTheyAreText) {
  support::TempDir dir("vv-blueprint");
  // Here auth is a plain string and not an object, so both auth fields stay empty while id and
  // name are still read.
  write(dir.path() / "blueprint.json", R"({"id":"w","name":"Weather","auth":"bearer"})");
  auto read_back = read_blueprint_auth(dir.path());
  EXPECT_EQ(read_back.blueprint_id, "w");
  EXPECT_EQ(read_back.blueprint_name, "Weather");
  EXPECT_FALSE(read_back.auth_type);
  EXPECT_FALSE(read_back.auth_env_key);
  // Each field stands alone: the numeric id is ignored, yet the key name inside auth is taken.
  write(dir.path() / "blueprint.json", R"({"id":3,"auth":{"type":"api_key","env_key":"W_KEY"}})");
  read_back = read_blueprint_auth(dir.path());
  EXPECT_FALSE(read_back.blueprint_id);
  EXPECT_EQ(read_back.auth_env_key, "W_KEY");
  // A file that does not parse gives empty fields, the same as one without those members.
  write(dir.path() / "blueprint.json", "{ broken");
  read_back = read_blueprint_auth(dir.path());
  EXPECT_FALSE(read_back.auth_type || read_back.blueprint_name);
}

TEST(JobFiles, FinalizerRepairsOnlyUnfinishedJobs) {
  support::TempDir dir("vv-finalize");
  // Trimming removes the two spaces and the newline, then the cut keeps 1200 of the 5000 letters
  // and adds the ellipsis.
  const std::string log_5000 = "  " + std::string(5000, 'x') + "\n";
  struct Case {
    const char* what;
    std::string state;
    std::string log;
    // The reason a run was stopped; when given, it becomes the error in place of the log's text.
    std::optional<std::string> timed_out;
    std::string phase;                  // after
    std::optional<std::string> error;   // after
    // The file must keep its exact bytes, so even rewriting the same state in another layout fails
    // the case.
    bool untouched;
  };
  // Only queued and building are repaired. A job object in the log takes the place of the whole
  // state, so that case ends ready and without an error. Otherwise the phase becomes failed, with
  // the trimmed log as the error, or a fixed text when the log is blank.
  const Case cases[] = {
      {"ready stays", R"({"phase":"ready"})", "", std::nullopt, "ready", std::nullopt, true},
      {"failed stays", R"({"phase":"failed","error":"e"})", "", std::nullopt, "failed", "e", true},
      {"missing phase stays", R"({"jobId":"j"})", "", std::nullopt, "", std::nullopt, true},
      {"queued with an empty log", R"({"phase":"queued","jobId":"j"})", " \n", std::nullopt, "failed",
       std::string(NO_FINAL_STATE_TEXT), false},
      {"queued with a long log", R"({"phase":"queued"})", log_5000, std::nullopt, "failed",
       std::string(1200, 'x') + "\u2026", false},
      {"the log's job object replaces the state", R"({"phase":"building","jobId":"j"})",
       "oops\n{\"phase\":\"ready\",\"jobId\":\"from-log\"}\n", std::nullopt, "ready", std::nullopt, false},
      {"a stopped run says why", R"({"phase":"building"})", "partial output", "stopped", "failed", "stopped", false},
  };
  for (const auto& c : cases) {
    // All cases share one folder, so both files are written anew each time and nothing carries
    // over from the case before.
    write(dir.path() / "job.json", c.state);
    write(dir.path() / "stderr.log", c.log);
    finalize_job_if_stuck(dir.path(), c.timed_out);
    const std::string after = read(dir.path() / "job.json");
    if (c.untouched) {
      EXPECT_EQ(after, c.state) << c.what;
      continue;
    }
    const Json state = Json::parse(after);
    EXPECT_EQ(state.value("phase", ""), c.phase) << c.what;
    EXPECT_EQ(text_member(state, "error"), c.error) << c.what;
    // A repaired file ends in a newline; the states written above have none.
    EXPECT_TRUE(after.ends_with("}\n")) << c.what;
  }
  // Members the native side does not name survive the repair.
  write(dir.path() / "job.json", R"({"phase":"queued","custom":{"k":1}})");
  // Clears the log left by the last case, so the repair has neither text nor a job object to take
  // from it.
  write(dir.path() / "stderr.log", "");
  finalize_job_if_stuck(dir.path());
  EXPECT_EQ(Json::parse(read(dir.path() / "job.json"))["custom"], Json({{"k", 1}}));
}

}  // namespace
