// A background page read of a page held to the public web, whose plain-http
// requests to a name this process makes itself at the pinned address,
// beside the same page read where the browser fetches them itself (the page
// named by its address, which needs no pin). Two pages on a server on
// 127.0.0.1: one with a 256 MiB image, one with three images that never
// come. Reported per read: its time and how far this process's resident
// memory rose above where it was (VmHWM after the peak was reset, less
// VmRSS before).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "browser/cdp/cdp_page.hpp"
#include "browser/launch/launcher.hpp"
#include "browser/page_text/public_address.hpp"
#include "browser/session/browser_ops.hpp"
#include "support/loopback_http_server.hpp"

namespace {

constexpr std::size_t MIB = 1024 * 1024;
constexpr std::size_t IMAGE_BYTES = 256 * MIB;

constexpr const char* IMAGE_PAGE =
    "<html><head><title>Image</title></head><body><p>text beside the image</p><img src=\"/huge.png\"></body></html>";
constexpr const char* SILENT_IMAGES_PAGE =
    "<html><head><title>Images</title></head><body><p>text beside the images</p>"
    "<img src=\"/never-1.png\"><img src=\"/never-2.png\"><img src=\"/never-3.png\"></body></html>";

std::size_t status_bytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0) return std::stoull(line.substr(length + 1)) * 1024;
  }
  return 0;
}

support::LoopbackHttpServer& site() {
  static support::LoopbackHttpServer server([](const support::RecordedRequest& request, support::ResponseWriter& out) {
    if (request.target.starts_with("/never")) {
      out.hang();
      return;
    }
    if (request.target == "/huge.png") {
      out.start_sized(200, IMAGE_BYTES, {{"Content-Type", "image/png"}});
      const std::string piece(64 * 1024, 'x');
      for (std::size_t sent = 0; out.ok() && sent < IMAGE_BYTES; sent += piece.size()) out.write(piece);
      return;
    }
    const bool image = request.target == "/image";
    out.respond(200, image ? IMAGE_PAGE : SILENT_IMAGES_PAGE, {{"Content-Type", "text/html; charset=utf-8"}});
  });
  return server;
}

void prepare_browser() {
  static const bool ready = [] {
    const auto dir = std::filesystem::temp_directory_path() / "vv-pinned-fetch-bench";
    std::filesystem::create_directories(dir);
    browser::launch::set_agent_data_dir(dir);
    browser::page_text::allow_loopback_links_for_tests(true);
    auto& limits = browser::cdp::cdp_limits();
    limits.read_quiet = std::chrono::milliseconds(20000);
    limits.call_total = std::chrono::milliseconds(60000);
    limits.connect = std::chrono::milliseconds(20000);
    limits.create_target = std::chrono::milliseconds(30000);
    limits.http = std::chrono::milliseconds(20000);
    limits.ready_deadline = std::chrono::milliseconds(20000);  // the program's
    std::atexit([] { browser::launch::shutdown_agent_browser(); });
    return browser::launch::ensure_browser_mode().has_value();
  }();
  (void)ready;
}

// range(0): 0 the pinned fetches (the page named "localhost"), 1 the
// browser's own (named 127.0.0.1). range(1): 0 the 256 MiB image, 1 the
// three images that never come.
void BM_PageReadWithItsImages(benchmark::State& state) {
  prepare_browser();
  const bool pinned = state.range(0) == 0;
  const std::string host = pinned ? "localhost" : "127.0.0.1";
  const std::string url =
      "http://" + host + ":" + std::to_string(site().port()) + (state.range(1) == 0 ? "/image" : "/silent");
  double worst_rise_mib = 0;
  double total_ms = 0;
  int reads = 0;
  bool read_ok = true;
  for (auto _ : state) {
    {
      std::ofstream reset("/proc/self/clear_refs");
      reset << "5";
    }
    const std::size_t before = status_bytes("VmRSS:");
    const auto began = std::chrono::steady_clock::now();
    const browser::BrowserOpResult read = browser::read_page_text_op(url, 400, 4000);
    total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    const std::size_t peak = status_bytes("VmHWM:");
    worst_rise_mib = std::max(worst_rise_mib, static_cast<double>(peak > before ? peak - before : 0) / MIB);
    read_ok = read_ok && read.ok && read.page_text.value_or("").find("text beside the") != std::string::npos;
    ++reads;
  }
  state.counters["read_ms"] = reads > 0 ? total_ms / reads : 0;
  state.counters["peak_rise_mib"] = worst_rise_mib;
  state.counters["read_ok"] = read_ok ? 1 : 0;
}
BENCHMARK(BM_PageReadWithItsImages)
    ->ArgNames({"browser_fetches", "silent_images"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
