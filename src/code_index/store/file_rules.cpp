/*
 * Classes a file by its path alone, and by its bytes decides whether it is text, how many lines it
 * has and which hash stands for it. The path rules work on a lowercased extension or file name, so
 * the tables hold lowercase entries. Both text readers open below the root, compare the size that
 * came with the open file, then read through that same descriptor. An empty optional means there
 * is no text to index, while failures travel in the Result. The only state kept between calls is
 * the memo of recent large texts behind stable_hash, guarded by its mutex.
 */
#include "code_index/store/file_rules.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <fstream>
#include <mutex>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/fs/beneath.hpp"
#include "platform/fs/fs.hpp"
#include "platform/hashes/hashes.hpp"
#include "platform/text/text.hpp"
#include "workspace_files/paths/jailed_read.hpp"

namespace code_index::store {

namespace {

// Lowercase and without the dot, as extension() returns them. The array size must match the number
// of entries: a spare slot would hold an empty string, which equals the extension of a file that
// has none, and would make "Makefile" binary.
constexpr std::array<std::string_view, 32> BINARY_EXTENSIONS = {
    "7z",  "db",  "gz",  "bin", "bmp",  "dll",  "dmg",  "doc",  "exe",  "gif",   "ico",  "jar",  "jpg",  "mov", "mp3",
    "mp4", "otf", "pdf", "png", "tar",  "ttf",  "zip",  "avif", "docx", "heic",  "jpeg", "wasm", "webp", "woff",
    "lockb", "woff2", "sqlite"};

constexpr std::array<std::string_view, 5> LOCKFILE_NAMES = {"yarn.lock", "bun.lockb", "pnpm-lock.yaml",
                                                            "package-lock.json", "npm-shrinkwrap.json"};

constexpr std::array<std::string_view, 8> CODE_EXTENSIONS = {"jsx", "tsx", "js", "ts", "py", "rb", "go", "rs"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::string_view file_name(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A NUL byte in the first block, the test git and grep make.
bool has_binary_content(std::string_view bytes) {
  return bytes.substr(0, BINARY_SNIFF_BYTES).find('\0') != std::string_view::npos;
}

}  // namespace

// Works on the last path component, so a dot in a folder name does not count: "a.b/readme" gives
// "", ".gitignore" gives "", ".env.local" gives "local".
std::string extension(std::string_view path) {
  std::string_view name = file_name(path);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return platform::text::ascii_lower(platform::text::decode_utf8_lossy(name.substr(dot + 1)));
}

bool is_known_binary_extension(std::string_view path) { return contains(BINARY_EXTENSIONS, extension(path)); }

bool is_non_chat_visible_generated_text_path(std::string_view path) {
  std::string_view name = file_name(path);
  if (name.empty()) return false;
  return contains(LOCKFILE_NAMES, platform::text::ascii_lower(name));
}

std::optional<std::string> language_for_path(std::string_view path) {
  const std::string ext = extension(path);
  if (ext == "js") return "javascript";
  if (ext == "ts") return "typescript";
  if (ext == "jsx") return "javascriptreact";
  if (ext == "tsx") return "typescriptreact";
  if (ext == "md" || ext == "mdx") return "markdown";
  if (ext == "css") return "css";
  if (ext == "htm" || ext == "html") return "html";
  if (ext == "yml" || ext == "yaml") return "yaml";
  if (ext == "json" || ext == "jsonc") return "json";
  if (ext == "toml") return "toml";
  if (ext == "xml") return "xml";
  return std::nullopt;
}

// Unlike language_for_path this always has an answer: an unlisted extension is its own language,
// so "a.java" gives "java" and "a.ts" gives "ts" rather than "typescript".
std::string text_language_for_path(std::string_view path) {
  const std::string ext = extension(path);
  if (ext.empty() || ext == "txt") return "text";
  if (ext == "md" || ext == "mdx") return "markdown";
  if (ext == "yml" || ext == "yaml") return "yaml";
  if (ext == "htm" || ext == "html") return "html";
  if (ext == "json" || ext == "jsonc") return "json";
  return ext;
}

std::string indexed_language(std::string_view path) {
  const std::string ext = extension(path);
  if (ext == "css" || ext == "scss" || ext == "sass" || ext == "less") return ext;
  // These take the editor-style name or plain "text", never the bare extension: "a.ts" is
  // "typescript", "a.py" is "text", and "yarn.lock" is "text" where text_language_for_path would
  // say "lock".
  if (contains(CODE_EXTENSIONS, ext) || is_non_chat_visible_generated_text_path(path) ||
      is_known_binary_extension(path)) {
    return language_for_path(path).value_or("text");
  }
  return text_language_for_path(path);
}

namespace {

// The line breaks of a text. Every inspection and every re-index counts a
// whole file's, so sixteen bytes are compared at a time where the machine
// has the instructions (every x86-64 does): each byte lane counts up to 255
// breaks before the lanes are summed.
std::uint64_t count_line_breaks(std::string_view text) {
  std::uint64_t total = 0;
  std::size_t pos = 0;
#if defined(__SSE2__)
  constexpr std::size_t LANE_WIDTH = 16;
  constexpr std::size_t MAX_LANE_COUNT = 255;
  const __m128i line_break = _mm_set1_epi8('\n');
  while (text.size() - pos >= LANE_WIDTH) {
    // At most 255 steps (4080 bytes) per round, because a byte lane would wrap to 0 at the 256th
    // match. For 5000 bytes the rounds take 255 and 57 steps, leaving 8 bytes for the plain count
    // below.
    const std::size_t steps = std::min(MAX_LANE_COUNT, (text.size() - pos) / LANE_WIDTH);
    __m128i lanes = _mm_setzero_si128();
    for (std::size_t step = 0; step < steps; ++step, pos += LANE_WIDTH) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
      // A match is all ones (-1), so subtracting it counts one up.
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(bytes, line_break));
    }
    // Adds the lanes in two groups of eight, one sum in each 64-bit half. A sum is at most 8 * 255
    // = 2040, so the 16-bit extract at index 4 gets the whole upper one.
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    total += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::uint64_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  return total + static_cast<std::uint64_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(pos), text.end(), '\n'));
}

}  // namespace

std::uint64_t count_lines(std::string_view text) {
  if (text.empty()) return 0;
  const std::uint64_t lines = count_line_breaks(text);
  // An unfinished last line counts too: "a\nb" has one break and two lines, "a\nb\n" two breaks
  // and two lines.
  return text.back() == '\n' ? lines : lines + 1;
}

namespace {

platform::Result<platform::fs::OpenedFile> open_workspace_file(const std::filesystem::path& root,
                                                               const std::filesystem::path& path) {
  auto opened = platform::fs::open_file_inside(root, path);
  if (!opened) return platform::fail(workspace_files::paths::escape_as_workspace_text(std::move(opened.error())));
  return std::move(*opened);
}

platform::Result<std::optional<std::string>> text_of(const platform::fs::OpenedFile& opened) {
  auto bytes = VV_TRY(platform::fs::read_to_end(opened.fd.get(), opened.size));
  // Tested on the raw bytes before the UTF-8 check, since NUL is itself valid UTF-8 and would pass
  // it.
  if (has_binary_content(bytes)) return std::optional<std::string>{};
  if (platform::text::is_valid_utf8(bytes)) return std::optional<std::string>(std::move(bytes));
  return std::optional<std::string>(platform::text::decode_utf8_lossy(bytes));
}

}  // namespace

platform::Result<std::optional<std::string>> read_workspace_text_file(const std::filesystem::path& root,
                                                                      const std::filesystem::path& path) {
  if (is_known_binary_extension(platform::fs::path_to_text_lossy(path))) return std::optional<std::string>{};
  auto opened = VV_TRY(open_workspace_file(root, path));
  // Refused before any byte is read; a file of exactly MAX_TEXT_BYTES is still loaded.
  if (opened.size > MAX_TEXT_BYTES) {
    return platform::fail(platform::fs::path_to_text_lossy(path) + " is " + std::to_string(opened.size) +
                          " bytes. The body is not loaded. The file is on disk; use the terminal to read it.");
  }
  return text_of(opened);
}

platform::Result<WorkspaceFileRead> read_workspace_file_or_size(int root_folder, const std::filesystem::path& relative) {
  auto opened = platform::fs::open_file_beneath(root_folder, relative, relative);
  if (!opened) return platform::fail(workspace_files::paths::escape_as_workspace_text(std::move(opened.error())));
  WorkspaceFileRead read;
  read.size = opened->size;
  read.modified_ns = opened->modified_ns;
  // The size is tested before the extension, so a 3 MiB "a.png" comes back as too_big, while a
  // small one has neither text nor the flag. Size and modification time are filled in either way.
  if (opened->size > MAX_TEXT_BYTES) {
    read.too_big = true;
    return read;
  }
  if (is_known_binary_extension(platform::fs::path_to_text_lossy(relative))) return read;
  read.text = VV_TRY(text_of(*opened));
  return read;
}

platform::Result<bool> file_has_binary_content(const std::filesystem::path& path) {
  // Asked before the open, as opening a pipe for reading can block until a writer appears.
  if (platform::fs::is_special_file(path)) return platform::fail(platform::fs::not_regular_file_text(path));
  std::ifstream in(path, std::ios::binary);
  if (!in) return platform::fail(platform::fs::path_to_text_lossy(path) + ": cannot be opened");
  std::string head(BINARY_SNIFF_BYTES, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A file shorter than the block sets the end and fail bits, which is no error here; only bad()
  // reports a failed read.
  if (in.bad()) return platform::fail(platform::fs::path_to_text_lossy(path) + ": cannot be read");
  // The buffer starts as all NULs, so the unread tail must be cut off or every short file would
  // look binary.
  head.resize(static_cast<std::size_t>(in.gcount()));
  return has_binary_content(head);
}

namespace {

// The last large texts hashed, with their hashes. A file's re-index after a
// write hashes its text, and the inspection that follows (the query that
// names the file) reads the same bytes again: comparing them with the kept
// copy runs many times faster than the hash, which takes one byte at a time,
// so the inspection does not pay for the whole file twice. Small texts hash
// faster than they are looked up.
constexpr std::size_t HASH_MEMO_MIN_BYTES = 32 * 1024;
constexpr std::size_t HASH_MEMO_ENTRIES = 8;
// Limits both a single text and the sum of all kept texts.
constexpr std::size_t HASH_MEMO_MAX_BYTES = 8 * 1024 * 1024;

// `bytes` is the sum of the kept texts' sizes and must change with every insertion and removal.
// Both fields are touched only with `mutex` held.
struct HashMemo {
  struct Entry {
    std::string text;
    std::string hash;
  };
  std::mutex mutex;
  std::deque<Entry> entries;  // most recent first
  std::size_t bytes = 0;
};

HashMemo& hash_memo() {
  static HashMemo memo;
  return memo;
}

}  // namespace

std::string stable_hash(std::string_view text) {
  if (text.size() < HASH_MEMO_MIN_BYTES || text.size() > HASH_MEMO_MAX_BYTES) {
    return platform::hashes::stable_hash(text);
  }
  HashMemo& memo = hash_memo();
  {
    std::lock_guard lock(memo.mutex);
    for (auto entry = memo.entries.begin(); entry != memo.entries.end(); ++entry) {
      // The whole text is compared, so a hit cannot be a mere hash collision.
      if (entry->text != text) continue;
      std::string hash = entry->hash;
      if (entry != memo.entries.begin()) {
        // Moved out before the erase, which destroys the slot and invalidates the iterator; the
        // return below ends the loop before it is used again. `bytes` stays as it is, since the
        // same text goes back in.
        HashMemo::Entry kept = std::move(*entry);
        memo.entries.erase(entry);
        memo.entries.push_front(std::move(kept));
      }
      return hash;
    }
  }
  // Hashed outside the lock: other threads' look-ups need not wait for it.
  std::string hash = platform::hashes::stable_hash(text);
  // Two threads that miss on the same text both insert it. The copies are each counted in `bytes`,
  // and the older one ages out.
  std::lock_guard lock(memo.mutex);
  memo.entries.push_front({std::string(text), hash});
  memo.bytes += text.size();
  // Drops the least recently used first: 5 MiB kept plus 4 MiB added exceeds 8 MiB, so the older
  // text goes. The new entry survives, as no text above the limit gets this far.
  while (memo.entries.size() > HASH_MEMO_ENTRIES || memo.bytes > HASH_MEMO_MAX_BYTES) {
    memo.bytes -= memo.entries.back().text.size();
    memo.entries.pop_back();
  }
  return hash;
}

// The length tells apart texts of different sizes whose 32-bit hashes collide.
std::string content_fingerprint_for_bytes(std::string_view bytes) {
  return stable_hash(bytes) + ":" + std::to_string(bytes.size());
}

}  // namespace code_index::store
