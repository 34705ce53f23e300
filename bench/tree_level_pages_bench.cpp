// Paging through one wide folder as the window does (every page of the
// folder's listing asked for through the program's own command dispatch, and
// each answer made into the text the window receives) against one plain
// listing of the same folder: every name read and every entry stat'ed, in
// this process (readdir + fstatat), and `ls -l` for the sorted listing with
// sizes and times a person would ask the shell for. Also the pages alone (the
// listing without the dispatch and the answer), and one page on its own, cold
// (the first page of a folder) and from the listing a first page kept.
// Folders: generated ones of 20,000 and 100,000 files, settled as a folder
// nobody is writing to is, and a real one (VV_BENCH_WIDE_FOLDER, by default
// /usr/lib/x86_64-linux-gnu). Run with `make bench`; the ratios are what
// matter, not the absolute times.

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "app_shell/command_table.hpp"
#include "app_shell/reply_handle.hpp"
#include "app_shell/window_registry.hpp"
#include "platform/json.hpp"
#include "platform/process/process.hpp"
#include "platform/runtime/one_shot.hpp"
#include "support/recording_window_shell.hpp"
#include "temp_folder.hpp"
#include "workspace_files/tree/generations.hpp"
#include "workspace_files/tree/kept_listings.hpp"
#include "workspace_files/tree/tree_commands.hpp"
#include "workspace_files/tree/tree_level.hpp"

namespace {

namespace stdfs = std::filesystem;
using workspace_files::tree::TREE_PAGE_BYTE_BUDGET;

class NoBrain : public workspace_files::paths::BrainDataFolders {
 public:
  platform::Result<stdfs::path> data_dir_for_root(const stdfs::path&) const override {
    return platform::fail("no brain in the benchmark");
  }
};

class NoCode : public workspace_files::tree::LargestCodeFileRules {
 public:
  bool is_largest_code_file_path(std::string_view) const override { return false; }
};

// A workspace whose folder "wide" holds `files` files.
class WideFolder {
 public:
  explicit WideFolder(int files) : folder_("vv-pages-bench") {
    const stdfs::path wide = folder_.path() / "wide";
    stdfs::create_directories(wide);
    for (int file = 0; file < files; ++file) {
      std::ofstream(wide / ("entry_" + std::to_string(file) + ".json")) << "{\"n\": " << file << "}\n";
    }
    // Written an hour ago, as a folder nobody is writing to now.
    const timespec hour_ago{::time(nullptr) - 3600, 0};
    const timespec times[2] = {hour_ago, hour_ago};
    ::utimensat(AT_FDCWD, wide.c_str(), times, 0);
    // Its change time cannot be set back: a listing is kept for the next
    // page once that has settled too, as a folder's nobody is writing to has.
    std::this_thread::sleep_for(workspace_files::tree::LISTING_SETTLED_AFTER + std::chrono::seconds(1));
  }
  const stdfs::path& root() const { return folder_.path(); }

 private:
  bench::TempFolder folder_;
};

struct Place {
  stdfs::path root;
  std::string folder;  // below the root
};

// Generated folders are made once per size and kept for the run.
Place place_of(benchmark::State& state) {
  static std::map<std::int64_t, std::unique_ptr<WideFolder>> made;
  const std::int64_t files = state.range(0);
  if (files == 0) {
    const char* real = std::getenv("VV_BENCH_WIDE_FOLDER");
    const stdfs::path folder = real != nullptr && *real != '\0' ? real : "/usr/lib/x86_64-linux-gnu";
    return {folder.parent_path(), folder.filename().string()};
  }
  auto& slot = made[files];
  if (!slot) slot = std::make_unique<WideFolder>(static_cast<int>(files));
  return {slot->root(), "wide"};
}

void label(benchmark::State& state, std::size_t entries) {
  state.SetLabel(state.range(0) == 0 ? "real folder" : "generated");
  state.counters["entries"] = static_cast<double>(entries);
}

// The program's window, headless, with the file tree's commands wired as the
// program wires them and the folder's workspace as the window's root.
class Window {
 public:
  explicit Window(const stdfs::path& root) : app_(start()) {
    (**app_.state->get<app_shell::AppRegistry>()->windows.lock())["main"].workspace_root = root;
  }

  // One page through the command dispatch, made into the text the window
  // receives on the main thread, as the window's shell makes it.
  platform::Result<std::string> page_text(const std::string& folder, std::size_t offset) {
    platform::Json args{{"path", "/" + folder}};
    if (offset > 0) args["offset"] = offset;
    auto [sender, receiver] = platform::runtime::make_one_shot<platform::Result<std::string>>();
    auto shell = app_.shell;
    app_.shell->call_from_page(
        "main", "virelo_file_tree_level", std::move(args),
        app_shell::ReplyHandle([shell, sender = std::move(sender)](app_shell::CommandReply reply) mutable {
          (void)shell->post_to_main([sender = std::move(sender), reply = std::move(reply)]() mutable {
            if (reply) {
              sender.send(app_shell::page_reply_text(reply));
            } else {
              sender.send(platform::fail(reply.error()));
            }
          });
        }));
    auto text = receiver.wait_for(support::SHELL_WAIT_GUARD);
    if (!text) return platform::fail(std::string(support::NO_REPLY_TEXT));
    return std::move(*text);
  }

 private:
  static support::RecordingApp start() {
    auto services = std::make_shared<workspace_files::tree::FileTreeServices>();
    services->brain = std::make_shared<NoBrain>();
    services->code_files = std::make_shared<NoCode>();
    auto table = std::make_shared<app_shell::CommandTable>();
    (void)workspace_files::tree::register_file_tree_commands(*table, services);
    return support::RecordingApp::start(table);
  }

  support::RecordingApp app_;
};

// A number the page's text ends with ("nextOffset" and "total" are its last
// keys; a name with a quote in it is written escaped, so never matches).
std::optional<std::size_t> number_at_end(std::string_view text, std::string_view key) {
  const std::size_t at = text.rfind(key);
  if (at == std::string_view::npos) return std::nullopt;
  const char* digits = text.data() + at + key.size();
  if (*digits < '0' || *digits > '9') return std::nullopt;
  return static_cast<std::size_t>(std::strtoull(digits, nullptr, 10));
}

void BM_AllPages(benchmark::State& state) {
  const Place place = place_of(state);
  Window window(place.root);
  std::size_t entries = 0;
  std::size_t pages = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A folder opened afresh: nothing kept from the round before.
    workspace_files::tree::bump_workspace_tree_generation(place.root);
    pages = 0;
    bytes = 0;
    for (std::optional<std::size_t> offset = 0; offset; ++pages) {
      auto text = window.page_text(place.folder, *offset);
      if (!text) {
        state.SkipWithError(text.error().c_str());
        return;
      }
      bytes += text->size();
      offset = number_at_end(*text, "\"nextOffset\":");
      entries = number_at_end(*text, "\"total\":").value_or(0);
    }
  }
  label(state, entries);
  state.counters["pages"] = static_cast<double>(pages);
  state.counters["bytes"] = static_cast<double>(bytes);
}

// The pages alone, listed in this thread without the dispatch or the answer,
// to tell the listing's part from the rest.
void BM_AllPagesWithoutReply(benchmark::State& state) {
  NoBrain brain;
  NoCode code_files;
  workspace_files::tree::TreeBuildServices services{brain, code_files};
  const Place place = place_of(state);
  std::size_t entries = 0;
  std::size_t pages = 0;
  for (auto _ : state) {
    workspace_files::tree::bump_workspace_tree_generation(place.root);
    pages = 0;
    for (std::optional<std::size_t> offset = 0; offset; ++pages) {
      auto page = workspace_files::tree::list_tree_level(place.root, place.folder, *offset, TREE_PAGE_BYTE_BUDGET,
                                                         services);
      if (!page) {
        state.SkipWithError(page.error().c_str());
        return;
      }
      entries = page->total;
      offset = page->next_offset;
    }
  }
  label(state, entries);
  state.counters["pages"] = static_cast<double>(pages);
}

void one_page(benchmark::State& state, bool cold) {
  NoBrain brain;
  NoCode code_files;
  workspace_files::tree::TreeBuildServices services{brain, code_files};
  const Place place = place_of(state);
  Window window(place.root);
  // A page from the middle of the folder, as scrolling asks for.
  auto first = workspace_files::tree::list_tree_level(place.root, place.folder, 0, TREE_PAGE_BYTE_BUDGET, services);
  if (!first) {
    state.SkipWithError(first.error().c_str());
    return;
  }
  const std::size_t offset = cold ? 0 : first->total / 2;
  for (auto _ : state) {
    if (cold) workspace_files::tree::bump_workspace_tree_generation(place.root);
    auto text = window.page_text(place.folder, offset);
    if (!text) {
      state.SkipWithError(text.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(text->size());
  }
  label(state, first->total);
}

void BM_FirstPage(benchmark::State& state) { one_page(state, true); }
void BM_LaterPage(benchmark::State& state) { one_page(state, false); }

// The peer: every name of the folder read and every entry stat'ed once.
void BM_PlainListing(benchmark::State& state) {
  const Place place = place_of(state);
  const stdfs::path folder = place.root / place.folder;
  std::size_t entries = 0;
  for (auto _ : state) {
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) {
      state.SkipWithError("the folder cannot be listed");
      return;
    }
    entries = 0;
    std::uint64_t bytes = 0;
    while (const dirent* entry = ::readdir(listing)) {
      struct stat info {};
      if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        bytes += static_cast<std::uint64_t>(info.st_size);
      }
      ++entries;
    }
    ::closedir(listing);
    benchmark::DoNotOptimize(bytes);
  }
  label(state, entries);
}

void BM_LsLong(benchmark::State& state) {
  const Place place = place_of(state);
  const std::string script = "ls -l '" + (place.root / place.folder).string() + "' > /dev/null";
  for (auto _ : state) {
    auto run = platform::process::run(platform::process::Command("sh").arg("-c").arg(script));
    if (!run || !run->status.success()) state.SkipWithError("ls failed");
  }
  label(state, 0);
}

// 0 stands for the real folder. Wall time: the dispatched pages are listed on
// the program's own threads while this one waits.
void sizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(20'000)->Arg(100'000)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_PlainListing)->Apply(sizes);
BENCHMARK(BM_LsLong)->Apply(sizes);
BENCHMARK(BM_AllPages)->Apply(sizes);
BENCHMARK(BM_AllPagesWithoutReply)->Apply(sizes);
BENCHMARK(BM_FirstPage)->Apply(sizes);
BENCHMARK(BM_LaterPage)->Apply(sizes);

}  // namespace
