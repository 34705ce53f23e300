#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform::runtime {

// Linux keeps at most this many bytes of a thread's name.
inline constexpr std::size_t THREAD_NAME_MAX_BYTES = 15;

// Names the calling thread, cut to THREAD_NAME_MAX_BYTES without splitting a
// UTF-8 character.
void set_current_thread_name(std::string_view name);

// Runs `fn` detached on a new thread named `name` (a turn, a job, a server, a
// watcher). An exception escaping `fn` is written to stderr as
// "[desktop] task <name> failed: <what>" and ends only that task. `fn`, with
// everything it captured, is destroyed on the task's thread after that line.
// Fails only when no thread can be started.
Result<void> spawn(std::string name, std::move_only_function<void()> fn);

}  // namespace platform::runtime
