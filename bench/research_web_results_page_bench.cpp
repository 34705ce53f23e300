// Reading a results page: parse_duckduckgo_html_results over generated
// pages of 50 KB to 500 KB (25 results asked, so the block scan covers the
// whole page and 25 blocks are read in full), against two baselines over the
// same bytes: a memchr scan for '<' (the least any reader of the page must
// do) and Python's `re` running the same seven expressions the same way
// (python3 as a subprocess over the same file; its own per-parse time is
// reported as the counter python_us). An adversarial page (one result block
// whose title link never closes, with hundreds of thousands of tag starts)
// shows that the match limit keeps a hostile page to a bounded time.
//
// Report the ratios parse/memchr and parse/python_us with `uptime` load.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "house_tools/research/web/results_page.hpp"

namespace {

using house_tools::research::web::parse_duckduckgo_html_results;

std::string result_block(std::size_t n) {
  const std::string id = std::to_string(n);
  return "<div class=\"result results_links results_links_deep web-result \">\n"
         "  <div class=\"links_main links_deep result__body\">\n"
         "    <h2 class=\"result__title\">\n"
         "      <a rel=\"nofollow\" class=\"result__a\" href=\"//duckduckgo.com/l/?uddg=https%3A%2F%2Fdocs.example" +
         id + ".org%2Fguide%2Fasync%20runtime%3Fv%3D" + id +
         "&amp;rut=0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0\">The <b>async</b> runtime guide &amp; "
         "reference " +
         id +
         "</a>\n"
         "    </h2>\n"
         "    <div class=\"result__extras\">\n"
         "      <div class=\"result__extras__url\">\n"
         "        <span class=\"result__icon\"><a rel=\"nofollow\" href=\"https://docs.example" +
         id + ".org/\"><img class=\"result__icon__img\" width=\"16\" height=\"16\" alt=\"\" "
              "src=\"//external-content.duckduckgo.com/ip3/docs.example.org.ico\" name=\"i15\" /></a></span>\n"
              "        <a class=\"result__url\" href=\"https://docs.example" +
         id + ".org/guide\">docs.example" + id +
         ".org/guide/async-runtime</a>\n"
         "        <span>&nbsp;&nbsp;2024-05-0" +
         std::to_string(n % 9 + 1) +
         "</span>\n"
         "      </div>\n"
         "    </div>\n"
         "    <a class=\"result__snippet\" href=\"https://docs.example" +
         id + ".org/guide\">An <b>async</b> runtime schedules tasks on a pool of threads; this guide covers spawning, "
              "timers, channels &amp; cancellation, with examples for each &#x2014; and the pitfalls of blocking "
              "calls inside a task. Version " +
         id + " notes &quot;breaking&quot; changes.</a>\n"
              "    <div class=\"clear\"></div>\n"
              "  </div>\n"
              "</div>\n";
}

std::string results_page(std::size_t bytes) {
  std::string page =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>async runtime at DuckDuckGo</title></head><body>"
      "<form id=\"search_form\" action=\"/html/\" method=\"post\"><input name=\"q\" value=\"async runtime\"></form>"
      "<div id=\"links\" class=\"results\">\n";
  for (std::size_t n = 0; page.size() < bytes; ++n) page += result_block(n);
  return page + "</div></body></html>";
}

// One block whose title link never closes: every "<a" start makes the
// title pattern scan the rest of the block, so an unbounded matcher is
// quadratic (and worse) in the block's length.
// A '>' closes each run of about 11 KiB of tag starts, so the patterns'
// required '>' is always found a little further on.
std::string hostile_run() {
  std::string run;
  while (run.size() < 11 * 1024) run += "<a result__a x ";
  return run + ">";
}

std::string adversarial_page(std::size_t bytes) {
  std::string page = "<html><body><div class=\"web-result\"><a class=\"result__a\" href=\"x\">";
  const std::string run = hostile_run();
  while (page.size() < bytes) page += run;
  return page + "</div></body></html>";
}

std::filesystem::path write_page(const std::string& name, const std::string& page) {
  const auto path = std::filesystem::temp_directory_path() / ("vv-results-" + name + ".html");
  std::ofstream(path, std::ios::binary) << page;
  return path;
}

// The same seven expressions in Python's re, used the same way: blocks from
// the open pattern's match starts, the first match of each per-block
// pattern, the cleaner on each capture. Prints microseconds per parse.
constexpr const char* PYTHON_PARSER = R"PY(
import re, sys, time
OPEN = re.compile(r'(?is)<div[^>]*\bweb-result\b[^>]*>')
LINK = re.compile(r'(?is)<a[^>]*\bresult__a\b[^>]*href="([^"]+)"[^>]*>(.*?)</a>')
URL = re.compile(r'(?is)<a[^>]*\bresult__url\b[^>]*>(.*?)</a>')
SNIP = re.compile(r'(?is)<a[^>]*\bresult__snippet\b[^>]*>(.*?)</a>')
DATE = re.compile(r'(?is)<span>\s*&nbsp;\s*&nbsp;\s*([^<]+)</span>')
TAG = re.compile(r'(?is)<[^>]+>')
NUM = re.compile(r'&#(x?[0-9a-fA-F]+);')
from urllib.parse import unquote_plus
def num(m):
    t = m.group(1)
    try:
        v = int(t[1:], 16) if t.startswith('x') else int(t, 10)
    except ValueError:
        return m.group(0)
    if v > 0x10FFFF or 0xD800 <= v <= 0xDFFF: return m.group(0)
    return chr(v)
def clean(t):
    t = TAG.sub(' ', t)
    for a, b in (('&nbsp;',' '),('&amp;','&'),('&lt;','<'),('&gt;','>'),('&quot;','"'),('&#39;',"'"),('&apos;',"'")):
        t = t.replace(a, b)
    return ' '.join(NUM.sub(num, t).split())
def parse(html, limit):
    starts = [m.start() for m in OPEN.finditer(html)]
    hits = []
    for k, s in enumerate(starts):
        if len(hits) >= limit: break
        block = html[s:starts[k+1] if k+1 < len(starts) else len(html)]
        if 'result--ad' in block: continue
        m = LINK.search(block)
        if not m: continue
        href = m.group(1).strip()
        if href.startswith('//'): href = 'https:' + href
        i = href.find('uddg=')
        url = unquote_plus(href[i+5:].split('&')[0]) if i >= 0 else href
        title = clean(m.group(2))
        if not url or not title: continue
        extra = [clean(x.group(1)) if x else '' for x in (URL.search(block), SNIP.search(block), DATE.search(block))]
        hits.append((title, url, *extra))
    return hits
html = open(sys.argv[1], encoding='utf-8', errors='replace').read()
rounds = int(sys.argv[2])
t = time.perf_counter()
for _ in range(rounds): n = len(parse(html, 25))
print((time.perf_counter() - t) / rounds * 1e6, n)
)PY";

double python_us_per_parse(const std::filesystem::path& page, int rounds) {
  const auto script = std::filesystem::temp_directory_path() / "vv-results-parse.py";
  std::ofstream(script) << PYTHON_PARSER;
  // The adversarial page is given at most 20 s.
  const std::string command =
      "timeout 20 python3 " + script.string() + " " + page.string() + " " + std::to_string(rounds) + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  const int status = pclose(pipe);
  if (!read || status != 0) return -1;  // timed out or failed
  return std::strtod(line, nullptr);
}

void BM_ParseResultsPage(benchmark::State& state) {
  const std::string page = results_page(static_cast<std::size_t>(state.range(0)) * 1024);
  std::size_t hits = 0;
  for (auto _ : state) {
    hits = parse_duckduckgo_html_results(page, 25).size();
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["python_us"] =
      python_us_per_parse(write_page(std::to_string(state.range(0)), page), state.range(0) >= 200 ? 20 : 50);
}
BENCHMARK(BM_ParseResultsPage)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_MemchrScan(benchmark::State& state) {
  const std::string page = results_page(static_cast<std::size_t>(state.range(0)) * 1024);
  for (auto _ : state) {
    std::size_t tags = 0;
    const char* at = page.data();
    const char* end = page.data() + page.size();
    while ((at = static_cast<const char*>(std::memchr(at, '<', static_cast<std::size_t>(end - at)))) != nullptr) {
      ++tags;
      ++at;
    }
    benchmark::DoNotOptimize(tags);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_MemchrScan)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_ParseAdversarialPage(benchmark::State& state) {
  const std::string page = adversarial_page(static_cast<std::size_t>(state.range(0)) * 1024);
  std::size_t hits = 0;
  for (auto _ : state) {
    hits = parse_duckduckgo_html_results(page, 25).size();
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hits);
  // -1: Python did not finish within 20 s.
  state.counters["python_us"] = python_us_per_parse(write_page("adversarial" + std::to_string(state.range(0)), page), 1);
}
BENCHMARK(BM_ParseAdversarialPage)->Arg(20)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same hostile content in every block of a results page as large as a
// page is ever read (5 MiB): every block is a candidate and none gives a hit.
void BM_ParseAdversarialBlocks(benchmark::State& state) {
  std::string block = "<div class=\"web-result\"><a class=\"result__a\" href=\"x\">";
  const std::string run = hostile_run();
  while (block.size() < static_cast<std::size_t>(state.range(0)) * 1024) block += run;
  block += "</div>\n";
  std::string page = "<html><body>";
  while (page.size() < house_tools::research::web::RESULTS_PAGE_BODY_CAP) page += block;
  std::size_t hits = 0;
  for (auto _ : state) {
    hits = parse_duckduckgo_html_results(page, 25).size();
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_ParseAdversarialBlocks)->Arg(11)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
