#pragma once

// One lock per workspace root for everything that writes that root's code
// index (the watcher, the file commands, the full build), so the writes of
// one root never interleave while different roots never wait for each other.
// The lock guards no data and is not re-entrant.

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>

#include "platform/runtime/guarded.hpp"
#include "platform/result.hpp"

namespace workspace_files::watcher {

using DesktopBlockIndexLock = platform::runtime::Guarded<std::monostate>;

// The root as lossy text with every "\" as "/"; no other normalisation, so a
// trailing "/" or a link gives another key and another lock.
std::string desktop_block_index_lock_key(const std::filesystem::path& root);

// The root's lock, created on first request and kept for the process's life.
std::shared_ptr<DesktopBlockIndexLock> desktop_block_index_lock(const std::filesystem::path& root);

// Runs `operation` (returning a platform::Result) under the root's lock. An
// operation that throws poisons the lock, so every later writer of this root
// is told "Internal desktop state lock failed." instead of writing over a
// half-done change; the exception itself comes back as its text.
template <class F>
auto with_desktop_block_index_lock(const std::filesystem::path& root, F&& operation)
    -> std::invoke_result_t<F&> {
  auto handle = desktop_block_index_lock(root);
  try {
    auto guard = handle->lock();
    if (!guard) return platform::fail(guard.error());
    return operation();
  } catch (const std::exception& error) {
    return platform::fail(error.what());
  } catch (...) {
    return platform::fail(platform::runtime::LOCK_POISONED_TEXT);
  }
}

}  // namespace workspace_files::watcher
