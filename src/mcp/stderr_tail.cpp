/*
 * Keeps a bounded tail of raw bytes as they arrive and splits it into lines only when an error
 * text is built, with one mutex guarding the bytes and the cut flag.
 */
#include "mcp/stderr_tail.hpp"

#include <vector>

namespace mcp {

void StderrTail::append(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (bytes.size() >= KEPT_BYTES) {
    kept_.assign(bytes.substr(bytes.size() - KEPT_BYTES));
    cut_ = true;
    return;
  }
  kept_.append(bytes);
  if (kept_.size() > KEPT_BYTES) {
    // Drops the oldest bytes: 4000 kept plus 200 new makes 4200, so the first 104 go.
    kept_.erase(0, kept_.size() - KEPT_BYTES);
    cut_ = true;
  }
}

std::string StderrTail::last_lines() const {
  std::string kept;
  bool cut = false;
  {
    std::lock_guard lock(mutex_);
    // Copied so that `append` waits only for the copy; the views in `lines` point into this local
    // string.
    kept = kept_;
    cut = cut_;
  }
  std::vector<std::string_view> lines;
  std::string_view rest(kept);
  // The oldest kept line lost its start when the tail was cut.
  if (cut) {
    const auto newline = rest.find('\n');
    // A cut tail without any newline is one partial line and is dropped whole.
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
  }
  while (!rest.empty()) {
    const auto newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
  // With 15 lines, starts at index 3.
  const std::size_t from = lines.size() > SHOWN_LINES ? lines.size() - SHOWN_LINES : 0;
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (!out.empty()) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string with_stderr_tail(std::string error, const StderrTail& tail) {
  const std::string lines = tail.last_lines();
  if (lines.empty()) return error;
  return error + "\nThe server's standard error ended with:\n" + lines;
}

}  // namespace mcp
